// A Shapefile of about one million vertices through the vector engine: EPSG:4326 -> EPSG:3857
// against ogr2ogr on the same file in the same run, and WGS84 -> GCJ-02.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/vector_convert.h"

using namespace velmar;
using namespace velmar::vector;
using namespace velmar::vector::names;

namespace {

// 10000 rings of 100 vertices give the 1,000,000 vertices that main divides by each elapsed time,
// so changing either constant changes the file and the rates together.
constexpr int POLYGONS = 10000;
constexpr int RING = 100;  // vertices per ring, closing one included

void figure(const char* name, double value) { std::printf("FIGURE %s %.6g\n", name, value); }

// ru_maxrss is in kilobytes on Linux, hence the division. It is a high-water mark for this process
// alone: making the input counts, the ogr2ogr child does not.
double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

bool make_input(const QString& path) {
  proj::ensure_gdal();
  GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile")->Create(
      path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
  if (!ds) return false;
  OGRSpatialReference wgs;
  wgs.importFromEPSG(4326);
  // The field names and values are Chinese, which the driver's default Latin-1 encoding cannot
  // hold.
  const char* options[] = {"ENCODING=UTF-8", nullptr};
  OGRLayer* layer = ds->CreateLayer("bench", &wgs, wkbPolygon, const_cast<char**>(options));
  OGRFieldDefn name("名称", OFTString);
  OGRFieldDefn id("编号", OFTInteger);
  bool ok = layer->CreateField(&name) == OGRERR_NONE && layer->CreateField(&id) == OGRERR_NONE;
  for (int p = 0; ok && p < POLYGONS; ++p) {
    // Centres form a 100 by 100 grid, 0.3 degrees apart: p = 250 is column 50, row 2, so (115.0,
    // 20.6). With a radius of 0.1, neighbouring circles never touch.
    const double cx = 100.0 + (p % 100) * 0.3, cy = 20.0 + (p / 100) * 0.3;
    OGRLinearRing ring;
    for (int k = 0; k < RING - 1; ++k) {
      // Dividing by 99 stops k = 98 one step short of the full circle; closeRings then repeats the
      // first point as the 100th vertex.
      const double a = 2.0 * M_PI * k / (RING - 1);
      ring.addPoint(cx + 0.1 * std::cos(a), cy + 0.1 * std::sin(a));
    }
    ring.closeRings();
    OGRPolygon poly;
    poly.addRing(&ring);
    OGRFeature* f = OGRFeature::CreateFeature(layer->GetLayerDefn());
    f->SetField(0, "区域");
    f->SetField(1, p);
    f->SetGeometry(&poly);
    // The layer does not take ownership of the feature, so it is destroyed below even when writing
    // failed; ok then ends the loop.
    ok = layer->CreateFeature(f) == OGRERR_NONE;
    OGRFeature::DestroyFeature(f);
  }
  // Closing flushes the layer to disk, so it must happen before anything reads the file.
  GDALClose(ds);
  return ok;
}

// Largest coordinate difference between two Shapefiles of the same features.
double max_difference(const QString& a, const QString& b) {
  auto* da = static_cast<GDALDataset*>(GDALOpenEx(a.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
  auto* db = static_cast<GDALDataset*>(GDALOpenEx(b.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
  // Infinity stands for "not comparable": a file that did not open, or differing feature or vertex
  // counts. Later maxima cannot lower it.
  double worst = da && db ? 0.0 : INFINITY;
  if (da && db) {
    OGRLayer* la = da->GetLayer(0);
    OGRLayer* lb = db->GetLayer(0);
    while (true) {
      OGRFeature* fa = la->GetNextFeature();
      OGRFeature* fb = lb->GetNextFeature();
      if (!fa || !fb) {
        // At least one pointer is null here, so they differ only when one file has features left
        // over.
        if (fa != fb) worst = INFINITY;
        OGRFeature::DestroyFeature(fa);
        OGRFeature::DestroyFeature(fb);
        break;
      }
      // Features pair up by reading order and vertices by index. The exterior ring is enough
      // because make_input writes no holes.
      const OGRLinearRing* ra = fa->GetGeometryRef()->toPolygon()->getExteriorRing();
      const OGRLinearRing* rb = fb->GetGeometryRef()->toPolygon()->getExteriorRing();
      if (ra->getNumPoints() != rb->getNumPoints()) worst = INFINITY;
      for (int i = 0; i < std::min(ra->getNumPoints(), rb->getNumPoints()); ++i)
        worst = std::max({worst, std::fabs(ra->getX(i) - rb->getX(i)), std::fabs(ra->getY(i) - rb->getY(i))});
      OGRFeature::DestroyFeature(fa);
      OGRFeature::DestroyFeature(fb);
    }
  }
  GDALClose(da);
  GDALClose(db);
  return worst;
}

// Seconds for one engine run, or a negative value when it failed.
double run_engine(const QString& input, const QString& out_dir, const QString& src, const QString& dst) {
  ConvertWorker worker({input}, out_dir, ".shp", get_vectorized_transform_func(src, dst), dst);
  int succeeded = 0;
  // Without a context object the lambda is called directly in the emitting thread, so a signal
  // emitted during run() sets the count before it is read. One input means success is exactly 1.
  QObject::connect(&worker, &ConvertWorker::finished, [&](int s, int) { succeeded = s; });
  QObject::connect(&worker, &ConvertWorker::error, [](const QString& e) { std::printf("%s\n", e.toUtf8().constData()); });
  QElapsedTimer t;
  t.start();
  worker.run();
  const double s = t.nsecsElapsed() / 1e9;
  return succeeded == 1 ? s : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString input = dir.filePath("bench.shp");
  if (!make_input(input)) {
    std::printf("could not make the input\n");
    return 1;
  }
  const double vertices = double(POLYGONS) * RING;
  figure("input_vertices", vertices);

  // The output keeps the input's file name, so each run needs its own folder to avoid overwriting
  // the input or the other result.
  QDir().mkpath(dir.filePath("ours"));
  QDir().mkpath(dir.filePath("gcj"));
  const double ours_s = run_engine(input, dir.filePath("ours"), WGS84_LONLAT, WGS84_MERCATOR);
  if (ours_s < 0) return 1;
  figure("engine_epsg3857_vertices_per_second", vertices / ours_s);

  QProcess ogr2ogr;
  const QString ref = dir.filePath("ref.shp");
  QElapsedTimer t;
  // This time includes starting the ogr2ogr process, while run_engine times only run().
  t.start();
  ogr2ogr.start("ogr2ogr", {"-f", "ESRI Shapefile", "-lco", "ENCODING=UTF-8", "-s_srs", "EPSG:4326", "-t_srs",
                            "EPSG:3857", ref, input});
  if (!ogr2ogr.waitForStarted(10000) || !ogr2ogr.waitForFinished(600000) || ogr2ogr.exitCode() != 0) {
    std::printf("ogr2ogr failed\n");
    return 1;
  }
  const double ogr_s = t.nsecsElapsed() / 1e9;
  figure("ogr2ogr_epsg3857_vertices_per_second", vertices / ogr_s);
  // Times are inverted to compare speeds: 4 s for ogr2ogr against 2 s here gives 2, and above 1
  // the engine is faster.
  figure("ratio_vs_ogr2ogr", ogr_s / ours_s);
  // Both files are in EPSG:3857, so the difference is in metres.
  figure("max_difference_vs_ogr2ogr_m", max_difference(dir.filePath("ours/bench.shp"), ref));

  const double gcj_s = run_engine(input, dir.filePath("gcj"), WGS84_LONLAT, GCJ02_LONLAT);
  if (gcj_s < 0) return 1;
  figure("engine_gcj02_vertices_per_second", vertices / gcj_s);
  figure("engine_peak_rss_mb", peak_rss_mb());
  return 0;
}
