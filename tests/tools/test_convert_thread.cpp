// The batch converter's job: table formats, cells copied as they were, refusals, pause, resume
// and stop, and agreement with ogr2ogr on EPSG pairs.
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "support/wait_for.h"
#include "table_fixtures.h"
#include "tools/convert_thread.h"
#include "tools/coord_systems.h"
#include "tools/coord_table.h"

using namespace velmar;
using namespace velmar::coord_names;
using velmar::test::read_bytes;
using velmar::test::write_bytes;

namespace {

// What one run reported: the two arguments of finished, the progress values in order, and how
// often finished came, so that a second end signal shows up in a test. The flag starts as false,
// so a job that reports no end counts as failed.
struct Outcome {
  bool ok = false;
  QString info;
  QList<int> progress;
  int finished_count = 0;
};

// Records the job's end into `o`, on whichever thread the job runs.
void record_end(ConvertThread& job, Outcome& o) {
  // The direct connection runs the lambda on the emitting thread, so the record is complete once
  // run() has returned or its thread is joined. A queued one would need an event loop on the
  // test's thread, and none runs there.
  QObject::connect(
      &job, &ConvertThread::finished, &job,
      [&o](bool ok, const QString& info) {
        o.ok = ok;
        o.info = info;
        ++o.finished_count;
      },
      Qt::DirectConnection);
}

// Runs the job on this thread; its signals arrive directly.
Outcome run_job(const ConvertThread::Params& p) {
  ConvertThread job(p);
  Outcome o;
  QObject::connect(&job, &ConvertThread::progress, [&](int v) { o.progress << v; });
  record_end(job, o);
  job.run();
  return o;
}

// The zone and the central meridian keep the defaults of Params; a test whose system needs one
// sets it on the result. Columns are given by header name.
ConvertThread::Params params(const QString& in, const QString& out, const QString& x = "lon", const QString& y = "lat",
                             const QString& src = WGS84_LONLAT, const QString& dst = GCJ02_LONLAT) {
  ConvertThread::Params p;
  p.input_path = in;
  p.output_path = out;
  p.x_column = x;
  p.y_column = y;
  p.src_format = src;
  p.dst_format = dst;
  return p;
}

// The header goes to its own argument and is not among the rows. A file that cannot be opened is a
// non-fatal failure and gives an empty list, so the size has to be checked before a row is
// indexed.
std::vector<table::Row> read_rows(const QString& path, QStringList* header = nullptr) {
  QString error;
  auto reader = table::open_table(path, &error);
  EXPECT_TRUE(reader) << error.toStdString();
  std::vector<table::Row> rows;
  if (!reader) return rows;
  if (header) *header = reader->header();
  table::Row r;
  while (reader->next(r)) rows.push_back(r);
  return rows;
}

// Row i moves both coordinates by i * 1e-5, which six decimals still tell apart: row 2 is
// "2,116.000020,39.000020".
QByteArray numbered_csv(int rows) {
  QByteArray csv = "id,lon,lat\n";
  for (int i = 0; i < rows; ++i)
    csv += QByteArray::number(i) + ',' + QByteArray::number(116.0 + i * 1e-5, 'f', 6) + ',' +
           QByteArray::number(39.0 + i * 1e-5, 'f', 6) + '\n';
  return csv;
}

// Each test gets a temporary directory of its own, removed with the fixture, so names such as
// in.csv can be used again from test to test.
class ConvertThreadTest : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return dir_.filePath(name); }
  QTemporaryDir dir_;
};

}  // namespace

