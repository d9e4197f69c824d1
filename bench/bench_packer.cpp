// Tile folder to MBTiles: a folder of 100,000 small PNG tiles packed by our packer, beside a
// plain Python sqlite3 loop and the sqlite3 shell with readfile() doing the same job (same
// tables, same pragmas, INSERT OR REPLACE, 5000 rows per transaction). Each job runs in its own
// child process; its wall time and its own peak resident memory are measured the same way.
#include "child_run.h"
#include "core/store/mbtiles_writer.h"
#include "tile_bench_support.h"
#include "tools/mbtiles_packer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <fcntl.h>
#include <unistd.h>

using namespace velmar;
using namespace velmar::bench;

namespace {

// The tiles fill a rectangle at one zoom: 100000 / 250 gives 400 column folders, so x runs from
// 52000 to 52399 and y from 27000 to 27249. Both stay below 65536, the number of tiles per side at
// zoom 16.
constexpr int PACK_TILES = 100000;
constexpr int PACK_ZOOM = 16;
constexpr int PACK_X0 = 52000;
constexpr int PACK_Y0 = 27000;
constexpr int PACK_ROWS = 250;  // tiles per column folder
constexpr int PACK_DISTINCT = 64;

// Tiles are numbered down one column, then on to the next: n = 251 gives x = 52001 and y = 27001.
int pack_x(int n) { return PACK_X0 + n / PACK_ROWS; }
int pack_y(int n) { return PACK_Y0 + n % PACK_ROWS; }

// Small map-like tiles: flat areas with a few noisy patches; 64 of them, 0.3 to 2 KB.
std::vector<QByteArray> make_small_tiles() {
  // Each image depends on its seed alone, so every run packs the same bytes. The number of patches
  // is seed % 8, which leaves seeds 0, 8, 16 and so on as a single flat colour.
  std::vector<QByteArray> out;
  for (int seed = 0; seed < PACK_DISTINCT; ++seed) {
    QRandomGenerator rng(quint32(seed) * 2654435761u + 7u);
    QImage img(256, 256, QImage::Format_RGB32);
    img.fill(qRgb(200 + seed % 40, 220, 180 + seed % 60));
    const int patches = seed % 8;
    for (int p = 0; p < patches; ++p) {
      // Corners lie between 0 and 239, so a 16-pixel patch ends at 254 at the latest and the raw
      // scan line writes stay inside the image.
      const int px = int(rng.bounded(240)), py = int(rng.bounded(240));
      for (int y = py; y < py + 16; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = px; x < px + 16; ++x)
          if (rng.bounded(4) == 0) line[x] = qRgb(int(rng.bounded(256)), int(rng.bounded(256)), 90);
      }
    }
    out.push_back(encode_png(img));
  }
  return out;
}

bool write_file(const QByteArray& path, const QByteArray& data) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
  // close comes first in the condition so that the descriptor is released even after a failed or
  // short write, and an error reported only on closing still counts as failure.
  return ::close(fd) == 0 && ok;
}

// Child mode: packs `folder` into `out` and exits 0 on success.
int pack_child(const QString& folder, const QString& out) {
  packer::ConvertWorker w(folder, out);
  // Starts as false, so a run that ends without reporting a result makes the child exit with 1.
  bool ok = false;
  QString message;
  // No event loop runs in the child. The direct connection calls the lambda during run() itself,
  // so ok and message are set by the time they are read below.
  QObject::connect(&w, &packer::ConvertWorker::finished_signal, &w, [&](bool s, const QString& m) {
    ok = s;
    message = m;
  }, Qt::DirectConnection);
  w.run();
  if (!ok) std::fprintf(stderr, "packer failed: %s\n", qPrintable(message));
  return ok ? 0 : 1;
}

// The plain Python loop: walks the folder, reads each file, inserts in batches of 5000.
const char* PYTHON_SCRIPT = R"PY(
import json, math, os, sqlite3, sys
root, out, meta_path = sys.argv[1], sys.argv[2], sys.argv[3]
db = sqlite3.connect(out, isolation_level=None)
for p in ("journal_mode=WAL", "synchronous=NORMAL", "cache_size=-10000", "page_size=4096"):
    db.execute("PRAGMA " + p)
