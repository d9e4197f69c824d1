#include "utils/json_text.h"

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

namespace velmar {
namespace {

void append_u_escape(std::string& out, unsigned unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit & 0xFFFFu);
  out += buf;
}

// Decodes one UTF-8 sequence at s[i]; malformed input yields U+FFFD and skips one byte, so a
// bad string still produces valid JSON text.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void write_string(std::string& out, std::string_view s, const JsonStyle& style) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    const bool script_hazard = style.escape_lt && (cp == '<' || cp == 0x2028 || cp == 0x2029);
    if (cp < 0x20 || script_hazard || (style.ascii_only && cp >= 0x7F)) {
      if (cp >= 0x10000) {
        const char32_t v = cp - 0x10000;
        append_u_escape(out, 0xD800 + (v >> 10));
        append_u_escape(out, 0xDC00 + (v & 0x3FF));
      } else {
        append_u_escape(out, cp);
      }
    } else {
      append_utf8(out, cp);
    }
  }
  out += '"';
}

void newline_indent(std::string& out, const JsonStyle& style, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(style.indent) * depth, ' ');
}

void write_value(std::string& out, const ordered_json& v, const JsonStyle& style, int depth) {
  const bool pretty = style.indent >= 0;
  // With line breaks the item separator loses its trailing blank, as json.dumps does.
  const char* item_sep = style.compact || pretty ? "," : ", ";
  const char* key_sep = style.compact ? ":" : ": ";
  switch (v.type()) {
    case ordered_json::value_t::null: out += "null"; return;
    case ordered_json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case ordered_json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case ordered_json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case ordered_json::value_t::number_float: out += float_text(v.get<double>()); return;
    case ordered_json::value_t::string: write_string(out, v.get_ref<const std::string&>(), style); return;
    case ordered_json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += item_sep;
        first = false;
        if (pretty) newline_indent(out, style, depth + 1);
        write_value(out, item, style, depth + 1);
      }
      if (pretty) newline_indent(out, style, depth);
      out += ']';
      return;
    }
    case ordered_json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      std::vector<ordered_json::const_iterator> items;
      items.reserve(v.size());
      for (auto it = v.cbegin(); it != v.cend(); ++it) items.push_back(it);
      if (style.sort_keys)  // UTF-8 byte order is code point order, as Python sorts str keys
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
      out += '{';
      bool first = true;
      for (const auto& it : items) {
        if (!first) out += item_sep;
        first = false;
        if (pretty) newline_indent(out, style, depth + 1);
        write_string(out, it.key(), style);
        out += key_sep;
        write_value(out, it.value(), style, depth + 1);
      }
      if (pretty) newline_indent(out, style, depth);
      out += '}';
      return;
    }
    case ordered_json::value_t::binary:
    case ordered_json::value_t::discarded:
      out += "null";
      return;
  }
}

}  // namespace

std::string dump_json(const ordered_json& value, const JsonStyle& style) {
  std::string out;
  write_value(out, value, style, 0);
  return out;
}

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits and exponent, then laid out by Python's repr rules.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  const std::size_t e_pos = sci.find('e');
  std::string mantissa = sci.substr(0, e_pos);
  const int exponent = std::stoi(sci.substr(e_pos + 1));
  std::string sign;
  if (mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  std::string out = sign;
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    char exp_buf[16];
    std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp_buf;
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len, std::string::npos);
    }
  }
  return out;
}

QString js_string_literal(const QString& text) {
  JsonStyle style;
  style.ascii_only = false;
  style.escape_lt = true;
  std::string out;
  write_string(out, text.toStdString(), style);
  return QString::fromStdString(out);
}

QString html_escape(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  for (QChar c : text) {
    switch (c.unicode()) {
      case '&': out += QLatin1String("&amp;"); break;
      case '<': out += QLatin1String("&lt;"); break;
      case '>': out += QLatin1String("&gt;"); break;
      case '"': out += QLatin1String("&quot;"); break;
      case '\'': out += QLatin1String("&#x27;"); break;
      default: out += c;
    }
  }
  return out;
}

namespace {
QString iso_text(const QDateTime& local, int micros) {
  QString out = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  if (micros != 0) out += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
  return out;
}
}  // namespace

QString iso_time(const QDateTime& t) {
  const QDateTime local = t.toLocalTime();
  return iso_text(local, local.time().msec() * 1000);
}

QString iso_now() {
  // QDateTime stops at milliseconds; the clock gives the microseconds isoformat() shows.
  const auto now = std::chrono::system_clock::now();
  const auto us_total =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const qint64 secs = us_total / 1000000;
  const int micros = static_cast<int>(us_total % 1000000);
  const QDateTime local = QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime);
  return iso_text(local, micros);
}

QString redact_url(const QString& url) {
  // A secret's name starts the text or follows a non-alphanumeric character (so "monkey="
  // is left alone but "api_key=" is not); its value runs to the next separator.
  static const QRegularExpression secret(
      QStringLiteral(
          R"((^|[^A-Za-z0-9])(tk|key|apikey|access_key|ak|sign|signature|sig|token|password|pwd|secret|auth)=)"
          R"(([^&#\s"'<>,;)\]}]+))"),
      QRegularExpression::CaseInsensitiveOption);
  // User info of an address: "scheme://user:pass@host".
  static const QRegularExpression user_info(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\s@]+@)"));
  QString out = url;
  out.replace(user_info, QStringLiteral("\\1***@"));
  out.replace(secret, QStringLiteral("\\1\\2=***"));
  return out;
}

}  // namespace velmar
