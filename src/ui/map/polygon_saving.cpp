/*
 * Measures rings drawn on the map and writes them as GeoJSON text or as a shapefile. The area and
 * perimeter functions both go through planar(), which builds a GEOS polygon in degrees, and then
 * scale the result to kilometres at the ring's mean latitude. The shapefile writer closes and
 * measures the whole list before it touches the disk, writes into a temporary folder, and hands
 * the finished parts to ogr::publish. Rings come in as lat/lng, and everything given to GEOS, JSON
 * or OGR is turned to (lng, lat).
 */
#include "ui/map/polygon_saving.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cmath>
#include <set>

#include "core/geo/geos_util.h"
#include "ui/map/ogr_support.h"
#include "utils/json_text.h"

namespace velmar::ui {
namespace {

// Length of one degree of latitude in kilometres. A degree of longitude is this times the cosine
// of the latitude, so 55.66 km at 60 degrees.
constexpr double KM_PER_DEGREE = 111.32;
constexpr double DEG_TO_RAD = M_PI / 180.0;

const char SHAPE_NAME[] = "自定义几何图形";

// The ring as a GEOS polygon (closed for it), and the mean latitude of the ring as given.
struct PlanarRing {
  GeosGeometry polygon;
  double mean_lat = 0;
};

// Nothing when the ring has fewer than three distinct points or GEOS gives no polygon; both
// metrics turn that into 0.
std::optional<PlanarRing> planar(const PolygonRing& ring) {
  std::set<std::pair<double, double>> distinct;
  for (const LatLng& p : ring) distinct.insert({p.lat, p.lng});
  // Counting distinct points rejects a ring such as A, B, A, B. It also keeps an empty ring away
  // from front() and from the division by ring.size() below.
  if (distinct.size() < 3) return std::nullopt;
  std::vector<LngLat> shell;
  shell.reserve(ring.size() + 1);
  double lat_sum = 0;
  for (const LatLng& p : ring) {
    shell.push_back({p.lng, p.lat});
    lat_sum += p.lat;
  }
  // GEOS needs first and last point equal. The added point goes into the shell only, so it does
  // not weigh on the mean latitude.
  if (ring.front() != ring.back()) shell.push_back({ring.front().lng, ring.front().lat});
  PlanarRing out{geos_polygon(shell), lat_sum / double(ring.size())};
  if (!out.polygon) return std::nullopt;
  return out;
}

ordered_json ring_json(const PolygonRing& ring) {
  ordered_json points = ordered_json::array();
  for (const LatLng& p : closed_ring(ring)) points.push_back(ordered_json::array({p.lng, p.lat}));
  return points;
}

bool fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

// Square degrees become square kilometres with one factor for each axis. A square from 0 to 1
// degree both ways, given as four points, has mean latitude 0.5 and comes to 1 x 111.32 x 111.32 x
// cos(0.5°), about 12391.7 km2.
double polygon_area_km2(const PolygonRing& ring) {
  const auto p = planar(ring);
  double degrees2 = 0;
  if (!p || !GEOSArea_r(geos_context(), p->polygon.get(), &degrees2) || !std::isfinite(degrees2)) return 0.0;
  return degrees2 * KM_PER_DEGREE * (KM_PER_DEGREE * std::cos(p->mean_lat * DEG_TO_RAD));
}

// The scale is the average of the east-west and north-south lengths of a degree, whatever way the
// edges run. A one-degree square with mean latitude 60 gives 4 x (55.66 + 111.32) / 2 = 333.96 km;
// a long thin ring is met less exactly.
double polygon_perimeter_km(const PolygonRing& ring) {
  const auto p = planar(ring);
  double degrees = 0;
  if (!p || !GEOSLength_r(geos_context(), p->polygon.get(), &degrees) || !std::isfinite(degrees)) return 0.0;
  return degrees * (KM_PER_DEGREE * std::cos(p->mean_lat * DEG_TO_RAD) + KM_PER_DEGREE) / 2.0;
}

// Plain minimum and maximum of the coordinates, so a ring crossing the 180th meridian gets a box
// spanning nearly the whole globe in longitude.
std::optional<std::pair<double, double>> bounding_box_metrics(const PolygonRing& ring) {
  if (ring.empty()) return std::nullopt;
  double min_lat = ring.front().lat, max_lat = min_lat, min_lng = ring.front().lng, max_lng = min_lng;
  for (const LatLng& p : ring) {
    min_lat = std::min(min_lat, p.lat);
    max_lat = std::max(max_lat, p.lat);
    min_lng = std::min(min_lng, p.lng);
    max_lng = std::max(max_lng, p.lng);
  }
  const double middle = (min_lat + max_lat) / 2.0;
  const double height = (max_lat - min_lat) * KM_PER_DEGREE;
  const double width = (max_lng - min_lng) * KM_PER_DEGREE * std::cos(middle * DEG_TO_RAD);
  return std::make_pair(width, height);
}

PolygonRing closed_ring(const PolygonRing& ring) {
  PolygonRing out = ring;
  if (!out.empty() && out.front() != out.back()) out.push_back(out.front());
  return out;
}

std::string polygons_geojson_text(const PolygonList& polygons) {
  ordered_json features = ordered_json::array();
  for (const PolygonRing& ring : polygons) {
    ordered_json geometry = ordered_json::object();
    geometry["type"] = "Polygon";
    // GeoJSON wants a list of rings here, the outer one first; there is just the one, as no holes
    // are drawn.
    geometry["coordinates"] = ordered_json::array({ring_json(ring)});
    ordered_json feature = ordered_json::object();
    feature["type"] = "Feature";
    feature["geometry"] = std::move(geometry);
    feature["properties"] = ordered_json::object();
    features.push_back(std::move(feature));
  }
  ordered_json collection = ordered_json::object();
  collection["type"] = "FeatureCollection";
  collection["features"] = std::move(features);
  JsonStyle style;
  style.indent = 2;
  style.ascii_only = false;
  return dump_json(collection, style);
}

bool write_polygons_geojson(const PolygonList& polygons, const QString& path, QString* error) {
  const std::string text = polygons_geojson_text(polygons);
  QSaveFile file(path);
  // A short write counts as a failure too. Without a successful commit() QSaveFile drops its
  // temporary file and the target keeps its old content.
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
      !file.commit())
    return fail(error, QStringLiteral("无法写入文件 %1: %2").arg(path, file.errorString()));
  return true;
}

bool write_polygons_shapefile(const PolygonList& polygons, const QString& path, QString* error) {
  struct Row {
    PolygonRing ring;
    double area_km2, width_km, height_km, perimeter_km;
  };
  std::vector<Row> rows;
  for (const PolygonRing& ring : polygons) {
    // The metrics below take the closed ring, so its first point counts twice in the mean
    // latitude: latitudes 0, 0, 1, 1 average 0.4 here, not 0.5.
    const PolygonRing closed = closed_ring(ring);
    const auto box = bounding_box_metrics(closed);
    // rows.size() is the zero-based index of the ring being looked at, the same number the id
    // field would have held.
    if (!box) return fail(error, QStringLiteral("多边形 %1 没有顶点").arg(rows.size()));
    rows.push_back({closed, polygon_area_km2(closed), box->first, box->second, polygon_perimeter_km(closed)});
  }

  // The driver's warnings (such as shortened field names) are not wanted in the log.
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  ogr::ensure_gdal();
  const QFileInfo target(path);
  // Cuts at the last dot only, so "a.b.shp" gives the stem "a.b". The stem names the layer and the
  // parts alike.
  const QString stem = target.completeBaseName();
  // Removed by its destructor, so the failing returns below leave no half-written parts behind. It
  // is declared before the dataset and therefore outlives it.
  QTemporaryDir work(target.absoluteDir().filePath(QStringLiteral(".velmar-shp-XXXXXX")));
  if (!work.isValid()) return fail(error, QStringLiteral("无法在目录中写入: %1").arg(target.absolutePath()));
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
  if (!driver) return fail(error, QStringLiteral("缺少 GDAL 的 ESRI Shapefile 驱动"));
  const QString work_file = QDir(work.path()).filePath(stem + QStringLiteral(".shp"));
  {
    // Clears older errors, so that a text reported below belongs to this save.
    CPLErrorReset();
    // Zero sizes, zero bands and GDT_Unknown are how GDAL is asked for a vector dataset.
    ogr::DatasetPtr ds(driver->Create(QFile::encodeName(work_file).constData(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!ds) return fail(error, ogr::error_text(QStringLiteral("无法创建文件")));
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    // EPSG:4326 officially puts latitude first. This makes x the longitude, matching the
    // addPoint(lng, lat) calls below.
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    char** options = CSLSetNameValue(nullptr, "ENCODING", "UTF-8");
    OGRLayer* layer = ds->CreateLayer(stem.toUtf8().constData(), &wgs84, wkbPolygon, options);
    CSLDestroy(options);
    if (!layer) return fail(error, ogr::error_text(QStringLiteral("无法创建图层")));
    struct Field {
      const char* name;
      OGRFieldType type;
      int width, precision;
    };
    // The order matters: the SetField calls below address these fields by position, 0 to 5.
    const Field fields[] = {{"id", OFTInteger, 10, 0},     {"name", OFTString, 50, 0},
                            {"area_km2", OFTReal, 10, 2},  {"width_km", OFTReal, 10, 2},
                            {"height_km", OFTReal, 10, 2}, {"perimeter_", OFTReal, 10, 2}};
    for (const Field& f : fields) {
      OGRFieldDefn defn(f.name, f.type);
      defn.SetWidth(f.width);
      defn.SetPrecision(f.precision);
      if (layer->CreateField(&defn) != OGRERR_NONE)
        return fail(error, ogr::error_text(QStringLiteral("无法创建字段 %1").arg(QLatin1String(f.name))));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      OGRLinearRing outline;
      for (const LatLng& p : r.ring) outline.addPoint(p.lng, p.lat);
      OGRPolygon polygon;
      // addRing and SetGeometry both copy, so the local ring and polygon may go at the end of each
      // round.
      polygon.addRing(&outline);
      ogr::FeaturePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
      feature->SetField(0, int(i));
      feature->SetField(1, SHAPE_NAME);
      feature->SetField(2, r.area_km2);
      feature->SetField(3, r.width_km);
      feature->SetField(4, r.height_km);
      feature->SetField(5, r.perimeter_km);
      feature->SetGeometry(&polygon);
      if (layer->CreateFeature(feature.get()) != OGRERR_NONE)
        return fail(error, ogr::error_text(QStringLiteral("无法写入多边形 %1").arg(i)));
    }
    // From here on only closing the dataset can set an error, and that is what the check after the
    // block looks at. Warnings rank below CE_Failure and do not fail the save.
    CPLErrorReset();
  }  // closing the dataset writes the files out
  if (CPLGetLastErrorType() >= CE_Failure || !QFileInfo::exists(work_file))
    return fail(error, ogr::error_text(QStringLiteral("保存文件失败")));
  // Lists only the parts the driver really made.
  QStringList produced;
  for (const char* part : {".shp", ".shx", ".dbf", ".prj", ".cpg"})
    if (QFileInfo::exists(QDir(work.path()).filePath(stem + QLatin1String(part))))
      produced << stem + QLatin1String(part);
  // Names that an earlier shapefile with this stem may have left in the target folder. An old .qix
  // or .sbn index, for one, would describe shapes that are gone.
  QStringList stale;
  for (const char* part : {".prj", ".cpg", ".qix", ".sbn", ".sbx", ".shp.xml"}) stale << stem + QLatin1String(part);
  return ogr::publish(work.path(), target.absolutePath(), produced, stale, error);
}

}  // namespace velmar::ui
