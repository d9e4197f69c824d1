#pragma once
// The tile store of one download job: one SQLite file holding the tiles (XYZ rows) and the
// job's description. Any thread may use one object; each thread gets its own connection
// on first use, which stays open until that thread calls close() (or the object is
// destroyed). Writes through one object are serialised by one re-entrant lock.
//
// Failures of the engine reach the caller as std::runtime_error (SQLite::Exception), except
// where an operation says otherwise (put_tile, put_tiles_batch report through their result).
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>
#include <vector>

namespace SQLite {
class Database;
}

namespace velmar {

struct TileRecord {
  int z = 0;
  int x = 0;
  int y = 0;
  QByteArray data;
  QString format = QStringLiteral("png");
};

// Smallest and largest column and row of the tiles stored at one zoom level.
struct TileRange {
  int min_x = 0;
  int max_x = 0;
  int min_y = 0;
  int max_y = 0;
  bool operator==(const TileRange& o) const {
    return min_x == o.min_x && max_x == o.max_x && min_y == o.min_y && max_y == o.max_y;
  }
};

struct StoredTile {
  int x = 0;
  int y = 0;
  QByteArray data;
};

// Pixel width and height read from an image's header; nullopt when the bytes are not an
// image we can read.
std::optional<std::pair<int, int>> image_pixel_size(const QByteArray& data);

class TileCache {
 public:
  // Opens or creates the store at `db_path` (its folder is created) and creates the schema
  // when missing. Throws std::runtime_error when the file cannot be opened or is not a
  // database.
  explicit TileCache(const QString& db_path);
  ~TileCache();
  TileCache(const TileCache&) = delete;
  TileCache& operator=(const TileCache&) = delete;

  const QString& db_path() const { return _db_path; }

  // Closes the calling thread's connection only; a later call on this thread opens a new one.
  void close();

  // A scoped transaction on the calling thread's connection, holding the write lock:
  // commit() makes it permanent; leaving the scope without commit() (an exception on the
  // way, say) rolls it back.
  class Transaction {
   public:
    explicit Transaction(TileCache& cache);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    SQLite::Database& db() { return *_db; }
    void commit();

   private:
    TileCache& _cache;
    SQLite::Database* _db;
    bool _done = false;
  };

  // One tile inserted or replaced; false (logged) on failure.
  bool put_tile(int z, int x, int y, const QByteArray& data, const QString& format = QStringLiteral("png"));
  // All tiles in one transaction. Returns the number stored: tiles.size() on success, 0
  // for an empty list and 0 on failure, in which case nothing of the batch is in the store
  // and `error` (when given) receives the engine's message. A failed batch is logged.
  int put_tiles_batch(const std::vector<TileRecord>& tiles, QString* error = nullptr);

  std::optional<QByteArray> get_tile(int z, int x, int y);
  // Cheap existence test (primary key look-up, no blob read).
  bool tile_exists(int z, int x, int y);
  qint64 get_tile_count();
  QVector<int> get_zoom_levels();
  // (0, 0, 0, 0) when level z holds no tile.
  TileRange get_tile_range(int z);
  // Up to `limit` tiles of level z in (column, row) order that come after (after_x,
  // after_y); start with after_x = INT_MIN. Each call is a short read of its own, so a long
  // export never pins an old snapshot of the file.
  std::vector<StoredTile> get_tiles_after(int z, int after_x, int after_y, int limit);

  void set_metadata(const QString& key, const QString& value);
  std::optional<QString> get_metadata(const QString& key);
  QMap<QString, QString> get_all_metadata();

  void delete_tiles_for_zoom(int z);
  void clear_all();
  void vacuum();
  // Size of the main file in MB; 0.0 when it cannot be read.
  double get_cache_size_mb() const;

  // Writes one stored tile to a file (extension from `format`, else from the row's format).
  // Throws std::runtime_error ("瓦片 z/x/y 不存在" for a missing tile).
  void export_tile_to_file(int z, int x, int y, const QString& output_path,
                           const std::optional<QString>& format = std::nullopt);

 private:
  struct Connection;
  Connection& conn();
  void create_schema(SQLite::Database& db);

  QString _db_path;
  struct Shared;
  std::unique_ptr<Shared> _shared;
};

}  // namespace velmar
