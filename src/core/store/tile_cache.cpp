/*
 * Keeps map tiles and key/value metadata in one SQLite file that several threads can use. Each
 * thread reads and writes through its own connection, which also holds its prepared statements for
 * the frequent tile operations. Row changes pass through Transaction, which holds the shared write
 * lock from before BEGIN until after COMMIT or ROLLBACK; reads do not take that lock. A tile's
 * pixel size is found from its bytes while the row is bound. The two put functions log database
 * errors and report them by their result, while the other database operations let them pass to the
 * caller.
 */
#include "core/store/tile_cache.h"

#include "core/store/sqlite_support.h"
#include "utils/logging.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <climits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmar {

namespace {

Logger& lg() { return get_logger("tile_store"); }

std::string utf8(const QString& s) { return s.toStdString(); }

// The casts come before the shifts because a byte promoted to int would overflow when a set top
// bit is shifted by 24.
quint32 be32(const uchar* p) { return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3]; }
quint16 be16(const uchar* p) { return quint16((p[0] << 8) | p[1]); }
quint16 le16(const uchar* p) { return quint16(p[0] | (p[1] << 8)); }
qint32 le32(const uchar* p) { return qint32(quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24)); }

// Header-only size of the common tile encodings; the download path stores tens of
// thousands of tiles a minute, so no decoder is set up for these.
std::optional<std::pair<int, int>> quick_size(const QByteArray& data) {
  const auto* p = reinterpret_cast<const uchar*>(data.constData());
  const int n = data.size();
  // The 8-byte signature is followed by a 4-byte length and the name IHDR at 12, so width is at 16
  // and height at 20, both big-endian; 24 bytes cover them.
  if (n >= 24 && memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0 && memcmp(p + 12, "IHDR", 4) == 0)
    return std::make_pair(int(be32(p + 16)), int(be32(p + 20)));
  if (n >= 10 && (memcmp(p, "GIF87a", 6) == 0 || memcmp(p, "GIF89a", 6) == 0))
    return std::make_pair(int(le16(p + 6)), int(le16(p + 8)));
  if (n >= 26 && p[0] == 'B' && p[1] == 'M') {
    // The header's own size tells the layouts apart: from 40 on, the sides are 32-bit, and a
    // negative height marks rows stored top-down, hence the abs. Size 12 is the old layout with
    // 16-bit sides.
    const qint32 hdr = le32(p + 14);
    if (hdr >= 40) return std::make_pair(int(le32(p + 18)), std::abs(int(le32(p + 22))));
    if (hdr == 12) return std::make_pair(int(le16(p + 18)), int(le16(p + 20)));
  }
  if (n >= 4 && p[0] == 0xFF && p[1] == 0xD8) {
    int i = 2;
    // A frame header is read up to i + 8, so the condition keeps each access inside the data.
    while (i + 9 < n) {
      if (p[i] != 0xFF) return std::nullopt;
      const uchar marker = p[i + 1];
      // A marker may be preceded by any number of 0xFF fill bytes; step over one and look again.
      if (marker == 0xFF) { ++i; continue; }
      // These markers stand alone, with no length field after them.
      if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { i += 2; continue; }
      const int len = be16(p + i + 2);
      // C0 to CF are frame headers except C4, C8 and CC, which are Huffman tables, a reserved code
      // and arithmetic conditioning. Height comes before width in the segment.
      const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (sof) return std::make_pair(int(be16(p + i + 7)), int(be16(p + i + 5)));
      // The length counts its own two bytes, so a smaller value is malformed.
      if (len < 2) return std::nullopt;
      // A segment at 2 with length 16 puts the next marker at 2 + 2 + 16 = 20.
      i += 2 + len;
    }
  }
  // Leaves the data to the Qt reader in image_pixel_size.
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<int, int>> image_pixel_size(const QByteArray& data) {
  if (auto s = quick_size(data)) {
    if (s->first > 0 && s->second > 0) return s;
    // A recognised header with a zero or negative side is final; the Qt reader is not asked for a
    // second opinion.
    return std::nullopt;
  }
  QByteArray copy = data;
  QBuffer buf(&copy);
  buf.open(QIODevice::ReadOnly);
  QImageReader reader(&buf);
  // Asks for the size without decoding the picture; an unsupported or unreadable format gives an
  // invalid size.
  const QSize size = reader.size();
  if (size.isValid() && size.width() > 0 && size.height() > 0) return std::make_pair(size.width(), size.height());
  return std::nullopt;
}

// One thread's database handle with its statements, each prepared at first use and then reused.
struct TileCache::Connection {
  std::unique_ptr<SQLite::Database> db;
  std::unique_ptr<SQLite::Statement> insert;
  std::unique_ptr<SQLite::Statement> get;
  std::unique_ptr<SQLite::Statement> exists;

  SQLite::Statement& stmt(std::unique_ptr<SQLite::Statement>& s, const char* sql) {
    if (!s) s = std::make_unique<SQLite::Statement>(*db, sql);
    s->tryReset();  // reports the previous step's failure, which was handled then
    // A reset keeps the old bindings, so they are cleared to keep one tile's values out of the
    // next use.
    s->clearBindings();
    return *s;
  }
  ~Connection() {
    // Statements must be finalised before the database handle closes.
    insert.reset();
    get.reset();
    exists.reset();
    db.reset();
  }
};

// map_mutex guards the connection map, write_lock queues the writers. When both are needed,
// write_lock is taken first, as in Transaction; conn() must therefore not be made to take
// write_lock.
struct TileCache::Shared {
  std::mutex map_mutex;
  std::map<std::thread::id, std::unique_ptr<Connection>> connections;
  std::recursive_mutex write_lock;
};

// Opens the constructing thread's connection, which stays in the map. A failure to open or to
// create the tables is thrown.
TileCache::TileCache(const QString& db_path) : _db_path(db_path), _shared(std::make_unique<Shared>()) {
  create_schema(*conn().db);
}

// Closes every thread's connection, so no thread may still be using the cache.
TileCache::~TileCache() {
  std::lock_guard<std::mutex> g(_shared->map_mutex);
  _shared->connections.clear();
}

// The reference outlives the lock: map entries stay in place while other threads add theirs, and
// only the owning thread's close() or the destructor removes it.
TileCache::Connection& TileCache::conn() {
  std::lock_guard<std::mutex> g(_shared->map_mutex);
  auto& slot = _shared->connections[std::this_thread::get_id()];
  if (!slot) {
    auto c = std::make_unique<Connection>();
    try {
      c->db = open_sqlite(_db_path);
    } catch (...) {
      _shared->connections.erase(std::this_thread::get_id());
      throw;
    }
    slot = std::move(c);
  }
  return *slot;
}

void TileCache::close() {
  // Declared outside the locked block, so the database closes after map_mutex is released and
  // other threads need not wait for it.
  std::unique_ptr<Connection> gone;
  {
    std::lock_guard<std::mutex> g(_shared->map_mutex);
    auto it = _shared->connections.find(std::this_thread::get_id());
    if (it == _shared->connections.end()) return;
    gone = std::move(it->second);
    _shared->connections.erase(it);
  }
}

// Runs at each construction; IF NOT EXISTS leaves the tables and rows of an existing file as they
// are.
void TileCache::create_schema(SQLite::Database& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS tiles ("
      " zoom_level INTEGER NOT NULL,"
      " tile_column INTEGER NOT NULL,"
      " tile_row INTEGER NOT NULL,"
      " tile_data BLOB NOT NULL,"
      " format TEXT DEFAULT 'png',"
      " width INTEGER DEFAULT 256,"
      " height INTEGER DEFAULT 256,"
      " PRIMARY KEY (zoom_level, tile_column, tile_row))");
  db.exec("CREATE INDEX IF NOT EXISTS idx_tiles_zxy ON tiles (zoom_level, tile_column, tile_row)");
  db.exec("CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT)");
}

TileCache::Transaction::Transaction(TileCache& cache) : _cache(cache), _db(nullptr) {
  // Writers of this cache queue here without a time limit; the limited busy wait of SQLite is left
  // for connections outside it.
  _cache._shared->write_lock.lock();
  try {
    _db = _cache.conn().db.get();
    _db->exec("BEGIN IMMEDIATE");
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the lock is released
    // here.
    _cache._shared->write_lock.unlock();
    throw;
  }
}

void TileCache::Transaction::commit() {
  if (_done) return;
  // If this throws, _done stays false and the destructor tries a rollback.
  _db->exec("COMMIT");
  _done = true;
}

TileCache::Transaction::~Transaction() {
  if (!_done) {
    try {
      _db->exec("ROLLBACK");
    } catch (const std::exception&) {
      // A failed COMMIT or an engine error may already have ended the transaction.
    }
  }
  // Released last, so the next writer starts only after the rollback or commit is over.
  _cache._shared->write_lock.unlock();
}

namespace {

// Fills the parameters in the order of INSERT_SQL. The bytes are bound without a copy, so data
// must stay alive and unchanged until the statement has run.
void bind_tile(SQLite::Statement& s, int z, int x, int y, const QByteArray& data, const QString& format) {
  const auto size = image_pixel_size(data);
  s.bind(1, z);
  s.bind(2, x);
  s.bind(3, y);
  // A null array binds NULL, which the NOT NULL column refuses: a tile without bytes fails.
  if (data.isNull())
    s.bind(4);
  else
    s.bindNoCopy(4, static_cast<const void*>(data.constData()), data.size());
  s.bind(5, utf8(format));
  // An unknown size is stored as 256 by 256, the same as the column defaults.
  s.bind(6, size ? size->first : 256);
  s.bind(7, size ? size->second : 256);
}

// The primary key is zoom, column and row, so a second tile at a position replaces the first along
// with its format and size.
constexpr const char* INSERT_SQL =
    "INSERT OR REPLACE INTO tiles (zoom_level, tile_column, tile_row, tile_data, format, width, height)"
    " VALUES (?, ?, ?, ?, ?, ?, ?)";

}  // namespace

bool TileCache::put_tile(int z, int x, int y, const QByteArray& data, const QString& format) {
  try {
    // Taken before the statement is touched. Leaving by an exception rolls back and unlocks before
    // the catch block logs.
    Transaction tx(*this);
    auto& c = conn();
    auto& s = c.stmt(c.insert, INSERT_SQL);
    bind_tile(s, z, x, y, data, format);
    s.exec();
    s.tryReset();
    tx.commit();
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR(lg(), QStringLiteral("存储瓦片失败 (%1/%2/%3): %4").arg(z).arg(x).arg(y).arg(QString::fromUtf8(e.what())));
    return false;
  }
}

// Stores all tiles or none. A result of 0 with an empty error text means there was nothing to do,
// 0 with a text that the batch was rolled back.
int TileCache::put_tiles_batch(const std::vector<TileRecord>& tiles, QString* error) {
  if (error) error->clear();
  if (tiles.empty()) return 0;
  try {
    Transaction tx(*this);
    auto& c = conn();
    for (const auto& t : tiles) {
      auto& s = c.stmt(c.insert, INSERT_SQL);
      bind_tile(s, t.z, t.x, t.y, t.data, t.format);
      s.exec();
    }
    // The statement exists here because an empty batch has already returned.
    c.insert->tryReset();
    tx.commit();
    // Counts records, not rows: three records of which two share a position return 3 but leave two
    // rows.
    return int(tiles.size());
  } catch (const std::exception& e) {
    const QString msg = QString::fromUtf8(e.what());
    LOG_ERROR(lg(), QStringLiteral("批量存储瓦片失败: %1").arg(msg));
    if (error) *error = msg;
    return 0;
  }
}

std::optional<QByteArray> TileCache::get_tile(int z, int x, int y) {
  auto& c = conn();
  auto& s = c.stmt(c.get, "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?");
  s.bind(1, z);
  s.bind(2, x);
  s.bind(3, y);
  std::optional<QByteArray> out;
  if (s.executeStep()) {
    const auto col = s.getColumn(0);
    // Copies the bytes, since the column's memory is valid only until the statement is reset.
    out = QByteArray(static_cast<const char*>(col.getBlob()), col.getBytes());
  }
  // Ends the read; an active SELECT would hold this connection to its old snapshot of the file.
  s.tryReset();
  return out;
}

bool TileCache::tile_exists(int z, int x, int y) {
  auto& c = conn();
  auto& s = c.stmt(c.exists, "SELECT 1 FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ? LIMIT 1");
  s.bind(1, z);
  s.bind(2, x);
  s.bind(3, y);
  // Kept in a variable so that the statement can be reset before returning.
  const bool found = s.executeStep();
  s.tryReset();
  return found;
}

qint64 TileCache::get_tile_count() {
  SQLite::Statement s(*conn().db, "SELECT COUNT(*) FROM tiles");
  s.executeStep();
  return s.getColumn(0).getInt64();
}

QVector<int> TileCache::get_zoom_levels() {
  SQLite::Statement s(*conn().db, "SELECT DISTINCT zoom_level FROM tiles ORDER BY zoom_level");
  QVector<int> out;
  while (s.executeStep()) out.push_back(s.getColumn(0).getInt());
  return out;
}

TileRange TileCache::get_tile_range(int z) {
  SQLite::Statement s(*conn().db,
                      "SELECT MIN(tile_column), MAX(tile_column), MIN(tile_row), MAX(tile_row), COUNT(*)"
                      " FROM tiles WHERE zoom_level = ?");
  s.bind(1, z);
  TileRange r;
  // An aggregate query gives a row even when nothing matches, with NULL limits that would read as
  // 0. The count keeps an empty level from looking like a level that holds tile 0/0.
  if (s.executeStep() && s.getColumn(4).getInt64() > 0) {
    r.min_x = s.getColumn(0).getInt();
    r.max_x = s.getColumn(1).getInt();
    r.min_y = s.getColumn(2).getInt();
    r.max_y = s.getColumn(3).getInt();
  }
  return r;
}

// Pages by position: the caller passes the column and row of the last tile received. After (5, 9)
// come (5, 10) and later rows, then column 6 from its first row. An empty result means that the
// level has no further tiles.
std::vector<StoredTile> TileCache::get_tiles_after(int z, int after_x, int after_y, int limit) {
  SQLite::Statement s(*conn().db,
                      "SELECT tile_column, tile_row, tile_data FROM tiles"
                      " WHERE zoom_level = ? AND (tile_column > ? OR (tile_column = ? AND tile_row > ?))"
                      " ORDER BY tile_column, tile_row LIMIT ?");
  s.bind(1, z);
  s.bind(2, after_x);
  // Bound twice, for the later columns and for the rest of the same column.
  s.bind(3, after_x);
  s.bind(4, after_y);
  s.bind(5, limit);
  std::vector<StoredTile> out;
  while (s.executeStep()) {
    const auto col = s.getColumn(2);
    out.push_back({s.getColumn(0).getInt(), s.getColumn(1).getInt(),
                   QByteArray(static_cast<const char*>(col.getBlob()), col.getBytes())});
  }
  return out;
}

void TileCache::set_metadata(const QString& key, const QString& value) {
  // Declared before the statement, so the statement is finalised before any rollback.
  Transaction tx(*this);
  SQLite::Statement s(tx.db(), "INSERT OR REPLACE INTO metadata (key, value) VALUES (?, ?)");
  s.bind(1, utf8(key));
  s.bind(2, utf8(value));
  s.exec();
  tx.commit();
}

std::optional<QString> TileCache::get_metadata(const QString& key) {
  SQLite::Statement s(*conn().db, "SELECT value FROM metadata WHERE key = ?");
  s.bind(1, utf8(key));
  if (!s.executeStep()) return std::nullopt;
  // A stored NULL is answered like a missing key.
  if (s.getColumn(0).isNull()) return std::nullopt;
  return QString::fromStdString(s.getColumn(0).getString());
}

QMap<QString, QString> TileCache::get_all_metadata() {
  SQLite::Statement s(*conn().db, "SELECT key, value FROM metadata");
  QMap<QString, QString> out;
  while (s.executeStep())
    out.insert(QString::fromStdString(s.getColumn(0).getString()), QString::fromStdString(s.getColumn(1).getString()));
  return out;
}

void TileCache::delete_tiles_for_zoom(int z) {
  Transaction tx(*this);
  SQLite::Statement s(tx.db(), "DELETE FROM tiles WHERE zoom_level = ?");
  s.bind(1, z);
  s.exec();
  tx.commit();
}

void TileCache::clear_all() {
  // One transaction for both tables, so a reader never finds one emptied and the other still full.
  Transaction tx(*this);
  tx.db().exec("DELETE FROM tiles");
  tx.db().exec("DELETE FROM metadata");
  tx.commit();
}

void TileCache::vacuum() {
  // VACUUM cannot run inside a transaction, so the write lock is taken directly and not through
  // Transaction.
  std::lock_guard<std::recursive_mutex> g(_shared->write_lock);
  conn().db->exec("VACUUM");
}

// Measures the main file alone, without the WAL file beside it: 5242880 bytes give 5.0.
double TileCache::get_cache_size_mb() const {
  QFileInfo fi(_db_path);
  if (!fi.exists()) return 0.0;
  return double(fi.size()) / 1048576.0;
}

void TileCache::export_tile_to_file(int z, int x, int y, const QString& output_path,
                                    const std::optional<QString>& format) {
  SQLite::Statement s(*conn().db,
                      "SELECT tile_data, format FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?");
  s.bind(1, z);
  s.bind(2, x);
  s.bind(3, y);
  if (!s.executeStep())
    throw std::runtime_error(QStringLiteral("瓦片 %1/%2/%3 不存在").arg(z).arg(x).arg(y).toStdString());
  const auto blob = s.getColumn(0);
  const QByteArray data(static_cast<const char*>(blob.getBlob()), blob.getBytes());
  // The caller's format wins over the stored one, and png is used when both are missing or the
  // chosen one is empty. It decides only the file suffix; the bytes are written unconverted.
  QString fmt = format.value_or(s.getColumn(1).isNull() ? QString() : QString::fromStdString(s.getColumn(1).getString()));
  if (fmt.isEmpty()) fmt = QStringLiteral("png");
  QString path = output_path;
  const QString suffix = "." + fmt;
  // With png, "a.PNG" stays as it is and "a.jpg" becomes "a.jpg.png".
  if (!path.endsWith(suffix, Qt::CaseInsensitive)) path += suffix;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
    throw std::runtime_error(QStringLiteral("无法写入文件 %1: %2").arg(path, f.errorString()).toStdString());
}

}  // namespace velmar
