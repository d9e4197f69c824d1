/*
 * Writes boundary rings and four text attributes as GeoJSON or as a Shapefile. Both formats turn
 * each ring into a polygon of its own, so no ring becomes a hole. Both file writers fill a
 * temporary place first and then move the result to the target. Errors from Qt and GDAL are turned
 * into exceptions that carry their message, and the Shapefile path adds its own prefix to them.
 */
#include "ui/regions/boundary_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <stdexcept>

#include "tools/proj_transform.h"
#include "utils/json_text.h"

namespace velmar::ui {
namespace {

// Emits longitude before latitude, as GeoJSON requires: lat 22.5, lng 113.9 becomes [113.9, 22.5].
// An open ring is not closed here.
ordered_json ring_json(const PolygonRing& ring) {
  ordered_json out = ordered_json::array();
  for (const LatLng& p : ring) out.push_back(ordered_json::array({p.lng, p.lat}));
  return out;
}

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

void write_shapefile_into(const PolygonList& boundary, const BoundaryAttributes& attrs, const QString& shp_path) {
  proj::ensure_gdal();
  // Clears errors left by earlier GDAL calls on this thread; the test at the end would otherwise
  // report them as a failure of this export.
  CPLErrorReset();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
  if (!driver) throw failure(QStringLiteral("没有 ESRI Shapefile 驱动"));
  // Zero sizes, zero bands and an unknown pixel type ask for a vector dataset. The unique_ptr also
  // closes it when a later step throws.
  std::unique_ptr<GDALDataset> ds(
      driver->Create(QFile::encodeName(shp_path).constData(), 0, 0, 0, GDT_Unknown, nullptr));
  if (!ds) throw failure(QString::fromUtf8(CPLGetLastErrorMsg()));
  OGRSpatialReference srs;
  srs.importFromEPSG(4326);
  // EPSG:4326 puts latitude first by definition. This keeps x as longitude and y as latitude,
  // matching the addPoint calls below.
  srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  char** options = CSLSetNameValue(nullptr, "ENCODING", "UTF-8");
  OGRLayer* layer =
      ds->CreateLayer(QFileInfo(shp_path).completeBaseName().toUtf8().constData(), &srs, wkbPolygon, options);
  // Freed before the null test, so the throw cannot leak the list.
  CSLDestroy(options);
  if (!layer) throw failure(QString::fromUtf8(CPLGetLastErrorMsg()));
  // The order must match values[] below, because attributes are set by index and not by name.
  const std::pair<const char*, int> fields[] = {{"name", 100}, {"adcode", 20}, {"center", 50}, {"level", 20}};
  for (const auto& [field, width] : fields) {
    OGRFieldDefn defn(field, OFTString);
    defn.SetWidth(width);
    if (layer->CreateField(&defn) != OGRERR_NONE) throw failure(QString::fromUtf8(CPLGetLastErrorMsg()));
  }
  const QString values[] = {attrs.name, attrs.adcode, attrs.center, attrs.level};
  for (const PolygonRing& ring : boundary) {
    OGRLinearRing lr;
    for (const LatLng& p : ring) lr.addPoint(p.lng, p.lat);
    // Shapefile rings must be closed: three distinct corners are written as four points, the last
    // repeating the first. A ring that is already closed gets nothing extra.
    if (!ring.empty() && ring.front() != ring.back()) lr.addPoint(ring.front().lng, ring.front().lat);
    OGRPolygon polygon;
    // addRing and SetGeometry both copy, so the local ring and polygon may go out of scope after
    // each pass.
    polygon.addRing(&lr);
    OGRFeature feature(layer->GetLayerDefn());
    for (int i = 0; i < 4; ++i) feature.SetField(i, values[i].toUtf8().constData());
    feature.SetGeometry(&polygon);
    if (layer->CreateFeature(&feature) != OGRERR_NONE) throw failure(QString::fromUtf8(CPLGetLastErrorMsg()));
  }
  ds->FlushCache();
  ds.reset();  // closes: the files are complete only now
  // Closing through the pointer returns no status, so a write error at that stage shows up only in
  // GDAL's last error.
  if (CPLGetLastErrorType() == CE_Failure) throw failure(QString::fromUtf8(CPLGetLastErrorMsg()));
}

}  // namespace

// A Polygon nests coordinates as rings then points, a MultiPolygon one level deeper. An empty
// boundary takes the second branch and gives a MultiPolygon with no members.
std::string boundary_geojson_text(const PolygonList& boundary, const BoundaryAttributes& attrs) {
  ordered_json geometry = ordered_json::object();
  if (boundary.size() == 1) {
    geometry["type"] = "Polygon";
    geometry["coordinates"] = ordered_json::array({ring_json(boundary.front())});
  } else {
    geometry["type"] = "MultiPolygon";
    ordered_json polygons = ordered_json::array();
    for (const PolygonRing& ring : boundary) polygons.push_back(ordered_json::array({ring_json(ring)}));
    geometry["coordinates"] = std::move(polygons);
  }
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // file.
  ordered_json properties = ordered_json::object();
  properties["name"] = attrs.name.toStdString();
  properties["adcode"] = attrs.adcode.toStdString();
  properties["center"] = attrs.center.toStdString();
  properties["level"] = attrs.level.toStdString();
  ordered_json feature = ordered_json::object();
  feature["type"] = "Feature";
  feature["geometry"] = std::move(geometry);
  feature["properties"] = std::move(properties);
  ordered_json collection = ordered_json::object();
  collection["type"] = "FeatureCollection";
  collection["features"] = ordered_json::array({std::move(feature)});
  JsonStyle style;
  style.indent = 2;
  style.ascii_only = false;
  return dump_json(collection, style);
}

void _export_geojson(const PolygonList& boundary, const BoundaryAttributes& attrs, const QString& path) {
  const std::string text = boundary_geojson_text(boundary, attrs);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw failure(file.errorString());
  // commit() moves the temporary file over the target. A short write skips it, and the destructor
  // then discards the temporary file, leaving an existing target as it was.
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit())
    throw failure(file.errorString());
}

