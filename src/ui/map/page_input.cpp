/*
 * Parses and checks what a map page sends, as JSON text, Qt variants or plain numbers, and answers
 * with a PageValue. The JSON parsers share one path: the text becomes an ordered_json, its outer
 * shape is checked, then small helpers pull out and test the numbers. The helpers report through
 * an error string, and the first failure ends the parse, so no half-filled result gets out. Boxes
 * from JSON and boxes from plain numbers pass the same check.
 */
#include "ui/map/page_input.h"

#include <cmath>
#include <exception>

namespace velmar::ui {
namespace {

QString invalid(const QString& detail) { return QStringLiteral("页面数据无效: %1").arg(detail); }

// A finite number under `key`, or why not.
std::optional<double> number_at(const ordered_json& obj, const char* key, QString* error) {
  const auto it = obj.find(key);
  // Null counts as missing, because JSON.stringify writes NaN and Infinity as null.
  if (it == obj.end() || it->is_null()) {
    *error = invalid(QStringLiteral("缺少 %1").arg(QLatin1String(key)));
    return std::nullopt;
  }
  // The type test must come first: get<double> throws on text.
  if (!it->is_number() || !std::isfinite(it->get<double>())) {
    *error = invalid(QStringLiteral("%1 不是有限数值").arg(QLatin1String(key)));
    return std::nullopt;
  }
  return it->get<double>();
}

// Present: must be finite. Absent or null: nullopt without error.
std::optional<double> optional_number_at(const ordered_json& obj, const char* key, QString* error) {
  // An empty answer has two meanings here, so callers tell them apart by `error`, which must be
  // empty before the call.
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return number_at(obj, key, error);
}

// Empty text means the box is good. A box of no width or height passes, and longitudes have no
// ±180 limit, so 170 to 190 is accepted.
QString box_error(double min_lat, double max_lat, double min_lon, double max_lon) {
  // Finiteness is tested first because every comparison below is false for NaN, which would then
  // pass as a good box.
  for (double v : {min_lat, max_lat, min_lon, max_lon})
    if (!std::isfinite(v)) return invalid(QStringLiteral("范围含非有限数值"));
  // Testing the outer ends is enough together with the order check: a min_lat of 91 needs a
  // max_lat of at least 91, which fails here, or else min is above max and the next line refuses
  // it.
  if (min_lat < -90 || max_lat > 90) return invalid(QStringLiteral("纬度超出 ±90°"));
  if (min_lat > max_lat || min_lon > max_lon) return invalid(QStringLiteral("范围的最小值大于最大值"));
  return {};
}

// Reads the four box keys of an object into `out`; false with `error` set on failure.
template <class Box>
bool read_box(const ordered_json& obj, Box& out, QString* error) {
  // Keys are read in a fixed order and the first bad one ends the read, so the error names a
  // single key.
  const auto a = number_at(obj, "min_lat", error);
  if (!a) return false;
  const auto b = number_at(obj, "max_lat", error);
  if (!b) return false;
  const auto c = number_at(obj, "min_lon", error);
  if (!c) return false;
  const auto d = number_at(obj, "max_lon", error);
  if (!d) return false;
  *error = box_error(*a, *b, *c, *d);
  if (!error->isEmpty()) return false;
  // `out` is written only after the whole box has passed, so a failed read leaves it untouched.
  out.min_lat = *a;
  out.max_lat = *b;
  out.min_lon = *c;
  out.max_lon = *d;
  return true;
}

// The cap keeps the later cast to int in range. 3.0 passes, 2.5 and -1 do not, and NaN fails the
// first comparison.
bool whole_count(double v) { return v >= 0 && v == std::floor(v) && v <= 1e9; }

// Only latitude has a range; a longitude of 190 is kept as it came, not wrapped to -170.
std::optional<LatLng> point_of(double lat, double lng) {
  if (!std::isfinite(lat) || !std::isfinite(lng) || std::fabs(lat) > 90) return std::nullopt;
  return LatLng{lat, lng};
}

}  // namespace

// Good only means that the text is JSON. A bare number or null passes too, so each caller checks
// for the object or array it needs.
PageValue<ordered_json> parse_page_json(const QString& text) {
  try {
    return PageValue<ordered_json>::good(ordered_json::parse(text.toStdString()));
  } catch (const std::exception& e) {
    return PageValue<ordered_json>::bad(invalid(QString::fromUtf8(e.what())));
  }
}

PageValue<PageArea> parse_area_json(const QString& text) {
  const auto parsed = parse_page_json(text);
  if (!parsed.ok()) return PageValue<PageArea>::bad(parsed.error);
  if (!parsed->is_object()) return PageValue<PageArea>::bad(invalid(QStringLiteral("区域不是对象")));
  PageArea area;
  QString error;
  if (!read_box(*parsed, area, &error)) return PageValue<PageArea>::bad(error);
  // Pairs each key with the field it fills; the pointers lead into the local `area`, which is
  // copied out only at the end.
  const std::pair<const char*, std::optional<double>*> metrics[] = {{"width_km", &area.width_km},
                                                                    {"height_km", &area.height_km},
                                                                    {"perimeter_km", &area.perimeter_km},
                                                                    {"area_km2", &area.area_km2}};
  for (const auto& [key, slot] : metrics) {
    *slot = optional_number_at(*parsed, key, &error);
    // An absent metric and a bad one both leave the field empty; only the error text shows which
    // it was.
    if (!error.isEmpty()) return PageValue<PageArea>::bad(error);
  }
  // The count is read as a double so that 3.0 counts as whole just like 3; the cast follows once
  // whole_count has passed it.
  const auto count = optional_number_at(*parsed, "polygon_count", &error);
  if (!error.isEmpty()) return PageValue<PageArea>::bad(error);
  if (count) {
    if (!whole_count(*count)) return PageValue<PageArea>::bad(invalid(QStringLiteral("polygon_count 不是非负整数")));
    area.polygon_count = int(*count);
  }
  return PageValue<PageArea>::good(area);
}

PageValue<PageMultiPolygonInfo> parse_multi_polygon_info(const QString& text) {
  using R = PageValue<PageMultiPolygonInfo>;
  const auto parsed = parse_page_json(text);
  if (!parsed.ok()) return R::bad(parsed.error);
  if (!parsed->is_object()) return R::bad(invalid(QStringLiteral("多边形信息不是对象")));
  PageMultiPolygonInfo info;
  QString error;
  if (!read_box(*parsed, info, &error)) return R::bad(error);
  // The count is required here, unlike in parse_area_json, so a missing or null one fails the
  // parse.
  const auto count = number_at(*parsed, "polygon_count", &error);
  if (!count) return R::bad(error);
  if (!whole_count(*count)) return R::bad(invalid(QStringLiteral("polygon_count 不是非负整数")));
  info.polygon_count = int(*count);
  // A missing or null key passes the turn to the next, but a value of the wrong type fails the
  // parse at once. With area_km2 null and actual_area_km2 2.5, the result is 2.5 and
  // total_area_km2 is not looked at.
  for (const char* key : {"area_km2", "actual_area_km2", "total_area_km2"}) {
    info.area_km2 = optional_number_at(*parsed, key, &error);
    if (!error.isEmpty()) return R::bad(error);
    if (info.area_km2) break;
  }
  return R::good(info);
}

// Checks structure and coordinates, not geometry: a ring that is empty, open or has just two
// points passes.
PageValue<PolygonList> parse_polygon_list(const ordered_json& value) {
  using R = PageValue<PolygonList>;
  if (!value.is_array()) return R::bad(invalid(QStringLiteral("多边形列表不是数组")));
  PolygonList out;
  out.reserve(value.size());
  for (const auto& ring_value : value) {
    if (!ring_value.is_array()) return R::bad(invalid(QStringLiteral("多边形环不是数组")));
    PolygonRing ring;
    ring.reserve(ring_value.size());
    for (const auto& p : ring_value) {
      // The array and size tests must run before the indexing, and the type tests before get,
      // which throws on text.
      if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number())
        return R::bad(invalid(QStringLiteral("顶点不是 [纬度, 经度]")));
      const auto point = point_of(p[0].get<double>(), p[1].get<double>());
      if (!point) return R::bad(invalid(QStringLiteral("顶点坐标无效")));
      ring.push_back(*point);
    }
    out.push_back(std::move(ring));
  }
  return R::good(std::move(out));
}

