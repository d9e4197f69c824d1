/*
 * Turns a boundary file on disk into a list of outer rings whose points are latitude first. The
 * file extension selects one of two readers, and each fills a BoundaryFileRead whose kind tells
 * the caller how the read ended. Helpers report unusable input by throwing Bad; the catch at the
 * end of each reader turns that, or another std::exception, into Failed and empties the rings, so
 * a failed read hands over no partial list. The Shapefile path also probes the attribute table,
 * which moves the layer's read cursor, and so rewinds before it collects geometry.
 */
#include "ui/regions/boundary_file_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <stdexcept>

#include "tools/proj_transform.h"

namespace velmar::ui {
namespace {

using json = nlohmann::ordered_json;
using Kind = BoundaryFileRead::Kind;

// The text is stored as UTF-8, because the readers turn what() back into a QString with fromUtf8;
// another encoding here would garble the Chinese messages.
struct Bad : std::runtime_error {
  explicit Bad(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// A number in first place tells a position such as [116.4, 39.9] from a list of positions, whose
// first element is an array.
bool is_position(const json& v) { return v.is_array() && !v.empty() && v[0].is_number(); }

// A polygon's outer ring: its coordinates themselves when they are positions (one nesting level
// too few), else their first element. Holes are dropped; the ring is not closed.
PolygonRing outer_ring(const json& coordinates) {
  if (!coordinates.is_array() || coordinates.empty()) throw Bad(QStringLiteral("多边形坐标为空"));
  // [[116,39],[117,39],[117,40]] has the position [116,39] in front, so the whole array is the
  // ring; with one more bracket level, coordinates[0] is itself a list of positions and becomes
  // the ring.
  const json& ring = is_position(coordinates[0]) ? coordinates : coordinates[0];
  if (!ring.is_array()) throw Bad(QStringLiteral("多边形坐标格式不正确"));
  PolygonRing out;
  for (const json& pos : ring) {
    // Extra numbers such as an altitude pass and are ignored, but one malformed position throws
    // and so fails the whole file.
    if (!pos.is_array() || pos.size() < 2 || !pos[0].is_number() || !pos[1].is_number())
      throw Bad(QStringLiteral("坐标不是数字对"));
    // GeoJSON puts longitude first, so [116.4, 39.9] is stored as {39.9, 116.4}.
    out.push_back({pos[1].get<double>(), pos[0].get<double>()});
  }
  return out;
}

// Appends to rings and leaves it untouched for other geometry types, so a file holding just points
// or lines ends as NoPolygons and not as an error.
void add_geometry_rings(const QString& type, const json& coordinates, PolygonList& rings) {
  if (type == QLatin1String("Polygon")) {
    rings.push_back(outer_ring(coordinates));
  } else if (type == QLatin1String("MultiPolygon")) {
    if (!coordinates.is_array()) return;
    for (const json& member : coordinates) rings.push_back(outer_ring(member));
  }
}

// A missing or non-string type becomes an empty string, which matches no geometry type, where a
// direct get would throw.
QString text_of(const json& v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); }

// Compares the end points exactly: A, B, C becomes A, B, C, A, while an already closed or
// one-point ring stays as it is.
void close_ring(PolygonRing& ring) {
  if (!ring.empty() && ring.front() != ring.back()) ring.push_back(ring.front());
}

// Matches anywhere in the value, so 北京市 counts through 市.
bool names_a_district(const QString& value) {
  static const QStringList keys = {"省", "市", "区", "县", "乡", "镇", "街道", "自治州", "盟", "旗"};
  if (value.trimmed().isEmpty()) return false;
  for (const QString& k : keys)
    if (value.contains(k)) return true;
  return false;
}

// Field names are compared whole and in lower case, so ADCODE matches but adcode99 does not. A
// code field decides at once, wherever it stands; otherwise the first matching name field is
// judged by the first feature alone. Reading that feature advances the layer's cursor.
bool district_like(OGRLayer* layer) {
  static const QStringList code_fields = {"code", "adcode", "gb", "area_code", "areacode", "pac"};
  static const QStringList name_fields = {"name", "名称", "nm", "mc"};
  OGRFeatureDefn* defn = layer->GetLayerDefn();
  int name_index = -1;
  for (int i = 0; i < defn->GetFieldCount(); ++i) {
    const QString field = QString::fromUtf8(defn->GetFieldDefn(i)->GetNameRef()).toLower();
    if (code_fields.contains(field)) return true;
    if (name_index < 0 && name_fields.contains(field)) name_index = i;
  }
  if (name_index < 0) return false;
  layer->ResetReading();
  std::unique_ptr<OGRFeature> first(layer->GetNextFeature());
  if (!first || !first->IsFieldSetAndNotNull(name_index)) return false;
  return names_a_district(QString::fromUtf8(first->GetFieldAsString(name_index)));
}

// Gathers x and y in separate arrays so that the whole ring is transformed in place by one call,
// then swaps them to latitude first. Without a transformation the values are kept as read; a null
// ring gives an empty result, which the caller drops.
PolygonRing shape_ring(const OGRLinearRing* ring, OGRCoordinateTransformation* to_wgs84) {
  PolygonRing out;
  if (!ring) return out;
  const int n = ring->getNumPoints();
  std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    x[size_t(i)] = ring->getX(i);
    y[size_t(i)] = ring->getY(i);
  }
  if (to_wgs84 && n > 0) proj::transform_with(*to_wgs84, x.data(), y.data(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back({y[size_t(i)], x[size_t(i)]});
  close_ring(out);
  return out;
}

}  // namespace

BoundaryFileRead read_geojson_boundary(const QString& path) {
  BoundaryFileRead result;
  try {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw Bad(file.errorString());
    const QByteArray bytes = file.readAll();
    json doc;
    try {
      doc = json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const std::exception& e) {
      throw Bad(QString::fromUtf8(e.what()));
    }
    if (!doc.is_object()) throw Bad(QStringLiteral("文件内容不是 JSON 对象"));
    // With a json default, value() returns whatever the key holds, so a missing or non-string type
    // merely compares unequal and does not throw.
    if (doc.value("type", json()) == "FeatureCollection") {
      const json features = doc.value("features", json::array());
      if (features.is_array())
        for (const json& feature : features) {
          // Odd or geometry-less features are skipped, as GeoJSON allows a null geometry; bad
          // polygon coordinates, in contrast, throw out of the loop.
          if (!feature.is_object()) continue;
          const json geometry = feature.value("geometry", json());
          if (!geometry.is_object()) continue;
          add_geometry_rings(text_of(geometry.value("type", json())), geometry.value("coordinates", json::array()),
                             result.rings);
        }
    } else if (doc.contains("coordinates")) {
      // Bare coordinates without a type are taken as a polygon.
      const QString type = doc.contains("type") ? text_of(doc["type"]) : QStringLiteral("Polygon");
      add_geometry_rings(type, doc["coordinates"], result.rings);
    } else {
      result.kind = Kind::UnknownFormat;
      return result;
    }
    result.kind = result.rings.empty() ? Kind::NoPolygons : Kind::Rings;
  } catch (const std::exception& e) {
    result.kind = Kind::Failed;
    // Rings of earlier features may already be in the list when a later one throws.
    result.rings.clear();
    result.error = QString::fromUtf8(e.what());
  }
  return result;
}

BoundaryFileRead read_shapefile_boundary(const QString& path) {
  BoundaryFileRead result;
  result.shapefile = true;
  try {
    proj::ensure_gdal();
    // Clears old errors, so the message read after a failed Open belongs to that call.
    CPLErrorReset();
    // The null-terminated list admits this one driver, so data of another format named .shp fails
    // to open.
    const char* const drivers[] = {"ESRI Shapefile", nullptr};
    std::unique_ptr<GDALDataset> ds(
        GDALDataset::Open(QFile::encodeName(path).constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers));
    if (!ds) {
      const QString why = QString::fromUtf8(CPLGetLastErrorMsg());
      throw Bad(why.isEmpty() ? QStringLiteral("不是可读的 Shapefile: %1").arg(path)
                              : QStringLiteral("无法打开 %1: %2").arg(path, why));
    }
    // Just the first layer is read. The dataset owns it, so ds must outlive each use of layer.
    OGRLayer* layer = ds->GetLayerCount() > 0 ? ds->GetLayer(0) : nullptr;
    if (!layer) throw Bad(QStringLiteral("文件中没有图层"));
    const OGRwkbGeometryType type = layer->GetGeomType();
    if (type != wkbPolygon && type != wkbMultiPolygon) {
      result.kind = Kind::UnsupportedGeometry;
      result.geom_type = QString::fromUtf8(OGRGeometryTypeToName(type));
      return result;
    }
    result.district_like = district_like(layer);

    // Projected layers are brought to longitude/latitude; geographic ones are read as degrees.
    std::unique_ptr<OGRCoordinateTransformation> to_wgs84;
    if (const OGRSpatialReference* srs = layer->GetSpatialRef(); srs && srs->IsProjected()) {
      // Works on a copy because the layer's own reference is const. Traditional order on both
      // sides keeps x as easting or longitude; by its authority definition EPSG:4326 is latitude
      // first, which would swap the axes that shape_ring expects.
      OGRSpatialReference src(*srs);
      src.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
      OGRSpatialReference wgs84;
      wgs84.importFromEPSG(4326);
      wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
      to_wgs84.reset(OGRCreateCoordinateTransformation(&src, &wgs84));
      // A null transformation must stop here, since shape_ring would take it as "no reprojection"
      // and store projected units as degrees.
      if (!to_wgs84) throw Bad(QString::fromUtf8(CPLGetLastErrorMsg()));
    }

    // district_like may have consumed the first feature; without the rewind its rings would be
    // lost.
    layer->ResetReading();
    while (std::unique_ptr<OGRFeature> feature{layer->GetNextFeature()}) {
      const OGRGeometry* geometry = feature->GetGeometryRef();
      if (!geometry) continue;
      // The type is checked per feature, because a layer declared as Polygon can still yield
      // MultiPolygon features.
      const OGRwkbGeometryType flat = wkbFlatten(geometry->getGeometryType());
      if (flat == wkbPolygon) {
        PolygonRing ring = shape_ring(geometry->toPolygon()->getExteriorRing(), to_wgs84.get());
        if (!ring.empty()) result.rings.push_back(std::move(ring));
      } else if (flat == wkbMultiPolygon) {
        for (const OGRPolygon* part : *geometry->toMultiPolygon()) {
          PolygonRing ring = shape_ring(part->getExteriorRing(), to_wgs84.get());
          if (!ring.empty()) result.rings.push_back(std::move(ring));
        }
      }
    }
    result.kind = result.rings.empty() ? Kind::NoShapeRings : Kind::Rings;
  } catch (const std::exception& e) {
    result.kind = Kind::Failed;
    result.rings.clear();
    result.error = QString::fromUtf8(e.what());
  }
  return result;
}

BoundaryFileRead read_boundary_file(const QString& path) {
  // suffix() is the part after the last dot, so area.shp.json is read as GeoJSON.
  if (QFileInfo(path).suffix().compare(QLatin1String("shp"), Qt::CaseInsensitive) == 0)
    return read_shapefile_boundary(path);
  return read_geojson_boundary(path);
}

}  // namespace velmar::ui
