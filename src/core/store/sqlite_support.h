#pragma once
// Opening SQLite files the same way everywhere: WAL, synchronous NORMAL, a 5 s wait for
// another connection's lock, and a page cache of about 10 MB.
#include <QString>

#include <memory>

namespace SQLite {
class Database;
}

namespace velmar {

inline constexpr int SQLITE_BUSY_WAIT_MS = 5000;

// Opens (creating when missing) the database at `path`, after creating its folder with
// missing parents. Throws std::runtime_error (SQLite::Exception) when it cannot be opened or
// is not a database.
std::unique_ptr<SQLite::Database> open_sqlite(const QString& path, int cache_kib = 10000);

}  // namespace velmar
