/*
 * Turns a tree of numbered tile images into PNG tiles under the cache's level, row and column
 * names. run() walks the tree once to count, then a lister thread walks it again and pushes tasks
 * into the bounded queue. The pool threads in convert_loop take them from there, name the output
 * with cache_tile_path and call convert_tile. The threads share the queue, the pause/stop flags
 * and atomic counters; the paths and limits are plain members read without a lock, so set_params
 * must come before run().
 */
#include "tools/arcgis_cache_convert.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "utils/logging.h"

namespace velmar::arcgis {

namespace {

using namespace std::chrono_literals;

Logger& log() { return get_logger(QStringLiteral("tools.arcgis")); }

constexpr int QUEUE_PER_THREAD = 64;
constexpr int LOGGED_FAILURES = 20;  // single failures are only counted after these
constexpr auto PROGRESS_EVERY = 100ms;

// Parses the whole text as decimal: "12a" fails, but a sign passes, so a folder named "-1" still
// yields a task, which cache_tile_path later refuses.
bool parse_int(const QString& text, qint64* out) {
  bool ok = false;
  *out = text.toLongLong(&ok);
  return ok;
}

const char* const FALLBACK_EXTENSIONS[] = {".png", ".jpg", ".jpeg", ".PNG", ".JPG", ".JPEG"};

}  // namespace

struct ConversionThread::Task {
  int zoom = 0;
  qint64 column = 0;
  qint64 row = 0;
  QString file;
};

// At zoom 3 the side is 8, so TMS row 1 becomes 8 - 1 - 1 = 6 and column 2 gives
// L03/R00000006/C00000002.png, while "google" keeps R00000001. Any other format text counts as
// TMS.
std::optional<QString> cache_tile_path(int zoom, qint64 column, qint64 row, const QString& source_format) {
  if (zoom < 0 || zoom > 31) return std::nullopt;
  // Needs 64 bits: at zoom 31 the side is 2147483648, one more than a 32-bit int can hold.
  const qint64 side = qint64(1) << zoom;
  if (column < 0 || column >= side || row < 0 || row >= side) return std::nullopt;
  // ArcGIS rows count from the top: XYZ rows as they are, TMS rows flipped.
  const qint64 out_row = source_format == QLatin1String("google") ? row : side - 1 - row;
  return QStringLiteral("L%1/R%2/C%3.png")
      .arg(zoom, 2, 10, QLatin1Char('0'))
      .arg(out_row, 8, 16, QLatin1Char('0'))
      .arg(column, 8, 16, QLatin1Char('0'));
}

ConversionThread::ConversionThread(QObject* parent) : QObject(parent) {}

void ConversionThread::set_params(const QString& source_path, const QString& dest_path, const QString& source_format,
                                  std::optional<int> min_zoom, std::optional<int> max_zoom, int threads,
                                  bool create_conf) {
  source_path_ = source_path;
  dest_path_ = dest_path;
  source_format_ = source_format;
  min_zoom_ = min_zoom;
  max_zoom_ = max_zoom;
  // At least one thread is needed, or nothing would empty the queue and run() would wait until a
  // stop.
  threads_ = qBound(1, threads, 64);
  create_conf_ = create_conf;
}

// Calls visit(task) for every tile file in folder order; visit returns false to end the walk.
template <class Visit>
void ConversionThread::walk_tasks(Visit&& visit) const {
  QDirIterator zooms(source_path_, QDir::Dirs | QDir::NoDotAndDotDot);
  while (zooms.hasNext()) {
    const QString zdir = zooms.next();
    qint64 zoom = 0;
    if (!parse_int(zooms.fileName(), &zoom)) continue;
    // Both limits are inclusive. A skipped level is not opened, so its tiles appear in neither the
    // count nor the hand-off.
    if ((min_zoom_ && zoom < *min_zoom_) || (max_zoom_ && zoom > *max_zoom_)) continue;
    QDirIterator columns(zdir, QDir::Dirs | QDir::NoDotAndDotDot);
    while (columns.hasNext()) {
      const QString cdir = columns.next();
      qint64 column = 0;
      if (!parse_int(columns.fileName(), &column)) continue;
      QDirIterator files(cdir, QDir::Files | QDir::System);
      while (files.hasNext()) {
        const QString path = files.next();
        const QString name = files.fileName();
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        qint64 row = 0;
        // The extension is not checked: "12.png", "12.txt" and "12" all give row 12, while
        // "12.5.png" leaves "12.5" and is skipped.
        if (!parse_int(dot < 0 ? name : name.left(dot), &row)) continue;
        // The clamp keeps a huge folder number from wrapping into a valid level: 4294967296 cast
        // straight to int would give 0, but clamped it stays out of range and counts as failed.
        if (!visit(Task{int(qBound<qint64>(INT_MIN, zoom, INT_MAX)), column, row, path})) return;
      }
    }
  }
}

std::pair<bool, QString> ConversionThread::convert_tile(const QString& source_file, const QString& output_path,
                                                        int zoom, qint64 column, qint64 row) const {
  if (flags_.stopped()) return {false, STOPPED_MESSAGE};
  QString file = source_file;
  if (!QFileInfo::exists(file)) {
    // Gone since the listing: the same row under a usual image extension.
    const QFileInfo info(source_file);
    // Built from the parsed number, so a vanished "007.jpg" is looked for as "7.png", "7.jpg" and
    // so on.
    const QString stem = info.absolutePath() + QLatin1Char('/') + QString::number(row);
    file.clear();
    for (const char* ext : FALLBACK_EXTENSIONS)
      if (QFileInfo::exists(stem + QLatin1String(ext))) {
        file = stem + QLatin1String(ext);
        break;
      }
    if (file.isEmpty()) return {false, QString()};
  }
  const auto fail = [&](const QString& why) {
    return std::pair<bool, QString>{
        false, QStringLiteral("瓦片 %1/%2/%3 转换失败: %4").arg(zoom).arg(column).arg(row).arg(why)};
  };
  QImageReader reader(file);
  // The content picks the decoder, so a JPEG stored under a .png name is still read.
  reader.setDecideFormatFromContent(true);
  QImage image = reader.read();
  if (image.isNull()) return fail(reader.errorString());
  // Alpha or a palette: RGBA; anything else: RGB.
  const bool rgba = image.hasAlphaChannel() || image.format() == QImage::Format_Indexed8 ||
                    image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB;
  image = image.convertToFormat(rgba ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return fail(QStringLiteral("内存不足"));
  if (!QDir().mkpath(QFileInfo(output_path).absolutePath())) return fail(QStringLiteral("无法创建目录"));
  // The target is replaced only by commit(), so an earlier return leaves an existing tile as it
  // was.
  QSaveFile out(output_path);
  if (!out.open(QIODevice::WriteOnly)) return fail(out.errorString());
  QImageWriter writer(&out, "png");
  writer.setQuality(0);  // zlib level 9
  if (!writer.write(image)) {
    out.cancelWriting();
    return fail(writer.errorString());
  }
  if (!out.commit()) return fail(out.errorString());
  return {true, QString()};
}

void ConversionThread::convert_loop(BoundedQueue<Task>& queue) {
  while (true) {
    std::optional<Task> task = queue.pop_until([this] { return flags_.stopped(); });
    if (!task) return;  // stopped, or the hand-off is complete
    // The pause is checked with a task already in hand: after a resume that task is converted,
    // after a stop it is dropped and counted nowhere.
    if (flags_.paused()) {
      waiting_.fetch_add(1);
      const bool stopped = flags_.wait_while_paused();
      waiting_.fetch_sub(1);
      if (stopped) return;
    }
    std::pair<bool, QString> result{
        false, QStringLiteral("瓦片 %1/%2/%3 超出级别范围").arg(task->zoom).arg(task->column).arg(task->row)};
    if (const auto rel = cache_tile_path(task->zoom, task->column, task->row, source_format_)) {
      // An exception leaving a thread function would end the whole process, so here it becomes one
      // failed tile.
      try {
        result = convert_tile(task->file, QDir(dest_path_).filePath(*rel), task->zoom, task->column, task->row);
      } catch (const std::exception& e) {
        result = {false, QString::fromUtf8(e.what())};
      }
    }
    if (result.first) {
      completed_.fetch_add(1);
    } else {
      failed_.fetch_add(1);
      // The test for an empty reason comes first, so vanished files use up none of the 20 logged
      // failures.
      if (!result.second.isEmpty() && logged_failures_.fetch_add(1) < LOGGED_FAILURES)
        LOG_WARNING(log(), result.second);
    }
  }
}

bool ConversionThread::create_config_file() const {
  QSaveFile f(QDir(dest_path_).filePath(QStringLiteral("conf.txt")));
  if (!f.open(QIODevice::WriteOnly)) return false;
  QString text = QStringLiteral("# 瓦片地图配置\n# 生成时间: %1\n# 源格式: %2\n")
                     .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), source_format_);
  if (min_zoom_) text += QStringLiteral("# 最小缩放级别: %1\n").arg(*min_zoom_);
  if (max_zoom_) text += QStringLiteral("# 最大缩放级别: %1\n").arg(*max_zoom_);
  const QByteArray bytes = text.toUtf8();
  // After a short write commit() is not reached, and the destructor discards the temporary file,
  // leaving an older conf.txt in place.
  return f.write(bytes) == bytes.size() && f.commit();
}