TEST_F(ConvertThreadTest, EdgeCasesEndWithTheirMessages) {
  ASSERT_TRUE(write_bytes(path("header_only.csv"), "lon,lat\r\n"));
  ASSERT_TRUE(write_bytes(path("empty.csv"), ""));
  ASSERT_TRUE(write_bytes(path("points.csv"), "name,lon,lat\n甲,116.1,39.1\n乙,abc,39.2\n"));
  ASSERT_TRUE(write_bytes(path("wide.csv"), "lon,lat\n116,39,extra\n"));
  ASSERT_TRUE(write_bytes(path("open_quote.csv"), "lon,lat,name\n116,39,\"no end\n"));
  ASSERT_TRUE(write_bytes(path("notes.txt"), "lon,lat\n116,39\n"));
  ASSERT_TRUE(test::write_xlsx(path("header_only.xlsx"), {{"S", {{std::string("lon"), std::string("lat")}}}}));
  // The link gives the same file a second name, so comparing the two paths as text would not find
  // that the output is the input.
  ASSERT_TRUE(QFile::link(path("points.csv"), path("alias.csv")));

  struct Case {
    const char* name;
    QString in, out, x, y, src, dst;
    // No value leaves the zone unset, while 0 is a zone that was given; the last case depends on
    // that difference.
    std::optional<int> zone;
    QString expect;  // failure text; empty: PROJ's own message
  };
  const Case cases[] = {
      {"header only csv",
       path("header_only.csv"),
       path("o1.csv"),
       "lon",
       "lat",
       WGS84_LONLAT,
       GCJ02_LONLAT,
       {},
       "CSV文件无数据行"},
      {"empty csv", path("empty.csv"), path("o2.csv"), "lon", "lat", WGS84_LONLAT, GCJ02_LONLAT, {}, "CSV文件无数据行"},
      {"header only xlsx",
       path("header_only.xlsx"),
       path("o3.csv"),
       "lon",
       "lat",
       WGS84_LONLAT,
       GCJ02_LONLAT,
       {},
       "Excel文件无数据行"},
      {"txt output",
       path("points.csv"),
       path("o4.txt"),
       "lon",
       "lat",
       WGS84_LONLAT,
       GCJ02_LONLAT,
       {},
       "不支持的输出格式: .txt"},
      {"txt input",
       path("notes.txt"),
       path("o5.csv"),
       "lon",
       "lat",
       WGS84_LONLAT,
       GCJ02_LONLAT,
       {},
       "不支持的文件格式: .txt，仅支持 CSV 和 XLSX"},
      {"missing column",
       path("points.csv"),
       path("o6.csv"),
       "lng",
       "lat",
       WGS84_LONLAT,
       GCJ02_LONLAT,
       {},
       "列名不存在: lng"},
      {"output is the input",
       path("points.csv"),
       path("points.csv"),
       "lon",
       "lat",
       WGS84_LONLAT,
       GCJ02_LONLAT,
       {},
       "输出文件不能与输入文件相同"},
      {"output is the input by a link",
       path("points.csv"),
       path("alias.csv"),
       "lon",
       "lat",
       WGS84_LONLAT,
       GCJ02_LONLAT,
       {},
       "输出文件不能与输入文件相同"},
      {"not a number",
       path("points.csv"),
       path("o7.csv"),
       "lon",
       "lat",
       WGS84_LONLAT,
       GCJ02_LONLAT,
       {},
       "第 3 行“lon”列的值不是有效数字: \"abc\""},
      {"more fields than the header",
       path("wide.csv"),
       path("o8.csv"),
       "lon",
       "lat",
       WGS84_LONLAT,
       GCJ02_LONLAT,
       {},
       "第 2 行有 3 个字段，多于表头的 2 个"},
      {"quote never closed",
       path("open_quote.csv"),
       path("o9.csv"),
       "lon",
       "lat",
       WGS84_LONLAT,
       GCJ02_LONLAT,
       {},
       "CSV格式错误: 第 2 行的引号没有闭合"},
      {"utm zone 0", path("points.csv"), path("o10.csv"), "lon", "lat", WGS84_LONLAT, WGS84_UTM, 0, ""},
  };
  // Several cases read this file and two name it as their output, directly or through the link;
  // its bytes are compared again after the loop.
  const QByteArray points_before = read_bytes(path("points.csv"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = params(c.in, c.out, c.x, c.y, c.src, c.dst);
    p.utm_zone = c.zone;
    const Outcome o = run_job(p);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.finished_count, 1);
    // The wording of PROJ's message belongs to the library, so here the test asks only that some
    // text arrives.
    if (c.expect.isEmpty()) {
      EXPECT_FALSE(o.info.isEmpty());
    } else {
      EXPECT_EQ(o.info, c.expect);
    }
    // In the two cases left out, the output name exists before the run, so its existence would say
    // nothing about the job.
    if (c.out != c.in && !c.out.endsWith("alias.csv")) {
      EXPECT_FALSE(QFileInfo::exists(c.out));
    }
    // Looked at after each case, so a leftover part file is reported under the name of the case
    // that left it.
    EXPECT_TRUE(test::part_files(dir_.path()).isEmpty());
  }
  EXPECT_EQ(read_bytes(path("points.csv")), points_before);
}

