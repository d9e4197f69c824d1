#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "utils/json_text.h"

using velmar::JsonStyle;
using velmar::ordered_json;

TEST(FloatText, PythonReprTable) {
  struct Case { double value; const char* text; };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-5, "1e-05"},
      {123456789.0, "123456789.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e16, "1e+16"},
      {1e22, "1e+22"},
      {12345678901234567890.0, "1.2345678901234567e+19"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {116.39139, "116.39139"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(velmar::float_text(c.value), c.text);
}

TEST(FloatText, ReadsBackToTheSameDouble) {
  std::srand(7);
  for (int i = 0; i < 20000; ++i) {
    const double mant = static_cast<double>(std::rand()) / RAND_MAX - 0.5;
    const double v = std::ldexp(mant, std::rand() % 200 - 100);
    const std::string text = velmar::float_text(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

TEST(DumpJson, StylesTable) {
  const ordered_json doc = ordered_json::parse(R"({"z":1,"a":[1,2.5,{"b":null}],"t":true,"s":"x"})");
  struct Case { JsonStyle style; const char* text; };
  JsonStyle compact;
  compact.compact = true;
  JsonStyle sorted;
  sorted.sort_keys = true;
  JsonStyle indented;
  indented.indent = 2;
  JsonStyle indent0;
  indent0.indent = 0;
  const Case cases[] = {
      {JsonStyle{}, R"({"z": 1, "a": [1, 2.5, {"b": null}], "t": true, "s": "x"})"},
      {compact, R"({"z":1,"a":[1,2.5,{"b":null}],"t":true,"s":"x"})"},
      {sorted, R"({"a": [1, 2.5, {"b": null}], "s": "x", "t": true, "z": 1})"},
      {indented,
       "{\n  \"z\": 1,\n  \"a\": [\n    1,\n    2.5,\n    {\n      \"b\": null\n    }\n  ],\n"
       "  \"t\": true,\n  \"s\": \"x\"\n}"},
      {indent0, "{\n\"z\": 1,\n\"a\": [\n1,\n2.5,\n{\n\"b\": null\n}\n],\n\"t\": true,\n\"s\": \"x\"\n}"},
  };
  for (const Case& c : cases) EXPECT_EQ(velmar::dump_json(doc, c.style), c.text);
}

TEST(DumpJson, NumbersAndEmptyContainers) {
  ordered_json doc = ordered_json::object();
  doc["i"] = -42;
  doc["u"] = 18446744073709551615ull;
  doc["whole"] = 3.0;
  doc["small"] = 1e-7;
  doc["big"] = 2e16;
  doc["list"] = ordered_json::array();
  doc["obj"] = ordered_json::object();
  JsonStyle indented;
  indented.indent = 4;
  EXPECT_EQ(velmar::dump_json(doc),
            R"({"i": -42, "u": 18446744073709551615, "whole": 3.0, "small": 1e-07, "big": 2e+16, "list": [], "obj": {}})");
  EXPECT_NE(velmar::dump_json(doc, indented).find("\"list\": [],\n    \"obj\": {}\n}"), std::string::npos);
}

TEST(DumpJson, StringEscapingTable) {
  JsonStyle ascii;
  JsonStyle raw;
  raw.ascii_only = false;
  JsonStyle page;
  page.ascii_only = false;
  page.escape_lt = true;
  struct Case { const char* input; JsonStyle style; const char* text; };
  const Case cases[] = {
      {"a\"b\\c/d", ascii, R"("a\"b\\c/d")"},
      {"\n\r\t\b\f\x01\x1f", ascii, R"("\n\r\t\b\f\u0001\u001f")"},
      {"\x7f\u00e9\u4e2d\U0001F600<\u2028", ascii, R"("\u007f\u00e9\u4e2d\ud83d\ude00<\u2028")"},
      {"\x7f\u00e9\u4e2d\U0001F600<", raw, "\"\x7f\u00e9\u4e2d\U0001F600<\""},
      {"</script>\u4e2d\u2028\u2029", page, "\"\\u003c/script>\u4e2d\\u2028\\u2029\""},
      // Broken UTF-8 still yields valid text.
      {"a\xff" "b\xe4\xb8", ascii, R"("a\ufffdb\ufffd\ufffd")"},
  };
  for (const Case& c : cases) EXPECT_EQ(velmar::dump_json(ordered_json(c.input), c.style), c.text) << c.input;
  // Keys are escaped the same way.
  EXPECT_EQ(velmar::dump_json(ordered_json{{"\u540d", 1}}), R"({"\u540d": 1})");
}

TEST(DumpJson, ReadsBackAsTheSameValue) {
  const ordered_json doc = ordered_json::parse(
      R"({"name":"\u5929\u5730\u56fe <x> \ud83d\ude00","v":[0.1,1e-9,-0.0,12,{"k":"\u2028"}]})");
  for (bool compact : {false, true})
    for (bool lt : {false, true}) {
      JsonStyle s;
      s.compact = compact;
      s.escape_lt = lt;
      EXPECT_EQ(ordered_json::parse(velmar::dump_json(doc, s)), doc);
    }
}

TEST(PageText, JsStringLiteralAndHtmlEscape) {
  struct Case { QString input; QString literal; QString html; };
  const Case cases[] = {
      {"plain", "\"plain\"", "plain"},
      {"</script><script>alert(1)</script>", R"("\u003c/script>\u003cscript>alert(1)\u003c/script>")",
       "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"it's \"q\" & \\", R"("it's \"q\" & \\")", "it&#x27;s &quot;q&quot; &amp; \\"},
      {QString::fromUtf8("\u5317\u4eac\u2028\u2029\n"), QString::fromUtf8("\"\u5317\u4eac\\u2028\\u2029\\n\""),
       QString::fromUtf8("\u5317\u4eac\u2028\u2029\n")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velmar::js_string_literal(c.input), c.literal);
    EXPECT_EQ(velmar::html_escape(c.input), c.html);
  }
}

TEST(IsoTime, LocalTimeWithMicroseconds) {
  struct Case { QDateTime t; const char* text; };
  const Case cases[] = {
      {QDateTime(QDate(2026, 12, 17), QTime(19, 50, 37, 123), Qt::LocalTime), "2026-12-17T19:50:37.123000"},
      {QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::LocalTime), "2026-01-02T03:04:05.006000"},
      {QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 0), Qt::LocalTime), "2026-01-02T03:04:05"},
  };
  for (const Case& c : cases) EXPECT_EQ(velmar::iso_time(c.t), c.text);
  // A UTC time is shown in local time.
  const QDateTime utc(QDate(2026, 6, 1), QTime(12, 0, 0), Qt::UTC);
  EXPECT_EQ(velmar::iso_time(utc), utc.toLocalTime().toString("yyyy-MM-ddTHH:mm:ss"));
}

TEST(IsoTime, NowHasTheIsoShape) {
  const QString now = velmar::iso_now();
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?$)").match(now).hasMatch()) << now.toStdString();
  EXPECT_TRUE(QDateTime::fromString(now.left(19), Qt::ISODate).isValid());
}

TEST(RedactUrl, SecretsBecomeStars) {
  struct Case { const char* input; const char* text; };
  const Case cases[] = {
      {"http://t0.example.test/img_w/wmts?x=1&tk=abc123&y=2", "http://t0.example.test/img_w/wmts?x=1&tk=***&y=2"},
      {"https://h/p?TK=abc&Key=k1&SIGN=s#frag", "https://h/p?TK=***&Key=***&SIGN=***#frag"},
      {"https://h/p?token=t&password=p%26q", "https://h/p?token=***&password=***"},
      {"https://h/p?api_key=a&access_token=b", "https://h/p?api_key=***&access_token=***"},
      {"failed: tk=abc, status 403", "failed: tk=***, status 403"},
      {"key=value only", "key=*** only"},
      {"https://h/p?monkey=1&tkx=2&x=3", "https://h/p?monkey=1&tkx=2&x=3"},
      {"https://h/p?tk=", "https://h/p?tk="},
      {"no secrets here", "no secrets here"},
      // Further key names, alone or joined by "_" or "-".
      {"https://h/p?apikey=a&ak=b&access_key=c&secret=d", "https://h/p?apikey=***&ak=***&access_key=***&secret=***"},
      {"https://h/p?signature=a&sig=b&auth=c&pwd=d", "https://h/p?signature=***&sig=***&auth=***&pwd=***"},
      {"https://h/p?client_secret=a&x-auth=b&AK=c", "https://h/p?client_secret=***&x-auth=***&AK=***"},
      {"https://h/p?oauth=1&peak=2&design=3&sigma=4", "https://h/p?oauth=1&peak=2&design=3&sigma=4"},
      // User info of an address.
      {"http://admin:hunter2@127.0.0.1:8080/t?x=1", "http://***@127.0.0.1:8080/t?x=1"},
      {"failed: https://user@h/p and http://a:b@c/d", "failed: https://***@h/p and http://***@c/d"},
      {"http://t0.example.test\\@elsewhere.example/x?tk=abc", "http://***@elsewhere.example/x?tk=***"},
      {"mail me at a@b.test", "mail me at a@b.test"},
  };
  for (const Case& c : cases) EXPECT_EQ(velmar::redact_url(c.input), c.text) << c.input;
}
