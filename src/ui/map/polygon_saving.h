#pragma once
// Saving the polygons drawn on the map: the flat-earth metrics written with each ring, and the
// writers of the three file choices. Rings are WGS84 [lat, lng] pairs as the pages answer them;
// files hold (lng, lat), every ring closed.
//
// GeoJSON and JSON: the same FeatureCollection, one Polygon feature per ring with empty
// properties, two-space indent, UTF-8 unescaped. Shapefile (OGR): EPSG:4326, UTF-8 attributes,
// fields id (integer 10), name (text 50, "自定义几何图形"), area_km2, width_km, height_km and
// perimeter_ (real 10.2; the format's names stop at ten characters). Either way the files are
// written beside the target and moved over it only when complete, so a failure leaves the old
// files as they were.
//
// Pure functions; any thread. Failures are answered as false with a text to show.
#include <QString>

#include <optional>
#include <string>
#include <utility>

#include "core/geo/polygon_list.h"

namespace velmar::ui {

// Area of the ring as a planar polygon in degrees (GEOS) times 111.32 km x 111.32 km x cos of
// the mean latitude of the ring's points (a closing point counted too). 0 when the ring has
// fewer than three distinct points or GEOS cannot build it.
double polygon_area_km2(const PolygonRing& ring);
// Boundary length in degrees times (111.32 x cos(mean latitude) + 111.32) / 2; 0 as above.
double polygon_perimeter_km(const PolygonRing& ring);
// (width_km, height_km) of the ring's box, the width at the box's middle latitude. Nothing for
// an empty ring.
std::optional<std::pair<double, double>> bounding_box_metrics(const PolygonRing& ring);

// The ring with its first point appended when first and last differ.
PolygonRing closed_ring(const PolygonRing& ring);

enum class PolygonFileFormat { GeoJson, Json, Shapefile };

// The document written for GeoJSON and JSON.
std::string polygons_geojson_text(const PolygonList& polygons);

bool write_polygons_geojson(const PolygonList& polygons, const QString& path, QString* error);
// `path` names the .shp file; its .shx, .dbf, .prj and .cpg go beside it.
bool write_polygons_shapefile(const PolygonList& polygons, const QString& path, QString* error);

}  // namespace velmar::ui
