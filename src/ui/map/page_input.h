#pragma once
// Values that come from a map page (through the bridge's signals) are parsed and checked here,
// in one place, before any handler uses them. A page is our own script, but it runs in a
// browser: numbers may arrive as null, text or NaN, keys may be missing. Every parser answers
// either a typed value or a failure with a short user-facing text; none throws.
//
// Pure functions, any thread.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <optional>
#include <utility>

#include "core/geo/polygon_list.h"
#include "core/tiles/area_info.h"
#include "utils/json_text.h"

namespace velmar::ui {

// A parsed page value, or the reason it was refused.
template <class T>
struct PageValue {
  std::optional<T> value;
  QString error;  // empty exactly when value is set

  bool ok() const { return value.has_value(); }
  const T& operator*() const { return *value; }
  const T* operator->() const { return &*value; }

  static PageValue good(T v) { return PageValue{std::move(v), QString()}; }
  static PageValue bad(QString why) { return PageValue{std::nullopt, std::move(why)}; }
};

// A box and the flat-earth metrics the page may add (`area_double_clicked`).
struct PageArea {
  double min_lat = 0, max_lat = 0, min_lon = 0, max_lon = 0;
  std::optional<double> width_km, height_km, perimeter_km, area_km2;
  std::optional<int> polygon_count;
};

// The record of a page area as it came: its box and whichever metrics and count it carries.
AreaInfo area_record(const PageArea& area);

// Box, count and area of polygons drawn by drawPolygons (`multi_polygon_info`).
struct PageMultiPolygonInfo {
  double min_lat = 0, max_lat = 0, min_lon = 0, max_lon = 0;
  int polygon_count = 0;
  // The first present of area_km2, actual_area_km2, total_area_km2.
  std::optional<double> area_km2;
};

// Any JSON text; the failure text carries the parser's message.
PageValue<ordered_json> parse_page_json(const QString& text);

// {"min_lat", "max_lat", "min_lon", "max_lon"} required and finite, latitudes within ±90 and
// min <= max; the metrics and polygon_count optional (present: a finite number, the count a
// non-negative whole one).
PageValue<PageArea> parse_area_json(const QString& text);
PageValue<PageMultiPolygonInfo> parse_multi_polygon_info(const QString& text);

// A PolygonList: rings of [lat, lng] pairs (extra values in a point are ignored). Any point
// that is not two finite numbers with |lat| <= 90 fails the whole list; an empty list is fine.
PageValue<PolygonList> parse_polygon_list_json(const QString& text);
PageValue<PolygonList> parse_polygon_list(const ordered_json& value);

// One ring as the web channel delivers it (`polygon_selected`, `polygon_vertices`): a list of
// [lat, lng] lists.
PageValue<PolygonRing> parse_vertex_list(const QVariantList& vertices);

// A JSON array of map names (`multi_layers_selected`, `layers_3d_selected`).
PageValue<QStringList> parse_name_list_json(const QString& text);

// A view centre [x, y] of two finite numbers (`view_changed`).
PageValue<std::pair<double, double>> parse_view_center(const QVariantList& center);

// A number from a page slot: finite, else a failure naming `what`.
PageValue<double> finite_number(double v, const char* what);
// A box from a page slot (`rectangle_selected`, `screen_extent_info`): finite, latitudes
// within ±90, min <= max.
PageValue<PageArea> checked_box(double min_lat, double max_lat, double min_lon, double max_lon);

}  // namespace velmar::ui