PageValue<PolygonList> parse_polygon_list_json(const QString& text) {
  const auto parsed = parse_page_json(text);
  if (!parsed.ok()) return PageValue<PolygonList>::bad(parsed.error);
  return parse_polygon_list(*parsed);
}

PageValue<PolygonRing> parse_vertex_list(const QVariantList& vertices) {
  using R = PageValue<PolygonRing>;
  PolygonRing ring;
  ring.reserve(std::size_t(vertices.size()));
  for (const QVariant& v : vertices) {
    // A value that cannot be turned into a list gives an empty one, so it fails the size test
    // below.
    const QVariantList pair = v.toList();
    if (pair.size() < 2) return R::bad(invalid(QStringLiteral("顶点不是 [纬度, 经度]")));
    bool ok_lat = false, ok_lng = false;
    const double lat = pair[0].toDouble(&ok_lat);
    const double lng = pair[1].toDouble(&ok_lng);
    // Text that merely looks like a number is not a number from the page.
    const auto is_num = [](const QVariant& x) {
      return x.userType() == QMetaType::Double || x.userType() == QMetaType::Int ||
             x.userType() == QMetaType::LongLong || x.userType() == QMetaType::UInt ||
             x.userType() == QMetaType::ULongLong || x.userType() == QMetaType::Float;
    };
    if (!ok_lat || !ok_lng || !is_num(pair[0]) || !is_num(pair[1]))
      return R::bad(invalid(QStringLiteral("顶点不是数值")));
    const auto point = point_of(lat, lng);
    if (!point) return R::bad(invalid(QStringLiteral("顶点坐标无效")));
    ring.push_back(*point);
  }
  return R::good(std::move(ring));
}

