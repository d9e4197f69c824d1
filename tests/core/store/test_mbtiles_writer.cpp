// MBTiles writer: geometry, metadata rows, all-or-nothing batches, adding to a file.
#include "core/store/mbtiles_writer.h"
#include "support/sqlite_read_only.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

using namespace velmar;

namespace {

// Checks MBTiles output from pure functions up to finished files. Tile boxes feed the bounds row,
// the metadata function turns numbers and projection text into ordered rows, and the writer stores
// tiles and rows in a SQLite file that is read back through separate connections. Writer tests go
// through open, insert, then close or finish; a closed writer refuses batches, and opening the
// same path again adds to the file.
TEST(MBTilesGeometry, ResolutionAndTileCorners) {
  // Metres per pixel halve with each zoom, so zoom 10 is the zoom 0 value divided by 1024.
  EXPECT_DOUBLE_EQ(resolution_for_zoom(0), 156543.0339296875);
  EXPECT_DOUBLE_EQ(resolution_for_zoom(10), 152.87405657196044);
  EXPECT_DOUBLE_EQ(resolution_for_zoom(18), 0.5971642834842205);

  const LonLatBox world = tile_bbox(0, 0, 0);
  EXPECT_DOUBLE_EQ(world.west, -180.0);
  EXPECT_DOUBLE_EQ(world.east, 180.0);
  EXPECT_DOUBLE_EQ(world.north, 85.0511287798066);
  EXPECT_DOUBLE_EQ(world.south, -85.0511287798066);
  // Rows are flipped to count from the south as 2^z - 1 - y: row 1 of zoom 3 gives 8 - 1 - 1 = 6,
  // row 12 of zoom 5 gives 32 - 1 - 12 = 19.
  EXPECT_EQ(tms_row(3, 1), 6);
  EXPECT_EQ(tms_row(1, 0), 1);
  EXPECT_EQ(tms_row(5, 12), 19);
}

TEST(MBTilesMetadata, FifteenRowsInOrderWithShortestNumbers) {
  BoundsAccumulator acc;
  acc.add(tile_bbox(0, 0, 0));
  // The final 12 is the indentation of the projection text, seen below as twelve spaces before
  // GEOGCS.
  const MetadataRows rows = mbtiles_metadata("png", acc.box, {0.0, 0.0, 0}, 0, 0, 12);
  ASSERT_EQ(rows.size(), 15);
  const QStringList names = {"version", "name", "type", "format", "tile width", "tile_height", "bounds", "center",
                             "minzoom", "maxzoom", "description", "crs wkt", "crs wkid",
                             "axis_positive_direction", "axis_origin"};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(rows[i].first, names[i]);
  // Whole degrees keep their ".0", while the zoom that ends the center row is a plain integer.
  EXPECT_EQ(rows[6].second, "-180.0,-85.0511287798066,180.0,85.0511287798066");
  EXPECT_EQ(rows[7].second, "0.0,0.0,0");
  EXPECT_EQ(rows[10].second, QStringLiteral("MBTiles由墨舟地图助手创建"));

  const QString wkt12 = rows[11].second;
  EXPECT_EQ(wkt12.size(), 1005);
  EXPECT_EQ(wkt12.count('\n'), 21);
  EXPECT_TRUE(wkt12.startsWith("PROJCS[\"WGS 84 / Pseudo-Mercator\",\n            GEOGCS"));
  // The default indentation is 16, with four more per level: SPHEROID sits at 24 and its AUTHORITY
  // at 28.
  const QString wkt16 = epsg3857_wkt();
  EXPECT_TRUE(wkt16.contains("\n                        SPHEROID"));
  EXPECT_TRUE(wkt16.contains("\n                            AUTHORITY[\"EPSG\",\"7030\"]]"));

  // An independent reader agrees that the text is EPSG:3857.
  for (const QString& wkt : {wkt12, wkt16}) {
    OGRSpatialReference srs;
    const QByteArray text = wkt.toUtf8();
    ASSERT_EQ(srs.importFromWkt(text.constData()), OGRERR_NONE);
    EXPECT_STREQ(srs.GetAuthorityCode(nullptr), "3857");
    OGRSpatialReference ref;
    ref.importFromEPSG(3857);
    EXPECT_TRUE(srs.IsSame(&ref));
  }
}

class MBTilesWriterTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Neither folder exists beforehand, so opening the writer has to create both.
  QString path() const { return dir.path() + "/new/folder/out.mbtiles"; }
  static int count(SQLite::Database& db, const char* sql) {
    SQLite::Statement s(db, sql);
    s.executeStep();
    return s.getColumn(0).getInt();
  }
};

