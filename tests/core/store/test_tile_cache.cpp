// Job tile store: all-or-nothing batches, per-thread connections, reopening, pixel sizes.
#include "core/store/tile_cache.h"
#include "core/image_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace velmar;
namespace img = velmar::testing_images;

namespace {

// Tests the tile store that jobs write to, from single batches to several threads on one file. A
// batch goes in whole or not at all, and its return value is the number of tiles stored. Each
// thread works through its own connection, opened on demand and ended by that thread's close, so
// one cache object is shared while connections are not. Some tests bypass the cache with raw SQL,
// to hold a transaction open or to read columns that its methods do not return.
class TileCacheTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.path() + "/jobs/job one.db"; }
};

TEST_F(TileCacheTest, FailedBatchStoresNothingAndReportsWhy) {
  TileCache cache(path());
  ASSERT_EQ(cache.put_tiles_batch({{3, 1, 1, img::png(), "png"}}), 1);

  // The middle tile has no bytes: the NOT NULL column refuses it and the whole batch goes.
  std::vector<TileRecord> batch = {
      {3, 2, 1, img::png(), "png"},
      {3, 2, 2, QByteArray(), "png"},
      {3, 1, 1, img::jpeg(), "jpg"},  // would replace the stored tile
  };
  QString error;
  // The result is 0, not 1, although the first tile was acceptable by itself.
  EXPECT_EQ(cache.put_tiles_batch(batch, &error), 0);
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(cache.get_tile_count(), 1);
  EXPECT_FALSE(cache.tile_exists(3, 2, 1));
  // Still the PNG: the replacement in the failed batch left no trace.
  EXPECT_EQ(cache.get_tile(3, 1, 1), img::png());

  // The store stays usable: the next batch is written whole.
  batch[1].data = img::png();
  // Three tiles are written but the count rises only from 1 to 3, because 3/1/1 replaces the
  // stored one.
  EXPECT_EQ(cache.put_tiles_batch(batch, &error), 3);
  EXPECT_TRUE(error.isEmpty());
  EXPECT_EQ(cache.get_tile_count(), 3);
  EXPECT_EQ(cache.get_tile(3, 1, 1), img::jpeg());

  // An empty batch also returns 0, so only the error text tells it from a failure.
  EXPECT_EQ(cache.put_tiles_batch({}, &error), 0);
  EXPECT_TRUE(error.isEmpty());
  EXPECT_FALSE(cache.put_tile(4, 0, 0, QByteArray()));
  EXPECT_TRUE(cache.put_tile(4, 0, 0, img::png()));
}

TEST_F(TileCacheTest, ReadersOnOtherThreadsSeeCommittedBatchesOnly) {
  TileCache cache(path());
  std::mutex m;
  std::condition_variable cv;
  int step = 0;  // 1: batch open, 2: committed, 3: reader done
  std::vector<bool> seen;

  std::thread reader([&] {
    // Waiting for "at least s" lets a thread that arrives late pass at once, even if the
    // notification came before it began to wait.
    auto wait_for = [&](int s) {
      std::unique_lock<std::mutex> l(m);
      cv.wait(l, [&] { return step >= s; });
    };
    wait_for(1);
    const bool during = cache.tile_exists(5, 10, 12);
    {
      std::lock_guard<std::mutex> l(m);
      // Pushed under the mutex because the main thread's wait condition reads this vector.
      seen.push_back(during);
    }
    cv.notify_all();
    wait_for(2);
    // No lock here: the main thread stopped reading the vector before it set step 2, and looks
    // again only after the join.
    seen.push_back(cache.tile_exists(5, 10, 12));
    seen.push_back(cache.get_tile(5, 10, 12).has_value());
    cache.close();
    {
      std::lock_guard<std::mutex> l(m);
      step = 3;
    }
    cv.notify_all();
  });

  {
    TileCache::Transaction tx(cache);
    // Raw SQL on the transaction's own connection keeps the batch open while the reader looks;
    // put_tiles_batch would have committed before returning.
    SQLite::Statement ins(tx.db(), "INSERT INTO tiles (zoom_level, tile_column, tile_row, tile_data) VALUES (5, 10, 12, x'00')");
    ins.exec();
    {
      std::lock_guard<std::mutex> l(m);
      step = 1;
    }
    cv.notify_all();
    // Give the reader its look at the open batch before committing.
    std::unique_lock<std::mutex> l(m);
    // The time limit matters if the read were to block until the commit: each side would then wait
    // for the other, and the test would hang instead of failing.
    cv.wait_for(l, std::chrono::seconds(5), [&] { return !seen.empty(); });
    l.unlock();
    tx.commit();
  }
  {
    std::lock_guard<std::mutex> l(m);
    step = 2;
  }
  cv.notify_all();
  reader.join();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0]);
  EXPECT_TRUE(seen[1]);
  EXPECT_TRUE(seen[2]);
}

