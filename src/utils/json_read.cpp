#include "utils/json_read.h"

#include <cmath>
#include <limits>

namespace velmar::json_read {

namespace {

QString text_of(const value_t& v) { return QString::fromStdString(v.get_ref<const std::string&>()); }

// A double cut toward zero; out of range or not finite gives nullopt.
std::optional<long long> whole(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  const double t = std::trunc(d);
  if (t < double(std::numeric_limits<long long>::min()) || t >= double(std::numeric_limits<long long>::max()))
    return std::nullopt;
  return static_cast<long long>(t);
}

}  // namespace

const value_t* member(const value_t& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const value_t* member_path(const value_t& object, std::initializer_list<const char*> keys) {
  const value_t* at = &object;
  for (const char* k : keys) {
    at = member(*at, k);
    if (!at) return nullptr;
  }
  return at;
}

const value_t* array_member(const value_t& object, const std::string& key) {
  const value_t* m = member(object, key);
  return m && m->is_array() ? m : nullptr;
}

const value_t* object_member(const value_t& object, const std::string& key) {
  const value_t* m = member(object, key);
  return m && m->is_object() ? m : nullptr;
}

std::optional<QString> as_text(const value_t& v) {
  if (v.is_string()) return text_of(v);
  return std::nullopt;
}

std::optional<double> as_real(const value_t& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

std::optional<long long> as_int(const value_t& v) {
  if (v.is_number_unsigned()) {  // before is_number_integer, which is true for unsigned too
    const auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) return whole(v.get<double>());
  return std::nullopt;
}

std::optional<bool> as_bool(const value_t& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::nullopt;
}

std::optional<double> as_real_loose(const value_t& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    bool ok = false;
    const double d = text_of(v).trimmed().toDouble(&ok);
    if (ok) return d;
  }
  return std::nullopt;
}

std::optional<long long> as_int_loose(const value_t& v) {
  if (v.is_number()) return as_int(v);
  if (v.is_string()) {
    bool ok = false;
    const long long n = text_of(v).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

std::optional<bool> as_bool_loose(const value_t& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    const QString s = text_of(v).trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("1")) return true;
    if (s == QLatin1String("false") || s == QLatin1String("0") || s.isEmpty()) return false;
  }
  return std::nullopt;
}

bool truthy(const value_t& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

std::optional<QString> text(const value_t& object, const std::string& key) {
  const value_t* m = member(object, key);
  return m ? as_text(*m) : std::nullopt;
}

QString text_or(const value_t& object, const std::string& key, const QString& fallback) {
  return text(object, key).value_or(fallback);
}

std::optional<double> real(const value_t& object, const std::string& key) {
  const value_t* m = member(object, key);
  return m ? as_real(*m) : std::nullopt;
}

double real_or(const value_t& object, const std::string& key, double fallback) {
  return real(object, key).value_or(fallback);
}

std::optional<long long> integer(const value_t& object, const std::string& key) {
  const value_t* m = member(object, key);
  return m ? as_int(*m) : std::nullopt;
}

long long integer_or(const value_t& object, const std::string& key, long long fallback) {
  return integer(object, key).value_or(fallback);
}

std::optional<bool> boolean(const value_t& object, const std::string& key) {
  const value_t* m = member(object, key);
  return m ? as_bool(*m) : std::nullopt;
}

bool boolean_or(const value_t& object, const std::string& key, bool fallback) {
  return boolean(object, key).value_or(fallback);
}

}  // namespace velmar::json_read
