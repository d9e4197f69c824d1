// The ArcGIS Server cache converter's job: cache naming (rows from the top), pixels kept through
// the PNG re-encoding, conf.txt, zoom limits, failed tiles counted, pause and stop.
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tile_fixtures.h"
#include "tools/arcgis_cache_convert.h"

using namespace velmar;
using namespace velmar::arcgis;

namespace {

// The last values start at -1, so a job that reported no progress can be told from one that
// reported 0.
struct Outcome {
  bool success = false;
  QString message;
  int progress_calls = 0;
  int last_done = -1, last_total = -1;
};

// Runs the job on this thread and gathers what it reported.
Outcome run_job(ConversionThread& job) {
  Outcome o;
  // The lambdas refer to the local o and stay connected after the return, so a job passed in here
  // must not run a second time.
  QObject::connect(&job, &ConversionThread::progress_signal, [&](int done, int total) {
    ++o.progress_calls;
    o.last_done = done;
    o.last_total = total;
  });
  QObject::connect(&job, &ConversionThread::finished_signal, [&](bool ok, const QString& m) {
    o.success = ok;
    o.message = m;
  });
  job.run();
  return o;
}

// Paths relative to the root, sorted because the directory iterator promises no order. The
// expected lists in the tests must be sorted too.
QStringList files_below(const QString& root) {
  QStringList out;
  QDir base(root);
  for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    out << base.relativeFilePath(it.next());
  out.sort();
  return out;
}

// Red is the column and green the row, so a shifted, mirrored or swapped tile cannot compare
// equal. At x=100, y=200 blue is 20000 & 255 = 32, and alpha, varied only for ARGB32, is 300 & 255
// = 44.
QImage pattern(QImage::Format format) {
  QImage img(256, 256, QImage::Format_ARGB32);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      img.setPixel(x, y, qRgba(x, y, (x * y) & 255, format == QImage::Format_ARGB32 ? (x + y) & 255 : 255));
  return img.convertToFormat(format);
}

}  // namespace

TEST(ArcgisNaming, RowsCountFromTheTop) {
  struct Case {
    int z;
    qint64 x, y;
    const char* scheme;
    const char* path;
  };
  // The level has two decimal digits, row and column eight hexadecimal ones: 2500 is 9c4 and 3370
  // is d2a. A TMS row becomes 2^z - 1 - y, so at level 12 it is 4095 - 2500 = 1595, or 63b.
  const Case cases[] = {
      {3, 2, 1, "google", "L03/R00000001/C00000002.png"},  // XYZ keeps its rows
      {3, 2, 1, "tms", "L03/R00000006/C00000002.png"},     // TMS is flipped
      {12, 3370, 2500, "google", "L12/R000009c4/C00000d2a.png"},
      {12, 3370, 2500, "tms", "L12/R0000063b/C00000d2a.png"},
      {0, 0, 0, "tms", "L00/R00000000/C00000000.png"},
      {21, 2097151, 0, "google", "L21/R00000000/C001fffff.png"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cache_tile_path(c.z, c.x, c.y, c.scheme).value_or("none"), c.path) << c.z << "/" << c.x << "/" << c.y;
  // Outside the level: no name.
  EXPECT_FALSE(cache_tile_path(3, 8, 0, "google"));
  // Level 3 has rows and columns 0 to 7, so 8 is the first value outside. For TMS the flip would
  // give -1.
  EXPECT_FALSE(cache_tile_path(3, 0, 8, "tms"));
  EXPECT_FALSE(cache_tile_path(-1, 0, 0, "google"));
}

TEST(ArcgisJob, ConvertsAFolderKeepingEveryPixel) {
  QTemporaryDir dir;
  const QString src = dir.filePath("src"), dst = dir.filePath("out");
  // JPEG in, RGB PNG out; a palette PNG in, RGBA out; RGBA stays RGBA.
  const QString jpeg = write_tile(src, 3, 2, 1, pattern(QImage::Format_RGB32), "jpg");
  const QString palette =
      write_tile(src, 3, 2, 2, pattern(QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8));
  const QString rgba = write_tile(src, 3, 3, 0, pattern(QImage::Format_ARGB32));
  QFile::copy(rgba, src + "/3/3/7");         // no extension: read by its content
  write_bytes(src + "/3/3/5.png.bak", "x");  // not a tile
  write_bytes(src + "/3/x/1.png", "x");      // not a column
  {
    // Makes sure the file really reads back as a palette image; otherwise the RGBA expectation
    // below would not exercise the palette case.
    QImage check(palette);
    ASSERT_EQ(check.format(), QImage::Format_Indexed8);
  }

  ConversionThread job;
  job.set_params(src, dst, "google", std::nullopt, std::nullopt, 3, false);
  const Outcome o = run_job(job);
  EXPECT_TRUE(o.success) << o.message.toStdString();
  // The .bak file and the folder x are left out of the total altogether, not counted as failures.
  EXPECT_EQ(o.message, "转换完成！成功: 4, 失败: 0, 总计: 4");
  EXPECT_EQ(o.last_done, 4);
  EXPECT_EQ(o.last_total, 4);
  // The source is laid out as level/column/row and the cache as level/row/column, so 3/3/7 lands
  // in L03/R00000007/C00000003.png.
  EXPECT_EQ(files_below(dst), QStringList({"L03/R00000000/C00000003.png", "L03/R00000001/C00000002.png",
                                           "L03/R00000002/C00000002.png", "L03/R00000007/C00000003.png"}));

  struct Pair {
    QString source, output;
    QImage::Format expect;
  };
  const Pair pairs[] = {
      {jpeg, "L03/R00000001/C00000002.png", QImage::Format_RGB32},
      {palette, "L03/R00000002/C00000002.png", QImage::Format_ARGB32},
      {rgba, "L03/R00000000/C00000003.png", QImage::Format_ARGB32},
      {src + "/3/3/7", "L03/R00000007/C00000003.png", QImage::Format_ARGB32},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.output.toStdString());
    // The reference is the source file read back, not the pattern: the JPEG lost detail when it
    // was written, and only the conversion has to be lossless.
    const QImage in(p.source);
    const QImage out(QDir(dst).filePath(p.output));
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out.format(), p.expect);  // RGB or RGBA in the PNG file
    // Both sides are brought to ARGB32 because QImage equality also depends on the format, which
    // the line above checks on its own.
    EXPECT_EQ(out.convertToFormat(QImage::Format_ARGB32), in.convertToFormat(QImage::Format_ARGB32));
  }
  EXPECT_FALSE(QFile::exists(QDir(dst).filePath("conf.txt")));
}