TEST_F(TileCacheTest, ConcurrentWritersAndReadersOnOneStore) {
  TileCache cache(path());
  constexpr int kThreads = 4, kBatches = 20, kPerBatch = 25;
  // Workers only count problems; the check itself is made once, after the joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int b = 0; b < kBatches; ++b) {
        std::vector<TileRecord> batch;
        // The column is the thread number and the row is b * 25 + i, so no two tiles share a key
        // and the total must be 4 * 20 * 25 = 2000.
        for (int i = 0; i < kPerBatch; ++i) batch.push_back({12, t, b * kPerBatch + i, QByteArray("tile"), "png"});
        // A batch that lost out to another writer would return 0 and be counted here.
        if (cache.put_tiles_batch(batch) != kPerBatch) ++failures;
        // Every tile of a committed batch is visible on this thread's own connection.
        for (int i = 0; i < kPerBatch; ++i)
          if (!cache.tile_exists(12, t, b * kPerBatch + i)) ++failures;
      }
      cache.close();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(cache.get_tile_count(), kThreads * kBatches * kPerBatch);
}

TEST_F(TileCacheTest, ReopeningKeepsTilesMetadataAndSizes) {
  {
    TileCache cache(path());
    ASSERT_EQ(cache.put_tiles_batch({{7, 100, 50, img::jpeg(300, 200), "jpg"}, {8, 1, 2, QByteArray("not an image"), "png"}}), 2);
    cache.set_metadata("min_zoom", "7");
    cache.set_metadata("map_sources", "[\"影像\"]");
    cache.close();
  }
  TileCache again(path());
  EXPECT_EQ(again.get_tile_count(), 2);
  EXPECT_EQ(again.get_tile(7, 100, 50), img::jpeg(300, 200));
  EXPECT_EQ(again.get_metadata("map_sources"), QString("[\"影像\"]"));
  // A key that was never set gives an empty optional, not an empty string.
  EXPECT_FALSE(again.get_metadata("max_zoom").has_value());
  EXPECT_EQ(again.get_all_metadata().size(), 2);
  EXPECT_EQ(again.get_zoom_levels(), (QVector<int>{7, 8}));

  SQLite::Database raw(path().toStdString());
  SQLite::Statement q(raw, "SELECT zoom_level, format, width, height FROM tiles ORDER BY zoom_level");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(1).getString(), "jpg");
  EXPECT_EQ(q.getColumn(2).getInt(), 300);
  EXPECT_EQ(q.getColumn(3).getInt(), 200);
  ASSERT_TRUE(q.executeStep());
  // The tile is stored even though its size cannot be read, with 256 by 256 as the fallback.
  EXPECT_EQ(q.getColumn(2).getInt(), 256);  // bytes that are not an image
  EXPECT_EQ(q.getColumn(3).getInt(), 256);
  SQLite::Statement mode(raw, "PRAGMA journal_mode");
  ASSERT_TRUE(mode.executeStep());
  // WAL mode is recorded in the file, so an unrelated connection sees it too.
  EXPECT_EQ(mode.getColumn(0).getString(), "wal");
}

TEST(TileImageSize, HeadersOfCommonEncodings) {
  struct Case {
    const char* name;
    QByteArray data;
    std::optional<std::pair<int, int>> size;
  };
  // GIF sizes are little-endian, so 11 00 and 09 00 give 17 by 9; the explicit length 13 keeps the
  // zero bytes inside the array. The PNG cut to 12 bytes ends before its width, which starts at
  // byte 16.
  const Case cases[] = {
      {"png", img::png(256, 128), std::make_pair(256, 128)},
      {"jpeg", img::jpeg(300, 200), std::make_pair(300, 200)},
      {"gif header", QByteArray("GIF89a\x11\x00\x09\x00\x00\x00\x00", 13), std::make_pair(17, 9)},
      {"bmp", img::encode(img::filled(33, 44, Qt::red), "BMP"), std::make_pair(33, 44)},
      {"webp-like garbage", QByteArray("RIFF....WEBPVP8 "), std::nullopt},
      {"empty", QByteArray(), std::nullopt},
      {"truncated png", img::png().left(12), std::nullopt},
  };
  // Unreadable data gives nullopt here, not the 256 that the tiles table holds for such bytes.
  for (const auto& c : cases) EXPECT_EQ(image_pixel_size(c.data), c.size) << c.name;
}

