/*
 * Converts small vector files between coordinate systems with ConvertWorker and compares what it
 * writes with GDAL's own translation of the same input. make_fixture writes the inputs, run_worker
 * runs a job and gathers its signals, read_layer loads a result into memory, and
 * expect_same_layers compares it with the reference made by run_ogr2ogr. Targets with a GCJ02 or
 * BD09 offset are checked against the shift functions or fixed values instead. The remaining tests
 * cover refusals, failed and stopped runs, ProjectionChecker, the name tables and the completion
 * dialog.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>
#include <zip.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "core/geo/datum_shift.h"
#include "tools/ui/completion_dialog.h"
#include "tools/vector_convert.h"

using namespace velmar;
using namespace velmar::vector;
using namespace velmar::vector::names;

namespace {

// ---- fixtures made with OGR ---------------------------------------------------------------

struct FixtureFeature {
  // Both pointers are borrowed, so text built at run time has to outlive the call to make_fixture.
  const char* wkt;  // nullptr: no geometry
  const char* name;
  int population;
};

struct FixtureOptions {
  // A column name longer than the ten bytes a Shapefile holds.
  bool long_name = true;
};

// A GeoJSON file with Chinese column names and values.
QString make_fixture(const QString& path, const std::vector<FixtureFeature>& features, FixtureOptions opt = {}) {
  // A driver can be looked up by name only once it is registered, so this comes first.
  proj::ensure_gdal();
  // GeoJSON is WGS84 by definition; a CSV with a WKT column declares nothing.
  const bool csv = path.endsWith(".csv");
  GDALDriver* drv = GetGDALDriverManager()->GetDriverByName(csv ? "CSV" : "GeoJSON");
  GDALDataset* ds = drv->Create(path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
  OGRSpatialReference wgs;
  wgs.importFromEPSG(4326);
  const char* csv_options[] = {"GEOMETRY=AS_WKT", nullptr};
  // wkbUnknown lets one layer take points, lines, polygons, collections and features without
  // geometry side by side.
  OGRLayer* layer = ds->CreateLayer("fixture", csv ? nullptr : &wgs, wkbUnknown,
                                    csv ? const_cast<char**>(csv_options) : nullptr);
  OGRFieldDefn name("名称", OFTString);
  OGRFieldDefn code(opt.long_name ? "行政区划代码" : "代码", OFTString);
  OGRFieldDefn pop("人口", OFTInteger);
  layer->CreateField(&name);
  layer->CreateField(&code);
  layer->CreateField(&pop);
  for (const FixtureFeature& f : features) {
    OGRFeature* feat = OGRFeature::CreateFeature(layer->GetLayerDefn());
    feat->SetField(0, f.name);
    // Derived from the population, so the codes differ wherever the populations do: 2154 gives
    // "112154".
    feat->SetField(1, QByteArray::number(110000 + f.population).constData());
    feat->SetField(2, f.population);
    if (f.wkt) {
      OGRGeometry* g = nullptr;
      OGRGeometryFactory::createFromWkt(f.wkt, nullptr, &g);
      // The feature takes ownership of g, so g is not freed here. Without a WKT text the feature
      // simply has no geometry.
      feat->SetGeometryDirectly(g);
    }
    EXPECT_EQ(layer->CreateFeature(feat), OGRERR_NONE);
    OGRFeature::DestroyFeature(feat);
  }
  // Closing writes out what is still buffered. Until then the file may be incomplete and must not
  // be read.
  GDALClose(ds);
  return path;
}

// Covers a polygon with a hole, a multipolygon and a feature without geometry, which must keep its
// attributes.
const std::vector<FixtureFeature> POLYGONS = {
    {"POLYGON ((116.404 39.915,116.5 39.915,116.5 40.0,116.404 40.0,116.404 39.915),"
     "(116.42 39.93,116.45 39.93,116.45 39.96,116.42 39.93))",
     "北京市", 2154},
    {"MULTIPOLYGON (((121.4 31.2,121.5 31.2,121.5 31.3,121.4 31.2)),((121.6 31.0,121.7 31.0,121.7 31.1,121.6 31.0)))",
     "上海市", 2487},
    {nullptr, "无几何", 0},
};
// The first line carries heights. The converter is expected to drop them, since
// geometry_difference refuses three-dimensional results.
const std::vector<FixtureFeature> LINES = {
    {"LINESTRING Z (114.3 30.5 20,114.4 30.6 25,114.5 30.55 30)", "长江", 1},
    {"MULTILINESTRING ((113.2 23.1,113.3 23.2),(113.4 23.1,113.5 23.3))", "珠江", 2},
};
// A collection of three kinds next to a plain point. KML and DXF outputs take them; a Shapefile
// does not, and several tests use that to force a failure.
const std::vector<FixtureFeature> COLLECTIONS = {
    {"GEOMETRYCOLLECTION (POINT (104.06 30.67),LINESTRING (104.0 30.6,104.1 30.7),"
     "POLYGON ((104.0 30.5,104.2 30.5,104.2 30.6,104.0 30.5)))",
     "成都市", 2094},
    {"POINT (106.55 29.56)", "重庆市", 3212},
};

// ---- running tools and reading files back --------------------------------------------------

// ogr2ogr's own code (GDALVectorTranslate), run in this process: arguments as on its command
// line, ending with the output and the input. 0 on success, as the program's exit code.
int run_ogr2ogr(const QStringList& args) {
  proj::ensure_gdal();
  // The last two arguments are the output and then the input, so at least two are needed;
  // everything before them is passed on as options.
  const QString dst = args.at(args.size() - 2);
  const QString src = args.last();
  CPLStringList argv;
  for (int i = 0; i < args.size() - 2; ++i) argv.AddString(args[i].toUtf8().constData());
  // Silences GDAL's messages until the function returns, since some calls are expected to fail.
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv.List(), nullptr);
  if (!options) return 2;
  GDALDatasetH in = GDALOpenEx(src.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  int usage_error = 0;
  // An input that cannot be opened leaves out null and ends as 1, like a failed translation.
  // Options that cannot be parsed have already returned 2.
  GDALDatasetH out = in ? GDALVectorTranslate(dst.toUtf8().constData(), nullptr, 1, &in, options, &usage_error) : nullptr;
  GDALVectorTranslateOptionsFree(options);
  const int rc = out ? 0 : 1;
  // The output is complete only after this close, so callers can read the file as soon as the
  // function returns.
  if (out) GDALClose(out);
  if (in) GDALClose(in);
  return rc;
}

// A null geometry stands for a feature that has none. Values are kept as text, so field types and
// widths do not enter the comparison.
struct ReadFeature {
  std::unique_ptr<OGRGeometry> geometry;
  std::vector<std::string> values;
};

// Owns clones of everything it holds, so it stays usable after read_layer has closed the dataset.
struct ReadLayer {
  bool ok = false;
  std::vector<std::string> field_names;
  std::vector<ReadFeature> features;
  std::unique_ptr<OGRSpatialReference> srs;
};

ReadLayer read_layer(const QString& path) {
  proj::ensure_gdal();
  QString open_path = path;
  // Looks for doc.kml inside the archive, so a KMZ whose entry had another name would fail to
  // open.
  if (path.endsWith(".kmz")) open_path = "/vsizip/" + path + "/doc.kml";
  ReadLayer out;
  GDALDataset* ds = static_cast<GDALDataset*>(
      GDALOpenEx(open_path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
  if (!ds) return out;
  // Only the first layer is read, which is enough because the results compared here are checked by
  // that layer.
  OGRLayer* layer = ds->GetLayer(0);
  out.ok = layer != nullptr;
  if (layer) {
    OGRFeatureDefn* defn = layer->GetLayerDefn();
    for (int i = 0; i < defn->GetFieldCount(); ++i) out.field_names.push_back(defn->GetFieldDefn(i)->GetNameRef());
    // The dataset owns its reference system and frees it on closing, hence the clone.
    if (layer->GetSpatialRef()) out.srs.reset(layer->GetSpatialRef()->Clone());
    // Each feature handed out belongs to the caller and has to be destroyed, so the geometry is
    // cloned before that.
    while (OGRFeature* f = layer->GetNextFeature()) {
      ReadFeature r;
      if (f->GetGeometryRef()) r.geometry.reset(f->GetGeometryRef()->clone());
      for (int i = 0; i < defn->GetFieldCount(); ++i) r.values.push_back(f->GetFieldAsString(i));
      out.features.push_back(std::move(r));
      OGRFeature::DestroyFeature(f);
    }
  }
  GDALClose(ds);
  return out;
}

// Same structure, every coordinate within tol; the first difference is described.
std::string geometry_difference(const OGRGeometry* a, const OGRGeometry* b, double tol) {
  // Two missing geometries count as equal; one missing is a difference.
  if (!a || !b) return (a == b) ? "" : "one geometry missing";
  // Flattening ignores a Z flag, so a leftover height is reported by the next check and not as a
  // difference in type.
  if (wkbFlatten(a->getGeometryType()) != wkbFlatten(b->getGeometryType()))
    return std::string("types ") + a->getGeometryName() + " / " + b->getGeometryName();
  if (a->Is3D() || b->Is3D()) return "not two-dimensional";
  switch (wkbFlatten(a->getGeometryType())) {
    case wkbPoint: {
      const OGRPoint* p = a->toPoint();
      const OGRPoint* q = b->toPoint();
      if (std::fabs(p->getX() - q->getX()) > tol || std::fabs(p->getY() - q->getY()) > tol) return "point differs";
      return "";
    }
    case wkbLineString:
    case wkbLinearRing: {
      const OGRSimpleCurve* p = a->toSimpleCurve();
      const OGRSimpleCurve* q = b->toSimpleCurve();
      // Vertices are compared in order: a ring that starts at another point or runs the other way
      // counts as different.
      if (p->getNumPoints() != q->getNumPoints()) return "point counts differ";
      for (int i = 0; i < p->getNumPoints(); ++i)
        if (std::fabs(p->getX(i) - q->getX(i)) > tol || std::fabs(p->getY(i) - q->getY(i)) > tol)
          return "vertex " + std::to_string(i) + " differs";
      return "";
    }
    case wkbPolygon: {
      const OGRPolygon* p = a->toPolygon();
      const OGRPolygon* q = b->toPolygon();
      if (p->getNumInteriorRings() != q->getNumInteriorRings()) return "hole counts differ";
      // Rings go back through this function and land in the line branch. The first text that is
      // not empty ends the search.
      if (auto d = geometry_difference(p->getExteriorRing(), q->getExteriorRing(), tol); !d.empty()) return d;
      for (int i = 0; i < p->getNumInteriorRings(); ++i)
        if (auto d = geometry_difference(p->getInteriorRing(i), q->getInteriorRing(i), tol); !d.empty()) return d;
      return "";
    }
    // The multi kinds derive from OGRGeometryCollection, so this branch serves them as well as
    // mixed collections. Parts must come in the same order.
    default: {
      const OGRGeometryCollection* p = a->toGeometryCollection();
      const OGRGeometryCollection* q = b->toGeometryCollection();
      if (p->getNumGeometries() != q->getNumGeometries()) return "part counts differ";
      for (int i = 0; i < p->getNumGeometries(); ++i)
        if (auto d = geometry_difference(p->getGeometryRef(i), q->getGeometryRef(i), tol); !d.empty()) return d;
      return "";
    }
  }
}

// A failed ASSERT leaves just this function, so the calling test carries on with its next
// combination. what names that combination in every message.
void expect_same_layers(const ReadLayer& ours, const ReadLayer& ref, double tol, const std::string& what) {
  ASSERT_TRUE(ours.ok) << what;
  ASSERT_TRUE(ref.ok) << what;
  ASSERT_EQ(ours.features.size(), ref.features.size()) << what;
  // Only the number of fields is compared, not their names, because long names may be shortened
  // differently by the two sides.
  ASSERT_EQ(ours.field_names.size(), ref.field_names.size()) << what;
  for (std::size_t i = 0; i < ours.features.size(); ++i) {
    EXPECT_EQ(geometry_difference(ours.features[i].geometry.get(), ref.features[i].geometry.get(), tol), "")
        << what << " feature " << i;
    EXPECT_EQ(ours.features[i].values, ref.features[i].values) << what << " feature " << i;
  }
  // Either both sides declare a system or neither does, so a lost projection file is noticed even
  // though the coordinates agree.
  ASSERT_EQ(bool(ours.srs), bool(ref.srs)) << what;
  if (ours.srs) {
    EXPECT_TRUE(ours.srs->IsSame(ref.srs.get())) << what;
  }
}

// -1 means that finished never arrived, which keeps it apart from a run that ended with 0 files
// converted.
struct RunResult {
  int succeeded = -1, total = -1, finished_count = 0;
  QStringList errors, notices, statuses;
  std::vector<int> progress, totals;
};

RunResult run_worker(const QStringList& inputs, const QString& out_dir, const QString& ext, const QString& src,
                     const QString& dst, const std::function<void(ConvertWorker&)>& tweak = {}) {
  RunResult r;
  // The target name goes in twice: once to build the coordinate function and once for the worker
  // itself.
  ConvertWorker w(inputs, out_dir, ext, get_vectorized_transform_func(src, dst), dst);
  // Without a receiver object the slots run in the emitting thread, and run is called right here,
  // so r is complete when it returns.
  QObject::connect(&w, &ConvertWorker::finished, [&r](int s, int t) {
    r.succeeded = s;
    r.total = t;
    ++r.finished_count;
  });
  QObject::connect(&w, &ConvertWorker::error, [&r](const QString& e) { r.errors << e; });
  QObject::connect(&w, &ConvertWorker::notice, [&r](const QString& e) { r.notices << e; });
  QObject::connect(&w, &ConvertWorker::status_message, [&r](const QString& e) { r.statuses << e; });
  QObject::connect(&w, &ConvertWorker::progress, [&r](int p) { r.progress.push_back(p); });
  QObject::connect(&w, &ConvertWorker::total_ready, [&r](int t) { r.totals.push_back(t); });
  // Runs after the recorders are connected, so a slot added here, for example one that calls stop,
  // comes after the progress value has been recorded.
  if (tweak) tweak(w);
  w.run();
  return r;
}

QStringList ogr2ogr_args(const QString& ext) {
  if (ext == ".shp") return {"-f", "ESRI Shapefile", "-lco", "ENCODING=UTF-8"};
  // -skipfailures lets ogr2ogr continue past a feature the format cannot take instead of ending
  // the whole run.
  if (ext == ".dxf") return {"-f", "DXF", "-skipfailures"};
  return {"-f", "KML"};
}

// A file that cannot be opened gives an empty array, so two missing files would compare as equal.
// The tests first make sure that the run that wrote them succeeded.
QByteArray file_bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class VectorConvert : public ::testing::Test {
 protected:
  // The reference files get a folder of their own, so a listing of out_dir shows nothing but what
  // the worker left there.
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    in_dir = tmp.filePath("in");
    out_dir = tmp.filePath("out");
    ref_dir = tmp.filePath("ref");
    QDir().mkpath(in_dir);
    QDir().mkpath(out_dir);
    QDir().mkpath(ref_dir);
  }
  QString in(const QString& name) const { return QDir(in_dir).filePath(name); }
  QString out(const QString& name) const { return QDir(out_dir).filePath(name); }
  QString ref(const QString& name) const { return QDir(ref_dir).filePath(name); }

  QTemporaryDir tmp;
  QString in_dir, out_dir, ref_dir;
};

}  // namespace

// Every output format against ogr2ogr's conversion of the same file between EPSG systems.
TEST_F(VectorConvert, EpsgConversionsMatchOgr2ogr) {
  struct Fixture {
    const char* stem;
    const std::vector<FixtureFeature>* features;
  };
  const Fixture fixtures[] = {{"polygons", &POLYGONS}, {"lines", &LINES}, {"collections", &COLLECTIONS}};
  // src and dst are the converter's names, s_srs and t_srs the EPSG codes that tell ogr2ogr to use
  // the same systems.
  struct Pair {
    QString src, dst;
    const char* s_srs;
    const char* t_srs;
  };
  const Pair pairs[] = {
      {WGS84_LONLAT, WGS84_MERCATOR, "EPSG:4326", "EPSG:3857"},
      {BEIJING54, WGS84_LONLAT, "EPSG:4214", "EPSG:4326"},
      {XIAN80, CGCS2000, "EPSG:4610", "EPSG:4490"},
  };
  for (const Fixture& fx : fixtures) {
    const QString src_file = make_fixture(in(QString(fx.stem) + ".geojson"), *fx.features);
    for (const Pair& p : pairs) {
      for (const QString ext : {".shp", ".kml", ".kmz", ".dxf"}) {
        const std::string what = std::string(fx.stem) + " " + p.t_srs + " " + ext.toStdString();
        // Skips KML and KMZ for the Web Mercator pair, so 30 of the 36 combinations are converted.
        if (!output_refusal(ext, p.dst).isEmpty()) continue;  // shown in its own test
        // Both folders start empty each time; otherwise an output of the previous pair could hide
        // a run that wrote nothing.
        QDir(out_dir).removeRecursively();
        QDir(ref_dir).removeRecursively();
        QDir().mkpath(out_dir);
        QDir().mkpath(ref_dir);
        const RunResult r = run_worker({src_file}, out_dir, ext, p.src, p.dst);
        // A KMZ is compared with a plain KML, since read_layer takes the document out of the
        // archive.
        const QString ref_file = ref(QString(fx.stem) + (ext == ".kmz" ? ".kml" : ext));
        // -s_srs overrides the WGS84 that GeoJSON implies, so both sides read the same numbers as
        // the source system. -dim XY drops the heights, as the converter does.
        const int rc = run_ogr2ogr(ogr2ogr_args(ext) + QStringList{"-dim", "XY", "-s_srs", p.s_srs, "-t_srs",
                                                                           p.t_srs, ref_file, src_file});
        if (ext == ".shp" && fx.features == &COLLECTIONS) {
          // A Shapefile cannot hold a geometry collection: refused, nothing left behind.
          EXPECT_NE(rc, 0) << what;
          EXPECT_EQ(r.succeeded, 0) << what;
          EXPECT_EQ(r.errors.size(), 1) << what;
          EXPECT_TRUE(QDir(out_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty()) << what;
          continue;
        }
        ASSERT_EQ(rc, 0) << what;
        ASSERT_EQ(r.succeeded, 1) << what << " " << r.errors.join("\n").toStdString();
        // The tolerance is in the units of the target: a millimetre for Web Mercator, 1e-9 degrees
        // for the others. One side is made a std::string so that the text is compared and not the
        // pointers.
        const double tol = p.t_srs == std::string("EPSG:3857") ? 1e-3 : 1e-9;
        expect_same_layers(read_layer(out(QString(fx.stem) + ext)), read_layer(ref_file), tol, what);
      }
    }
  }
}

TEST_F(VectorConvert, ReadsEveryInputFormat) {
  // ogr2ogr itself cuts long Chinese names inside a character: short names here.
  const QString base = make_fixture(in("base.geojson"), POLYGONS, FixtureOptions{false});
  struct Input {
    QString file;
    QStringList make;  // ogr2ogr arguments that make it from the GeoJSON
  };
  const Input inputs[] = {
      {"in.shp", {"-f", "ESRI Shapefile", "-lco", "ENCODING=UTF-8"}},
      {"in.kml", {"-f", "KML"}},
      {"in.kmz", {"-f", "LIBKML"}},
      {"in.dxf", {"-f", "DXF", "-skipfailures"}},
      {"in.geojson", {"-f", "GeoJSON"}},
  };
  for (const Input& i : inputs) {
    const QString path = QDir(in_dir).filePath("fmt_" + i.file);
    // Each input is made from the same GeoJSON, so the loop varies the format being read while the
    // data stays the same.
    ASSERT_EQ(run_ogr2ogr(i.make + QStringList{path, base}), 0) << i.file.toStdString();
    QDir(out_dir).removeRecursively();
    QDir().mkpath(out_dir);
    const RunResult r = run_worker({path}, out_dir, ".kml", WGS84_LONLAT, CGCS2000);
    ASSERT_EQ(r.succeeded, 1) << i.file.toStdString() << r.errors.join("\n").toStdString();
    const QString ref_file = ref("fmt_" + QFileInfo(i.file).completeBaseName() + ".kml");
    // The reference is made from path, not from base. Whatever the input format itself could not
    // keep is then missing on both sides and does not count as a difference.
    ASSERT_EQ(run_ogr2ogr({"-f", "KML", "-dim", "XY", "-s_srs", "EPSG:4326", "-t_srs", "EPSG:4490", ref_file, path}), 0);
    expect_same_layers(read_layer(out("fmt_" + QFileInfo(i.file).completeBaseName() + ".kml")), read_layer(ref_file), 1e-9,
                       i.file.toStdString());
  }
}

TEST_F(VectorConvert, ChineseFieldNamesAndValuesSurviveInShapefiles) {
  const QString src = make_fixture(in("cn.geojson"), POLYGONS);
  const RunResult r = run_worker({src}, out_dir, ".shp", WGS84_LONLAT, WGS84_LONLAT);
  ASSERT_EQ(r.succeeded, 1) << r.errors.join("\n").toStdString();
  // 行政区划代码 takes 18 bytes in UTF-8, three per character. A cut at ten bytes would split the fourth
  // character, so three characters and nine bytes remain.
  const ReadLayer layer = read_layer(out("cn.shp"));
  // A name longer than a Shapefile holds is cut on a character boundary.
  EXPECT_EQ(layer.field_names, (std::vector<std::string>{"名称", "行政区", "人口"}));
  ASSERT_EQ(layer.features.size(), 3u);
  EXPECT_EQ(layer.features[0].values[0], "北京市");
  EXPECT_EQ(layer.features[1].values[0], "上海市");
  EXPECT_EQ(layer.features[2].values[0], "无几何");
  // The feature without geometry keeps its row and its attributes instead of being dropped.
  EXPECT_EQ(layer.features[2].geometry, nullptr);
  // The .cpg file tells readers how the attribute text is encoded. trimmed allows for a line
  // ending.
  EXPECT_EQ(file_bytes(out("cn.cpg")).trimmed(), "UTF-8");
}

// A Shapefile holds one geometry kind: single and multi geometries of a kind in one layer all
// arrive, promoted to the multi kind as ogr2ogr -nlt PROMOTE_TO_MULTI does.
TEST_F(VectorConvert, MixedSingleAndMultiGeometriesArePromotedInShapefiles) {
  struct Mixed {
    const char* stem;
    std::vector<FixtureFeature> features;
  };
  const Mixed layers[] = {
      {"points",
       {{"POINT (116.4 39.9)", "甲", 1},
        {"POINT (116.5 39.8)", "乙", 2},
        {"POINT (116.6 39.7)", "丙", 3},
        {"POINT (116.7 39.6)", "丁", 4},
        {"MULTIPOINT ((121.4 31.2),(121.5 31.3))", "戊", 5}}},
      {"lines",
       {{"LINESTRING (114.3 30.5,114.4 30.6)", "甲", 1},
        {"MULTILINESTRING ((113.2 23.1,113.3 23.2),(113.4 23.1,113.5 23.3))", "乙", 2},
        {"LINESTRING (114.5 30.5,114.6 30.7,114.7 30.6)", "丙", 3}}},
      {"polygons",
       {{"POLYGON ((116.4 39.9,116.5 39.9,116.5 40.0,116.4 39.9))", "甲", 1},
        {"MULTIPOLYGON (((121.4 31.2,121.5 31.2,121.5 31.3,121.4 31.2)),((121.6 31.0,121.7 31.0,121.7 31.1,121.6 31.0)))",
         "乙", 2},
        {nullptr, "无几何", 3}}},
  };
  for (const Mixed& m : layers) {
    const std::string what = m.stem;
    // Short field names, because the reference is a Shapefile written by ogr2ogr, which would cut
    // long ones inside a character.
    const QString src = make_fixture(in(QString(m.stem) + ".geojson"), m.features, FixtureOptions{false});
    const RunResult r = run_worker({src}, out_dir, ".shp", WGS84_LONLAT, WGS84_MERCATOR);
    ASSERT_EQ(r.succeeded, 1) << what << " " << r.errors.join("\n").toStdString();
    const QString ref_file = ref(QString(m.stem) + ".shp");
    ASSERT_EQ(run_ogr2ogr(ogr2ogr_args(".shp") + QStringList{"-nlt", "PROMOTE_TO_MULTI", "-dim", "XY", "-s_srs",
                                                             "EPSG:4326", "-t_srs", "EPSG:3857", ref_file, src}),
              0)
        << what;
    const ReadLayer ours = read_layer(out(QString(m.stem) + ".shp"));
    // Checked against the source as well: if both converters dropped the same feature, comparing
    // them with each other would not show it.
    ASSERT_EQ(ours.features.size(), m.features.size()) << what;
    expect_same_layers(ours, read_layer(ref_file), 1e-3, what);
  }
}

TEST(VectorConvertNames, ShapefileFieldNames) {
  struct Case {
    QStringList names;
    QStringList expect;
  };
  // Names are cut to ten bytes, and a clash costs two more for the suffix: 行政区 is taken, so 行政
  // plus _1 gives eight bytes. Population2 clashes with population in spite of the capital, and
  // then with populati_1, so it ends as Populati_2. The emoji takes four bytes: 1 + 4 + 5 letters
  // = 10.
  const Case cases[] = {
      {{"名称", "人口数"}, {"名称", "人口数"}},
      {{"行政区划代码", "行政区划名称"}, {"行政区", "行政_1"}},
      {{"population", "populations", "Population2"}, {"population", "populati_1", "Populati_2"}},
      {{"a😀bcdefghij"}, {"a😀bcdef"}},
  };
  for (const Case& c : cases) {
    QStringList taken, got;
    // The test passes taken along but adds nothing to it, so the function has to record each name
    // it hands out.
    for (const QString& n : c.names) got << shapefile_field_name(n, taken);
    EXPECT_EQ(got, c.expect);
    for (const QString& g : got) EXPECT_LE(g.toUtf8().size(), 10);
  }
}

TEST_F(VectorConvert, OffsetTargetsShiftEveryPartAndDeclareNoSystem) {
  // A line from outside the box into Beijing, and a collection: every part is shifted.
  const std::vector<FixtureFeature> features = {
      {"LINESTRING (10 50,116.404 39.915)", "跨界线", 1},
      {"GEOMETRYCOLLECTION (POINT (116.404 39.915),LINESTRING (116.404 39.915,10 50))", "集合", 2},
  };
  const QString src = make_fixture(in("shift.geojson"), features);
  // Fixed numbers for the point 116.404, 39.915 after the GCJ-02 shift, independent of the shift
  // function used for the BD09 case.
  const LngLat gcj{116.41024449916938, 39.91640428150164};
  const LngLat bd = wgs84_to_bd09(116.404, 39.915, ARRAY_DATUM_SHIFT);
  // Outside the box the first step to GCJ-02 leaves a point where it is, but the step to BD-09
  // still moves it. The outside point therefore stays at 10, 50 for one target and not for the
  // other.
  const LngLat bd_outside = gcj02_to_bd09(10, 50);
  struct Case {
    QString target;
    QString ext;
    LngLat inside, outside;
  };
  const Case cases[] = {
      {GCJ02_LONLAT, ".shp", gcj, {10, 50}},
      {GCJ02_LONLAT, ".kml", gcj, {10, 50}},
      {BD09_LONLAT, ".dxf", bd, bd_outside},
  };
  for (const Case& c : cases) {
    const RunResult r = run_worker({src}, out_dir, c.ext, WGS84_LONLAT, c.target);
    if (c.ext == ".shp") {
      // The collection cannot go into a Shapefile: the file fails as a whole.
      EXPECT_EQ(r.succeeded, 0);
      continue;
    }
    ASSERT_EQ(r.succeeded, 1) << r.errors.join("\n").toStdString();
    const ReadLayer layer = read_layer(out("shift" + c.ext));
    ASSERT_FALSE(layer.features.empty());
    std::vector<std::pair<double, double>> coords;
    // Gives nothing for a collection as a whole, so the next loop adds the parts. Were a
    // collection counted in both loops, the totals below would be too high.
    for (const ReadFeature& f : layer.features)
      for (const auto& xy : ProjectionChecker::extract_coords(*f.geometry)) coords.push_back(xy);
    // Flatten collections too (DXF writes their parts as entities; KML keeps the collection).
    for (const ReadFeature& f : layer.features) {
      if (wkbFlatten(f.geometry->getGeometryType()) != wkbGeometryCollection) continue;
      for (const OGRGeometry* part : *f.geometry->toGeometryCollection())
        for (const auto& xy : ProjectionChecker::extract_coords(*part)) coords.push_back(xy);
    }
    int inside = 0, outside = 0;
    for (const auto& [x, y] : coords) {
      if (std::fabs(x - c.inside.lng) < 1e-9 && std::fabs(y - c.inside.lat) < 1e-9) ++inside;
      if (std::fabs(x - c.outside.lng) < 1e-9 && std::fabs(y - c.outside.lat) < 1e-9) ++outside;
    }
    // The line has one vertex inside, and the collection has its point and one line vertex, which
    // makes three; each of the two lines has one vertex outside. The sum check rules out a vertex
    // that ended up anywhere else.
    EXPECT_EQ(inside, 3) << c.target.toStdString() << c.ext.toStdString();
    EXPECT_EQ(outside, 2) << c.target.toStdString() << c.ext.toStdString();
    EXPECT_EQ(inside + outside, int(coords.size()));
    // Checked for DXF alone, because a KML file is read back as WGS84 whatever was written into
    // it.
    if (c.ext == ".dxf") {
      EXPECT_EQ(layer.srs, nullptr);
    }
  }
  // The Shapefile of a custom target has no projection file.
  const QString poly = make_fixture(in("poly.geojson"), POLYGONS);
  ASSERT_EQ(run_worker({poly}, out_dir, ".shp", WGS84_LONLAT, BD09_LONLAT).succeeded, 1);
  EXPECT_TRUE(QFileInfo::exists(out("poly.shp")));
  EXPECT_FALSE(QFileInfo::exists(out("poly.prj")));
  const ReadLayer layer = read_layer(out("poly.shp"));
  ASSERT_EQ(layer.features.size(), 3u);
  EXPECT_EQ(wkbFlatten(layer.features[0].geometry->getGeometryType()), wkbPolygon);
  // The hole must survive the shift as a ring of the same polygon, and the second feature must
  // still be read as a multipolygon.
  EXPECT_EQ(layer.features[0].geometry->toPolygon()->getNumInteriorRings(), 1);
  EXPECT_EQ(wkbFlatten(layer.features[1].geometry->getGeometryType()), wkbMultiPolygon);
}

TEST_F(VectorConvert, MercatorOffsetSourceToWebMercator) {
  // The window's defaults: 3857 -> 4326 -> inverse GCJ-02 -> 4326 -> 3857.
  const LngLat wgs{116.404, 39.915};
  // The expected point is known in advance: it is shifted forward and projected to build the
  // input, and projected unshifted to get the result the converter has to find again.
  const LngLat g = wgs84_to_gcj02(wgs.lng, wgs.lat, ARRAY_DATUM_SHIFT);
  double gx = g.lng, gy = g.lat, wx = wgs.lng, wy = wgs.lat;
  // Converts the values in place; the last argument is the number of points.
  proj::transform("EPSG:4326", "EPSG:3857", &gx, &gy, 1);
  proj::transform("EPSG:4326", "EPSG:3857", &wx, &wy, 1);
  // to_string keeps six decimals, which is a micrometre here and far below the tolerance of 0.05
  // metres.
  const std::string wkt = "POINT (" + std::to_string(gx) + " " + std::to_string(gy) + ")";
  // The fixture's coordinates are metres here: made without a declared system.
  const QString src = in("merc.geojson");
  make_fixture(src, {{wkt.c_str(), "点", 1}});
  const RunResult r = run_worker({src}, out_dir, ".dxf", GCJ02_MERCATOR, WGS84_MERCATOR);
  ASSERT_EQ(r.succeeded, 1) << r.errors.join("\n").toStdString();
  const ReadLayer layer = read_layer(out("merc.dxf"));
  ASSERT_EQ(layer.features.size(), 1u);
  const OGRPoint* p = layer.features[0].geometry->toPoint();
  EXPECT_NEAR(p->getX(), wx, 0.05);  // the inverse stops within 1e-6 degrees
  EXPECT_NEAR(p->getY(), wy, 0.05);
}

TEST_F(VectorConvert, KmlAndKmzRefuseWebMercatorTargets) {
  const QString src = make_fixture(in("p.geojson"), POLYGONS);
  for (const QString& target : {WGS84_MERCATOR, GCJ02_MERCATOR, BD09_MERCATOR}) {
    for (const QString ext : {".kml", ".kmz"}) {
      const RunResult r = run_worker({src}, out_dir, ext, WGS84_LONLAT, target);
      EXPECT_EQ(r.succeeded, 0);
      // A refused file still counts in the total and brings exactly one error, and nothing may be
      // left in the output folder.
      EXPECT_EQ(r.total, 1);
      ASSERT_EQ(r.errors.size(), 1);
      EXPECT_TRUE(r.errors[0].contains("KML/KMZ 文件只能保存经纬度坐标")) << r.errors[0].toStdString();
      EXPECT_TRUE(QDir(out_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
  }
  // The extension is recognised in upper case too. Offset coordinates in degrees are allowed in
  // KML, and a Shapefile takes Web Mercator.
  EXPECT_TRUE(output_refusal(".KMZ", WGS84_MERCATOR).size() > 0);
  EXPECT_TRUE(output_refusal(".kml", GCJ02_LONLAT).isEmpty());
  EXPECT_TRUE(output_refusal(".shp", WGS84_MERCATOR).isEmpty());
}

TEST_F(VectorConvert, KmzIsAZipHoldingOnlyDocKml) {
  const QString src = make_fixture(in("z.geojson"), LINES);
  ASSERT_EQ(run_worker({src}, out_dir, ".kmz", WGS84_LONLAT, GCJ02_LONLAT).succeeded, 1);
  int err = 0;
  zip_t* za = zip_open(out("z.kmz").toUtf8().constData(), ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr);
  // Exactly one entry, so nothing besides the document has been packed into the archive.
  ASSERT_EQ(zip_get_num_entries(za, 0), 1);
  EXPECT_STREQ(zip_get_name(za, 0, 0), "doc.kml");
  zip_stat_t st;
  zip_stat_index(za, 0, 0, &st);
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  zip_close(za);
  // The complete listing, hidden files included: the KML written on the way to the archive must be
  // gone.
  EXPECT_EQ(QDir(out_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"z.kmz"});
  EXPECT_EQ(read_layer(out("z.kmz")).features.size(), 2u);
}

TEST_F(VectorConvert, OutputThatIsAnInputIsRefused) {
  const QString geo = make_fixture(in("a.geojson"), POLYGONS);
  // Writing a.shp next to a.geojson is allowed as long as a.shp is not an input itself.
  ASSERT_EQ(run_worker({geo}, in_dir, ".shp", WGS84_LONLAT, WGS84_LONLAT).succeeded, 1);
  // Both files are kept in memory, so a refusal that came after the first bytes had been
  // overwritten would be caught.
  const QByteArray shp = file_bytes(in("a.shp")), dbf = file_bytes(in("a.dbf"));
  // a.shp onto itself; a.geojson would write a.shp, which is being read too.
  const RunResult r = run_worker({in("a.shp"), geo}, in_dir, ".shp", WGS84_LONLAT, GCJ02_LONLAT);
  EXPECT_EQ(r.succeeded, 0);
  EXPECT_EQ(r.total, 2);
  ASSERT_EQ(r.errors.size(), 2);
  for (const QString& e : r.errors) EXPECT_TRUE(e.contains("是输入文件")) << e.toStdString();
  EXPECT_TRUE(r.errors[0].startsWith("文件 " + in("a.shp") + " 转换失败："));
  EXPECT_EQ(file_bytes(in("a.shp")), shp);
  EXPECT_EQ(file_bytes(in("a.dbf")), dbf);
  // Through another spelling of the same folder.
  const RunResult r2 = run_worker({in("a.shp")}, in_dir + "/../in/.", ".shp", WGS84_LONLAT, GCJ02_LONLAT);
  EXPECT_EQ(r2.succeeded, 0);
  EXPECT_EQ(file_bytes(in("a.shp")), shp);
}

TEST_F(VectorConvert, FailedConversionLeavesTheOldOutputAndNoHalfFile) {
  const QString good = make_fixture(in("c.geojson"), POLYGONS);
  ASSERT_EQ(run_worker({good}, out_dir, ".shp", WGS84_LONLAT, WGS84_MERCATOR).succeeded, 1);
  ASSERT_TRUE(QFileInfo::exists(out("c.prj")));
  // State of the good output, against which the failed run is measured.
  const QByteArray shp = file_bytes(out("c.shp")), dbf = file_bytes(out("c.dbf"));
  // Same stem, a collection a Shapefile cannot hold: the run fails after writing part of it.
  QDir().mkpath(in("other"));
  // The point comes first and can be written; the collection after it cannot. The failure thus
  // happens in the middle of a layer.
  const QString bad = make_fixture(in("other/c.geojson"), {{"POINT (1 2)", "x", 1}, COLLECTIONS[0]});
  const RunResult r = run_worker({bad}, out_dir, ".shp", WGS84_LONLAT, WGS84_MERCATOR);
  EXPECT_EQ(r.succeeded, 0);
  ASSERT_EQ(r.errors.size(), 1);
  EXPECT_EQ(file_bytes(out("c.shp")), shp);
  EXPECT_EQ(file_bytes(out("c.dbf")), dbf);
  // The listing must show the five files of the earlier run and no temporary ones.
  EXPECT_EQ(QDir(out_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{"c.cpg", "c.dbf", "c.prj", "c.shp", "c.shx"}));
  // A later good run replaces it whole: no projection file of the old one stays.
  ASSERT_EQ(run_worker({good}, out_dir, ".shp", WGS84_LONLAT, GCJ02_LONLAT).succeeded, 1);
  EXPECT_FALSE(QFileInfo::exists(out("c.prj")));
  EXPECT_NE(file_bytes(out("c.shp")), shp);
}

TEST_F(VectorConvert, MultiLayerInputNamesTheLayersLeftOut) {
  proj::ensure_gdal();
  const QString kml = in("multi.kml");
  {
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("KML")->Create(kml.toUtf8().constData(), 0, 0, 0,
                                                                             GDT_Unknown, nullptr);
    // Three layers with one point each, so the feature count at the end shows that the other two
    // were not merged in.
    for (const char* name : {"道路", "河流", "湖泊"}) {
      OGRLayer* layer = ds->CreateLayer(name, nullptr, wkbUnknown, nullptr);
      OGRFeature* f = OGRFeature::CreateFeature(layer->GetLayerDefn());
      OGRGeometry* g = nullptr;
      OGRGeometryFactory::createFromWkt("POINT (116 39)", nullptr, &g);
      // g now belongs to the feature and is freed together with it.
      f->SetGeometryDirectly(g);
      EXPECT_EQ(layer->CreateFeature(f), OGRERR_NONE);
      OGRFeature::DestroyFeature(f);
    }
    GDALClose(ds);
  }
  const RunResult r = run_worker({kml}, out_dir, ".shp", WGS84_LONLAT, GCJ02_LONLAT);
  ASSERT_EQ(r.succeeded, 1) << r.errors.join("\n").toStdString();
  // One notice for the file: it gives the layer that was converted and, joined by 、, the ones left
  // out.
  ASSERT_EQ(r.notices.size(), 1);
  EXPECT_TRUE(r.notices[0].contains("道路")) << r.notices[0].toStdString();
  EXPECT_TRUE(r.notices[0].contains("河流、湖泊")) << r.notices[0].toStdString();
  EXPECT_EQ(read_layer(out("multi.shp")).features.size(), 1u);
}

TEST_F(VectorConvert, ProgressStatusesAndRunningCount) {
  std::vector<FixtureFeature> many;
  std::vector<std::string> wkts;
  // All texts are built before any pointer to them is taken. c_str pointers taken while wkts was
  // still growing could be left dangling when the vector moves its strings.
  for (int i = 0; i < 450; ++i) wkts.push_back("POINT (" + std::to_string(100 + i * 0.01) + " 30)");
  for (const auto& w : wkts) many.push_back({w.c_str(), "点", 1});
  many.push_back({nullptr, "空", 0});
  const QString a = make_fixture(in("many.geojson"), many);
  const QString b = make_fixture(in("lines.geojson"), LINES);
  const QString missing = in("missing.geojson");
  // The missing file stands in the middle, so the run has to carry on after a failure to reach the
  // third one.
  const RunResult r = run_worker({a, missing, b}, out_dir, ".shp", WGS84_LONLAT, XIAN80);
  EXPECT_EQ(r.succeeded, 2);
  EXPECT_EQ(r.total, 3);
  EXPECT_EQ(r.finished_count, 1);
  ASSERT_EQ(r.errors.size(), 1);
  EXPECT_TRUE(r.errors[0].startsWith("文件 " + missing + " 转换失败：")) << r.errors[0].toStdString();
  // 450 points and one feature without geometry make 451. The missing file announces no total.
  EXPECT_EQ(r.totals, (std::vector<int>{451, 2}));
  // About a hundred signals per file, never going back, ending at the running count.
  EXPECT_LE(r.progress.size(), 101u + 1u + 2u + 1u);
  // Progress runs on across files: the first ends at 451, and the second goes on from there to 453
  // instead of starting again at zero.
  EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
  EXPECT_EQ(r.progress.back(), 451 + 2);
  EXPECT_NE(std::find(r.progress.begin(), r.progress.end(), 451), r.progress.end());
  // A converted file goes through three statuses: reading, converting, saving. The next one, at
  // index 3, already belongs to the missing file.
  EXPECT_EQ(r.statuses.mid(0, 3), (QStringList{"正在读取文件 many.geojson…", "正在转换几何…", "正在保存文件…"}));
  EXPECT_EQ(r.statuses.at(3), "正在读取文件 missing.geojson…");
  EXPECT_EQ(read_layer(out("lines.shp")).features.size(), 2u);
}

TEST_F(VectorConvert, LaterInputWithTheSameStemWins) {
  QDir().mkpath(in("x"));
  const QString first = make_fixture(in("same.geojson"), POLYGONS);
  const QString second = make_fixture(in("x/same.geojson"), LINES);
  // Both inputs write same.kml and both count as converted. The layer holds two features, as LINES
  // does, not the three of POLYGONS, so the second output has replaced the first.
  const RunResult r = run_worker({first, second}, out_dir, ".kml", WGS84_LONLAT, WGS84_LONLAT);
  EXPECT_EQ(r.succeeded, 2);
  EXPECT_EQ(read_layer(out("same.kml")).features.size(), LINES.size());
}

TEST_F(VectorConvert, StopDuringTheGeometryLoopWritesNothing) {
  std::vector<std::string> wkts;
  std::vector<FixtureFeature> many;
  for (int i = 0; i < 300; ++i) wkts.push_back("POINT (" + std::to_string(100 + i * 0.01) + " 30)");
  for (const auto& w : wkts) many.push_back({w.c_str(), "点", 1});
  const QString a = make_fixture(in("stop.geojson"), many);
  const QString b = make_fixture(in("after.geojson"), LINES);
  // The slot runs inside run, so the stop falls in the middle of the first file's 300 features,
  // before anything is saved.
  const RunResult r = run_worker({a, b}, out_dir, ".shp", WGS84_LONLAT, GCJ02_LONLAT, [](ConvertWorker& w) {
    QObject::connect(&w, &ConvertWorker::progress, [&w](int done) {
      if (done >= 10) w.stop();
    });
  });
  // A stopped run still emits finished once with the full total. Stopping is not an error, and the
  // second file is not begun.
  EXPECT_EQ(r.finished_count, 1);
  EXPECT_EQ(r.succeeded, 0);
  EXPECT_EQ(r.total, 2);
  EXPECT_TRUE(r.errors.isEmpty());
  EXPECT_TRUE(QDir(out_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(VectorConvert, WorkerOnItsOwnThreadStopsWhenAsked) {
  std::vector<std::string> wkts;
  std::vector<FixtureFeature> many;
  // Five files of 3000 lines each keep the worker busy, so that the stop can arrive before the
  // last file is done.
  for (int i = 0; i < 3000; ++i)
    wkts.push_back("LINESTRING (" + std::to_string(100 + i * 0.001) + " 30,101 31,102 32,103 33)");
  for (const auto& w : wkts) many.push_back({w.c_str(), "线", 1});
  QStringList inputs;
  for (int i = 0; i < 5; ++i) inputs << make_fixture(in(QString("t%1.geojson").arg(i)), many);

  // Has no parent, since an object with one cannot be moved to another thread. The connection to
  // deleteLater below frees it when the thread finishes.
  auto* worker = new ConvertWorker(inputs, out_dir, ".dxf", get_vectorized_transform_func(WGS84_LONLAT, BD09_LONLAT),
                                   BD09_LONLAT);
  QThread thread;
  worker->moveToThread(&thread);
  QObject::connect(&thread, &QThread::started, worker, &ConvertWorker::run);
  QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
  QSignalSpy finished(worker, &ConvertWorker::finished);
  QSignalSpy progress(worker, &ConvertWorker::progress);
  thread.start();
  // Waits for the first progress signal, so the worker is certainly inside its run when stop is
  // called from this thread.
  ASSERT_TRUE(progress.wait(30000));
  worker->stop();
  // finished may already have been recorded, and wait reacts only to a new emission, so the count
  // is looked at first.
  ASSERT_TRUE(finished.count() == 1 || finished.wait(30000));
  thread.quit();
  // The worker is deleted as the thread ends, so from here on only the spies may be used.
  thread.wait();
  ASSERT_EQ(finished.count(), 1);
  EXPECT_LT(finished.at(0).at(0).toInt(), 5);
  EXPECT_EQ(finished.at(0).at(1).toInt(), 5);
}

TEST_F(VectorConvert, ProjectionCheck) {
  const QString geo = make_fixture(in("geo.geojson"), POLYGONS);  // declares WGS84
  // Geographic coordinates with no declared system: decided from the first usable feature.
  const QString bare = in("bare.dxf");
  // DXF carries no coordinate system, so the checker has to judge this file by its coordinates.
  ASSERT_EQ(run_ogr2ogr({"-f", "DXF", "-skipfailures", bare, geo}), 0);
  const QString merc = in("merc.shp");
  ASSERT_EQ(run_ogr2ogr({"-f", "ESRI Shapefile", "-t_srs", "EPSG:3857", merc, geo}), 0);
  const QString merc_bare = in("merc_bare.dxf");
  ASSERT_EQ(run_ogr2ogr({"-f", "DXF", "-skipfailures", "-t_srs", "EPSG:3857", merc_bare, geo}), 0);
  // Only a null geometry and a collection, then a point far outside longitude/latitude range.
  const QString late = make_fixture(in("late.csv"),
                                    {{nullptr, "空", 0},
                                     {"GEOMETRYCOLLECTION (POINT (1 2))", "集", 0},
                                     {"POINT (12957302 4852754)", "点", 0}},
                                    FixtureOptions{});
  struct Case {
    QStringList files;
    QString source;
    QStringList mismatched;
    QString detected;
  };
  // Mismatched files are listed by name without their folder. The mixed case compares a projected
  // and a geographic file with a projected source, so only geo.geojson is named. In late.csv the
  // first two features give no coordinates, and 12957302 cannot be a longitude, so the third
  // decides. A missing file is neither a mismatch nor a detection.
  const Case cases[] = {
      {{bare}, WGS84_MERCATOR, {"bare.dxf"}, "经纬度投影"},
      {{bare, geo}, WGS84_LONLAT, {}, "经纬度投影"},
      {{merc}, WGS84_LONLAT, {"merc.shp"}, "墨卡托投影"},
      {{merc_bare, geo}, GCJ02_MERCATOR, {"geo.geojson"}, "混合类型（部分经纬度、部分墨卡托）"},
      {{late}, WGS84_LONLAT, {"late.csv"}, "墨卡托投影"},
      // The three Gauss names count as projected although they are geographic.
      {{geo}, BEIJING54, {"geo.geojson"}, "经纬度投影"},
      {{in("nothing.shp")}, WGS84_LONLAT, {}, "未知"},
      {{}, WGS84_LONLAT, {}, "未知"},
  };
  for (const Case& c : cases) {
    ProjectionChecker checker(c.files, c.source);
    QSignalSpy spy(&checker, &ProjectionChecker::finished);
    // Runs on this thread, so the spy already holds the one finished signal when the call returns.
    checker.run();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toStringList(), c.mismatched) << c.files.join(",").toStdString();
    EXPECT_EQ(spy.at(0).at(1).toString(), c.detected) << c.files.join(",").toStdString();
  }
}

TEST(VectorConvertSystems, TablesAndTransforms) {
  ASSERT_EQ(proj_defs().size(), 9);
  // Pins the position as well as the content of entries, so reordering a table fails here.
  EXPECT_EQ(proj_defs().at(2).name, BEIJING54);
  EXPECT_EQ(proj_defs().at(2).definition, "EPSG:4214");
  ASSERT_EQ(format_driver().size(), 4);
  EXPECT_EQ(format_driver().at(2).label, "Kmz(*.kmz)");
  EXPECT_EQ(format_driver().at(3).ext, ".dxf");
  // An unknown name throws when the function is built, before any coordinate is touched.
  EXPECT_THROW(get_vectorized_transform_func("WGS84", WGS84_LONLAT), CoordError);

  // Arrays: a point outside the box keeps its place, the one inside is shifted.
  auto f = get_vectorized_transform_func(WGS84_LONLAT, GCJ02_LONLAT);
  std::vector<double> x{10, 116.404}, y{50, 39.915};
  // Works on both arrays in place; the last argument is the number of points, not of values.
  f(x.data(), y.data(), 2);
  EXPECT_EQ(x[0], 10);
  EXPECT_EQ(y[0], 50);
  EXPECT_NEAR(x[1], 116.41024449916938, 1e-12);
  EXPECT_NEAR(y[1], 39.91640428150164, 1e-12);
  auto back = get_vectorized_transform_func(GCJ02_LONLAT, WGS84_LONLAT);
  back(x.data(), y.data(), 2);
  // The way back is held only to 1e-6 degrees, while the forward shift above has to agree to
  // 1e-12.
  EXPECT_NEAR(x[1], 116.404, 1e-6);
  EXPECT_NEAR(y[1], 39.915, 1e-6);
}

TEST(VectorCompletionDialog, TextSizeAndButtons) {
  // The factory returns a plain pointer without a parent to free it, so the test takes ownership.
  std::unique_ptr<CompletionDialog> d(CompletionDialog::for_vector_converter(3, 4, "/data/<输出>"));
  EXPECT_EQ(d->windowTitle(), "转换完成");
  // Equal minimum and maximum sizes mean that the dialog cannot be resized.
  EXPECT_EQ(d->minimumSize(), QSize(400, 130));
  EXPECT_EQ(d->maximumSize(), QSize(400, 130));
  EXPECT_TRUE(d->isModal());
  EXPECT_EQ(d->label()->text(), "成功转换 3/4 个文件。\n输出目录: /data/<输出>\n是否打开该目录?");
  // The folder name contains angle brackets. As plain text they are shown as they are, whereas a
  // label left to guess might take them for markup.
  EXPECT_EQ(d->label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(d->confirm_button()->text(), "确定");
  EXPECT_EQ(d->cancel_button()->text(), "取消");
  // Shown without exec, so the test does not block and can click the button itself. The click
  // closes the dialog, so it is shown again before the second button is tried.
  d->show();
  d->confirm_button()->click();
  EXPECT_EQ(d->result(), QDialog::Accepted);
  d->show();
  d->cancel_button()->click();
  EXPECT_EQ(d->result(), QDialog::Rejected);
}
