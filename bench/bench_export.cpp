// Export speed of a store of 100,000 tiles of about 20 KB: to MBTiles beside the sqlite3 shell
// copying the tiles table into a fresh file, and to an XYZ folder beside cp -r of an equal
// folder.
#include "core/jobs/export_worker.h"
#include "core/store/tile_cache.h"
#include "tile_bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace velmar;
using namespace velmar::bench;

namespace {

void remove_db(const QString& path) {
  for (const char* s : {"", "-wal", "-shm"}) QFile::remove(path + s);
}

// Seconds of one export, or a negative value when it failed.
double time_export(const QString& store, const QString& layout, const QString& out) {
  ExportWorker w(store, layout, out);
  bool ok = false;
  QString message;
  QObject::connect(&w, &ExportWorker::finished, [&](bool s, const QString& m) {
    ok = s;
    message = m;
  });
  QElapsedTimer t;
  t.start();
  w.run();
  const double secs = t.nsecsElapsed() / 1e9;
  if (!ok) {
    std::fprintf(stderr, "export failed: %s\n", qPrintable(message));
    return -1;
  }
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QElapsedTimer clock;
  clock.start();
  auto phase = [&](const char* what) { std::fprintf(stderr, "[%.1f s] %s\n", clock.nsecsElapsed() / 1e9, what); };
  QTemporaryDir dir(QDir::tempPath() + "/velmar-bench-export-XXXXXX");
  const std::vector<QByteArray> tiles = make_tiles();
  const QString store = dir.filePath("job.db");
  {
    TileCache cache(store);
    std::vector<TileRecord> batch;
    for (int n = 0; n < TILE_COUNT; ++n) {
      batch.push_back({ZOOM, tile_x(n), tile_y(n), tiles[n % DISTINCT_TILES], QStringLiteral("png")});
      if (int(batch.size()) == BATCH) {
        if (cache.put_tiles_batch(batch) != BATCH) return 1;
        batch.clear();
      }
    }
    cache.close();
  }

  phase("store written");
  // MBTiles: our export against the shell copying the table (rows flipped, same pragmas).
  const QString ours_mb = dir.filePath("ours.mbtiles");
  const QString shell_mb = dir.filePath("shell.mbtiles");
  const QString copy_sql = dir.filePath("copy.sql");
  {
    QFile f(copy_sql);
    f.open(QIODevice::WriteOnly);
    f.write(QString("PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\nPRAGMA cache_size=-10000;\n"
                    "PRAGMA page_size=4096;\n"
                    "CREATE TABLE metadata (name TEXT PRIMARY KEY, value TEXT);\n"
                    "CREATE TABLE tiles (zoom_level INTEGER NOT NULL, tile_column INTEGER NOT NULL,"
                    " tile_row INTEGER NOT NULL, resolution REAL, tile_data BLOB,"
                    " PRIMARY KEY (zoom_level, tile_column, tile_row));\n"
                    "ATTACH DATABASE '%1' AS src;\n"
                    "INSERT INTO tiles SELECT zoom_level, tile_column, (1 << zoom_level) - 1 - tile_row,"
                    " 40075016.686 / (1 << zoom_level) / 256, tile_data FROM src.tiles;\n")
                .arg(store)
                .toUtf8());
  }
  // One run each: the input is 2 GB, and the machine's disk decides most of the time.
  double ours = time_export(store, "mbtiles", ours_mb);
  const double shell = time_tool("sqlite3", {shell_mb}, copy_sql);
  if (ours < 0 || shell < 0) return 1;
  remove_db(ours_mb);
  remove_db(shell_mb);
  phase("MBTiles compared");
  figure("export_mbtiles_seconds", ours);
  figure("sqlite3_copy_seconds", shell);
  figure("export_mbtiles_tiles_per_s", TILE_COUNT / ours);
  figure("export_mbtiles_ratio_vs_sqlite3", shell / ours);

  // XYZ folder: our export against cp -r of the folder it wrote.
  const QString ours_dir = dir.filePath("xyz");
  const QString copy_dir = dir.filePath("xyz_copy");
  ours = time_export(store, "xyz", ours_dir);
  const double cp = time_tool("cp", {"-r", ours_dir, copy_dir});
  if (ours < 0 || cp < 0) return 1;
  phase("XYZ compared");
  time_tool("rm", {"-rf", ours_dir, copy_dir});
  phase("folders removed");
  figure("export_xyz_seconds", ours);
  figure("cp_r_seconds", cp);
  figure("export_xyz_tiles_per_s", TILE_COUNT / ours);
  figure("export_xyz_ratio_vs_cp", cp / ours);
  figure("export_peak_rss_mb", peak_rss_mb());
  remove_db(store);
  return 0;
}
