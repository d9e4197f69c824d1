// The shared JSON readers: what each one takes, what it refuses, and what a missing key gives.
#include <gtest/gtest.h>

#include "utils/json_read.h"

using velmar::json_read::value_t;
namespace jr = velmar::json_read;

namespace {

template <class T>
std::string show(const std::optional<T>& v) {
  if (!v) return "none";
  if constexpr (std::is_same_v<T, QString>)
    return "'" + v->toStdString() + "'";
  else if constexpr (std::is_same_v<T, bool>)
    return *v ? "true" : "false";
  else
    return std::to_string(*v);
}

}  // namespace

TEST(JsonRead, ValueReadersTable) {
  struct Row {
    const char* json;
    const char* text;
    const char* real;
    const char* integer;
    const char* boolean;
    const char* real_loose;
    const char* int_loose;
    const char* bool_loose;
    bool truthy;
  };
  // Columns: as_text, as_real, as_int, as_bool, then the loose forms, then Python's truth;
  // nullptr leaves a column unchecked.
  const std::vector<Row> rows = {
      {"\"abc\"", "'abc'", "none", "none", "none", "none", "none", "none", true},
      {"\"\"", "''", "none", "none", "none", "none", "none", "false", false},
      {"\" 42 \"", "' 42 '", "none", "none", "none", "42.000000", "42", "none", true},
      {"\"2.5\"", "'2.5'", "none", "none", "none", "2.500000", "none", "none", true},
      {"\"TRUE\"", "'TRUE'", "none", "none", "none", "none", "none", "true", true},
      {"\"0\"", "'0'", "none", "none", "none", "0.000000", "0", "false", true},
      {"\"1\"", "'1'", "none", "none", "none", "1.000000", "1", "true", true},
      {"\"yes\"", "'yes'", "none", "none", "none", "none", "none", "none", true},
      {"7", "none", "7.000000", "7", "none", "7.000000", "7", "true", true},
      {"-7.9", "none", "-7.900000", "-7", "none", "-7.900000", "-7", "true", true},
      {"0", "none", "0.000000", "0", "none", "0.000000", "0", "false", false},
      {"1e300", "none", nullptr, "none", "none", nullptr, "none", "true", true},  // beyond 64-bit integers
      {"18446744073709551615", "none", nullptr, "none", "none", nullptr, "none", "true", true},
      {"true", "none", "none", "none", "true", "none", "none", "true", true},
      {"false", "none", "none", "none", "false", "none", "none", "false", false},
      {"null", "none", "none", "none", "none", "none", "none", "none", false},
      {"[]", "none", "none", "none", "none", "none", "none", "none", false},
      {"[0]", "none", "none", "none", "none", "none", "none", "none", true},
      {"{}", "none", "none", "none", "none", "none", "none", "none", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    const value_t v = value_t::parse(r.json);
    EXPECT_EQ(show(jr::as_text(v)), r.text);
    if (r.real) {
      EXPECT_EQ(show(jr::as_real(v)), r.real);
    }
    EXPECT_EQ(show(jr::as_int(v)), r.integer);
    EXPECT_EQ(show(jr::as_bool(v)), r.boolean);
    if (r.real_loose) {
      EXPECT_EQ(show(jr::as_real_loose(v)), r.real_loose);
    }
    EXPECT_EQ(show(jr::as_int_loose(v)), r.int_loose);
    EXPECT_EQ(show(jr::as_bool_loose(v)), r.bool_loose);
    EXPECT_EQ(jr::truthy(v), r.truthy);
  }
}

TEST(JsonRead, MembersAndFallbacks) {
  const value_t doc = value_t::parse(R"({"name": "影像", "n": 3, "f": 2.5, "on": true, "nul": null,
      "data": {"maps": [1, 2], "t": "x"}, "list": [], "obj": {}})");
  EXPECT_EQ(jr::text_or(doc, "name"), QStringLiteral("影像"));
  EXPECT_EQ(jr::text_or(doc, "n", "fb"), QStringLiteral("fb"));  // a number is no text
  EXPECT_EQ(jr::text_or(doc, "missing", "fb"), QStringLiteral("fb"));
  EXPECT_EQ(jr::integer_or(doc, "n", -1), 3);
  EXPECT_EQ(jr::integer_or(doc, "f", -1), 2);
  EXPECT_EQ(jr::integer_or(doc, "name", -1), -1);
  EXPECT_EQ(jr::real_or(doc, "n", 0.5), 3.0);
  EXPECT_EQ(jr::real_or(doc, "nul", 0.5), 0.5);
  EXPECT_TRUE(jr::boolean_or(doc, "on", false));
  EXPECT_FALSE(jr::boolean_or(doc, "n", false));  // strict: 3 is no boolean
  EXPECT_FALSE(jr::boolean(doc, "missing"));

  ASSERT_TRUE(jr::member(doc, "nul"));
  EXPECT_TRUE(jr::member(doc, "nul")->is_null());
  EXPECT_EQ(jr::member(doc, "absent"), nullptr);
  EXPECT_EQ(jr::member(value_t::parse("[1]"), "0"), nullptr);  // not an object
  EXPECT_EQ(jr::member(value_t(), "x"), nullptr);

  ASSERT_TRUE(jr::member_path(doc, {"data", "maps"}));
  EXPECT_EQ(jr::member_path(doc, {"data", "maps"})->size(), 2u);
  EXPECT_EQ(jr::member_path(doc, {"data", "t", "deeper"}), nullptr);
  EXPECT_EQ(jr::member_path(doc, {"nope", "maps"}), nullptr);

  EXPECT_TRUE(jr::array_member(doc, "list"));
  EXPECT_EQ(jr::array_member(doc, "obj"), nullptr);
  EXPECT_TRUE(jr::object_member(doc, "obj"));
  EXPECT_EQ(jr::object_member(doc, "list"), nullptr);
}
