#include "core/store/sqlite_support.h"

#include <QDir>
#include <QFileInfo>

#include <SQLiteCpp/Database.h>

namespace velmar {

std::unique_ptr<SQLite::Database> open_sqlite(const QString& path, int cache_kib) {
  const QString folder = QFileInfo(path).absolutePath();
  QDir().mkpath(folder);
  auto db = std::make_unique<SQLite::Database>(QFile::encodeName(path).toStdString(),
                                               SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                               SQLITE_BUSY_WAIT_MS);
  // journal_mode reads the file header, so a file that is not a database fails here.
  db->exec("PRAGMA journal_mode=WAL");
  db->exec("PRAGMA synchronous=NORMAL");
  db->exec("PRAGMA cache_size=-" + std::to_string(cache_kib));
  return db;
}

}  // namespace velmar
