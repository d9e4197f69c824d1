// Values from pages: typed when sound, a failure text when a number is missing, not finite or
// out of range; never an exception.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/map/page_input.h"

using namespace velmar;
using namespace velmar::ui;

// The parser's result holds either a value or an error text, so each success is asserted with ok()
// before the arrow operator reads a field.
TEST(PageInput, AreaJson) {
  // Whole numbers such as 116 are accepted as coordinates. An optional field given as null
  // (width_km) and one left out (perimeter_km, polygon_count) both end as an empty optional, not
  // as zero.
  const auto good = parse_area_json(
      R"({"min_lat": 39.5, "max_lat": 40.5, "min_lon": 116, "max_lon": 117, "area_km2": 9500.25, "width_km": null})");
  ASSERT_TRUE(good.ok()) << good.error.toStdString();
  EXPECT_EQ(good->min_lat, 39.5);
  EXPECT_EQ(good->max_lon, 117.0);
  EXPECT_EQ(good->area_km2, 9500.25);
  EXPECT_FALSE(good->width_km.has_value());
  EXPECT_FALSE(good->perimeter_km.has_value());
  EXPECT_FALSE(good->polygon_count.has_value());
  const auto counted =
      parse_area_json(R"({"min_lat": 39.5, "max_lat": 40.5, "min_lon": 116, "max_lon": 117, "polygon_count": 2})");
  ASSERT_TRUE(counted.ok()) << counted.error.toStdString();
  EXPECT_EQ(counted->polygon_count, 2);

  // A required edge that is null counts as missing, while a string in its place is reported as not
  // finite. Optional fields may be absent, but one that is present with the wrong type fails the
  // whole text. The number 1e999 is beyond the range of a double, and its row asks only for the
  // general failure text, without a field name.
  const struct {
    const char* text;
    const char* why;  // part of the failure text
  } bad[] = {
      {"{", "页面数据无效"},
      {"null", "不是对象"},
      {R"({"max_lat": 40, "min_lon": 116, "max_lon": 117})", "缺少 min_lat"},
      {R"({"min_lat": null, "max_lat": 40, "min_lon": 116, "max_lon": 117})", "缺少 min_lat"},
      {R"({"min_lat": "39", "max_lat": 40, "min_lon": 116, "max_lon": 117})", "min_lat 不是有限数值"},
      {R"({"min_lat": 1e999, "max_lat": 40, "min_lon": 116, "max_lon": 117})", "页面数据无效"},
      {R"({"min_lat": 41, "max_lat": 40, "min_lon": 116, "max_lon": 117})", "最小值大于最大值"},
      {R"({"min_lat": -91, "max_lat": 40, "min_lon": 116, "max_lon": 117})", "纬度超出"},
      {R"({"min_lat": 39, "max_lat": 40, "min_lon": 116, "max_lon": 117, "area_km2": "big"})", "area_km2 不是有限数值"},
      {R"({"min_lat": 39, "max_lat": 40, "min_lon": 116, "max_lon": 117, "polygon_count": 1.5})", "polygon_count"},
      {R"({"min_lat": 39, "max_lat": 40, "min_lon": 116, "max_lon": 117, "polygon_count": "2"})", "polygon_count"},
  };
  for (const auto& c : bad) {
    const auto r = parse_area_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.why))) << c.text << " -> " << r.error.toStdString();
  }
}

