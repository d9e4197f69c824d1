// The batch coordinate converter's job (ConvertThread on its worker thread, as the window runs
// it) on a 1,000,000-row CSV and a 200,000-row XLSX, WGS84 -> CGCS2000 Gauss-Krueger (central
// meridian 117, EPSG:4548) and WGS84 -> GCJ-02, beside ogr2ogr doing the EPSG:4326 -> EPSG:4548
// job on the same file (GCJ-02 has no EPSG code: its ratio is taken against that same run).
// Each job runs in its own child process; wall time and the child's own peak memory are measured
// the same way.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>

#include "child_run.h"
#include "tools/convert_thread.h"
#include "tools/coord_systems.h"
#include "ui/common/worker_runner.h"

using namespace velmar;
using namespace velmar::bench;

namespace {

constexpr int CSV_ROWS = 1000000;
constexpr int XLSX_ROWS = 200000;

void figure(const char* name, double value) {
  std::printf("FIGURE %s %.6g\n", name, value);
  std::fflush(stdout);
}

// A scattered, repeatable cover of the 3-degree band around 117 degrees east.
void point(int i, double* lon, double* lat) {
  *lon = 115.5 + 3.0 * std::fmod(i * 0.6180339887498949, 1.0);
  *lat = 18.0 + 35.0 * std::fmod(i * 0.7548776662466927, 1.0);
}

bool write_csv(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray text = "id,name,lon,lat,code\n";
  char line[160];
  for (int i = 0; i < CSV_ROWS; ++i) {
    double lon, lat;
    point(i, &lon, &lat);
    const int n = std::snprintf(line, sizeof line, "%d,站点%d,%.9f,%.9f,%07d\n", i, i % 997, lon, lat, i % 100000);
    text.append(line, n);
    if (text.size() > (1 << 22)) {
      if (f.write(text) != text.size()) return false;
      text.clear();
    }
  }
  return f.write(text) == text.size();
}

bool write_xlsx(const QString& path) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(QFile::encodeName(path).constData(), &options);
  if (!wb) return false;
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
  const char* head[] = {"id", "name", "lon", "lat", "code"};
  for (int c = 0; c < 5; ++c) worksheet_write_string(ws, 0, lxw_col_t(c), head[c], nullptr);
  char text[32];
  for (int i = 0; i < XLSX_ROWS; ++i) {
    double lon, lat;
    point(i, &lon, &lat);
    const auto r = lxw_row_t(i + 1);
    std::snprintf(text, sizeof text, "P%06d", i);
    worksheet_write_string(ws, r, 0, text, nullptr);
    std::snprintf(text, sizeof text, "站点%d", i % 997);
    worksheet_write_string(ws, r, 1, text, nullptr);
    worksheet_write_number(ws, r, 2, lon, nullptr);
    worksheet_write_number(ws, r, 3, lat, nullptr);
    std::snprintf(text, sizeof text, "%07d", i % 100000);
    worksheet_write_string(ws, r, 4, text, nullptr);
  }
  return workbook_close(wb) == LXW_NO_ERROR;
}

// Child: one conversion through the window's worker shape, on its own thread.
int convert_child(const QString& in, const QString& out, const QString& dst) {
  ConvertThread::Params p;
  p.input_path = in;
  p.output_path = out;
  p.x_column = "lon";
  p.y_column = "lat";
  p.src_format = coord_names::WGS84_LONLAT;
  p.dst_format = dst;
  if (uses_central_meridian(p.src_format, dst)) p.central_meridian = 117.0;
  auto* job = new ConvertThread(p);
  ui::WorkerRunner runner;
  bool ok = false;
  QObject::connect(job, &ConvertThread::finished, [&ok](bool success, const QString& info) {
    ok = success;
    if (!success) std::fprintf(stderr, "conversion failed: %s\n", qPrintable(info));
  });
  QObject::connect(&runner, &ui::WorkerRunner::finished, qApp, &QCoreApplication::quit);
  runner.start(job, [job] { job->stop(); });
  QCoreApplication::exec();
  return ok ? 0 : 1;
}

struct Pair {
  ChildRun ours_gauss, ours_gcj, ogr;
};