TEST(ArcgisJob, TmsRowsAreFlippedAndConfTxtNotesTheJob) {
  QTemporaryDir dir;
  const QString src = dir.filePath("src"), dst = dir.filePath("out");
  // Rows 0 to 3 of level 3 become 7 to 4 after the flip, so none keeps its number.
  for (int y = 0; y < 4; ++y) write_tile(src, 3, 2, y, solid_tile(Qt::red));
  write_tile(src, 2, 0, 0, solid_tile(Qt::red));  // below the minimum

  ConversionThread job;
  job.set_params(src, dst, "tms", 3, std::nullopt, 2, true);
  const Outcome o = run_job(job);
  EXPECT_TRUE(o.success);
  EXPECT_EQ(files_below(dst), QStringList({"L03/R00000004/C00000002.png", "L03/R00000005/C00000002.png",
                                           "L03/R00000006/C00000002.png", "L03/R00000007/C00000002.png", "conf.txt"}));
  QFile conf(QDir(dst).filePath("conf.txt"));
  ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(conf.readAll());
  // Checked on the whole text, since the split below drops empty parts and would hide a missing
  // final newline.
  EXPECT_TRUE(text.endsWith('\n'));
  const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
  // An unset maximum writes no line of its own, so there are four lines here and five when both
  // limits are given.
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], "# 瓦片地图配置");
  EXPECT_TRUE(QRegularExpression("^# 生成时间: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$").match(lines[1]).hasMatch())
      << lines[1].toStdString();
  EXPECT_EQ(lines[2], "# 源格式: tms");
  EXPECT_EQ(lines[3], "# 最小缩放级别: 3");

  // Both limits: five lines.
  ConversionThread both;
  both.set_params(src, dir.filePath("out2"), "google", 2, 3, 1, true);
  EXPECT_TRUE(run_job(both).success);
  QFile conf2(dir.filePath("out2/conf.txt"));
  ASSERT_TRUE(conf2.open(QIODevice::ReadOnly));
  const QStringList lines2 = QString::fromUtf8(conf2.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines2.size(), 5);
  EXPECT_EQ(lines2[2], "# 源格式: google");
  EXPECT_EQ(lines2[4], "# 最大缩放级别: 3");
}

