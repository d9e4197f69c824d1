#pragma once
// A small JSON reader and writer for the signed version manifest. Common JSON readers lose what
// the signature covers (10 against 10.0, integers beyond 64 bits, lone surrogates), so values
// keep number lexemes and strings as UTF-16 code units.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmar::update {

struct JsonValue {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  QString text;    // String: the characters; Number: the lexeme as received
  std::vector<JsonValue> items;                          // Array
  std::vector<std::pair<QString, JsonValue>> members;    // Object, received order, keys unique

  bool is_object() const { return type == Type::Object; }
  const JsonValue* find(const QString& key) const;
  // Sets or replaces a member (a later duplicate replaces the value in place).
  void set(const QString& key, JsonValue value);
  void remove(const QString& key);

  static JsonValue string(const QString& s);
};

// Parses UTF-8 JSON text (NaN, Infinity and -Infinity accepted, as senders in Python write them).
std::optional<JsonValue> parse_json(const QByteArray& utf8, QString* error = nullptr);

// The canonical text: keys sorted by code point at every level, ", " and ": " separators,
// ASCII only with lower-case \u escapes, integers exact, other numbers as shortest round-trip
// doubles (fixed notation for decimal exponents -3..16, else d.ddde±XX).
QByteArray canonical_json(const JsonValue& value);

// The manifest as a plain map for the dialogs and callers (numbers as double or qlonglong).
QVariant to_variant(const JsonValue& value);

}  // namespace velmar::update
