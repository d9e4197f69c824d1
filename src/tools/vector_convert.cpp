/*
 * Converts vector files between coordinate systems with GDAL/OGR and guesses whether input files
 * hold degrees or metres. A transform function built from two system names is handed to
 * ConvertWorker, whose run() takes the inputs one by one; each file is read, its geometries go
 * through that function, and the result is written to a temporary folder before it replaces the
 * final name. ProjectionChecker is independent of that path and only reads. Both loops poll
 * running_, so a stop takes effect between files or features, and both report through signals that
 * end with finished.
 */
#include "tools/vector_convert.h"

#include "core/geo/datum_shift.h"
#include "utils/logging.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace velmar::vector {

using namespace names;

namespace {

Logger& lg() { return get_logger(QStringLiteral("vector_convert")); }

// The two systems the custom legs pass through: longitude/latitude in degrees and Web Mercator in
// metres.
const std::string EPSG_4326 = "EPSG:4326";
const std::string EPSG_3857 = "EPSG:3857";
// These four are markers, not codes PROJ can resolve. They are matched by text in
// is_custom_definition and in the transform closure, so they must not reach proj::transform or
// proj::make_srs.
const QString DEF_GCJ02 = QStringLiteral("GCJ02");
const QString DEF_GCJ02_MERCATOR = QStringLiteral("GCJ02_MERCATOR");
const QString DEF_BD09 = QStringLiteral("BD09");
const QString DEF_BD09_MERCATOR = QStringLiteral("BD09_MERCATOR");

// A failure of one file, shown after "文件 … 转换失败：".
class FileError : public std::runtime_error {
 public:
  // The text is stored as UTF-8, which is what run() relies on when it decodes what() with
  // fromUtf8.
  explicit FileError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Appends the last error GDAL recorded, whichever call raised it. That is why convert_single_file
// calls CPLErrorReset ahead of the steps it reports this way; otherwise an old message could be
// attached to a new failure.
QString gdal_message(const QString& fallback) {
  const char* msg = CPLGetLastErrorMsg();
  return (msg && *msg) ? fallback + QStringLiteral(": ") + QString::fromUtf8(msg) : fallback;
}

// Runs a datum-shift array function over raw arrays in place.
template <typename F>
void shift_in_place(double* x, double* y, std::size_t n, F f) {
  // The array functions take and return whole LngLatArrays, so the values are copied in and back
  // out. f must return as many points as it received, since the copies are sized by its result and
  // land in the caller's buffers.
  LngLatArrays in;
  in.lng.assign(x, x + n);
  in.lat.assign(y, y + n);
  const LngLatArrays out = f(in);
  std::copy(out.lng.begin(), out.lng.end(), x);
  std::copy(out.lat.begin(), out.lat.end(), y);
}

// Lets OGR walk a geometry (every ring and part, one call per coordinate array) through our
// transform function.
class FunctionTransformation : public OGRCoordinateTransformation {
 public:
  explicit FunctionTransformation(const TransformFunc& f) : f_(f) {}
  // No spatial reference is offered to OGR: both systems are already built into the function, and
  // the output layer gets its own reference in convert_single_file.
  OGRSpatialReference* GetSourceCS() override { return nullptr; }
  OGRSpatialReference* GetTargetCS() override { return nullptr; }
  // Exceptions are turned into a FALSE result here so that they do not unwind through OGR's own
  // code. The text is kept in error_, and transform_geometry_batch throws it again once OGR has
  // returned.
  int Transform(int n, double* x, double* y, double*, double*, int* success) override {
    bool ok = true;
    try {
      if (n > 0) f_(x, y, static_cast<std::size_t>(n));
    } catch (const CoordError& e) {
      error_ = e.message();
      ok = false;
    } catch (const std::exception& e) {
      error_ = QString::fromUtf8(e.what());
      ok = false;
    }
    // The outcome is all or nothing per call: one failing point marks the whole array as failed.
    if (success) std::fill(success, success + std::max(n, 0), ok ? TRUE : FALSE);
    return ok ? TRUE : FALSE;
  }
  OGRCoordinateTransformation* Clone() const override { return new FunctionTransformation(f_); }
  OGRCoordinateTransformation* GetInverse() const override { return nullptr; }
  const QString& error() const { return error_; }