TEST(ArcgisJob, RefusalsAndCounts) {
  QTemporaryDir dir;
  const QString src = dir.filePath("src");
  write_tile(src, 3, 2, 1, solid_tile(Qt::red));
  write_tile(src, 3, 2, 2, solid_tile(Qt::red));
  write_bytes(src + "/3/2/3.png", "not an image");
  // Level 3 ends at row 7, so this file has no cache name. It still counts as a failed tile, which
  // gives the two failures expected below.
  write_bytes(src + "/3/2/99.png", "outside its level");
  write_bytes(dir.filePath("bad/3/2/1.png"), "not an image");

  struct Case {
    QString source;
    std::optional<int> min, max;
    bool success;
    QString message;
  };
  // Success needs at least one converted tile: two good and two bad still succeed, while a single
  // bad one does not. A minimum of 5 with a maximum of 3 leaves no level, which reads as nothing
  // found.
  const Case cases[] = {
      {dir.filePath("missing"), {}, {}, false, QString("源路径 '%1' 不存在！").arg(dir.filePath("missing"))},
      {src, 5, 3, false, "没有找到可转换的瓦片文件！"},
      {src, 4, {}, false, "没有找到可转换的瓦片文件！"},
      {src, {}, {}, true, "转换完成！成功: 2, 失败: 2, 总计: 4"},
      {dir.filePath("bad"), {}, {}, false, "没有成功转换任何瓦片！成功: 0, 失败: 1, 总计: 1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    ConversionThread job;
    job.set_params(c.source, dir.filePath(QString("out%1").arg(n++)), "google", c.min, c.max, 4, false);
    const Outcome o = run_job(job);
    EXPECT_EQ(o.success, c.success) << c.message.toStdString();
    EXPECT_EQ(o.message, c.message);
  }
}

TEST(ArcgisJob, PauseHoldsEveryThreadAndStopWritesNoConf) {
  QTemporaryDir dir;
  const QString src = dir.filePath("src"), dst = dir.filePath("out");
  for (int y = 0; y < 20; ++y) write_tile(src, 5, 1, y, solid_tile(Qt::blue));
  // Two pipes: whichever the one converting thread meets first, a task is still left after it.
  const QStringList pipes{src + "/5/1/30.png", src + "/5/1/31.png"};
  // Opening a pipe for reading blocks until a writer comes, which holds the converting thread
  // inside a tile for as long as the test needs.
  for (const QString& p : pipes) ASSERT_EQ(::mkfifo(p.toLocal8Bit().constData(), 0644), 0);

  ConversionThread job;
  job.set_params(src, dst, "google", std::nullopt, std::nullopt, 1, true);
  Outcome o;
  QObject::connect(&job, &ConversionThread::finished_signal, [&](bool ok, const QString& m) {
    o.success = ok;
    o.message = m;
  });
  // The job runs on a second thread so that this one can pause it. Its signal handler writes o
  // there, so o is read only after the join.
  std::thread runner([&] { job.run(); });
  // Whatever fails below, the job ends and its thread is joined.
  struct Finish {
    ConversionThread& job;
    std::thread& runner;
    const QStringList& pipes;
    // Runs before runner is destroyed, since destroying a joinable std::thread ends the program.
    // Stop comes first so that no further tile is begun; opening and closing the pipes then gives
    // a blocked reader its end of file, and the join can return.
    ~Finish() {
      job.stop();
      for (const QString& p : pipes) {
        const int w = ::open(p.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
      }
      if (runner.joinable()) runner.join();
    }
  } finish{job, runner, pipes};
  int fd = -1;
  for (int i = 0; i < 30000 && fd < 0; ++i) {
    // A non-blocking open for writing fails while nobody reads the pipe, so the first success
    // shows that the converting thread has reached it.
    for (const QString& p : pipes)
      if (fd < 0) fd = ::open(p.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(fd, 0);
  // The only converting thread is held by the pipe at this point, so the count taken next cannot
  // move before the byte is written.
  job.pause();
  const int before = job.completed();
  // One byte is no image, so closing the pipe after it makes this tile fail and sends the thread
  // on to the pause.
  EXPECT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  for (int i = 0; i < 30000 && job.waiting_paused() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(job.waiting_paused(), 1);
  // Paused: the pipe's tile failed, nothing else is converted.
  EXPECT_EQ(job.failed(), 1);
  EXPECT_EQ(job.completed(), before);
  // Twenty tiles and two pipes make 22 tasks; staying below that proves the pause came with work
  // left.
  EXPECT_LT(job.completed() + job.failed(), 22);
  EXPECT_EQ(files_below(dst).size(), before);

  // Stopping must also wake a thread waiting in the pause, or the join would hang. A stopped job
  // reports success with its own message and keeps the tiles already written.
  job.stop();
  runner.join();
  EXPECT_TRUE(o.success);
  EXPECT_EQ(o.message, "转换已停止");
  EXPECT_FALSE(QFile::exists(QDir(dst).filePath("conf.txt")));
  EXPECT_EQ(files_below(dst).size(), job.completed());
}
