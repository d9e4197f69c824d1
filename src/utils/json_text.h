#pragma once
// Writing JSON and numbers in exactly the text forms our files and pages expect.
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>
#include <string>

namespace velmar {

using ordered_json = nlohmann::ordered_json;

struct JsonStyle {
  // Separators between items and between key and value: ", " and ": " by default,
  // "," and ":" when compact.
  bool compact = false;
  bool ascii_only = true;  // non-ASCII as lower-case \uXXXX (surrogate pairs beyond U+FFFF)
  // "<", U+2028 and U+2029 as \u escapes, for text that lands in a page script.
  bool escape_lt = false;
  // -1: one line; n: newline and n spaces per level (the item separator then drops its
  // blank: "," at line ends, as json.dumps does with an indent).
  int indent = -1;
  bool sort_keys = false;
};

// Writes `value` keeping the object key order (unless sort_keys). Numbers: integers as
// integers, floats through float_text. Invalid UTF-8 in a string becomes U+FFFD.
std::string dump_json(const ordered_json& value, const JsonStyle& style = {});

// Shortest text that reads back to the same double, Python repr style: "1.0", "0.1",
// "-0.0", "1e-05", "1e+16", "1.5e+300"; whole numbers keep ".0"; the exponent form only
// below 1e-4 or from 1e16. Infinities and NaN are written as json.dumps writes them:
// "Infinity", "-Infinity", "NaN".
std::string float_text(double value);

// A text literal for page script: JSON string with <, U+2028 and U+2029 escaped.
QString js_string_literal(const QString& text);
// HTML-escaped text for page markup: & < > " ' (as Python's html.escape).
QString html_escape(const QString& text);

// ISO-8601 local time with microseconds, "2026-12-17T19:50:37.123456"; the fraction is
// dropped when it is zero (as Python's isoformat()).
QString iso_time(const QDateTime& t);
QString iso_now();

// URL or text for a log line or an error message: the values of tk, key, apikey, access_key,
// ak, sign, signature, sig, token, password, pwd, secret and auth (any case, in queries and in
// key=value text) become ***, as do those of names joined to one of them by "_" or "-"
// ("api_key", "access_token", "client_secret"); "monkey=" is left alone. The user info of an
// address ("https://user:pass@host") becomes "***".
QString redact_url(const QString& url);

}  // namespace velmar