TEST_F(ConvertThreadTest, CsvBomQuotingAndLineEnds) {
  // BOM, CRLF and LF mixed, a blank line, quoted separators, doubled quotes and a line break
  // inside quotes; the output is UTF-8 with a BOM and CRLF after every record.
  const QByteArray input =
      "\xEF\xBB\xBF"
      "名称,lon,lat,备注\r\n"
      "\"A, B\",0,0,\"say \"\"hi\"\"\"\r\n"
      "\n"
      "c,1.5,2.5,\"two\nlines\"\n"
      "\"\",-3,-4,\r\n";
  // Source and target are the same system, so the values stay and only their text may change: 0
  // becomes 0.0 and -3 becomes -3.0, while 1.5 stays 1.5.
  ASSERT_TRUE(write_bytes(path("in.csv"), input));
  const Outcome o = run_job(params(path("in.csv"), path("out.csv"), "lon", "lat", WGS84_LONLAT, WGS84_LONLAT));
  ASSERT_TRUE(o.ok) << o.info.toStdString();
  // On success info carries the output path; on failure it carries the message.
  EXPECT_EQ(o.info, path("out.csv"));
  // Quotes come back where a separator, a quote or a line break needs them, so the quoted empty
  // field is written bare. The blank line gives no record, and the break inside quotes stays a
  // single LF although records end in CRLF.
  const QByteArray expect =
      "\xEF\xBB\xBF"
      "名称,lon,lat,备注\r\n"
      "\"A, B\",0.0,0.0,\"say \"\"hi\"\"\"\r\n"
      "c,1.5,2.5,\"two\nlines\"\r\n"
      ",-3.0,-4.0,\r\n";
  EXPECT_EQ(read_bytes(path("out.csv")), expect);

  // No BOM and LF only in: still BOM and CRLF out.
  ASSERT_TRUE(write_bytes(path("plain.csv"), "lon,lat\n116.5,40.25\n"));
  ASSERT_TRUE(run_job(params(path("plain.csv"), path("plain_out.csv"), "lon", "lat", WGS84_LONLAT, WGS84_LONLAT)).ok);
  EXPECT_EQ(read_bytes(path("plain_out.csv")), QByteArray("\xEF\xBB\xBFlon,lat\r\n116.5,40.25\r\n"));
}