PageValue<QStringList> parse_name_list_json(const QString& text) {
  using R = PageValue<QStringList>;
  const auto parsed = parse_page_json(text);
  if (!parsed.ok()) return R::bad(parsed.error);
  if (!parsed->is_array()) return R::bad(invalid(QStringLiteral("图层列表不是数组")));
  QStringList names;
  // Names keep the page's order; duplicates and empty names stay in, and an empty array gives an
  // empty list.
  for (const auto& item : *parsed) {
    if (!item.is_string()) return R::bad(invalid(QStringLiteral("图层名不是文本")));
    names << QString::fromStdString(item.get<std::string>());
  }
  return R::good(names);
}

PageValue<std::pair<double, double>> parse_view_center(const QVariantList& center) {
  using R = PageValue<std::pair<double, double>>;
  // A centre must have exactly two values, where a vertex may carry extra ones. No range is
  // applied to x and y.
  if (center.size() != 2) return R::bad(invalid(QStringLiteral("视图中心不是两个数值")));
  bool ok_x = false, ok_y = false;
  const double x = center[0].toDouble(&ok_x);
  const double y = center[1].toDouble(&ok_y);
  if (!ok_x || !ok_y || !std::isfinite(x) || !std::isfinite(y))
    return R::bad(invalid(QStringLiteral("视图中心不是有限数值")));
  return R::good({x, y});
}

PageValue<double> finite_number(double v, const char* what) {
  if (!std::isfinite(v))
    return PageValue<double>::bad(invalid(QStringLiteral("%1 不是有限数值").arg(QLatin1String(what))));
  return PageValue<double>::good(v);
}

// The metrics and the count stay unset, as plain numbers carry only the box.
PageValue<PageArea> checked_box(double min_lat, double max_lat, double min_lon, double max_lon) {
  const QString error = box_error(min_lat, max_lat, min_lon, max_lon);
  if (!error.isEmpty()) return PageValue<PageArea>::bad(error);
  PageArea area;
  area.min_lat = min_lat;
  area.max_lat = max_lat;
  area.min_lon = min_lon;
  area.max_lon = max_lon;
  return PageValue<PageArea>::good(area);
}

AreaInfo area_record(const PageArea& area) {
  AreaInfo info;
  info.min_lat = area.min_lat;
  info.max_lat = area.max_lat;
  info.min_lon = area.min_lon;
  info.max_lon = area.max_lon;
  info.width_km = area.width_km;
  info.height_km = area.height_km;
  info.perimeter_km = area.perimeter_km;
  info.area_km2 = area.area_km2;
  info.polygon_count = area.polygon_count;
  return info;
}

}  // namespace velmar::ui