 private:
  // Held by reference, so the function must outlive this object and its clones.
  const TransformFunc& f_;
  QString error_;
};

// Goes by the display name, not the definition, so every Web Mercator system must keep this text
// in its name for output_refusal to catch it.
bool is_mercator_name(const QString& name) { return name.contains(QStringLiteral("Web墨卡托")); }

struct DriverFor {
  const char* driver;
  bool zip;  // KMZ: a KML written, then packed as doc.kml
};

// Ignores case, expects the leading dot and yields nullopt for any other extension, which
// convert_single_file reports before it opens a file.
std::optional<DriverFor> driver_for(const QString& ext) {
  const QString e = ext.toLower();
  if (e == QLatin1String(".shp")) return DriverFor{"ESRI Shapefile", false};
  if (e == QLatin1String(".kml")) return DriverFor{"KML", false};
  if (e == QLatin1String(".kmz")) return DriverFor{"KML", true};
  if (e == QLatin1String(".dxf")) return DriverFor{"DXF", false};
  return std::nullopt;
}

// Used twice: to find clashes with input files before writing, and to pick the files to move
// afterwards. A part missing here would be neither protected nor delivered.
const char* const SHAPEFILE_PARTS[] = {".shp", ".shx", ".dbf", ".prj", ".cpg"};
// Files beside a Shapefile that would describe an older version of it.
const char* const SHAPEFILE_STALE[] = {".prj", ".cpg", ".qix", ".sbn", ".sbx", ".shp.xml", ".qpj"};

// The Shapefile geometry type that can hold every geometry of the layer, or wkbUnknown. A layer
// that mixes single and multi geometries of one kind gets the multi kind.
OGRwkbGeometryType shapefile_layer_type(OGRLayer* layer) {
  // A definite declared type is taken as it is, without reading features. wkbFlatten drops the Z
  // and M variants first, so a 3D polygon layer counts as a polygon layer.
  switch (wkbFlatten(layer->GetGeomType())) {
    case wkbPoint:
      return wkbPoint;
    case wkbMultiPoint:
      return wkbMultiPoint;
    case wkbLineString:
      return wkbLineString;
    case wkbMultiLineString:
      return wkbMultiLineString;
    case wkbPolygon:
      return wkbPolygon;
    case wkbMultiPolygon:
      return wkbMultiPolygon;
    default:
      break;
  }
  // The layer declares no single usable type, so every feature is looked at. Multi geometries set
  // both multi and the flag of their kind through the fallthroughs; features without geometry set
  // nothing.
  bool point = false, line = false, polygon = false, other = false, multi = false;
  layer->ResetReading();
  while (OGRFeature* f = layer->GetNextFeature()) {
    if (const OGRGeometry* g = f->GetGeometryRef()) {
      switch (wkbFlatten(g->getGeometryType())) {
        case wkbMultiPoint:
          multi = true;
          [[fallthrough]];
        case wkbPoint:
          point = true;
          break;
        case wkbMultiLineString:
          multi = true;
          [[fallthrough]];
        case wkbLineString:
          line = true;
          break;
        case wkbMultiPolygon:
          multi = true;
          [[fallthrough]];
        case wkbPolygon:
          polygon = true;
          break;
        default:
          other = true;
          break;
      }
    }
    OGRFeature::DestroyFeature(f);
  }
  layer->ResetReading();
  // Points mixed with multipoints give one kind plus multi, hence wkbMultiPoint. Points mixed with
  // lines give two kinds, and a layer without geometries gives zero; both end as wkbUnknown.
  const int kinds = int(point) + int(line) + int(polygon) + int(other);
  if (kinds != 1 || other) return wkbUnknown;
  if (line) return multi ? wkbMultiLineString : wkbLineString;
  if (polygon) return multi ? wkbMultiPolygon : wkbPolygon;
  return multi ? wkbMultiPoint : wkbPoint;
}

// A single geometry in a layer of the multi kind becomes a multi geometry of one part, as
// ogr2ogr's PROMOTE_TO_MULTI does; a multipoint Shapefile refuses a plain point.
std::unique_ptr<OGRGeometry> promote_to_layer_kind(std::unique_ptr<OGRGeometry> g, OGRwkbGeometryType layer_type) {
  // Only a single geometry meeting its own multi kind is changed; everything else passes through.
  // The force functions take ownership of their argument, hence release().
  const OGRwkbGeometryType type = wkbFlatten(g->getGeometryType());
  if (layer_type == wkbMultiPoint && type == wkbPoint)
    return std::unique_ptr<OGRGeometry>(OGRGeometryFactory::forceToMultiPoint(g.release()));
  if (layer_type == wkbMultiLineString && type == wkbLineString)
    return std::unique_ptr<OGRGeometry>(OGRGeometryFactory::forceToMultiLineString(g.release()));
  if (layer_type == wkbMultiPolygon && type == wkbPolygon)
    return std::unique_ptr<OGRGeometry>(OGRGeometryFactory::forceToMultiPolygon(g.release()));
  return g;
}

// convert_single_file stores these as text in a Shapefile, whose attribute table has no list
// columns.
bool is_list_type(OGRFieldType t) {
  return t == OFTIntegerList || t == OFTInteger64List || t == OFTRealList || t == OFTStringList;
}

// Resolves symbolic links so that two spellings of one file compare equal. canonicalFilePath is
// empty for a path that does not exist, and then the tidied absolute path is used.
QString canonical_or_absolute(const QString& path) {
  const QFileInfo fi(path);
  const QString c = fi.canonicalFilePath();
  return c.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : c;
}

// Packs `kml_path` as the single entry doc.kml of a new ZIP at `zip_path`.
void write_kmz(const QString& kml_path, const QString& zip_path) {
  int err = 0;
  // ZIP_EXCL makes this fail if the archive already exists, so nothing is ever added to an older
  // file.
  zip_t* za = zip_open(QFile::encodeName(zip_path).constData(), ZIP_CREATE | ZIP_EXCL, &err);
  if (!za) throw FileError(QStringLiteral("无法创建 KMZ 文件 %1 (libzip %2)").arg(zip_path, QString::number(err)));
  // libzip reads the source when the archive is closed, so the KML must stay in place until
  // zip_close has returned.
  zip_source_t* src = zip_source_file(za, QFile::encodeName(kml_path).constData(), 0, -1);
  zip_int64_t idx = src ? zip_file_add(za, "doc.kml", src, ZIP_FL_ENC_UTF_8) : -1;
  if (idx < 0) {
    const QString msg = QString::fromUtf8(zip_strerror(za));
    // The archive owns the source only after a successful zip_file_add; before that it has to be
    // freed here.
    if (src) zip_source_free(src);
    zip_discard(za);
    throw FileError(QStringLiteral("无法写入 KMZ 文件: ") + msg);
  }
  zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
  // A failed zip_close leaves the archive open, so it still has to be discarded after the message
  // has been read from it.
  if (zip_close(za) != 0) {
    const QString msg = QString::fromUtf8(zip_strerror(za));
    zip_discard(za);
    throw FileError(QStringLiteral("无法写入 KMZ 文件: ") + msg);
  }
}

// Closing also flushes a written dataset, so letting go of the pointer is a real step of saving
// and not just cleanup.
struct DatasetCloser {
  void operator()(GDALDataset* ds) const { GDALClose(ds); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

struct FeatureDeleter {
  void operator()(OGRFeature* f) const { OGRFeature::DestroyFeature(f); }
};
using FeaturePtr = std::unique_ptr<OGRFeature, FeatureDeleter>;

}  // namespace

// --- systems and formats -------------------------------------------------------------------

const QVector<ProjDef>& proj_defs() {
  // Built on first use and shared from then on. Each entry pairs a display name with either an
  // EPSG code for PROJ or one of the DEF_ markers.
  static const QVector<ProjDef> defs{
      {WGS84_LONLAT, QStringLiteral("EPSG:4326")}, {WGS84_MERCATOR, QStringLiteral("EPSG:3857")},
      {BEIJING54, QStringLiteral("EPSG:4214")},    {XIAN80, QStringLiteral("EPSG:4610")},
      {CGCS2000, QStringLiteral("EPSG:4490")},     {GCJ02_LONLAT, DEF_GCJ02},
      {GCJ02_MERCATOR, DEF_GCJ02_MERCATOR},        {BD09_LONLAT, DEF_BD09},
      {BD09_MERCATOR, DEF_BD09_MERCATOR},
  };
  return defs;
}

// An unknown name gives nullopt: get_vectorized_transform_func throws on it, while
// convert_single_file then writes no spatial reference.
std::optional<QString> proj_definition(const QString& name) {
  for (const ProjDef& d : proj_defs())
    if (d.name == name) return d.definition;
  return std::nullopt;
}

// Expects a definition from proj_defs, not a display name.
bool is_custom_definition(const QString& definition) {
  return definition == DEF_GCJ02 || definition == DEF_GCJ02_MERCATOR || definition == DEF_BD09 ||
         definition == DEF_BD09_MERCATOR;
}

const QVector<OutputFormat>& format_driver() {
  // Each extension here needs a branch in driver_for, or choosing that format makes every file
  // fail as unsupported.
  static const QVector<OutputFormat> formats{
      {QStringLiteral("EsriShape(*.shp)"), QStringLiteral(".shp")},
      {QStringLiteral("Kml(*.kml)"), QStringLiteral(".kml")},
      {QStringLiteral("Kmz(*.kmz)"), QStringLiteral(".kmz")},
      {QStringLiteral("AutoCAD(*.dxf)"), QStringLiteral(".dxf")},
  };
  return formats;
}

// Unknown names throw here, when the function is built, rather than later in the middle of a run.
// The returned closure works in place on x and y and owns copies of its settings, so it can
// outlive this call.
TransformFunc get_vectorized_transform_func(const QString& src_name, const QString& dst_name) {
  const std::optional<QString> src = proj_definition(src_name);
  if (!src) throw CoordError(QStringLiteral("不支持的源坐标系: ") + src_name);
  const std::optional<QString> dst = proj_definition(dst_name);
  if (!dst) throw CoordError(QStringLiteral("不支持的目标坐标系: ") + dst_name);

  // When both ends are EPSG codes, PROJ handles the pair directly and the detour through WGS84 is
  // not needed.
  if (!is_custom_definition(*src) && !is_custom_definition(*dst)) {
    // One PROJ transformation for the whole run; PROJ picks the datum transformation.
    return [s = src->toStdString(), d = dst->toStdString()](double* x, double* y, std::size_t n) {
      proj::transform(s, d, x, y, n);
    };
  }

  // Two legs through WGS84 longitude/latitude.
  const QString s = *src, d = *dst;
  const std::string s_std = s.toStdString(), d_std = d.toStdString();
  return [s, d, s_std, d_std](double* x, double* y, std::size_t n) {
    if (n == 0) return;
    // First leg: whatever the source is, x and y hold WGS84 degrees when this chain ends. The
    // datum shifts work on degrees, so Mercator metres are unprojected before the shift. A source
    // that is already EPSG:4326 needs no work.
    if (s == DEF_GCJ02 || s == DEF_GCJ02_MERCATOR) {
      if (s == DEF_GCJ02_MERCATOR) proj::transform(EPSG_3857, EPSG_4326, x, y, n);
      shift_in_place(x, y, n, [](const LngLatArrays& a) { return gcj02_to_wgs84(a, ARRAY_DATUM_SHIFT); });
    } else if (s == DEF_BD09 || s == DEF_BD09_MERCATOR) {
      if (s == DEF_BD09_MERCATOR) proj::transform(EPSG_3857, EPSG_4326, x, y, n);
      shift_in_place(x, y, n, [](const LngLatArrays& a) { return bd09_to_wgs84(a, ARRAY_DATUM_SHIFT); });
    } else if (s_std != EPSG_4326) {
      proj::transform(s_std, EPSG_4326, x, y, n);
    }

    // Second leg, in mirrored order: shift in degrees first, project to metres last. From
    // GCJ02_MERCATOR to BD09 the full path is 3857 to 4326, GCJ02 to WGS84, then WGS84 to BD09.
    if (d == DEF_GCJ02 || d == DEF_GCJ02_MERCATOR) {
      shift_in_place(x, y, n, [](const LngLatArrays& a) { return wgs84_to_gcj02(a, ARRAY_DATUM_SHIFT); });
      if (d == DEF_GCJ02_MERCATOR) proj::transform(EPSG_4326, EPSG_3857, x, y, n);
    } else if (d == DEF_BD09 || d == DEF_BD09_MERCATOR) {
      shift_in_place(x, y, n, [](const LngLatArrays& a) { return wgs84_to_bd09(a, ARRAY_DATUM_SHIFT); });
      if (d == DEF_BD09_MERCATOR) proj::transform(EPSG_4326, EPSG_3857, x, y, n);
    } else if (d_std != EPSG_4326) {
      proj::transform(EPSG_4326, d_std, x, y, n);
    }
  };
}

// Returns the text to show, or an empty string when the pair is allowed. run() asks before
// touching any file, since the answer is the same for the whole list.
QString output_refusal(const QString& output_ext, const QString& target_name) {
  const QString e = output_ext.toLower();
  if ((e == QLatin1String(".kml") || e == QLatin1String(".kmz")) && is_mercator_name(target_name))
    return QStringLiteral("KML/KMZ 文件只能保存经纬度坐标，不能保存“%1”的坐标，请选择经纬度目标坐标系或其他保存格式")
        .arg(target_name);
  return {};
}

// Works on a clone, so the feature being read keeps its geometry. Heights are dropped by
// flattenTo2D, and an empty geometry is returned without calling the transform.
std::unique_ptr<OGRGeometry> transform_geometry_batch(const OGRGeometry& geometry, const TransformFunc& transform) {
  std::unique_ptr<OGRGeometry> g(geometry.clone());
  g->flattenTo2D();
  if (g->IsEmpty()) return g;
  FunctionTransformation ct(transform);
  if (g->transform(&ct) != OGRERR_NONE)
    throw CoordError(ct.error().isEmpty() ? gdal_message(QStringLiteral("几何转换失败")) : ct.error());
  return g;
}

// Cuts a name to 10 UTF-8 bytes and makes it unique among taken, to which the result is added.
// "population_total" becomes "population"; a following "population_2020" is cut to the same text
// and becomes "populati_1". A Chinese character usually takes 3 bytes, so three of them fit.
QString shapefile_field_name(const QString& name, QStringList& taken) {
  constexpr int LIMIT = 10;
  const auto cut = [](const QString& s, int bytes) {
    QString out;
    int used = 0;
    for (int i = 0; i < s.size();) {
      // A surrogate pair is kept together, so the cut falls between characters and the result
      // stays valid UTF-8.
      const int len = s.at(i).isHighSurrogate() && i + 1 < s.size() ? 2 : 1;
      const int b = s.mid(i, len).toUtf8().size();
      if (used + b > bytes) break;
      out += s.mid(i, len);
      used += b;
      i += len;
    }
    return out;
  };
  // Case is ignored, as in OGR's field lookup: "Name" and "NAME" kept as two columns would be
  // mapped onto one in convert_single_file.
  const auto is_taken = [&taken](const QString& n) { return taken.contains(n, Qt::CaseInsensitive); };
  QString result = cut(name, LIMIT);
  for (int k = 1; is_taken(result) && k < 1000; ++k) {
    const QString suffix = QStringLiteral("_%1").arg(k);
    // The suffix is ASCII, so its length equals its bytes: "_1" leaves 8 bytes for the name and
    // "_12" leaves 7.
    result = cut(name, LIMIT - suffix.size()) + suffix;
  }
  taken << result;
  return result;
}

// --- ConvertWorker -------------------------------------------------------------------------

ConvertWorker::ConvertWorker(QStringList input_paths, QString output_dir, QString output_ext, TransformFunc transform,
                             QString target_name, QObject* parent)
    : QObject(parent),
      input_paths_(std::move(input_paths)),
      output_dir_(std::move(output_dir)),
      output_ext_(std::move(output_ext)),
      transform_(std::move(transform)),
      target_name_(std::move(target_name)) {}

// Emits finished on every path: after a refusal, after a stop and after the last file. A file that
// fails is reported and the loop goes on, so three inputs with one failure end as finished(2, 3).
void ConvertWorker::run() {
  int succeeded = 0;
  int count = 0;
  const QString refusal = output_refusal(output_ext_, target_name_);
  if (!refusal.isEmpty()) {
    emit error(refusal);
    emit finished(0, input_paths_.size());
    return;
  }
  for (int index = 0; index < input_paths_.size(); ++index) {
    const QString& src_path = input_paths_[index];
    if (!running_.load()) break;
    emit file_started(index, count);
    // Only the last suffix is removed: "roads.v2.shp" becomes "roads.v2.kml" when the output is
    // KML.
    const QString stem = QFileInfo(src_path).completeBaseName();
    const QString out_path = QDir(output_dir_).filePath(stem + output_ext_);
    try {
      // count is the running number of features handled and the base for the next file's progress.
      // If the call throws, the assignment does not happen and the next file starts from the old
      // base.
      count = convert_single_file(src_path, out_path, count);
      // A file cut short by a stop was not written, so it is not counted.
      if (running_.load()) ++succeeded;
    } catch (const std::exception& e) {
      const QString text = QStringLiteral("文件 %1 转换失败：%2").arg(src_path, QString::fromUtf8(e.what()));
      LOG_ERROR(lg(), text);
      emit error(text);
    }
  }
  emit finished(succeeded, input_paths_.size());
}

// Converts the first layer of one file and returns count_so_far plus the features handled, or
// count_so_far unchanged after a stop. Failures are thrown for run() to report. The order matters:
// clash check, reading, writing in the work folder, closing, and only then the move to the final
// name.
int ConvertWorker::convert_single_file(const QString& input_path, const QString& output_path, int count_so_far) {
  proj::ensure_gdal();
  // Keeps GDAL from printing its errors while this function runs; they are still recorded, so
  // gdal_message can read them.
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  const QFileInfo out_info(output_path);
  const QString ext = QStringLiteral(".") + out_info.suffix().toLower();
  emit status_message(QStringLiteral("正在读取文件 %1…").arg(QFileInfo(input_path).fileName()));

  const std::optional<DriverFor> driver_info = driver_for(ext);
  if (!driver_info) throw FileError(QStringLiteral("不支持的文件扩展名: ") + ext);

  // Never write over a file that is being read in this run.
  const QString out_dir = canonical_or_absolute(out_info.absolutePath());
  const QString stem = out_info.completeBaseName();
  QStringList would_write{out_dir + QLatin1Char('/') + out_info.fileName()};
  if (ext == QLatin1String(".shp")) {
    would_write.clear();
    for (const char* part : SHAPEFILE_PARTS) would_write << out_dir + QLatin1Char('/') + stem + QLatin1String(part);
  }
  // input_path is listed as well, so the file at hand is checked even if it is not in
  // input_paths_.
  QStringList inputs{input_path};
  inputs += input_paths_;
  // Every input is compared with every file about to be written. Writing /data/roads.shp also
  // claims roads.shx, .dbf, .prj and .cpg there, so an input /data/roads.dbf is refused too.
  for (const QString& in : inputs) {
    const QString c = canonical_or_absolute(in);
    for (const QString& w : would_write)
      if (c == w)
        throw FileError(QStringLiteral("输出文件 %1 是输入文件，不能覆盖输入文件，请选择其他输出目录或格式").arg(w));
  }

  CPLErrorReset();
  DatasetPtr src(static_cast<GDALDataset*>(GDALOpenEx(QFile::encodeName(input_path).constData(),
                                                      GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!src) throw FileError(gdal_message(QStringLiteral("无法读取文件")));
  if (src->GetLayerCount() < 1) throw FileError(QStringLiteral("文件中没有图层"));
  OGRLayer* in_layer = src->GetLayer(0);
  if (src->GetLayerCount() > 1) {
    QStringList left_out;
    for (int i = 1; i < src->GetLayerCount(); ++i) left_out << QString::fromUtf8(src->GetLayer(i)->GetName());
    emit notice(QStringLiteral("文件 %1 含有 %2 个图层，只转换了第一个图层“%3”，未转换的图层：%4")
                    .arg(input_path, QString::number(src->GetLayerCount()), QString::fromUtf8(in_layer->GetName()),
                         left_out.join(QStringLiteral("、"))));
  }

  // TRUE asks for a count even if the layer must be scanned for it. A negative, unknown count
  // becomes 0, which switches off the per-feature progress below.
  const GIntBig counted = in_layer->GetFeatureCount(TRUE);
  const int total = static_cast<int>(std::clamp<GIntBig>(counted, 0, std::numeric_limits<int>::max()));
  emit total_ready(total);

  const std::optional<QString> target_def = proj_definition(target_name_);
  // A system without an EPSG code gets no spatial reference, so the output does not claim to be in
  // a standard system. An old .prj beside a Shapefile is removed at the end for the same reason.
  const bool custom_target = !target_def || is_custom_definition(*target_def);
  std::unique_ptr<OGRSpatialReference> target_srs;
  if (!custom_target) target_srs = proj::make_srs(target_def->toStdString());

  // Written beside the final name in a private folder, moved over it only when complete.
  QTemporaryDir work(QDir(out_info.absolutePath()).filePath(QStringLiteral(".velmar-convert-XXXXXX")));
  // The folder lies inside the output directory so that the final move is a rename within one file
  // system. It is declared before dst, so on an early return or a throw the dataset is closed
  // first and the folder is deleted after it.
  if (!work.isValid()) throw FileError(QStringLiteral("无法在输出目录中写入: ") + out_info.absolutePath());
  // The final stem is used already here because the parts of a Shapefile share it. For KMZ this is
  // the intermediate KML.
  const QString work_file = QDir(work.path()).filePath(stem + (driver_info->zip ? QStringLiteral(".kml") : ext));

  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driver_info->driver);
  if (!driver) throw FileError(QStringLiteral("缺少 GDAL 驱动: ") + QString::fromLatin1(driver_info->driver));
  const bool shapefile = ext == QLatin1String(".shp");
  const bool dxf = ext == QLatin1String(".dxf");
  CPLErrorReset();
  DatasetPtr dst(driver->Create(QFile::encodeName(work_file).constData(), 0, 0, 0, GDT_Unknown, nullptr));
  if (!dst) throw FileError(gdal_message(QStringLiteral("无法创建输出文件")));

  char** layer_options = nullptr;
  // Field names and values in UTF-8, declared in the .cpg, so Chinese text survives.
  if (shapefile) layer_options = CSLSetNameValue(layer_options, "ENCODING", "UTF-8");
  // This may read the whole input layer, which is one reason for the ResetReading before the
  // feature loop.
  const OGRwkbGeometryType geometry_type = shapefile ? shapefile_layer_type(in_layer) : wkbUnknown;
  OGRLayer* out_layer = dst->CreateLayer(stem.toUtf8().constData(), target_srs.get(), geometry_type, layer_options);
  CSLDestroy(layer_options);
  if (!out_layer) throw FileError(gdal_message(QStringLiteral("无法创建输出图层")));

  // Attribute columns: the driver keeps what it can (DXF and KML hold only some fields).
  OGRFeatureDefn* in_defn = in_layer->GetLayerDefn();
  // Maps each input column to its output column; -1 means the column is not written.
  std::vector<int> field_map(static_cast<std::size_t>(in_defn->GetFieldCount()), -1);
  QStringList taken;
  for (int i = 0; i < in_defn->GetFieldCount(); ++i) {
    OGRFieldDefn field(in_defn->GetFieldDefn(i));
    if (shapefile) {
      // The shortened name is set before the lookup and CreateField below, so both work with the
      // name the file will really have.
      field.SetName(shapefile_field_name(QString::fromUtf8(field.GetNameRef()), taken).toUtf8().constData());
      if (is_list_type(field.GetType())) {
        field.SetType(OFTString);
        field.SetSubType(OFSTNone);
      }
    }
    // A DXF layer comes with its own columns (Layer, Text, ...): those are filled by name.
    if (const int existing = out_layer->GetLayerDefn()->GetFieldIndex(field.GetNameRef()); existing >= 0) {
      // Several input columns may share one existing column; the last one with a value wins.
      field_map[static_cast<std::size_t>(i)] = existing;
      continue;
    }
    CPLErrorReset();
    if (out_layer->CreateField(&field, TRUE) == OGRERR_NONE)
      field_map[static_cast<std::size_t>(i)] = out_layer->GetLayerDefn()->GetFieldCount() - 1;
    else if (!dxf)
      LOG_WARNING(
          lg(),
          gdal_message(QStringLiteral("字段 %1 未能写入 %2").arg(QString::fromUtf8(field.GetNameRef()), output_path)));
  }
  OGRFeatureDefn* out_defn = out_layer->GetLayerDefn();

  emit status_message(QStringLiteral("正在转换几何…"));
  in_layer->ResetReading();
  int index = 0;
  int last_pct = -1;
  int skipped_without_geometry = 0;
  // The input is streamed one feature at a time, and both features are freed at the end of each
  // pass.
  while (FeaturePtr feature{in_layer->GetNextFeature()}) {
    // Leaving here drops the unfinished output with its work folder, so an earlier file under the
    // final name stays untouched.
    if (!running_.load()) return count_so_far;
    FeaturePtr out(OGRFeature::CreateFeature(out_defn));
    for (std::size_t i = 0; i < field_map.size(); ++i) {
      const int to = field_map[i];
      if (to < 0) continue;
      const int from = static_cast<int>(i);
      // Unset and null are kept apart: an unset field is left unset in the output, while a null is
      // written as null.
      if (!feature->IsFieldSet(from)) continue;
      if (feature->IsFieldNull(from)) {
        out->SetFieldNull(to);
      } else if (out_defn->GetFieldDefn(to)->GetType() == in_defn->GetFieldDefn(from)->GetType()) {
        // The raw copy is valid only between equal types; any other pairing, such as a list stored
        // as text, goes through the string form below.
        out->SetField(to, feature->GetRawFieldRef(from));
      } else {
        out->SetField(to, feature->GetFieldAsString(from));
      }
    }
    const OGRGeometry* geometry = feature->GetGeometryRef();
    if (geometry) {
      // Transform first, then promote to the layer's kind. SetGeometryDirectly takes ownership,
      // hence release(). Outside DXF, a feature without geometry is still written with its
      // attributes.
      out->SetGeometryDirectly(
          promote_to_layer_kind(transform_geometry_batch(*geometry, transform_), geometry_type).release());
    } else if (dxf) {
      // A drawing has no place for a feature without a shape.
      ++skipped_without_geometry;
      // A skipped feature still counts, so the file's final progress covers everything that was
      // read.
      ++index;
      continue;
    }
    CPLErrorReset();
    if (out_layer->CreateFeature(out.get()) != OGRERR_NONE)
      throw FileError(gdal_message(QStringLiteral("第 %1 个要素无法写入").arg(index + 1)));
    if (geometry && total > 0) {
      // Sends progress only when the whole percentage grows. With 1000 features the first one
      // gives 0, which beats the initial -1, and the next signal comes at the tenth, when 10 * 100
      // / 1000 reaches 1.
      const int pct = static_cast<int>((index + 1) * 100.0 / total);
      if (pct > last_pct) {
        last_pct = pct;
        emit progress(count_so_far + index + 1);
      }
    }
    ++index;
  }
  // Catches a stop that arrives during the last feature, before anything is moved to the final
  // name.
  if (!running_.load()) return count_so_far;

  emit status_message(QStringLiteral("正在保存文件…"));
  CPLErrorReset();
  // Closing writes what is still buffered and returns no status here, so the error state is reset
  // just before and inspected just after. The files must be closed before they are packed or
  // moved.
  dst.reset();
  if (CPLGetLastErrorType() >= CE_Failure) throw FileError(gdal_message(QStringLiteral("保存文件失败")));

  QString finished_file = work_file;
  if (driver_info->zip) {
    finished_file = QDir(work.path()).filePath(stem + ext);
    write_kmz(work_file, finished_file);
  }
  // Move the new file(s) over the final name(s).
  QStringList moved;
  QStringList produced;
  // Only parts that exist are listed, as the driver does not create all of them each time: without
  // a spatial reference there is no .prj.
  if (shapefile) {
    for (const char* part : SHAPEFILE_PARTS)
      if (QFileInfo::exists(QDir(work.path()).filePath(stem + QLatin1String(part))))
        produced << stem + QLatin1String(part);
  } else {
    produced << QFileInfo(finished_file).fileName();
  }
  // rename replaces an existing file of the same name, so an older output is overwritten at this
  // point and not earlier.
  for (const QString& name : produced) {
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(QDir(work.path()).filePath(name)).constData(),
                            QFile::encodeName(QDir(out_info.absolutePath()).filePath(name)).constData(), ec);
    if (ec)
      throw FileError(QStringLiteral("无法写入 %1: %2")
                          .arg(QDir(out_info.absolutePath()).filePath(name), QString::fromStdString(ec.message())));
    moved << name;
  }
  // Removes leftovers of an earlier Shapefile with this stem, but not what this run has just
  // moved. A GCJ02 result brings no .prj, so one left from a WGS84 run would otherwise describe
  // the new coordinates wrongly.
  if (shapefile) {
    for (const char* part : SHAPEFILE_STALE) {
      const QString name = stem + QLatin1String(part);
      if (!moved.contains(name)) QFile::remove(QDir(out_info.absolutePath()).filePath(name));
    }
  }
  if (skipped_without_geometry > 0)
    emit notice(QStringLiteral("文件 %1 中有 %2 个要素没有几何，DXF 无法保存，未写入 %3")
                    .arg(input_path, QString::number(skipped_without_geometry), output_path));

  // Sent regardless of percentages, so the bar reaches this file's end even when the layer gave no
  // count.
  emit progress(count_so_far + index);
  return count_so_far + index;
}

// --- ProjectionChecker ---------------------------------------------------------------------

ProjectionChecker::ProjectionChecker(QStringList file_paths, QString source_name, QObject* parent)
    : QObject(parent), file_paths_(std::move(file_paths)), source_name_(std::move(source_name)) {}

// Flattens a geometry to its x/y pairs, inner rings included. Empty points are left out, and kinds
// not listed, such as collections, give an empty result that run() passes over.
std::vector<std::pair<double, double>> ProjectionChecker::extract_coords(const OGRGeometry& geometry) {
  std::vector<std::pair<double, double>> out;
  const auto add_curve = [&out](const OGRSimpleCurve& c) {
    for (int i = 0; i < c.getNumPoints(); ++i) out.emplace_back(c.getX(i), c.getY(i));
  };
  const auto add_polygon = [&](const OGRPolygon& p) {
    for (const OGRLinearRing* ring : p) add_curve(*ring);
  };
  switch (wkbFlatten(geometry.getGeometryType())) {
    case wkbPoint: {
      const auto& p = *geometry.toPoint();
      if (!p.IsEmpty()) out.emplace_back(p.getX(), p.getY());
      break;
    }
    case wkbLineString:
      add_curve(*geometry.toLineString());
      break;
    case wkbPolygon:
      add_polygon(*geometry.toPolygon());
      break;
    case wkbMultiPoint:
      for (const OGRPoint* p : *geometry.toMultiPoint())
        if (!p->IsEmpty()) out.emplace_back(p->getX(), p->getY());
      break;
    case wkbMultiLineString:
      for (const OGRLineString* l : *geometry.toMultiLineString()) add_curve(*l);
      break;
    case wkbMultiPolygon:
      for (const OGRPolygon* p : *geometry.toMultiPolygon()) add_polygon(*p);
      break;
    default:
      break;
  }
  return out;
}

// Decides for each file whether it is geographic or projected and compares that with the chosen
// source system. finished is emitted after a stop too, with what was found up to then.
void ProjectionChecker::run() {
  proj::ensure_gdal();
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  const QString GEOGRAPHIC = QStringLiteral("经纬度投影");
  const QString PROJECTED = QStringLiteral("墨卡托投影");
  const QString MIXED = QStringLiteral("混合类型（部分经纬度、部分墨卡托）");
  // The chosen system is classified by the text of its name; a name without this word is treated
  // as projected.
  const bool user_geographic = source_name_.contains(QStringLiteral("经纬度"));
  QString detected;
  QStringList mismatched;
  for (const QString& path : file_paths_) {
    if (!running_.load()) break;
    DatasetPtr ds(static_cast<GDALDataset*>(
        GDALOpenEx(QFile::encodeName(path).constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
    // A file that cannot be opened, or has no layer, is neither a mismatch nor part of the
    // detected kind.
    if (!ds || ds->GetLayerCount() < 1) continue;
    OGRLayer* layer = ds->GetLayer(0);
    // Stays empty while nothing has been decided, which is different from false, meaning
    // projected.
    std::optional<bool> geographic;
    // A declared geographic or projected system settles the question without reading features. Any
    // other declaration falls back to the coordinates.
    if (const OGRSpatialReference* srs = layer->GetSpatialRef(); srs && (srs->IsGeographic() || srs->IsProjected())) {
      geographic = srs->IsGeographic() != 0;
    } else {
      layer->ResetReading();
      // The first feature with usable coordinates decides for the whole file; the ones before it
      // are skipped.
      while (running_.load()) {
        FeaturePtr f(layer->GetNextFeature());
        if (!f) break;
        const OGRGeometry* g = f->GetGeometryRef();
        if (!g || wkbFlatten(g->getGeometryType()) == wkbGeometryCollection) continue;
        const auto coords = extract_coords(*g);
        if (coords.empty()) continue;
        double min_x = coords[0].first, max_x = min_x, min_y = coords[0].second, max_y = min_y;
        for (const auto& [x, y] : coords) {
          min_x = std::min(min_x, x);
          max_x = std::max(max_x, x);
          min_y = std::min(min_y, y);
          max_y = std::max(max_y, y);
        }
        // Degrees must fit the range of longitude and latitude at both extremes. A box around
        // 116.4, 39.9 passes; one around 12957000, 4852000 does not and counts as projected.
        geographic = min_x >= -180 && max_x <= 180 && min_y >= -90 && max_y <= 90;
        break;
      }
    }
    if (!geographic) continue;
    const QString kind = *geographic ? GEOGRAPHIC : PROJECTED;
    // Once detected is MIXED it differs from either kind, so it stays MIXED for the remaining
    // files.
    if (detected.isEmpty())
      detected = kind;
    else if (detected != kind)
      detected = MIXED;
    if (*geographic != user_geographic) mismatched << QFileInfo(path).fileName();
  }
  emit finished(mismatched, detected.isEmpty() ? QStringLiteral("未知") : detected);
}

}  // namespace velmar::vector