TEST_F(ConvertThreadTest, OtherCellsAreCopiedAsTheyWere) {
  // Cells that would change if read as numbers or formulas: 007 would lose its zeros, the 24-digit
  // code its last digits, 1.50 its final zero, and =SUM(A1) would be calculated. The spaces at the
  // edges of a note have to stay as well.
  const QByteArray input =
      "id,code,lon,lat,count,note,ratio\n"
      "1,007,116.397428,39.909187,12,中文 与 空格 ,1.50\n"
      "2,123456789012345678901234,117.2,31.8,,=SUM(A1),1e3\n"
      "3,0x1F,118.1,30.1,7, lead,-0\n";
  ASSERT_TRUE(write_bytes(path("in.csv"), input));
  for (const QString& out : {path("out.csv"), path("out.xlsx")}) {
    SCOPED_TRACE(out.toStdString());
    const Outcome o = run_job(params(path("in.csv"), out, "lon", "lat", WGS84_LONLAT, CGCS2000_GAUSS));
    EXPECT_FALSE(o.ok);  // the Gauss system needs its meridian
    // The second run writes to the same output name, so the refused run before it must leave
    // nothing that hinders a later one.
    auto p = params(path("in.csv"), out, "lon", "lat", WGS84_LONLAT, CGCS2000_GAUSS);
    p.central_meridian = 117.0;
    const Outcome ok = run_job(p);
    ASSERT_TRUE(ok.ok) << ok.info.toStdString();
    QStringList in_header, out_header;
    const auto in_rows = read_rows(path("in.csv"), &in_header);
    const auto out_rows = read_rows(out, &out_header);
    EXPECT_EQ(out_header, in_header);
    ASSERT_EQ(out_rows.size(), in_rows.size());
    for (std::size_t r = 0; r < in_rows.size(); ++r) {
      // Columns 2 and 3 are lon and lat, the ones the job rewrites; the others must match as text.
      for (int c : {0, 1, 4, 5, 6}) EXPECT_EQ(out_rows[r][c], in_rows[r][c]) << "row " << r << " col " << c;
      const XY expect =
          convert_xy(WGS84_LONLAT, CGCS2000_GAUSS, std::stod(in_rows[r][2]), std::stod(in_rows[r][3]), {}, 117.0);
      // This margin serves both output formats; the stricter check for CSV follows the loop.
      EXPECT_NEAR(std::stod(out_rows[r][2]), expect.x, 1e-6);
      EXPECT_NEAR(std::stod(out_rows[r][3]), expect.y, 1e-6);
    }
  }
  // In CSV the numbers are exact: the shortest text of the same double.
  const auto rows = read_rows(path("out.csv"));
  const XY first = convert_xy(WGS84_LONLAT, CGCS2000_GAUSS, 116.397428, 39.909187, {}, 117.0);
  // Exact equality also requires the batch job and convert_xy to compute the same double from the
  // same input, not just close ones.
  EXPECT_EQ(std::stod(rows[0][2]), first.x);
  EXPECT_EQ(std::stod(rows[0][3]), first.y);
}

// The literal is split after \x01 because the b that follows would otherwise be taken as another
// hex digit of the escape.
TEST_F(ConvertThreadTest, AWorkbookHoldsOnlyTextItCanStore) {
  // A control character and a byte that is not UTF-8 cannot go into a workbook's XML as they are.
  ASSERT_TRUE(write_bytes(path("odd.csv"),
                          "lon,lat,note\n116,39,a\x01"
                          "b\n117,30,c\xff\n"));
  ASSERT_TRUE(run_job(params(path("odd.csv"), path("odd.xlsx"), "lon", "lat", WGS84_LONLAT, WGS84_LONLAT)).ok);
  const auto rows = read_rows(path("odd.xlsx"));
  ASSERT_EQ(rows.size(), 2u);
  // The control character is dropped and its neighbours close up, whereas the stray byte 0xFF
  // below is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(rows[0][2], "ab");
  EXPECT_EQ(rows[1][2], "c\xEF\xBF\xBD");
}

