/*
 * Reads JSON bytes into a JsonValue tree and writes such a tree back in one fixed form. Parser
 * descends recursively with a single cursor, keeping numbers as text so that no digit is lost on
 * the way in. canonical_json walks the tree and settles key order, spacing, escapes and number
 * form as it writes. to_variant is a separate way out for callers that want ordinary values, and
 * it gives up that exactness.
 */
#include "update/manifest_json.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "utils/json_text.h"

namespace velmar::update {

// The pointer leads into members, so adding or removing a member can invalidate it. A value that
// is not an object normally has no members and gives nullptr.
const JsonValue* JsonValue::find(const QString& key) const {
  for (const auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

// Leaves type alone: the value must already be an Object, or the writer will not print its
// members. The linear search keeps received order, so reading a, b, a yields a with its second
// value, then b.
void JsonValue::set(const QString& key, JsonValue value) {
  for (auto& m : members)
    if (m.first == key) {
      m.second = std::move(value);
      return;
    }
  members.emplace_back(key, std::move(value));
}

void JsonValue::remove(const QString& key) {
  members.erase(std::remove_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; }),
                members.end());
}

JsonValue JsonValue::string(const QString& s) {
  JsonValue v;
  v.type = Type::String;
  v.text = s;
  return v;
}

namespace {

// All methods share the cursor i_. On success a method leaves it just past what it read; on
// failure it stays where reading stopped, and the whole parse ends. The input is held by reference
// and must outlive the parser, and the cursor is never reset, so one object serves one parse.
class Parser {
 public:
  explicit Parser(const QByteArray& in) : s_(in), n_(in.size()) {}

  std::optional<JsonValue> parse(QString* error) {
    skip_ws();
    JsonValue v;
    if (!value(v, 0)) return fail(error);
    skip_ws();
    // A complete value must be the whole text: "{} x" fails with "Extra data at 3".
    if (i_ != n_) {
      err_ = QStringLiteral("Extra data at %1").arg(i_);
      return fail(error);
    }
    return v;
  }