db.execute("CREATE TABLE IF NOT EXISTS metadata (name TEXT PRIMARY KEY, value TEXT)")
db.execute("CREATE TABLE IF NOT EXISTS tiles (zoom_level INTEGER NOT NULL, tile_column INTEGER NOT NULL,"
           " tile_row INTEGER NOT NULL, resolution REAL, tile_data BLOB,"
           " PRIMARY KEY (zoom_level, tile_column, tile_row))")
batch = []
def flush():
    db.execute("BEGIN")
    db.executemany("INSERT OR REPLACE INTO tiles (zoom_level, tile_column, tile_row, resolution, tile_data)"
                   " VALUES (?, ?, ?, ?, ?)", batch)
    db.execute("COMMIT")
    batch.clear()
def lonlat(x, y, z):
    n = 2.0 ** z
    return x / n * 360.0 - 180.0, math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * y / n))))
west, south, east, north, zooms, fmt = 180.0, 90.0, -180.0, -90.0, set(), None
for zname in os.listdir(root):
    if not zname.isdigit():
        continue
    z = int(zname)
    for xname in os.listdir(os.path.join(root, zname)):
        if not xname.isdigit():
            continue
        x = int(xname)
        cdir = os.path.join(root, zname, xname)
        for name in os.listdir(cdir):
            stem, ext = os.path.splitext(name)
            if not stem.isdigit() or ext.lower() not in (".png", ".jpg", ".jpeg"):
                continue
            y = int(stem)
            with open(os.path.join(cdir, name), "rb") as f:
                data = f.read()
            fmt = fmt or ext[1:].lower()
            w, n = lonlat(x, y, z)
            e, s = lonlat(x + 1, y + 1, z)
            west, south, east, north = min(west, w), min(south, s), max(east, e), max(north, n)
            zooms.add(z)
            batch.append((z, x, (1 << z) - 1 - y, 40075016.686 / (1 << z) / 256, data))
            if len(batch) >= 5000:
                flush()
if batch:
    flush()
meta = json.load(open(meta_path, encoding="utf-8"))
meta.update({"format": fmt, "bounds": "%r,%r,%r,%r" % (west, south, east, north),
             "center": "%r,%r,%d" % ((west + east) / 2, (south + north) / 2, max(zooms)),
             "minzoom": str(min(zooms)), "maxzoom": str(max(zooms))})
db.execute("BEGIN")
db.executemany("INSERT OR REPLACE INTO metadata (name, value) VALUES (?, ?)", list(meta.items()))
db.execute("COMMIT")
db.close()
)PY";

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'. The inner
// QString is a copy, so the caller's text stays unchanged.
QString sql_text(const QString& s) { return "'" + QString(s).replace("'", "''") + "'"; }

QString sqlite_pragmas_and_schema() {
  return QStringLiteral(
      "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\nPRAGMA cache_size=-10000;\nPRAGMA page_size=4096;\n"
      "CREATE TABLE IF NOT EXISTS metadata (name TEXT PRIMARY KEY, value TEXT);\n"
      "CREATE TABLE IF NOT EXISTS tiles (zoom_level INTEGER NOT NULL, tile_column INTEGER NOT NULL,"
      " tile_row INTEGER NOT NULL, resolution REAL, tile_data BLOB,"
      " PRIMARY KEY (zoom_level, tile_column, tile_row));\n");
}

// Rows, metadata rows and whether the log was folded back into the file.
struct Packed {
  // The zeros remain when the file cannot be opened or a query throws, and main then rejects the
  // file because its counts differ.
  qint64 tiles = 0, bytes = 0, metadata = 0;
  bool standalone = false;
};

Packed read_back(const QString& path) {
  Packed p;
  // Looked at before the database is opened, since opening a WAL database can itself create a -wal
  // file. QFileInfo gives size 0 for a missing file, so an absent log and an empty one both pass.
  p.standalone = QFileInfo(path + "-wal").size() <= 0;
  try {
    SQLite::Database db(QFile::encodeName(path).toStdString(), SQLite::OPEN_READONLY);
    p.tiles = db.execAndGet("SELECT count(*) FROM tiles").getInt64();
    p.bytes = db.execAndGet("SELECT sum(length(tile_data)) FROM tiles").getInt64();
    p.metadata = db.execAndGet("SELECT count(*) FROM metadata").getInt64();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(path), e.what());
  }
  return p;
}