TEST_F(ConvertThreadTest, XlsxReadsTheActiveSheetAndStoredFormulaResults) {
  using test::Formula;
  using S = std::string;
  // The final argument makes the second sheet the active one. The first sheet has lon and lat
  // columns too, so reading the wrong sheet would raise no error and shows only in the header and
  // values. A Formula holds its text and its stored result, and the result is what must be
  // converted.
  ASSERT_TRUE(test::write_xlsx(path("book.xlsx"),
                               {{"First", {{S("lon"), S("lat")}, {1.0, 2.0}}},
                                {"坐标",
                                 {{S("id"), S("lon"), S("lat"), S("n"), S("m")},
                                  {S("007"), 116.397428, Formula{"=39+0.909187", 39.909187}, 12.0, 1234567.891234567},
                                  {S("b"), Formula{"=100+17.5", 117.5}, 30.25, {}, 0.5}}},
                                {"Last", {{S("x")}}}},
                               1));
  for (const QString& out : {path("from_xlsx.csv"), path("from_xlsx.xlsx")}) {
    SCOPED_TRACE(out.toStdString());
    const Outcome o = run_job(params(path("book.xlsx"), out, "lon", "lat", WGS84_LONLAT, BD09_LONLAT));
    ASSERT_TRUE(o.ok) << o.info.toStdString();
    QStringList header;
    const auto rows = read_rows(out, &header);
    EXPECT_EQ(header, (QStringList{"id", "lon", "lat", "n", "m"}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "007");
    // The number 12.0 reads back as "12", without a decimal part, and the empty cell below it as
    // empty text.
    EXPECT_EQ(rows[0][3], "12");
    EXPECT_EQ(rows[1][3], "");
    // A number cell keeps the text the workbook stores, every digit of it.
    EXPECT_EQ(rows[0][4], "1234567.891234567");
    EXPECT_EQ(rows[1][4], "0.5");
    const XY a = convert_xy(WGS84_LONLAT, BD09_LONLAT, 116.397428, 39.909187);
    const XY b = convert_xy(WGS84_LONLAT, BD09_LONLAT, 117.5, 30.25);
    EXPECT_NEAR(std::stod(rows[0][1]), a.x, 1e-12);
    EXPECT_NEAR(std::stod(rows[0][2]), a.y, 1e-12);
    EXPECT_NEAR(std::stod(rows[1][1]), b.x, 1e-12);
    EXPECT_NEAR(std::stod(rows[1][2]), b.y, 1e-12);
  }
  // A CSV input written as a workbook is a real workbook with one sheet.
  ASSERT_TRUE(write_bytes(path("plain.csv"), "lon,lat,id\n116,39,007\n"));
  ASSERT_TRUE(run_job(params(path("plain.csv"), path("plain.xlsx"), "lon", "lat", WGS84_LONLAT, WGS84_MERCATOR)).ok);
  QProcess info;
  // An independent reader opens the workbook and lists its sheets as layers. ogrinfo has to be
  // installed: if it cannot start, waitForFinished returns false and the test fails.
  info.start("ogrinfo", {"-ro", "-q", path("plain.xlsx")});
  ASSERT_TRUE(info.waitForFinished(30000));
  EXPECT_EQ(info.exitCode(), 0);
  EXPECT_TRUE(info.readAllStandardOutput().contains("Sheet1"));
}

TEST_F(ConvertThreadTest, TransformationsAreMadeOncePerRun) {
  ASSERT_TRUE(write_bytes(path("in.csv"), numbered_csv(5000)));
  auto p = params(path("in.csv"), path("out.csv"), "lon", "lat", WGS84_MERCATOR, BEIJING54_GAUSS);
  p.central_meridian = 117.0;
  // The count goes on from whatever ran before, so only its growth during this run is compared.
  // Making both transformations anew for each of the 5000 rows would add 10000.
  const long long before = proj::transformations_made();
  ASSERT_TRUE(run_job(p).ok);
  EXPECT_EQ(proj::transformations_made() - before, 2);  // Mercator -> WGS84 and WGS84 -> Gauss
}

TEST_F(ConvertThreadTest, ProgressOnlyEveryThousandRows) {
  ASSERT_TRUE(write_bytes(path("999.csv"), numbered_csv(999)));
  ASSERT_TRUE(write_bytes(path("2500.csv"), numbered_csv(2500)));
  const Outcome small = run_job(params(path("999.csv"), path("999_out.csv")));
  ASSERT_TRUE(small.ok);
  EXPECT_TRUE(small.progress.isEmpty());
  const Outcome larger = run_job(params(path("2500.csv"), path("2500_out.csv")));
  ASSERT_TRUE(larger.ok);
  // Reports come after rows 1000 and 2000: 1000 of 2500 is 40 percent and 2000 is 80. The last 500
  // rows fill no thousand, so 100 is not reported although the job succeeds.
  EXPECT_EQ(larger.progress, (QList<int>{40, 80}));
  EXPECT_EQ(read_rows(path("2500_out.csv")).size(), 2500u);
}

TEST_F(ConvertThreadTest, PauseHoldsTheJobResumeFinishesItStopLeavesTheOldOutput) {
  ASSERT_TRUE(write_bytes(path("in.csv"), numbered_csv(120000)));
  // The output exists beforehand, so the test can see whether it is replaced before the job is
  // complete.
  ASSERT_TRUE(write_bytes(path("out.csv"), "OLD"));

  // Paused at the first progress report (row 1000): the worker waits at the next pause point.
  {
    ConvertThread job(params(path("in.csv"), path("out.csv")));
    Outcome o;
    QObject::connect(
        &job, &ConvertThread::progress, &job,
        [&](int v) {
          // The handler runs on the worker's thread and pauses at the first report only. Pausing
          // at each one would stop the job again after resume(), and join() would not return.
          if (o.progress.isEmpty()) job.pause();
          o.progress << v;
        },
        Qt::DirectConnection);
    record_end(job, o);
    std::thread worker([&] { job.run(); });
    // The outcome has no lock of its own, so this thread reads it only while the worker waits in
    // its pause or after join().
    ASSERT_TRUE(test::wait_for([&] { return job.waiting_paused(); }));
    EXPECT_EQ(job.rows_done(), 1000);
    EXPECT_EQ(o.progress.size(), 1);
    // A thousand rows are done and the old bytes are still there, so unfinished output must not go
    // into the target file.
    EXPECT_EQ(read_bytes(path("out.csv")), QByteArray("OLD"));
    job.resume();
    worker.join();
    EXPECT_TRUE(o.ok) << o.info.toStdString();
    EXPECT_EQ(o.finished_count, 1);
    EXPECT_EQ(job.rows_done(), 120000);
    // 120000 is a multiple of 1000, so here the last report falls on the last row and gives 100,
    // unlike the run of 2500 rows.
    EXPECT_EQ(o.progress.last(), 100);
    EXPECT_EQ(read_rows(path("out.csv")).size(), 120000u);
  }

  // Paused before the first row, then stopped: ends at once, the old output stays as it was.
  ASSERT_TRUE(write_bytes(path("out.csv"), "OLD"));
  {
    ConvertThread job(params(path("in.csv"), path("out.csv")));
    Outcome o;
    record_end(job, o);
    // Pausing before the thread starts takes timing out of the test: the job meets the pause
    // before its first row, however fast it is.
    job.pause();
    std::thread worker([&] { job.run(); });
    ASSERT_TRUE(test::wait_for([&] { return job.waiting_paused(); }));
    EXPECT_EQ(job.rows_done(), 0);
    // There is no resume() before this, so stop() must itself wake the paused job; otherwise
    // join() would wait forever.
    job.stop();
    worker.join();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.info, ConvertThread::USER_STOPPED);
    EXPECT_EQ(o.finished_count, 1);
  }
  EXPECT_EQ(read_bytes(path("out.csv")), QByteArray("OLD"));
  EXPECT_TRUE(test::part_files(dir_.path()).isEmpty());
}

