#pragma once
// Writers of a district boundary: GeoJSON (one feature, pretty-printed with two-space indent,
// non-ASCII text as it is, keys in a fixed order) and an ESRI Shapefile through OGR (EPSG:4326,
// UTF-8 attributes, one polygon record per ring). Coordinates are WGS84, longitude first.
// Pure functions; any thread. Failures throw std::runtime_error with the text to show.
#include <QString>

#include <optional>
#include <string>

#include "core/geo/polygon_list.h"

namespace velmar::ui {

struct BoundaryAttributes {
  QString name;
  QString adcode;
  QString center;
  QString level;
};

// The GeoJSON text: a FeatureCollection of one Feature; one ring gives a Polygon, several a
// MultiPolygon of one-ring polygons; rings written as received.
std::string boundary_geojson_text(const PolygonList& boundary, const BoundaryAttributes& attrs);

void _export_geojson(const PolygonList& boundary, const BoundaryAttributes& attrs, const QString& path);
// Throws "写入Shapefile出错: {e}". Writes the files of shapefile_path(path).
void _export_shp(const PolygonList& boundary, const BoundaryAttributes& attrs, const QString& path);
// The ".shp" file written for a chosen path: ".shp" is appended to a name without it, and the
// files take the lower-case extensions the driver writes ("a.SHP" gives "a.shp").
QString shapefile_path(const QString& path);

// The last export folder when it still exists; else "Downloads/map_tiles" below home when it
// exists; else home.
QString default_export_dir(const std::optional<QString>& last_export_dir);

}  // namespace velmar::ui
