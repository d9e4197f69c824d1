#pragma once
// A finished SQLite file as a reader without write access meets it: the journal mode recorded
// in its header and every row read through a read-only connection. A file left in WAL mode
// needs write access to its folder for the -shm file, which tests running as root always have,
// so the header bytes are what shows the difference.
#include <QFile>
#include <QString>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>

namespace velmar::testing_sqlite {

struct ReadOnlyCheck {
  int write_version = 0;   // header byte 18: 1 rollback journal, 2 WAL
  int read_version = 0;    // header byte 19
  std::int64_t rows = 0;   // rows read from the table
  std::int64_t bytes = 0;  // bytes of every column of those rows
  QString error;           // empty when every row was read
};

inline ReadOnlyCheck read_only_check(const QString& path, const char* table) {
  ReadOnlyCheck out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    out.error = QStringLiteral("cannot open %1").arg(path);
    return out;
  }
  const QByteArray header = f.read(100);
  f.close();
  if (header.size() < 20) {
    out.error = QStringLiteral("short header");
    return out;
  }
  out.write_version = static_cast<unsigned char>(header[18]);
  out.read_version = static_cast<unsigned char>(header[19]);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    out.error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  const QByteArray sql = QByteArray("SELECT * FROM ") + table;
  if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      ++out.rows;
      for (int i = 0; i < sqlite3_column_count(st); ++i) out.bytes += sqlite3_column_bytes(st, i);
    }
    if (rc != SQLITE_DONE) out.error = QString::fromUtf8(sqlite3_errmsg(db));
  } else {
    out.error = QString::fromUtf8(sqlite3_errmsg(db));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A finished MBTiles file: rollback journal in the header, and the given numbers of tile rows and
// metadata rows read through a read-only connection.
inline void expect_portable_mbtiles(const QString& path, std::int64_t tiles, std::int64_t metadata = 15) {
  const ReadOnlyCheck t = read_only_check(path, "tiles");
  EXPECT_EQ(t.write_version, 1) << path.toStdString();
  EXPECT_EQ(t.read_version, 1) << path.toStdString();
  EXPECT_EQ(t.error, QString()) << path.toStdString();
  EXPECT_EQ(t.rows, tiles) << path.toStdString();
  const ReadOnlyCheck m = read_only_check(path, "metadata");
  EXPECT_EQ(m.error, QString()) << path.toStdString();
  EXPECT_EQ(m.rows, metadata) << path.toStdString();
}

}  // namespace velmar::testing_sqlite