// EPSG pairs against ogr2ogr on the same table (the Gauss systems of CGCS2000 take WGS84
// longitude/latitude unchanged, as PROJ's ballpark WGS84 -> CGCS2000 does).
TEST_F(ConvertThreadTest, EpsgPairsEqualOgr2ogrOnTheSameTable) {
  if (QStandardPaths::findExecutable("ogr2ogr").isEmpty()) GTEST_SKIP() << "ogr2ogr not installed";
  QByteArray csv = "id,lon,lat\n";
  for (int i = 0; i < 200; ++i) {
    // Multiples of these fractions, taken modulo 1, spread the points evenly and alike in each
    // run. For i = 1 they give 117.354101966, 44.420718318. Longitudes stay between 115.5 and
    // 118.5, within 1.5 degrees of the 117 meridian and inside UTM zone 50.
    const double u = std::fmod(i * 0.6180339887498949, 1.0), v = std::fmod(i * 0.7548776662466927, 1.0);
    csv += QByteArray::number(i) + ',' + QByteArray::number(115.5 + 3.0 * u, 'f', 9) + ',' +
           QByteArray::number(18.0 + 35.0 * v, 'f', 9) + '\n';
  }
  ASSERT_TRUE(write_bytes(path("in.csv"), csv));
  // The EPSG code must name the same system as the format with its zone or meridian, for example
  // zone 50 north and EPSG:32650.
  struct Pair {
    QString dst;
    std::optional<int> zone;
    std::optional<double> meridian;
    const char* epsg;
  };
  const Pair pairs[] = {
      {CGCS2000_GAUSS, {}, 117.0, "EPSG:4548"},
      {WGS84_UTM, 50, {}, "EPSG:32650"},
      {WGS84_MERCATOR, {}, {}, "EPSG:3857"},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.epsg);
    auto p = params(path("in.csv"), path("ours.csv"), "lon", "lat", WGS84_LONLAT, pair.dst);
    p.utm_zone = pair.zone;
    p.central_meridian = pair.meridian;
    ASSERT_TRUE(run_job(p).ok);
    // The name is used for each pair, so the earlier result is removed; otherwise rows in another
    // system could be compared with ours.
    QFile::remove(path("ogr.csv"));
    QProcess ogr;
    // The open options build points from lon and lat and drop those two columns; AS_XY then writes
    // the projected point as columns X and Y. The column order thus differs from ours, which is
    // why the positions are looked up in the header.
    ogr.start("ogr2ogr", {"-f", "CSV", path("ogr.csv"), path("in.csv"), "-oo", "X_POSSIBLE_NAMES=lon", "-oo",
                          "Y_POSSIBLE_NAMES=lat", "-oo", "KEEP_GEOM_COLUMNS=NO", "-s_srs", "EPSG:4326", "-t_srs",
                          pair.epsg, "-lco", "GEOMETRY=AS_XY"});
    ASSERT_TRUE(ogr.waitForFinished(60000));
    ASSERT_EQ(ogr.exitCode(), 0) << ogr.readAllStandardError().toStdString();
    QStringList header;
    const auto theirs = read_rows(path("ogr.csv"), &header);
    const auto ours = read_rows(path("ours.csv"));
    ASSERT_EQ(theirs.size(), ours.size());
    const int tx = header.indexOf("X"), ty = header.indexOf("Y"), tid = header.indexOf("id");
    ASSERT_GE(tx, 0);
    ASSERT_GE(ty, 0);
    for (std::size_t r = 0; r < ours.size(); ++r) {
      EXPECT_EQ(ours[r][0], theirs[r][static_cast<std::size_t>(tid)]);
      // All three targets are in metres, so the margin is one millimetre.
      EXPECT_NEAR(std::stod(ours[r][1]), std::stod(theirs[r][static_cast<std::size_t>(tx)]), 1e-3) << r;
      EXPECT_NEAR(std::stod(ours[r][2]), std::stod(theirs[r][static_cast<std::size_t>(ty)]), 1e-3) << r;
    }
  }
}

TEST(CoordTable, NumbersReadAsTheWindowAccepts) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // The whole text has to be one finite number. Spaces and tabs around it, a leading plus and an
  // exponent are accepted; a decimal comma, trailing letters, nan, inf and empty text are refused.
  const Case cases[] = {{"116.5", true, 116.5}, {" 1e2 ", true, 100}, {"+3", true, 3},   {"-0.25", true, -0.25},
                        {"", false, 0},         {"abc", false, 0},    {"1,5", false, 0}, {"nan", false, 0},
                        {"inf", false, 0},      {"12abc", false, 0},  {"\t7\t", true, 7}};
  for (const Case& c : cases) {
    double v = 0;
    EXPECT_EQ(table::parse_number(c.text, &v), c.ok) << c.text;
    // The value is compared only after a success; what a refused text leaves in v is not laid down
    // here.
    if (c.ok) EXPECT_EQ(v, c.value) << c.text;
  }
}