TEST_F(MBTilesWriterTest, FailedBatchRollsBackAndFileIsAddedTo) {
  {
    MBTilesWriter w(path());
    w.open();  // the folder is created
    w.bulk_insert({{1, 0, 1, resolution_for_zoom(1), "a"}, {1, 1, 1, resolution_for_zoom(1), "b"}});
    w.insert_metadata({{"name", "first"}});
    w.close();
  }
  {
    // A trigger stands in for a failing disk: the batch fails on its second row.
    SQLite::Database raw(path().toStdString(), SQLite::OPEN_READWRITE);
    // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so removing
    // the batch's first row is up to the writer.
    raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON tiles WHEN NEW.zoom_level = 99 BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }
  MBTilesWriter w(path());
  w.open();
  EXPECT_THROW(w.bulk_insert({{2, 0, 0, 1.0, "c"}, {99, 0, 0, 1.0, "x"}}), std::exception);
  // The same key replaces, other rows stay.
  w.bulk_insert({{1, 0, 1, resolution_for_zoom(1), "A"}, {2, 3, 3, resolution_for_zoom(2), "d"}});
  w.insert_metadata({{"name", "second"}, {"format", "png"}});
  w.close();
  EXPECT_FALSE(w.is_open());
  // Even an empty batch throws once the writer is closed.
  EXPECT_THROW(w.bulk_insert({}), std::exception);

  SQLite::Database db(path().toStdString());
  // Two rows from the first session plus the new 2/3/3; 1/0/1 was replaced in place and 2/0/0
  // rolled back.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM tiles"), 3);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM tiles WHERE zoom_level = 2 AND tile_column = 0"), 0);
  SQLite::Statement t(db, "SELECT tile_data, resolution FROM tiles WHERE zoom_level = 1 AND tile_column = 0");
  ASSERT_TRUE(t.executeStep());
  EXPECT_EQ(t.getColumn(0).getString(), "A");
  EXPECT_DOUBLE_EQ(t.getColumn(1).getDouble(), resolution_for_zoom(1));
  SQLite::Statement m(db, "SELECT value FROM metadata WHERE name = 'name'");
  ASSERT_TRUE(m.executeStep());
  EXPECT_EQ(m.getColumn(0).getString(), "second");
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM metadata"), 2);
}

// WAL while writing; the finished file is back on a rollback journal. While another connection
// still holds the file the switch cannot happen: reported, the rows all there.
TEST_F(MBTilesWriterTest, FinishLeavesARollbackJournal) {
  MBTilesWriter w(path());
  w.open();
  w.bulk_insert({{1, 0, 1, resolution_for_zoom(1), "a"}});
  // Write version 2 in the SQLite header means WAL; a rollback journal has 1.
  EXPECT_EQ(testing_sqlite::read_only_check(path(), "tiles").write_version, 2);
  {
    SQLite::Database other(path().toStdString(), SQLite::OPEN_READONLY);
    // SQLite opens files lazily, so this query is what makes the second connection really hold the
    // database.
    EXPECT_EQ(count(other, "SELECT COUNT(*) FROM tiles"), 1);
    // False reports only the missed journal switch; the writer is closed all the same.
    EXPECT_FALSE(w.finish());
    EXPECT_FALSE(w.is_open());
  }
  const testing_sqlite::ReadOnlyCheck held = testing_sqlite::read_only_check(path(), "tiles");
  EXPECT_EQ(held.rows, 1);
  EXPECT_EQ(held.error, QString());

  // With the other connection gone, a second open and finish can complete the switch.
  w.open();
  w.insert_metadata({{"name", "x"}});
  EXPECT_TRUE(w.finish());
  EXPECT_FALSE(QFileInfo::exists(path() + "-wal"));
  testing_sqlite::expect_portable_mbtiles(path(), 1, 1);
}

}  // namespace