TEST_F(TileCacheTest, RangesLevelsAndPaging) {
  TileCache cache(path());
  EXPECT_TRUE(cache.get_zoom_levels().isEmpty());
  // A level without tiles yields the default range, the same value as for a level never written.
  EXPECT_EQ(cache.get_tile_range(3), TileRange{});
  ASSERT_EQ(cache.put_tiles_batch({{9, 10, 20, "a"}, {9, 12, 21, "b"}, {9, 10, 25, "c"}, {4, 3, 3, "d"}}), 4);
  // The order is lowest and highest x, then lowest and highest y.
  EXPECT_EQ(cache.get_tile_range(9), (TileRange{10, 12, 20, 25}));
  EXPECT_EQ(cache.get_tile_range(5), TileRange{});

  std::vector<std::pair<int, int>> order;
  // The cursor starts below any possible tile, so the first page begins at the lowest one.
  int ax = INT_MIN, ay = INT_MIN;
  for (;;) {
    // Each page resumes strictly after the last x and y: with a limit of 2 the pages hold 10/20
    // and 10/25, then 12/21, then nothing, which ends the loop.
    const auto page = cache.get_tiles_after(9, ax, ay, 2);
    if (page.empty()) break;
    for (const auto& t : page) order.emplace_back(t.x, t.y);
    ax = page.back().x;
    ay = page.back().y;
  }
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{10, 20}, {10, 25}, {12, 21}}));

  cache.delete_tiles_for_zoom(9);
  EXPECT_EQ(cache.get_zoom_levels(), QVector<int>{4});
  cache.set_metadata("k", "v");
  // Clears the metadata as well as the tiles.
  cache.clear_all();
  EXPECT_EQ(cache.get_tile_count(), 0);
  EXPECT_TRUE(cache.get_all_metadata().isEmpty());
  cache.vacuum();
  // Even an emptied database keeps its schema pages, so the size stays above zero.
  EXPECT_GT(cache.get_cache_size_mb(), 0.0);
}

TEST_F(TileCacheTest, CloseEndsOnlyTheCallingThreadsConnection) {
  TileCache cache(path());
  ASSERT_TRUE(cache.put_tile(1, 0, 0, "x"));
  std::thread other([&] {
    EXPECT_TRUE(cache.tile_exists(1, 0, 0));
    // Ends the connection that the lookup above opened for this thread.
    cache.close();
  });
  other.join();
  // This thread's connection is untouched; after its own close a new one opens on demand.
  EXPECT_TRUE(cache.tile_exists(1, 0, 0));
  cache.close();
  EXPECT_TRUE(cache.tile_exists(1, 0, 0));
}

TEST_F(TileCacheTest, AFileThatIsNotADatabaseFailsToOpen) {
  QDir().mkpath(dir.path() + "/jobs");
  QFile f(path());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The content matters: SQLite would accept a file of zero length as a new database.
  f.write(QByteArray(4096, 'z'));
  f.close();
  // The constructor itself must throw, so a bad file is noticed before the first tile is asked
  // for.
  EXPECT_THROW(TileCache cache(path()), std::exception);
}

TEST_F(TileCacheTest, ExportTileToFileNamesTheFile) {
  TileCache cache(path());
  ASSERT_TRUE(cache.put_tile(2, 1, 1, img::jpeg(), "jpg"));
  struct Case {
    QString out;
    std::optional<QString> format;
    QString expected;
  };
  // A matching extension is kept whatever its case; otherwise the requested format is appended, or
  // the row's own if none is given.
  const Case cases[] = {
      {"a/t.PNG", QString("png"), "a/t.PNG"},
      {"b/t", QString("png"), "b/t.png"},
      {"c/t", std::nullopt, "c/t.jpg"},  // the row's format
  };
  for (const auto& c : cases) {
    cache.export_tile_to_file(2, 1, 1, dir.path() + "/" + c.out, c.format);
    QFile f(dir.path() + "/" + c.expected);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.expected.toStdString();
    // The format affects only the name: the JPEG bytes are written unchanged, even under .png.
    EXPECT_EQ(f.readAll(), img::jpeg());
  }
  try {
    cache.export_tile_to_file(2, 0, 0, dir.path() + "/d/t");
    FAIL() << "missing tile exported";
  } catch (const std::exception& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("瓦片 2/0/0 不存在"));
  }
}

}  // namespace
