#pragma once
// The current download area: a WGS84 box, its flat-earth size, and the polygons the download
// is cropped to. One record shared by the map's interaction handler, the area import and the
// download settings. Producers fill what they know; absent fields are left out of the dialogs.
#include <QMetaType>

#include <optional>

#include "core/geo/polygon_list.h"
#include "core/tiles/tile_math.h"

namespace velmar {

struct AreaInfo {
  double min_lat = 0.0;
  double max_lat = 0.0;
  double min_lon = 0.0;
  double max_lon = 0.0;
  std::optional<double> width_km;
  std::optional<double> height_km;
  std::optional<double> perimeter_km;
  std::optional<double> area_km2;
  // WGS84 rings; absent or empty: the whole box.
  std::optional<PolygonList> polygons;
  std::optional<int> polygon_count;

  void set_metrics(const MetricExtent& m) {
    width_km = m.width_km;
    height_km = m.height_km;
    perimeter_km = m.perimeter_km;
    area_km2 = m.area_km2;
  }
};

// The record of a set of rings: the box over all their points, its flat-earth metrics, the
// rings and their count. Nothing when the rings hold no point.
inline std::optional<AreaInfo> area_info_from_rings(const PolygonList& rings) {
  bool any = false;
  AreaInfo info;
  for (const auto& ring : rings)
    for (const auto& p : ring) {
      if (!any) {
        info.min_lat = info.max_lat = p.lat;
        info.min_lon = info.max_lon = p.lng;
        any = true;
        continue;
      }
      if (p.lat < info.min_lat) info.min_lat = p.lat;
      if (p.lat > info.max_lat) info.max_lat = p.lat;
      if (p.lng < info.min_lon) info.min_lon = p.lng;
      if (p.lng > info.max_lon) info.max_lon = p.lng;
    }
  if (!any) return std::nullopt;
  info.set_metrics(convert_to_metric(info.min_lat, info.max_lat, info.min_lon, info.max_lon));
  info.polygons = rings;
  info.polygon_count = static_cast<int>(rings.size());
  return info;
}

}  // namespace velmar

// Area records travel in signals (the interaction handler to the window and the launcher).
Q_DECLARE_METATYPE(velmar::AreaInfo)
Q_DECLARE_METATYPE(std::optional<velmar::AreaInfo>)
