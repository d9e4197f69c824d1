/*
 * Runs one table conversion on a worker thread and reports it by signals. run() calls convert()
 * and turns its result, or an exception, into the finished signal. convert() checks paths, columns
 * and row count, prepares the conversion, then reads chunks, converts them in blocks and writes
 * them to a partial file that is committed last. Other threads steer the worker through atomic
 * flags; the mutex and condition variable serve the paused wait.
 */
#include "tools/convert_thread.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "tools/coord_systems.h"
#include "tools/coord_table.h"
#include "utils/logging.h"

namespace velmar {

namespace {

Logger& log() { return get_logger(QStringLiteral("coord_batch")); }

// Ends the job early: `what` is the text the window shows.
struct JobEnd {
  QString what;
};

}  // namespace

ConvertThread::ConvertThread(Params params, QObject* parent) : QObject(parent), params_(std::move(params)) {}

// Needs no lock: the worker sleeps only until paused_ turns false, so setting it true can't cost a
// wake-up.
void ConvertThread::pause() { paused_ = true; }

void ConvertThread::resume() {
  {
    // Without the lock the flag could change between the worker's test of paused_ and its falling
    // asleep; the notify would be lost and the worker would sleep on.
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
  }
  wake_.notify_all();
}

void ConvertThread::stop() {
  // Set before paused_ is cleared, so a worker woken by this call already sees the stop.
  stopped_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
  }
  wake_.notify_all();
}

void ConvertThread::check_pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!paused_) return;
  waiting_ = true;
  wake_.wait(lock, [this] { return !paused_; });
  waiting_ = false;
}

void ConvertThread::run() {
  QString info;
  bool ok = false;
  try {
    ok = convert(&info);
  } catch (const std::exception& e) {
    info = QString::fromUtf8(e.what());
  } catch (...) {
    info = QStringLiteral("未知错误");
  }
  // A stop by the user is a normal end, so it is not logged as a failure.
  if (!ok && info != USER_STOPPED) LOG_WARNING(log(), QStringLiteral("[坐标转换] 转换失败: %1").arg(info));
  emit finished(ok, info);
}

bool ConvertThread::convert(QString* info) {
  const Params& p = params_;
  const auto fail = [info](const QString& text) {
    *info = text;
    return false;
  };
  const table::Format in_format = table::format_of(p.input_path);
  if (in_format == table::Format::Unknown)
    return fail(QStringLiteral("不支持的文件格式: %1，仅支持 CSV 和 XLSX").arg(table::extension_of(p.input_path)));
  // Must come before any output is made: commit() would rename the result over the input.
  if (table::same_file(p.input_path, p.output_path)) return fail(QStringLiteral("输出文件不能与输入文件相同"));

  QString error;
  const auto reader = table::open_table(p.input_path, &error);
  if (!reader) return fail(error);
  const QStringList& header = reader->header();
  qint64 total = 0;
  if (in_format == table::Format::Csv) {
    total = reader->row_count();
    if (total <= 0) return fail(QStringLiteral("CSV文件无数据行"));
  } else if (header.isEmpty()) {
    return fail(QStringLiteral("无法读取Excel列名"));
  }
  // indexOf gives the first match, so of two columns with the same name the left one is converted.
  const int x_col = header.indexOf(p.x_column);
  const int y_col = header.indexOf(p.y_column);
  if (x_col < 0) return fail(QStringLiteral("列名不存在: %1").arg(p.x_column));
  if (y_col < 0) return fail(QStringLiteral("列名不存在: %1").arg(p.y_column));
  if (in_format == table::Format::Xlsx) {
    total = reader->row_count();
    if (total <= 0) return fail(QStringLiteral("Excel文件无数据行"));
  }
  const table::Format out_format = table::format_of(p.output_path);
  if (out_format == table::Format::Unknown)
    return fail(QStringLiteral("不支持的输出格式: %1").arg(table::extension_of(p.output_path)));
  // The header takes one sheet row, hence total + 1.
  if (out_format == table::Format::Xlsx && total + 1 > table::XLSX_MAX_ROWS)
    return fail(QStringLiteral("行数超过Excel工作表的上限 %1 行").arg(table::XLSX_MAX_ROWS));

  // Prepared once for the whole run; throws CoordError with the text to show.
  const CoordConversion conversion(p.src_format, p.dst_format, p.utm_zone, p.central_meridian);

  // Declared before the writer, so on an early return the writer is destroyed first and the
  // partial file is removed after it.
  table::OutputFile output(p.output_path);
  if (!output.create(&error)) return fail(error);
  auto writer = table::create_table_writer(out_format, output.part_path(), &error);
  if (!writer) return fail(error);
  if (!writer->write_header(header)) return fail(writer->error());

  std::vector<table::Row> chunk(CHUNK_ROWS);
  std::vector<double> xs(STEP_ROWS), ys(STEP_ROWS);
  qint64 index = 0;  // 0-based data row of the whole table
  qint64 done = 0;
  for (;;) {
    if (stopped_) return fail(USER_STOPPED);
    check_pause();
    std::size_t rows = 0;
    while (rows < chunk.size() && reader->next(chunk[rows])) ++rows;
    // next() returns false both at the end and on a failure; only error() tells them apart.
    if (!reader->error().isEmpty()) return fail(reader->error());
    if (rows == 0) break;

    for (std::size_t start = 0; start < rows; start += STEP_ROWS) {
      // Blocks of STEP_ROWS start at multiples of STEP_ROWS: one stop test and pause point each.
      if (stopped_) return fail(USER_STOPPED);
      check_pause();
      if (stopped_) return fail(USER_STOPPED);
      const std::size_t n = std::min<std::size_t>(STEP_ROWS, rows - start);
      for (std::size_t i = 0; i < n; ++i) {
        const table::Row& row = chunk[start + i];
        for (const auto& [col, out] : {std::pair{x_col, &xs[i]}, std::pair{y_col, &ys[i]}}) {
          const std::string& cell = row[static_cast<std::size_t>(col)];
          // The header is row 1, so data row 0 is shown as row 2: index 1000 with i = 4 gives row
          // 1006. An empty cell fails here too.
          if (!table::parse_number(cell, out))
            return fail(QStringLiteral("第 %1 行“%2”列的值不是有效数字: \"%3\"")
                            .arg(index + static_cast<qint64>(i) + 2)
                            .arg(header[col], QString::fromStdString(cell)));
        }
      }
      conversion.convert(xs.data(), ys.data(), n);
      for (std::size_t i = 0; i < n; ++i)
        if (!writer->write_row(chunk[start + i], x_col, y_col, xs[i], ys[i])) return fail(writer->error());
      index += static_cast<qint64>(n);
      done += static_cast<qint64>(n);
      rows_done_ = done;
      // A short last block emits nothing: 2500 rows give 40 and 80, and finished() marks the end.
      if (done % STEP_ROWS == 0) emit progress(static_cast<int>(std::min<qint64>(100, done * 100 / total)));
    }
  }

  // Closing first hands the writer's last buffered rows to the file that commit() then syncs and
  // renames.
  if (!writer->close()) return fail(writer->error());
  if (!output.commit(&error)) return fail(error);
  LOG_INFO(log(), QStringLiteral("[坐标转换] %1 行已写入 %2").arg(done).arg(p.output_path));
  *info = p.output_path;
  return true;
}

}  // namespace velmar