void ConversionThread::run() {
  try {
    if (!QFileInfo(source_path_).isDir()) {
      emit finished_signal(false, QStringLiteral("源路径 '%1' 不存在！").arg(source_path_));
      return;
    }
    if (!QDir().mkpath(dest_path_)) {
      emit finished_signal(false, QStringLiteral("无法创建目标目录: %1").arg(dest_path_));
      return;
    }
    int counted = 0;
    walk_tasks([&](const Task&) {
      ++counted;
      return !flags_.stopped();
    });
    if (flags_.stopped()) {
      emit finished_signal(true, STOPPED_MESSAGE);
      return;
    }
    if (counted == 0) {
      emit finished_signal(false, QStringLiteral("没有找到可转换的瓦片文件！"));
      return;
    }

    BoundedQueue<Task> queue(std::size_t(threads_) * QUEUE_PER_THREAD);
    // Counted apart from the first walk because the folder may change in between; the final total
    // is what was really queued.
    std::atomic<int> handed{0};
    std::thread lister([&] {
      walk_tasks([&](const Task& t) {
        if (flags_.wait_while_paused()) return false;
        Task copy = t;
        if (!queue.push_until(std::move(copy), [this] { return flags_.stopped(); })) return false;
        handed.fetch_add(1);
        return true;
      });
      // Reached on a stop as well as at the end of the walk. Without it the pool would go on
      // waiting for tasks and the loop below would not see the end of the hand-off.
      queue.close();
    });
    std::vector<std::thread> pool;
    for (int i = 0; i < threads_; ++i) pool.emplace_back([&] { convert_loop(queue); });

    int last = -1;
    const auto report = [&](int total) {
      const int done = completed_.load() + failed_.load();
      if (done != last) emit progress_signal(done, total);
      last = done;
    };
    // The pool ends when the hand-off is complete and drained, or on a stop.
    while (!(queue.closed() && queue.size() == 0) && !flags_.stopped()) {
      std::this_thread::sleep_for(PROGRESS_EVERY);
      report(counted);
    }
    // An empty queue does not mean finished work, as each pool thread may still hold a task. After
    // these joins the counters no longer change.
    lister.join();
    for (std::thread& t : pool) t.join();

    if (flags_.stopped()) {
      emit finished_signal(true, STOPPED_MESSAGE);
      return;
    }
    const int total = handed.load();
    report(total);
    if (create_conf_ && !create_config_file())
      LOG_WARNING(log(), QStringLiteral("写入 conf.txt 失败: %1").arg(dest_path_));
    emit summary_signal(completed_.load(), failed_.load(), total);
    const QString counts =
        QStringLiteral("成功: %1, 失败: %2, 总计: %3").arg(completed_.load()).arg(failed_.load()).arg(total);
    if (completed_.load() == 0) {
      emit finished_signal(false, QStringLiteral("没有成功转换任何瓦片！%1").arg(counts));
      return;
    }
    emit finished_signal(true, QStringLiteral("转换完成！%1").arg(counts));
  } catch (const std::exception& e) {
    flags_.stop();
    emit finished_signal(false, QStringLiteral("转换过程中发生错误: %1").arg(QString::fromUtf8(e.what())));
  }
}

}  // namespace velmar::arcgis
