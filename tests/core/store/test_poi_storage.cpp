// Point-of-interest store: migration of older files, group deletion, visibility, failures.
#include "core/store/poi_storage.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <thread>

using namespace velmar;

namespace {

// Exercises the point store against real SQLite files, reading the schema directly where the
// store's own answers would not show it. Older files are built by hand, closed, and then opened
// through the store, which upgrades them while opening. The other tests add groups first, since
// points refer to them by id, then change or delete and read everything back. Failures come back
// as false, an empty optional or a cleared flag, so callers have to look at the results.
QStringList columns_of(const QString& path, const char* table) {
  SQLite::Database db(path.toStdString());
  SQLite::Statement s(db, std::string("PRAGMA table_info(") + table + ")");
  QStringList out;
  while (s.executeStep()) out << QString::fromStdString(s.getColumn(1).getString());
  return out;
}

TEST(POIStorageMigration, OlderFilesGainGroupAndVisibility) {
  struct Fixture {
    const char* name;
    const char* ddl;
    const char* row;
  };
  // Files of earlier versions: points without groups and visibility, then without visibility.
  const Fixture fixtures[] = {
      {"first version",
       "CREATE TABLE pois (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, lng REAL NOT NULL,"
       " lat REAL NOT NULL, description TEXT, created_time TEXT, updated_time TEXT)",
       "INSERT INTO pois (name, lng, lat, description, created_time, updated_time)"
       " VALUES ('天安门', 116.3975, 39.9087, NULL, '2023-05-01T08:00:00', '2023-05-01T08:00:00')"},
      {"with groups",
       "CREATE TABLE pois (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, lng REAL NOT NULL,"
       " lat REAL NOT NULL, description TEXT, group_id INTEGER, created_time TEXT, updated_time TEXT)",
       "INSERT INTO pois (name, lng, lat, description, created_time, updated_time)"
       " VALUES ('天安门', 116.3975, 39.9087, NULL, '2023-05-01T08:00:00', '2023-05-01T08:00:00')"},
  };
  // Both layouts must end up the same: seven columns gain two, eight gain one.
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    QTemporaryDir dir;
    const QString path = dir.path() + "/poi_data/poi.db";
    // SQLite creates a missing file but not its folders.
    QDir().mkpath(dir.path() + "/poi_data");
    {
      // The inner block closes this handle before the store opens the file and alters its table.
      SQLite::Database old(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      old.exec(f.ddl);
      old.exec(f.row);
    }
    {
      POIStorage store(path);
      ASSERT_TRUE(store.ready()) << store.init_error().toStdString();
      const auto all = store.get_all();
      ASSERT_EQ(all.size(), 1);
      EXPECT_EQ(all[0].name, QStringLiteral("天安门"));
      // Points from before groups existed belong to no group, and they start out visible.
      EXPECT_FALSE(all[0].group_id.has_value());
      EXPECT_EQ(all[0].visible, 1);
      // A NULL description is read as a null string, which isNull() tells apart from an empty one.
      EXPECT_TRUE(all[0].description.isNull());
      EXPECT_EQ(all[0].created_time, "2023-05-01T08:00:00");
      EXPECT_EQ(store.get_visible_ids(), QList<qint64>{all[0].id});
      // The migrated file takes new points with groups.
      const auto g = store.add_group("旧数据");
      ASSERT_TRUE(g);
      ASSERT_TRUE(store.add("新点", 1, 2, "", g));
      store.close();
    }
    const QStringList cols = columns_of(path, "pois");
    // Nine columns for either fixture: 7 + 2 for the first, 8 + 1 for the second.
    EXPECT_EQ(cols.size(), 9);
    EXPECT_TRUE(cols.contains("group_id") && cols.contains("visible"));
    // Opening the migrated file again changes nothing.
    POIStorage again(path);
    // The columns are already there this time, so opening must not try to add them again. The two
    // points are the old one and the one added after migration.
    EXPECT_TRUE(again.ready());
    EXPECT_EQ(again.get_all().size(), 2);
  }
}

class POIStorageTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.path() + "/poi.db"; }
};

TEST_F(POIStorageTest, DeletingAGroup) {
  // Three points exist, two of them in the doomed group. Keeping the children leaves all three,
  // with A and B ungrouped; deleting them leaves only C.
  struct Case {
    const char* name;
    bool delete_children;
    int points_left;
    bool moved_to_no_group;
  };
  const Case cases[] = {
      {"keep children", false, 3, true},
      {"with children", true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same path, so the file of the previous turn has to go for the counts to
    // start from zero.
    QFile::remove(path());
    POIStorage store(path());
    const qint64 doomed = *store.add_group("工地");
    const qint64 other = *store.add_group("工地");  // names need not be unique
    ASSERT_NE(doomed, other);
    const qint64 a = *store.add("A", 1, 1, "", doomed);
    const qint64 b = *store.add("B", 2, 2, "", doomed);
    const qint64 kept = *store.add("C", 3, 3, "", other);

    ASSERT_TRUE(store.delete_group(doomed, c.delete_children));
    const auto all = store.get_all();
    EXPECT_EQ(all.size(), c.points_left);
    // The other group has the same name, so this holds only if deletion goes by id.
    EXPECT_EQ(store.get_by_id(kept)->group_id, other);
    for (qint64 id : {a, b}) {
      const auto p = store.get_by_id(id);
      EXPECT_EQ(p.has_value(), c.moved_to_no_group);
      // In the second case the points are gone and there is nothing to dereference.
      if (p) {
        EXPECT_FALSE(p->group_id.has_value());
      }
    }
    const auto groups = store.get_all_groups();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].id, other);
    // A group id that names nothing changes nothing.
    EXPECT_TRUE(store.delete_group(9999, true));
    EXPECT_EQ(store.get_all().size(), c.points_left);
    store.close();
  }
}