 private:
  // Uses the specific message if one was set, else the cursor position: "[1 2]" gives "invalid
  // JSON at 3", where a comma or bracket was expected.
  std::optional<JsonValue> fail(QString* error) {
    if (error) *error = err_.isEmpty() ? QStringLiteral("invalid JSON at %1").arg(i_) : err_;
    return std::nullopt;
  }
  void skip_ws() {
    while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Moves the cursor only on a match, so value can try one word after another. Nothing checks what
  // follows the word: for "truex" the "x" is left to the caller, which rejects it.
  bool literal(const char* word) {
    const int len = int(std::strlen(word));
    if (n_ - i_ < len || std::memcmp(s_.constData() + i_, word, len) != 0) return false;
    i_ += len;
    return true;
  }
  bool value(JsonValue& v, int depth) {
    // Nesting costs call stack, so a long run of "[" has to be stopped here. write and to_variant
    // recurse over the same tree without a limit of their own and depend on this one for parsed
    // input.
    if (depth > 512) {
      err_ = QStringLiteral("nesting too deep");
      return false;
    }
    if (i_ >= n_) return false;
    const char c = s_[i_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v.type = JsonValue::Type::String;
      return string(v.text);
    }
    if (literal("true")) { v.type = JsonValue::Type::Bool; v.boolean = true; return true; }
    if (literal("false")) { v.type = JsonValue::Type::Bool; v.boolean = false; return true; }
    if (literal("null")) { v.type = JsonValue::Type::Null; return true; }
    // Must come before number, which would take the minus of "-Infinity" and then fail on the "I".
    for (const char* w : {"NaN", "Infinity", "-Infinity"})
      if (literal(w)) { v.type = JsonValue::Type::Number; v.text = QString::fromLatin1(w); return true; }
    return number(v);
  }
  bool number(JsonValue& v) {
    const int start = i_;
    auto digit = [&](int k) { return k < n_ && s_[k] >= '0' && s_[k] <= '9'; };
    if (i_ < n_ && s_[i_] == '-') ++i_;
    if (!digit(i_)) return false;
    // A leading zero ends the integer part: "012" is read as 0, and the caller then rejects the
    // "12" left over.
    if (s_[i_] == '0') ++i_;
    else while (digit(i_)) ++i_;
    if (i_ < n_ && s_[i_] == '.') {
      ++i_;
      if (!digit(i_)) return false;
      while (digit(i_)) ++i_;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit(i_)) return false;
      while (digit(i_)) ++i_;
    }
    v.type = JsonValue::Type::Number;
    // The lexeme is cut from the input unchanged, so "1.50" keeps its last zero here.
    v.text = QString::fromLatin1(s_.constData() + start, i_ - start);
    return true;
  }
  // Shifts in four bits per digit: "00e9" goes 0, 0, 0xe, 0xe9. The length test up front keeps the
  // loop inside the input.
  bool hex4(uint& out) {
    if (n_ - i_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= uint(c - '0');
      else if (c >= 'a' && c <= 'f') out |= uint(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= uint(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  // Expects the cursor on the opening quote. Plain bytes are taken in runs, and what ends a run is
  // a quote, an escape, a control character or the end of input.
  bool string(QString& out) {
    ++i_;  // opening quote
    out.clear();
    while (i_ < n_) {
      // Scanning by bytes cannot split a character, as bytes of multi-byte UTF-8 sequences are
      // 0x80 or more and never equal a quote or backslash. Without the unsigned cast such bytes
      // could compare as negative and pass for control characters.
      const int run = i_;
      while (i_ < n_ && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) ++i_;
      if (i_ > run) {
        const QByteArray chunk = s_.mid(run, i_ - run);
        const QString decoded = QString::fromUtf8(chunk);
        // fromUtf8 replaces malformed bytes instead of reporting them. Encoding the result again
        // shows the difference, because the replacement character does not give back the bytes
        // received.
        if (decoded.toUtf8() != chunk) {
          err_ = QStringLiteral("invalid UTF-8 in string");
          return false;
        }
        out += decoded;
      }
      if (i_ >= n_) break;
      const char c = s_[i_];
      if (c == '"') { ++i_; return true; }
      if (c != '\\') {
        err_ = QStringLiteral("control character in string");
        return false;
      }
      if (++i_ >= n_) break;
      const char e = s_[i_++];
      switch (e) {
        case '"': out += QChar('"'); break;
        case '\\': out += QChar('\\'); break;
        case '/': out += QChar('/'); break;
        case 'b': out += QChar('\b'); break;
        case 'f': out += QChar('\f'); break;
        case 'n': out += QChar('\n'); break;
        case 'r': out += QChar('\r'); break;
        case 't': out += QChar('\t'); break;
        // A character outside the basic plane comes as two escapes, such as d83d and de00.
        // Appended one after the other they already form its surrogate pair, so no joining step is
        // needed.
        case 'u': {
          uint unit = 0;
          if (!hex4(unit)) { err_ = QStringLiteral("invalid \\u escape"); return false; }
          out += QChar(ushort(unit));  // code units kept as received, lone surrogates too
          break;
        }
        default: err_ = QStringLiteral("invalid escape"); return false;
      }
    }
    err_ = QStringLiteral("unterminated string");
    return false;
  }
  bool array(JsonValue& v, int depth) {
    v.type = JsonValue::Type::Array;
    ++i_;
    skip_ws();
    // Emptiness is tested only before the loop. After a comma a value is required, so "[1,]" fails
    // at the bracket.
    if (i_ < n_ && s_[i_] == ']') { ++i_; return true; }
    for (;;) {
      skip_ws();
      JsonValue item;
      if (!value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      skip_ws();
      if (i_ < n_ && s_[i_] == ',') { ++i_; continue; }
      if (i_ < n_ && s_[i_] == ']') { ++i_; return true; }
      return false;
    }
  }
  bool object(JsonValue& v, int depth) {
    v.type = JsonValue::Type::Object;
    ++i_;
    skip_ws();
    if (i_ < n_ && s_[i_] == '}') { ++i_; return true; }
    for (;;) {
      skip_ws();
      if (i_ >= n_ || s_[i_] != '"') return false;
      QString key;
      if (!string(key)) return false;
      skip_ws();
      if (i_ >= n_ || s_[i_] != ':') return false;
      ++i_;
      skip_ws();
      JsonValue item;
      if (!value(item, depth + 1)) return false;
      // set merges duplicate keys, which keeps keys unique; the sort in write could not order
      // equal keys reliably.
      v.set(key, std::move(item));
      skip_ws();
      if (i_ < n_ && s_[i_] == ',') { ++i_; continue; }
      if (i_ < n_ && s_[i_] == '}') { ++i_; return true; }
      return false;
    }
  }

  const QByteArray& s_;
  const int n_;
  int i_ = 0;
  QString err_;
};

// Code points of a UTF-16 text; a lone surrogate stands for itself.
std::vector<uint> code_points(const QString& s) {
  std::vector<uint> out;
  out.reserve(s.size());
  for (int k = 0; k < s.size(); ++k) {
    const ushort u = s[k].unicode();
    // A high half counts as a pair only if a low half follows; the extra step then skips that low
    // half.
    if (QChar::isHighSurrogate(u) && k + 1 < s.size() && QChar::isLowSurrogate(s[k + 1].unicode())) {
      out.push_back(QChar::surrogateToUcs4(u, s[k + 1].unicode()));
      ++k;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

void write_string(QByteArray& out, const QString& s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (const QChar ch : s) {
    const ushort u = ch.unicode();
    // continue moves on to the next character of the text, while the break in default leaves only
    // the switch and reaches the range test below.
    switch (u) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    // Outside this range, DEL included, a unit becomes four hex digits: é is written as 00e9 after
    // the escape mark. A surrogate pair gives two escapes.
    if (u >= 0x20 && u <= 0x7e) {
      out += char(u);
    } else {
      out += "\\u";
      out += kHex[(u >> 12) & 0xf];
      out += kHex[(u >> 8) & 0xf];
      out += kHex[(u >> 4) & 0xf];
      out += kHex[u & 0xf];
    }
  }
  out += '"';
}

// Decides by spelling, not value: "10" is an integer, "10.0" and "1e2" are not. "Infinity" has
// neither a dot nor an e, so it needs its own test, and endsWith covers both signs.
bool is_integer_lexeme(const QString& lexeme) {
  return !lexeme.contains(QLatin1Char('.')) && !lexeme.contains(QLatin1Char('e')) &&
         !lexeme.contains(QLatin1Char('E')) && lexeme != "NaN" && !lexeme.endsWith("Infinity");
}

void write_number(QByteArray& out, const QString& lexeme) {
  if (lexeme == "NaN" || lexeme == "Infinity" || lexeme == "-Infinity") {
    out += lexeme.toLatin1();
    return;
  }
  if (is_integer_lexeme(lexeme)) {
    // Copied as text, so an integer of any length keeps its digits. Only "-0" changes, as an
    // integer zero has no sign.
    out += (lexeme == "-0") ? QByteArray("0") : lexeme.toLatin1();
    return;
  }
  const double d = std::strtod(lexeme.toLatin1().constData(), nullptr);
  // A number too large for a double, such as 1e999, comes back from strtod as infinity and is
  // written as that word.
  if (std::isinf(d)) {
    out += d < 0 ? "-Infinity" : "Infinity";
    return;
  }
  out += QByteArray::fromStdString(float_text(d));
}

void write(QByteArray& out, const JsonValue& v) {
  switch (v.type) {
    case JsonValue::Type::Null: out += "null"; break;
    case JsonValue::Type::Bool: out += v.boolean ? "true" : "false"; break;
    case JsonValue::Type::Number: write_number(out, v.text); break;
    case JsonValue::Type::String: write_string(out, v.text); break;
    case JsonValue::Type::Array: {
      out += '[';
      for (size_t k = 0; k < v.items.size(); ++k) {
        if (k) out += ", ";
        write(out, v.items[k]);
      }
      out += ']';
      break;
    }
    case JsonValue::Type::Object: {
      // Sorts pointers to the members, so the tree itself keeps its received order. Keys are
      // compared as code points because UTF-16 order differs: U+1F600 starts with the unit d83d
      // and would come before U+FF5E, although its code point is larger.
      std::vector<std::pair<std::vector<uint>, const std::pair<QString, JsonValue>*>> sorted;
      sorted.reserve(v.members.size());
      for (const auto& m : v.members) sorted.emplace_back(code_points(m.first), &m);
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out += '{';
      for (size_t k = 0; k < sorted.size(); ++k) {
        if (k) out += ", ";
        write_string(out, sorted[k].second->first);
        out += ": ";
        write(out, sorted[k].second->second);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::optional<JsonValue> parse_json(const QByteArray& utf8, QString* error) {
  return Parser(utf8).parse(error);
}

// For example, {"b":true,"a":[1,2]} comes out as {"a": [1, 2], "b": true}.
QByteArray canonical_json(const JsonValue& value) {
  QByteArray out;
  write(out, value);
  return out;
}

// Loses detail: 10.0 turns into a plain double and QVariantMap sorts the keys its own way, so the
// canonical text has to be made from the JsonValue, not from this result.
QVariant to_variant(const JsonValue& v) {
  switch (v.type) {
    case JsonValue::Type::Null: return QVariant();
    case JsonValue::Type::Bool: return v.boolean;
    case JsonValue::Type::String: return v.text;
    case JsonValue::Type::Number: {
      if (is_integer_lexeme(v.text)) {
        bool ok = false;
        const qlonglong n = v.text.toLongLong(&ok);
        // An integer beyond 64 bits, such as 9223372036854775808, fails the conversion and falls
        // through to the nearest double.
        if (ok) return n;
      }
      return std::strtod(v.text.toLatin1().constData(), nullptr);
    }
    case JsonValue::Type::Array: {
      QVariantList list;
      for (const auto& item : v.items) list << to_variant(item);
      return list;
    }
    case JsonValue::Type::Object: {
      QVariantMap map;
      for (const auto& m : v.members) map.insert(m.first, to_variant(m.second));
      return map;
    }
  }
  return {};
}

}  // namespace velmar::update
