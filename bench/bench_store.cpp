// Job tile store write speed: 100,000 tiles of about 20 KB in batches of 500, beside the
// sqlite3 shell inserting the same blobs with the same pragmas, one transaction per 500.
#include "core/store/tile_cache.h"
#include "tile_bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

using namespace velmar;
using namespace velmar::bench;

namespace {

// Write-ahead logging keeps the -wal and -shm files beside the database, and a new database must
// not start next to an old one's leftovers. The result of each remove is ignored, so a path with
// no files yet is fine.
void remove_db(const QString& path) {
  for (const char* s : {"", "-wal", "-shm"}) QFile::remove(path + s);
}

// The primary key already has an index of its own, so with idx_tiles_zxy each inserted row updates
// two indexes besides the table.
const char* TILES_SCHEMA =
    "CREATE TABLE IF NOT EXISTS tiles ( zoom_level INTEGER NOT NULL, tile_column INTEGER NOT NULL,"
    " tile_row INTEGER NOT NULL, tile_data BLOB NOT NULL, format TEXT DEFAULT 'png',"
    " width INTEGER DEFAULT 256, height INTEGER DEFAULT 256,"
    " PRIMARY KEY (zoom_level, tile_column, tile_row));\n"
    "CREATE INDEX IF NOT EXISTS idx_tiles_zxy ON tiles (zoom_level, tile_column, tile_row);\n"
    "CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT);\n";

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir(QDir::tempPath() + "/velmar-bench-store-XXXXXX");
  const std::vector<QByteArray> tiles = make_tiles();
  double total_bytes = 0;
  // Counts a blob as often as it is written, not once per distinct blob, because the same total
  // later gives the MB per second.
  for (int n = 0; n < TILE_COUNT; ++n) total_bytes += tiles[n % DISTINCT_TILES].size();
  figure("tile_avg_kb", total_bytes / TILE_COUNT / 1024.0);

  // The shell reads the same blobs from files once, then inserts them batch by batch.
  QString script = "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\nPRAGMA cache_size=-10000;\n"
                   "PRAGMA busy_timeout=5000;\n";
  script += TILES_SCHEMA;
  // A temporary table lives outside the main database, so the source blobs add nothing to the file
  // the shell writes.
  script += "CREATE TEMP TABLE blobs (i INTEGER PRIMARY KEY, data BLOB);\n";
  for (int i = 0; i < DISTINCT_TILES; ++i) {
    const QString f = dir.filePath(QString("blob_%1.png").arg(i));
    QFile out(f);
    out.open(QIODevice::WriteOnly);
    out.write(tiles[i]);
    out.close();
    script += QString("INSERT INTO blobs VALUES (%1, readfile('%2'));\n").arg(i).arg(f);
  }
  for (int b = 0; b < TILE_COUNT / BATCH; ++b) {
    // Here value is the running tile number n: column X0 + n / ROWS, row Y0 + n modulo ROWS, blob
    // n modulo DISTINCT_TILES. With batches of 500, b = 1 covers 500 to 999, both ends included.
    // The doubled percent signs pass through arg() and become SQL's modulo operator in the final
    // replace.
    script += QString(
                  "BEGIN;\nINSERT INTO tiles (zoom_level, tile_column, tile_row, tile_data, format, width, height)"
                  " SELECT %1, %2 + value / %3, %4 + value %% %3, (SELECT data FROM blobs WHERE i = value %% %5),"
                  " 'png', 256, 256 FROM generate_series(%6, %7);\nCOMMIT;\n")
                  .arg(ZOOM)
                  .arg(X0)
                  .arg(ROWS)
                  .arg(Y0)
                  .arg(DISTINCT_TILES)
                  .arg(b * BATCH)
                  .arg(b * BATCH + BATCH - 1)
                  .replace("%%", "%");
  }
  const QString script_path = dir.filePath("insert.sql");
  {
    QFile f(script_path);
    f.open(QIODevice::WriteOnly);
    f.write(script.toUtf8());
  }

  const QString ours_db = dir.filePath("ours.db");
  const QString shell_db = dir.filePath("shell.db");
  qint64 stored = 0;
  // The clock starts once the old files are gone and is read after the inner block, so opening,
  // closing and destroying the cache all count.
  auto run_ours = [&] {
    remove_db(ours_db);
    QElapsedTimer t;
    t.start();
    {
      TileCache cache(ours_db);
      std::vector<TileRecord> batch;
      batch.reserve(BATCH);
      stored = 0;
      for (int n = 0; n < TILE_COUNT; ++n) {
        batch.push_back({ZOOM, tile_x(n), tile_y(n), tiles[n % DISTINCT_TILES], QStringLiteral("png")});
        // Only full batches are written, so TILE_COUNT must be a multiple of BATCH; a remainder
        // would stay in the vector and fail the count check below.
        if (int(batch.size()) == BATCH) {
          stored += cache.put_tiles_batch(batch);
          batch.clear();
        }
      }
      cache.close();
    }
    return t.nsecsElapsed() / 1e9;
  };
  auto run_shell = [&] {
    remove_db(shell_db);
    return time_tool("sqlite3", {shell_db}, script_path);
  };

  // One run each: the input is 2 GB, and the machine's disk decides most of the time.
  const double ours = run_ours();
  const double shell = run_shell();
  if (shell < 0) return 1;
  if (stored != TILE_COUNT) {
    std::fprintf(stderr, "stored %lld of %d tiles\n", static_cast<long long>(stored), TILE_COUNT);
    return 1;
  }
  figure("store_write_seconds", ours);
  figure("sqlite3_write_seconds", shell);
  figure("store_write_tiles_per_s", TILE_COUNT / ours);
  figure("sqlite3_write_tiles_per_s", TILE_COUNT / shell);
  figure("store_write_mb_per_s", total_bytes / 1048576.0 / ours);
  // Time over time: 12 s for the shell against 8 s for the store gives 1.5, so above 1 the store
  // is faster.
  figure("store_write_ratio_vs_sqlite3", shell / ours);

  // Resuming a job asks the store for every tile of the list: the existence test.
  {
    // Opens the database that run_ours left on disk, which is why the files are removed only at
    // the end. Every lookup has to hit, so the rate tells nothing about misses.
    TileCache cache(ours_db);
    QElapsedTimer t;
    t.start();
    int found = 0;
    for (int n = 0; n < TILE_COUNT; ++n) found += cache.tile_exists(ZOOM, tile_x(n), tile_y(n)) ? 1 : 0;
    const double secs = t.nsecsElapsed() / 1e9;
    if (found != TILE_COUNT) return 1;
    figure("store_exists_checks_per_s", TILE_COUNT / secs);
    cache.close();
  }
  figure("store_write_peak_rss_mb", peak_rss_mb());
  remove_db(ours_db);
  remove_db(shell_db);
  return 0;
}