TEST_F(POIStorageTest, PointsKeepVisibilityAndCreationOnUpdate) {
  POIStorage store(path());
  const qint64 id = *store.add("北", 116.1, 39.9, "desc");
  auto p = store.get_by_id(id);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->visible, 1);
  EXPECT_EQ(p->description, "desc");
  EXPECT_FALSE(p->created_time.isEmpty());
  // A new point gets one timestamp for both fields.
  EXPECT_EQ(p->created_time, p->updated_time);

  ASSERT_TRUE(store.update_visible(id, false));
  const qint64 g = *store.add_group("组");
  // The update passes neither visibility nor creation time, so the hidden state set just before
  // and the original creation time must survive it.
  ASSERT_TRUE(store.update(id, "北京", 116.4, 39.95, "", g));
  const auto q = store.get_by_id(id);
  EXPECT_EQ(q->name, QStringLiteral("北京"));
  EXPECT_DOUBLE_EQ(q->lng, 116.4);
  EXPECT_EQ(q->group_id, g);
  EXPECT_EQ(q->visible, 0);
  EXPECT_EQ(q->created_time, p->created_time);
  EXPECT_TRUE(store.get_visible_ids().isEmpty());

  ASSERT_TRUE(store.move_poi_to_group(id, std::nullopt));
  EXPECT_FALSE(store.get_by_id(id)->group_id.has_value());
  EXPECT_EQ(store.get_by_id(id)->updated_time, q->updated_time);  // moving keeps the time

  // Order by name is code-point order.
  store.add("b", 0, 0);
  store.add("B", 0, 0);
  QStringList names;
  for (const auto& x : store.get_all()) names << x.name;
  // B is U+0042, b is U+0062 and 北 is U+5317, so capitals come before small letters and Chinese
  // names after both.
  EXPECT_EQ(names, (QStringList{"B", "b", QStringLiteral("北京")}));

  ASSERT_TRUE(store.delete_poi(id));
  EXPECT_FALSE(store.get_by_id(id).has_value());
  EXPECT_TRUE(store.delete_poi(id));  // nothing left to delete: no change, no failure
  // Ids are never reused.
  EXPECT_GT(*store.add("new", 0, 0), id);
}

TEST_F(POIStorageTest, SecondStoreAndOtherThreadsSeeWritesAtOnce) {
  POIStorage main_store(path());
  // A second store on the same file, with its own view of the data; it has to see each write
  // without being reopened.
  POIStorage exporter(path());
  const qint64 g = *main_store.add_group("导出");
  EXPECT_EQ(exporter.get_all_groups().size(), 1);
  std::thread t([&] {
    EXPECT_TRUE(main_store.add("线程", 5, 5, "", g).has_value());
    // Closed on the thread that did the insert.
    main_store.close();
  });
  // Joining first guarantees that the insert is finished before the exporter looks.
  t.join();
  EXPECT_EQ(exporter.get_all().size(), 1);
}

TEST(POIStorageFolders, DefaultFileLivesInThePerUserFolder) {
  const QString appdata = qEnvironmentVariable("APPDATA");
  // An empty value would turn the expected path into one at the file system root.
  ASSERT_FALSE(appdata.isEmpty());
  POIStorage store;
  EXPECT_TRUE(store.ready());
  EXPECT_EQ(QFileInfo(store.db_path()).canonicalFilePath(),
            QFileInfo(appdata + "/VelmarMapDownloader/poi_data/poi.db").canonicalFilePath());
  // canonicalFilePath() returns an empty string for a missing file, so the comparison above could
  // hold for two missing files; this line rules that out.
  EXPECT_TRUE(QFileInfo::exists(appdata + "/VelmarMapDownloader/poi_data/poi.db"));
}

TEST(POIStorageFailures, FailuresAreReportedNotThrown) {
  QTemporaryDir dir;
  // A folder where the file should be: nothing can be opened.
  QDir().mkpath(dir.path() + "/poi.db");
  POIStorage store(dir.path() + "/poi.db");
  EXPECT_FALSE(store.ready());
  EXPECT_FALSE(store.add("x", 0, 0).has_value());
  EXPECT_FALSE(store.last_error().isEmpty());
  // Starts as true so that the false below must have been written by get_all. The flag is what
  // separates a failed read from an empty store.
  bool ok = true;
  EXPECT_TRUE(store.get_all(&ok).isEmpty());
  EXPECT_FALSE(ok);
  // False here, whereas an unknown group id in a working store gives true.
  EXPECT_FALSE(store.delete_group(1, true));
  store.close();
}

}  // namespace
