/*
 * Stores points and groups in two SQLite tables and answers each operation with a result or a kept
 * error text. The constructor creates or migrates the tables on a connection that it closes again.
 * After that an operation takes the calling thread's own connection from Impl, opened at first
 * use, then prepares, binds and runs its statement. Exceptions end in the operation's catch block,
 * which hands the text to Impl::fail. The mutex in Impl guards the connection map and that text,
 * not the running of statements.
 */
#include "core/store/poi_storage.h"

#include "core/store/sqlite_support.h"
#include "platform/platform.h"
#include "utils/folders.h"
#include "utils/json_text.h"

#include <QDir>
#include <QFileInfo>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <map>
#include <mutex>
#include <thread>

namespace velmar {

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }
// Keeps NULL and empty text apart: NULL gives a null QString, '' an empty one.
QString text(const SQLite::Column& c) { return c.isNull() ? QString() : QString::fromStdString(c.getString()); }

// The one-argument bind sets the parameter to NULL, which is how a point in no group is stored.
void bind_group(SQLite::Statement& s, int index, const std::optional<qint64>& g) {
  if (g)
    s.bind(index, static_cast<int64_t>(*g));
  else
    s.bind(index);
}

// Reads by position, so the indexes 0 to 8 must follow the order of POI_COLUMNS. The statement
// must stand on a row.
POI read_poi(SQLite::Statement& s) {
  POI p;
  p.id = s.getColumn(0).getInt64();
  p.name = text(s.getColumn(1));
  p.lng = s.getColumn(2).getDouble();
  p.lat = s.getColumn(3).getDouble();
  p.description = text(s.getColumn(4));
  if (!s.getColumn(5).isNull()) p.group_id = s.getColumn(5).getInt64();
  p.created_time = text(s.getColumn(6));
  p.updated_time = text(s.getColumn(7));
  p.visible = s.getColumn(8).isNull() ? 1 : s.getColumn(8).getInt();
  return p;
}

// Shared by the SELECTs whose rows go to read_poi; a column added or moved here must be moved
// there too.
constexpr const char* POI_COLUMNS = "id, name, lng, lat, description, group_id, created_time, updated_time, visible";

// BEGIN ... COMMIT, rolled back when left without commit.
class Tx {
 public:
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
  // between two statements of the transaction.
  explicit Tx(SQLite::Database& db) : _db(db) { _db.exec("BEGIN IMMEDIATE"); }
  void commit() {
    _db.exec("COMMIT");
    // Reached only when COMMIT did not throw; after a failed COMMIT the destructor still rolls
    // back.
    _done = true;
  }
  ~Tx() {
    if (!_done) try {
        // A destructor must not throw, and SQLite may already have ended the transaction itself,
        // in which case ROLLBACK reports an error.
        _db.exec("ROLLBACK");
      } catch (const std::exception&) {
      }
  }

 private:
  SQLite::Database& _db;
  bool _done = false;
};

}  // namespace

struct POIStorage::Impl {
  std::mutex mutex;
  std::map<std::thread::id, std::unique_ptr<SQLite::Database>> connections;
  QString last_error;

  // Returns the calling thread's connection, opening it when there is none. The reference is used
  // after the mutex is released: std::map does not move its entries when other threads add theirs,
  // and apart from the destructor only the same thread's close() removes this one.
  SQLite::Database& conn(const QString& path) {
    std::lock_guard<std::mutex> g(mutex);
    auto& slot = connections[std::this_thread::get_id()];
    if (!slot) {
      try {
        slot = open_sqlite(path);
      } catch (...) {
        // Takes out the empty slot that operator[] made, so the map keeps only opened connections
        // and the next call tries again.
        connections.erase(std::this_thread::get_id());
        throw;
      }
    }
    return *slot;
  }
  // Locks the mutex itself, so it must not be called with the mutex held. The catch blocks
  // qualify, since conn() has released it by the time its exception arrives there.
  void fail(const std::exception& e) {
    std::lock_guard<std::mutex> g(mutex);
    last_error = QString::fromUtf8(e.what());
  }
};

QString POIStorage::default_db_path() { return get_appdata_path() + "/poi_data/poi.db"; }

POIStorage::POIStorage() : POIStorage(default_db_path()) {}

