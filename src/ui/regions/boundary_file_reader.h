#pragma once
// Readers of boundary files chosen as download areas: GeoJSON (a FeatureCollection or one bare
// geometry; any extension but ".shp") and ESRI Shapefiles of polygons through OGR. Outer rings
// only, as [latitude, longitude]; GeoJSON rings as read, Shapefile rings closed. A Shapefile in
// a projected coordinate system is reprojected to EPSG:4326.
// Pure functions; any thread; they never throw.
#include <QString>

#include "core/geo/polygon_list.h"

namespace velmar::ui {

struct BoundaryFileRead {
  enum class Kind {
    Rings,                // `rings` holds at least one ring
    Failed,               // `error`: why the file could not be read
    UnknownFormat,        // GeoJSON without features or coordinates
    NoPolygons,           // GeoJSON without polygon rings
    UnsupportedGeometry,  // Shapefile layer not of polygons; `geom_type` names it
    NoShapeRings,         // Shapefile of polygons without a usable ring
  };
  Kind kind = Kind::Failed;
  bool shapefile = false;
  PolygonList rings;
  QString error;
  QString geom_type;
  // Shapefile: whether its fields look like district data (a code field, or a name field whose
  // first value names a district).
  bool district_like = true;
};

BoundaryFileRead read_geojson_boundary(const QString& path);
BoundaryFileRead read_shapefile_boundary(const QString& path);
// By extension: ".shp" (any case) is a Shapefile, anything else GeoJSON.
BoundaryFileRead read_boundary_file(const QString& path);

}  // namespace velmar::ui