Pair measure(const QString& self, const QString& in, const QString& out_ext, const QStringList& ogr_args,
             const QString& dir) {
  Pair r;
  r.ours_gauss = run_measured(self, {"--convert", in, dir + "/ours_gauss" + out_ext, coord_names::CGCS2000_GAUSS});
  r.ours_gcj = run_measured(self, {"--convert", in, dir + "/ours_gcj" + out_ext, coord_names::GCJ02_LONLAT});
  r.ogr = run_measured("ogr2ogr", ogr_args);
  return r;
}

void report(const char* kind, int rows, const Pair& p) {
  const auto name = [kind](const char* what) { return QByteArray("batch_") + kind + "_" + what; };
  figure(name("gauss_rows_per_s"), rows / p.ours_gauss.seconds);
  figure(name("gcj02_rows_per_s"), rows / p.ours_gcj.seconds);
  figure(QByteArray("ogr2ogr_") + kind + "_gauss_rows_per_s", rows / p.ogr.seconds);
  figure(name("gauss_ratio_vs_ogr2ogr"), p.ogr.seconds / p.ours_gauss.seconds);
  figure(name("gcj02_ratio_vs_ogr2ogr"), p.ogr.seconds / p.ours_gcj.seconds);
  figure(name("gauss_peak_rss_mb"), p.ours_gauss.peak_rss_mb);
  figure(name("gcj02_peak_rss_mb"), p.ours_gcj.peak_rss_mb);
  figure(QByteArray("ogr2ogr_") + kind + "_gauss_peak_rss_mb", p.ogr.peak_rss_mb);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 5 && args[1] == "--convert") return convert_child(args[2], args[3], args[4]);

  QTemporaryDir dir(QDir::tempPath() + "/velmar-bench-batch-XXXXXX");
  if (!dir.isValid()) return 1;
  const QString self = QCoreApplication::applicationFilePath();
  const QString csv = dir.filePath("points.csv"), xlsx = dir.filePath("points.xlsx");
  if (!write_csv(csv) || !write_xlsx(xlsx)) {
    std::fprintf(stderr, "cannot write the inputs\n");
    return 1;
  }

  // CSV in, CSV out.
  const Pair c =
      measure(self, csv, ".csv",
              {"-f", "CSV", dir.filePath("ogr.csv"), csv, "-oo", "X_POSSIBLE_NAMES=lon", "-oo", "Y_POSSIBLE_NAMES=lat",
               "-oo", "KEEP_GEOM_COLUMNS=NO", "-s_srs", "EPSG:4326", "-t_srs", "EPSG:4548", "-lco", "GEOMETRY=AS_XY"},
              dir.path());
  figure("batch_csv_rows", CSV_ROWS);
  report("csv", CSV_ROWS, c);

  // XLSX in, XLSX out: GDAL reads the sheet for both; ogr2ogr reprojects through its SQLite
  // dialect and writes with GDAL's XLSX writer, ours streams through libxlsxwriter.
  const QString point_sql = "MakePoint(CAST(lon AS REAL), CAST(lat AS REAL), 4326)";
  const Pair x = measure(self, xlsx, ".xlsx",
                         {"--config", "OGR_XLSX_HEADERS", "FORCE", "--config", "OGR_XLSX_FIELD_TYPES", "STRING", "-f",
                          "XLSX", dir.filePath("ogr.xlsx"), xlsx, "-dialect", "SQLite", "-sql",
                          QString("SELECT id, name, ST_X(ST_Transform(%1, 4548)) AS lon, ST_Y(ST_Transform(%1, 4548)) "
                                  "AS lat, code FROM Sheet1")
                              .arg(point_sql)},
                         dir.path());
  figure("batch_xlsx_rows", XLSX_ROWS);
  report("xlsx", XLSX_ROWS, x);

  // The million-row CSV written as a workbook: memory stays that of one chunk.
  const ChildRun to_xlsx =
      run_measured(self, {"--convert", csv, dir.filePath("million.xlsx"), coord_names::CGCS2000_GAUSS});
  figure("batch_csv_to_xlsx_rows_per_s", CSV_ROWS / to_xlsx.seconds);
  figure("batch_csv_to_xlsx_peak_rss_mb", to_xlsx.peak_rss_mb);
  return c.ours_gauss.ok && c.ours_gcj.ok && c.ogr.ok && x.ours_gauss.ok && x.ours_gcj.ok && x.ogr.ok && to_xlsx.ok ? 0
                                                                                                                    : 1;
}