POIStorage::POIStorage(const QString& db_path) : _db_path(db_path), _impl(std::make_unique<Impl>()) {
  // Tables are created or migrated on a short connection of their own.
  try {
    platform::make_user_path(QFileInfo(_db_path).absolutePath());
    // Comes before open_sqlite, which would otherwise create the file itself.
    platform::create_private_file(_db_path);
    auto db = open_sqlite(_db_path);
    // Declared after db and so destroyed before it: a rollback still finds the connection open.
    // Table creation and added columns take effect together or not at all.
    Tx tx(*db);
    db->exec(
        "CREATE TABLE IF NOT EXISTS poi_groups ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " name TEXT NOT NULL,"
        " created_time TEXT)");
    SQLite::Statement has(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'pois'");
    has.executeStep();
    const bool exists = has.getColumn(0).getInt() > 0;
    // A single step leaves the query active; the reset ends it before the schema is changed.
    has.reset();
    if (!exists) {
      db->exec(
          "CREATE TABLE pois ("
          " id INTEGER PRIMARY KEY AUTOINCREMENT,"
          " name TEXT NOT NULL,"
          " lng REAL NOT NULL,"
          " lat REAL NOT NULL,"
          " description TEXT,"
          " group_id INTEGER,"
          " created_time TEXT,"
          " updated_time TEXT,"
          " visible INTEGER DEFAULT 1)");
    } else {
      // Column 1 of table_info is the column name. The inner block finalises the query before
      // ALTER TABLE runs.
      QStringList columns;
      {
        SQLite::Statement info(*db, "PRAGMA table_info(pois)");
        while (info.executeStep()) columns << QString::fromStdString(info.getColumn(1).getString());
      }
      if (!columns.contains("group_id")) db->exec("ALTER TABLE pois ADD COLUMN group_id INTEGER");
      // Existing rows take the default 1 and so count as visible, while an added group_id reads as
      // NULL, meaning no group.
      if (!columns.contains("visible")) db->exec("ALTER TABLE pois ADD COLUMN visible INTEGER DEFAULT 1");
    }
    tx.commit();
  } catch (const std::exception& e) {
    // The constructor does not throw. This text stays for ready() and init_error(), whereas the
    // copy given to fail() is replaced by the next failure.
    _init_error = QString::fromUtf8(e.what());
    _impl->fail(e);
  }
}

// Closes the connections of all threads, so no other thread may still be inside an operation.
POIStorage::~POIStorage() {
  std::lock_guard<std::mutex> g(_impl->mutex);
  _impl->connections.clear();
}

QString POIStorage::last_error() const {
  std::lock_guard<std::mutex> g(_impl->mutex);
  return _impl->last_error;
}

void POIStorage::close() {
  // Closing is best effort: SQLite's close does not fail in a way we could act on.
  std::lock_guard<std::mutex> g(_impl->mutex);
  // Does nothing when the thread has no connection. A thread that ends without calling close()
  // leaves its entry in the map until the destructor runs.
  _impl->connections.erase(std::this_thread::get_id());
}

std::optional<qint64> POIStorage::add_group(const QString& name) {
  try {
    auto& db = _impl->conn(_db_path);
    SQLite::Statement s(db, "INSERT INTO poi_groups (name, created_time) VALUES (?, ?)");
    s.bind(1, utf8(name));
    s.bind(2, utf8(iso_now()));
    s.exec();
    // The last row id belongs to the connection, and no other thread uses this one, so an insert
    // elsewhere cannot change the answer.
    return db.getLastInsertRowid();
  } catch (const std::exception& e) {
    _impl->fail(e);
    return std::nullopt;
  }
}

// True means that the statement ran; an unknown id changes no row and still gives true.
bool POIStorage::update_group(qint64 group_id, const QString& new_name) {
  try {
    SQLite::Statement s(_impl->conn(_db_path), "UPDATE poi_groups SET name = ? WHERE id = ?");
    s.bind(1, utf8(new_name));
    s.bind(2, static_cast<int64_t>(group_id));
    s.exec();
    return true;
  } catch (const std::exception& e) {
    _impl->fail(e);
    return false;
  }
}

bool POIStorage::delete_group(qint64 group_id, bool delete_children) {
  try {
    auto& db = _impl->conn(_db_path);
    // Both statements share this transaction: if removing the group fails, its points are neither
    // deleted nor detached.
    Tx tx(db);
    SQLite::Statement points(db, delete_children ? "DELETE FROM pois WHERE group_id = ?"
                                                 : "UPDATE pois SET group_id = NULL WHERE group_id = ?");
    points.bind(1, static_cast<int64_t>(group_id));
    points.exec();
    SQLite::Statement group(db, "DELETE FROM poi_groups WHERE id = ?");
    group.bind(1, static_cast<int64_t>(group_id));
    group.exec();
    tx.commit();
    return true;
  } catch (const std::exception& e) {
    _impl->fail(e);
    return false;
  }
}

QList<POIGroup> POIStorage::get_all_groups(bool* ok) {
  QList<POIGroup> out;
  try {
    SQLite::Statement s(_impl->conn(_db_path), "SELECT id, name, created_time FROM poi_groups ORDER BY name");
    while (s.executeStep()) out.push_back({s.getColumn(0).getInt64(), text(s.getColumn(1)), text(s.getColumn(2))});
    if (ok) *ok = true;
  } catch (const std::exception& e) {
    _impl->fail(e);
    // Drops rows read before the failure, so a caller never gets part of the list.
    out.clear();
    if (ok) *ok = false;
  }
  return out;
}

std::optional<qint64> POIStorage::add(const QString& name, double lng, double lat, const QString& description,
                                      std::optional<qint64> group_id) {
  try {
    auto& db = _impl->conn(_db_path);
    SQLite::Statement s(db,
                        "INSERT INTO pois (name, lng, lat, description, group_id, created_time, updated_time, visible)"
                        " VALUES (?, ?, ?, ?, ?, ?, ?, 1)");
    // Taken once, so a new point has identical creation and update times.
    const std::string now = utf8(iso_now());
    s.bind(1, utf8(name));
    s.bind(2, lng);
    s.bind(3, lat);
    s.bind(4, utf8(description));
    bind_group(s, 5, group_id);
    s.bind(6, now);
    s.bind(7, now);
    s.exec();
    return db.getLastInsertRowid();
  } catch (const std::exception& e) {
    _impl->fail(e);
    return std::nullopt;
  }
}

// Every listed column is overwritten: leaving out description stores an empty text, and leaving
// out group_id takes the point out of its group.
bool POIStorage::update(qint64 pid, const QString& name, double lng, double lat, const QString& description,
                        std::optional<qint64> group_id) {
  try {
    SQLite::Statement s(_impl->conn(_db_path),
                        "UPDATE pois SET name = ?, lng = ?, lat = ?, description = ?, group_id = ?, updated_time = ?"
                        " WHERE id = ?");
    s.bind(1, utf8(name));
    s.bind(2, lng);
    s.bind(3, lat);
    s.bind(4, utf8(description));
    bind_group(s, 5, group_id);
    s.bind(6, utf8(iso_now()));
    s.bind(7, static_cast<int64_t>(pid));
    s.exec();
    return true;
  } catch (const std::exception& e) {
    _impl->fail(e);
    return false;
  }
}

bool POIStorage::delete_poi(qint64 pid) {
  try {
    SQLite::Statement s(_impl->conn(_db_path), "DELETE FROM pois WHERE id = ?");
    s.bind(1, static_cast<int64_t>(pid));
    s.exec();
    return true;
  } catch (const std::exception& e) {
    _impl->fail(e);
    return false;
  }
}

QList<POI> POIStorage::get_all(bool* ok) {
  QList<POI> out;
  try {
    SQLite::Statement s(_impl->conn(_db_path), std::string("SELECT ") + POI_COLUMNS + " FROM pois ORDER BY name");
    while (s.executeStep()) out.push_back(read_poi(s));
    if (ok) *ok = true;
  } catch (const std::exception& e) {
    _impl->fail(e);
    out.clear();
    if (ok) *ok = false;
  }
  return out;
}

std::optional<POI> POIStorage::get_by_id(qint64 pid, bool* ok) {
  try {
    SQLite::Statement s(_impl->conn(_db_path), std::string("SELECT ") + POI_COLUMNS + " FROM pois WHERE id = ?");
    s.bind(1, static_cast<int64_t>(pid));
    // Set before the step; if the step throws, the catch block turns it to false. An empty result
    // with ok true therefore means that no such point exists.
    if (ok) *ok = true;
    if (s.executeStep()) return read_poi(s);
    return std::nullopt;
  } catch (const std::exception& e) {
    _impl->fail(e);
    if (ok) *ok = false;
    return std::nullopt;
  }
}

// Touches only group_id; updated_time keeps its value. The table declares no foreign key, so the
// group id is not checked here.
bool POIStorage::move_poi_to_group(qint64 pid, std::optional<qint64> group_id) {
  try {
    SQLite::Statement s(_impl->conn(_db_path), "UPDATE pois SET group_id = ? WHERE id = ?");
    bind_group(s, 1, group_id);
    s.bind(2, static_cast<int64_t>(pid));
    s.exec();
    return true;
  } catch (const std::exception& e) {
    _impl->fail(e);
    return false;
  }
}

// The query has no ORDER BY, so callers must not rely on the order of the ids.
QList<qint64> POIStorage::get_visible_ids(bool* ok) {
  QList<qint64> out;
  try {
    SQLite::Statement s(_impl->conn(_db_path), "SELECT id FROM pois WHERE visible = 1");
    while (s.executeStep()) out.push_back(s.getColumn(0).getInt64());
    if (ok) *ok = true;
  } catch (const std::exception& e) {
    _impl->fail(e);
    out.clear();
    if (ok) *ok = false;
  }
  return out;
}

// Writes 1 or 0, the 1 being what get_visible_ids selects; updated_time is not changed.
bool POIStorage::update_visible(qint64 pid, bool visible) {
  try {
    SQLite::Statement s(_impl->conn(_db_path), "UPDATE pois SET visible = ? WHERE id = ?");
    s.bind(1, visible ? 1 : 0);
    s.bind(2, static_cast<int64_t>(pid));
    s.exec();
    return true;
  } catch (const std::exception& e) {
    _impl->fail(e);
    return false;
  }
}

}  // namespace velmar
