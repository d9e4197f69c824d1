#pragma once
// Reading values out of JSON that comes from files, services, pages and saved records: typed
// getters that never throw. A missing key, a null or a value of another type gives nullopt (or
// the fallback). The strict readers take only their JSON type; the loose ones also take the
// forms other writers use for the same value (numbers as text, booleans as 0/1 or "true").
#include <QString>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>

namespace velmar::json_read {

using value_t = nlohmann::ordered_json;

// The member `key` of an object; null when `object` is not an object or lacks the key.
const value_t* member(const value_t& object, const std::string& key);
// Members one below the other: member(member(object, a), b)...
const value_t* member_path(const value_t& object, std::initializer_list<const char*> keys);
// The member when it is an array / an object, else null.
const value_t* array_member(const value_t& object, const std::string& key);
const value_t* object_member(const value_t& object, const std::string& key);

// One value. Numbers with a fraction read as integers are cut toward zero.
std::optional<QString> as_text(const value_t& v);
std::optional<double> as_real(const value_t& v);
std::optional<long long> as_int(const value_t& v);
std::optional<bool> as_bool(const value_t& v);
// Loose forms: numbers also from trimmed decimal text; booleans also from numbers (non-zero is
// true) and from the texts "true"/"1" and "false"/"0"/"" in any case.
std::optional<double> as_real_loose(const value_t& v);
std::optional<long long> as_int_loose(const value_t& v);
std::optional<bool> as_bool_loose(const value_t& v);
// Python's truth of a value: null, false, 0, "", [] and {} are false.
bool truthy(const value_t& v);

// Members of an object, strict types.
std::optional<QString> text(const value_t& object, const std::string& key);
QString text_or(const value_t& object, const std::string& key, const QString& fallback = QString());
std::optional<double> real(const value_t& object, const std::string& key);
double real_or(const value_t& object, const std::string& key, double fallback);
std::optional<long long> integer(const value_t& object, const std::string& key);
long long integer_or(const value_t& object, const std::string& key, long long fallback);
std::optional<bool> boolean(const value_t& object, const std::string& key);
bool boolean_or(const value_t& object, const std::string& key, bool fallback);

}  // namespace velmar::json_read