// With both areas given, actual_area_km2 (5) wins over total_area_km2 (6).
TEST(PageInput, MultiPolygonInfoTakesTheFirstAreaPresent) {
  const auto a = parse_multi_polygon_info(
      R"({"min_lat": 1, "max_lat": 2, "min_lon": 3, "max_lon": 4, "polygon_count": 3, "actual_area_km2": 5, "total_area_km2": 6})");
  ASSERT_TRUE(a.ok()) << a.error.toStdString();
  EXPECT_EQ(a->polygon_count, 3);
  EXPECT_EQ(a->area_km2, 5.0);
  // A count of 0 is valid here, and with neither area present the area stays empty.
  const auto none =
      parse_multi_polygon_info(R"({"min_lat": 1, "max_lat": 2, "min_lon": 3, "max_lon": 4, "polygon_count": 0})");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->area_km2.has_value());
  // Unlike in the area text, the count is required here: a missing, fractional or negative one
  // fails.
  for (const char* text : {R"({"min_lat": 1, "max_lat": 2, "min_lon": 3, "max_lon": 4})",
                           R"({"min_lat": 1, "max_lat": 2, "min_lon": 3, "max_lon": 4, "polygon_count": 1.5})",
                           R"({"min_lat": 1, "max_lat": 2, "min_lon": 3, "max_lon": 4, "polygon_count": -1})"})
    EXPECT_FALSE(parse_multi_polygon_info(text).ok()) << text;
}

TEST(PageInput, PolygonListsAndVertexLists) {
  // A vertex may carry a third number, and an empty polygon keeps its place in the list, so the
  // size is 2.
  const auto list = parse_polygon_list_json("[[[39.9, 116.4, 0], [40, 116.5]], []]");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0][1], (LatLng{40, 116.5}));
  EXPECT_TRUE((*list)[1].empty());
  EXPECT_TRUE(parse_polygon_list_json("[]").ok());
  // In turn: an object instead of a list, one nesting level too few, a vertex of one number, a
  // latitude as a string, a latitude of 95 (beyond 90), a null latitude, and text that is not
  // JSON.
  for (const char* text :
       {"{}", "[[39.9, 116.4]]", "[[[39.9]]]", "[[[\"39.9\", 116.4]]]", "[[[95, 116.4]]]", "[[[null, 116.4]]]", "nope"})
    EXPECT_FALSE(parse_polygon_list_json(text).ok()) << text;

  const auto ring = parse_vertex_list({QVariantList{39.9, 116.4}, QVariantList{40, 116.5}});
  ASSERT_TRUE(ring.ok());
  EXPECT_EQ(ring->size(), 2u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const QVariantList& v : {QVariantList{QVariantList{39.9}}, QVariantList{QVariantList{"39.9", 116.4}},
                                QVariantList{QVariantList{nan, 116.4}}, QVariantList{QVariant()},
                                QVariantList{QVariantList{QVariant(), 116.4}}})
    EXPECT_FALSE(parse_vertex_list(v).ok());
}

TEST(PageInput, NamesCentresNumbersAndBoxes) {
  const auto names = parse_name_list_json(R"(["影像底图", "影像标注"])");
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, QStringList({"影像底图", "影像标注"}));
  EXPECT_FALSE(parse_name_list_json("[1]").ok());
  EXPECT_FALSE(parse_name_list_json("\"a\"").ok());

  EXPECT_TRUE(parse_view_center({1.5, 2}).ok());
  EXPECT_FALSE(parse_view_center({1.5}).ok());
  EXPECT_FALSE(parse_view_center({1.5, "x"}).ok());
  EXPECT_FALSE(parse_view_center({1.5, std::numeric_limits<double>::infinity()}).ok());

  EXPECT_TRUE(finite_number(2.5, "km").ok());
  const auto inf = finite_number(std::numeric_limits<double>::infinity(), "km");
  ASSERT_FALSE(inf.ok());
  // The caller's label "km" becomes part of the failure text.
  EXPECT_EQ(inf.error, "页面数据无效: km 不是有限数值");
  // The order is minimum and maximum latitude, then minimum and maximum longitude. NaN compares
  // false with everything, so a check for minimum above maximum would not catch it alone.
  EXPECT_TRUE(checked_box(39, 40, 116, 117).ok());
  EXPECT_FALSE(checked_box(40, 39, 116, 117).ok());
  EXPECT_FALSE(checked_box(39, 40, std::nan(""), 117).ok());
}