// SQLite may leave -wal and -shm files beside a database in WAL mode, so they are removed with it.
// A missing file only makes QFile::remove return false, which is ignored.
void remove_db(const QString& path) {
  for (const char* s : {"", "-wal", "-shm"}) QFile::remove(path + s);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  // The parent starts this same program again with --pack, a folder and an output path, which
  // makes four arguments. The test stands before any set-up so that the child does nothing but
  // pack.
  if (args.size() == 4 && args[1] == "--pack") return pack_child(args[2], args[3]);

  QTemporaryDir dir(QDir::tempPath() + "/velmar-bench-packer-XXXXXX");
  if (!dir.isValid()) return 1;
  const QString folder = dir.filePath("tiles");

  // The input folder, written once; all three jobs read it from the page cache.
  const std::vector<QByteArray> tiles = make_small_tiles();
  double total_bytes = 0;
  // The shell's script grows in the same loop that writes the files, so each INSERT names a file
  // that exists and building the script falls outside the timed runs.
  QString sql = sqlite_pragmas_and_schema();
  for (int n = 0; n < PACK_TILES; ++n) {
    const int x = pack_x(n), y = pack_y(n);
    const QString cdir = QString("%1/%2/%3").arg(folder).arg(PACK_ZOOM).arg(x);
    // n is a multiple of PACK_ROWS at the first tile of each column, so every folder is made once,
    // before its first file is written.
    if (n % PACK_ROWS == 0) QDir().mkpath(cdir);
    const QString path = QString("%1/%2.png").arg(cdir).arg(y);
    // Neighbouring files get different images: n = 0, 1 and 250 pick 0, 7 and 23. As 7 and 64
    // share no factor, 64 tiles in a row within a column use all 64 images.
    const QByteArray& data = tiles[size_t((n * 7 + n / PACK_ROWS) % PACK_DISTINCT)];
    if (!write_file(QFile::encodeName(path), data)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
    // A sum of whole numbers this small is exact in a double, so it can later be compared for
    // equality with the byte count read back.
    total_bytes += data.size();
    if (n % packer::BATCH_SIZE == 0) sql += "BEGIN;\n";
    // The row must equal the Python loop's (1 << z) - 1 - y, which turns y = 27000 at zoom 16 into
    // 38535. The path is filled in last, so a percent sign in it cannot be taken for a
    // placeholder.
    sql += QString("INSERT OR REPLACE INTO tiles (zoom_level, tile_column, tile_row, resolution, tile_data)"
                   " VALUES (%1, %2, %3, %4, readfile(%5));\n")
               .arg(PACK_ZOOM)
               .arg(x)
               .arg(tms_row(PACK_ZOOM, y))
               .arg(QString::fromStdString(std::to_string(resolution_for_zoom(PACK_ZOOM))))
               .arg(sql_text(path));
    // The second condition closes a last batch that is shorter than the others. When the last tile
    // also fills its batch, the single test still writes just one COMMIT.
    if (n % packer::BATCH_SIZE == packer::BATCH_SIZE - 1 || n == PACK_TILES - 1) sql += "COMMIT;\n";
  }
  figure("tile_avg_kb", total_bytes / PACK_TILES / 1024.0);

  // The same 15 metadata rows as ours; the shell is handed them (and the file list) ready made,
  // the Python loop works out format, bounds, centre and zooms while walking.
  BoundsAccumulator acc;
  // Two opposite corners are enough because the tiles form a rectangle: here (52000, 27000) and
  // (52399, 27249).
  acc.add(tile_bbox(pack_x(0), pack_y(0), PACK_ZOOM));
  acc.add(tile_bbox(pack_x(PACK_TILES - 1), pack_y(PACK_ROWS - 1), PACK_ZOOM));
  const MetadataRows meta = mbtiles_metadata("png", acc.box,
                                             {(acc.box.west + acc.box.east) / 2, (acc.box.south + acc.box.north) / 2,
                                              PACK_ZOOM},
                                             PACK_ZOOM, PACK_ZOOM, 12);
  sql += "BEGIN;\n";
  QJsonObject meta_json;
  for (const auto& [name, value] : meta) {
    // The two-argument form of arg fills both places in one pass, so a value that contains %1 or
    // %2 is stored as it is.
    sql += QString("INSERT OR REPLACE INTO metadata (name, value) VALUES (%1, %2);\n").arg(sql_text(name), sql_text(value));
    meta_json.insert(name, value);
  }
  sql += "COMMIT;\n";

  auto save = [&](const QString& name, const QByteArray& text) {
    // The file closes when the lambda returns, so its text is flushed before a child process reads
    // it.
    QFile f(dir.filePath(name));
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
  };
  if (!save("insert.sql", sql.toUtf8()) || !save("pack.py", PYTHON_SCRIPT) || !save("meta.json", QJsonDocument(meta_json).toJson()))
    return 1;

  // The interpreter itself, not a version manager's launcher script in front of it.
  QString python = "python3";
  {
    QProcess p;
    p.start("python3", {"-c", "import sys; print(sys.executable)"});
    // If python3 cannot be started or exits with an error, the plain name stays in use. trimmed()
    // drops the newline that print adds.
    if (p.waitForFinished(-1) && p.exitCode() == 0) python = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }

  const QString ours_db = dir.filePath("ours.mbtiles");
  const QString python_db = dir.filePath("python.mbtiles");
  const QString shell_db = dir.filePath("shell.mbtiles");
  // The jobs run one after another, each into a new file of its own, so they neither compete for
  // the disk nor replace existing rows.
  const ChildRun ours = run_measured(app.applicationFilePath(), {"--pack", folder, ours_db});
  // The script overwrites format, bounds, center, minzoom and maxzoom from meta.json with values
  // it worked out itself. Its row count matches only while those names are already among the rows.
  const ChildRun py = run_measured(python, {dir.filePath("pack.py"), folder, python_db, dir.filePath("meta.json")});
  const ChildRun shell = run_measured("sqlite3", {shell_db}, dir.filePath("insert.sql"));
  if (!ours.ok || !py.ok || !shell.ok) return 1;

  // All three files must hold every tile, byte for byte as many, and the metadata rows.
  const Packed a = read_back(ours_db), b = read_back(python_db), c = read_back(shell_db);
  // std::pair deduces const char* for the names despite their different lengths, which gives the
  // list a single element type.
  for (const auto& [who, p] : {std::pair{"packer", a}, std::pair{"python", b}, std::pair{"sqlite3", c}}) {
    if (p.tiles != PACK_TILES || p.bytes != qint64(total_bytes) || p.metadata != meta.size()) {
      std::fprintf(stderr, "%s packed %lld tiles, %lld of %lld bytes, %lld metadata rows\n", who,
                   static_cast<long long>(p.tiles), static_cast<long long>(p.bytes), static_cast<long long>(total_bytes),
                   static_cast<long long>(p.metadata));
      return 1;
    }
  }
  // The counts above cannot show this, because SQLite also reads rows that are still in the log.
  // Only the packer's own file is held to it.
  if (!a.standalone) {
    std::fprintf(stderr, "the packed file still needs its -wal file\n");
    return 1;
  }
  remove_db(ours_db);
  remove_db(python_db);
  remove_db(shell_db);

  // No timing is printed until all three files have passed the checks, so a failed run leaves no
  // misleading comparison.
  figure("packer_seconds", ours.seconds);
  figure("python_sqlite_seconds", py.seconds);
  figure("sqlite3_shell_seconds", shell.seconds);
  figure("packer_tiles_per_s", PACK_TILES / ours.seconds);
  figure("python_sqlite_tiles_per_s", PACK_TILES / py.seconds);
  figure("sqlite3_shell_tiles_per_s", PACK_TILES / shell.seconds);
  // Ratios divide the other job's time by the packer's, so above 1 means the packer was faster: 10
  // s against 5 s gives 2.
  figure("ratio_vs_python_sqlite", py.seconds / ours.seconds);
  figure("ratio_vs_sqlite3_shell", shell.seconds / ours.seconds);
  figure("packer_peak_rss_mb", ours.peak_rss_mb);
  figure("python_sqlite_peak_rss_mb", py.peak_rss_mb);
  figure("sqlite3_shell_peak_rss_mb", shell.peak_rss_mb);
  return 0;
}