// The staging folder lies in the target's own folder, so the later renames stay on one volume. It
// is removed with anything left in it when the block ends, by an exception too.
void _export_shp(const PolygonList& boundary, const BoundaryAttributes& attrs, const QString& path) {
  try {
    const QFileInfo info(shapefile_path(path));
    const QDir dir = info.absoluteDir();
    const QString base = info.completeBaseName();
    // Written beside the target first, then moved over it, so a failure leaves the old files.
    QTemporaryDir staging(dir.filePath(QStringLiteral(".shp-export-XXXXXX")));
    if (!staging.isValid()) throw failure(staging.errorString());
    write_shapefile_into(boundary, attrs, QDir(staging.path()).filePath(base + QStringLiteral(".shp")));
    const QStringList parts = QDir(staging.path()).entryList(QDir::Files);
    // QFile::rename refuses to replace an existing file, so the old set has to go first. Index
    // files such as qix and sbn go too, as they would describe the former shapes.
    for (const char* ext : {"shp", "shx", "dbf", "prj", "cpg", "qix", "sbn", "sbx"})
      QFile::remove(dir.filePath(base + QLatin1Char('.') + QLatin1String(ext)));
    for (const QString& part : parts) {
      // Only the last extension is taken, so "a.b.dbf" gives "dbf" and is joined to the base "a.b"
      // again.
      const QString suffix = QFileInfo(part).suffix();
      if (!QFile::rename(QDir(staging.path()).filePath(part), dir.filePath(base + QLatin1Char('.') + suffix)))
        throw failure(QStringLiteral("无法写入 %1").arg(dir.filePath(base + QLatin1Char('.') + suffix)));
    }
  } catch (const std::exception& e) {
    throw failure(QStringLiteral("写入Shapefile出错: %1").arg(QString::fromUtf8(e.what())));
  }
}

// Strips only the last extension, so dots inside a name survive: "a.b" becomes "a.b.shp". The
// result is an absolute path.
QString shapefile_path(const QString& path) {
  QString target = path;
  if (!target.endsWith(QLatin1String(".shp"), Qt::CaseInsensitive)) target += QStringLiteral(".shp");
  const QFileInfo info(target);
  return info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".shp"));
}

QString default_export_dir(const std::optional<QString>& last_export_dir) {
  // isDir() is false for a deleted folder and for a plain file, so a stale choice falls through to
  // the defaults.
  if (last_export_dir && !last_export_dir->isEmpty() && QFileInfo(*last_export_dir).isDir()) return *last_export_dir;
  const QString map_tiles = QDir::home().filePath(QStringLiteral("Downloads/map_tiles"));
  if (QFileInfo(map_tiles).isDir()) return map_tiles;
  return QDir::homePath();
}

}  // namespace velmar::ui
