/*
 * Walks a zoom/column/row folder, reads its tile images and stores them as rows of one MBTiles
 * file. The job runs in a fixed order on one thread: scan, pack, metadata, finish, with the scan's
 * list and its size steering the packing loop. Reading happens on helper threads that live only as
 * long as the packing step. One pause/stop flag object is shared by the whole job, and each
 * ending, exceptions included, is reported through the finished signal.
 */
#include "tools/mbtiles_packer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <stdexcept>
#include <thread>

namespace velmar::packer {
namespace {

using namespace std::chrono_literals;

bool parse_int(const QString& s, int* out) {
  bool ok = false;
  *out = s.toInt(&ok);
  return ok;
}

struct PathItem {
  bool end = false;  // one per reader closes the list
  ListedTile tile;
};

// A tile that could not be read still travels as an item with `failed` set, so the writing loop
// can count one result per listed tile and knows when it is done.
struct ReadItem {
  bool failed = false;
  int z = 0, x = 0, y = 0;
  QByteArray data;
};

}  // namespace

ConvertWorker::ConvertWorker(QString input_dir, QString output_path, std::optional<LonLatBox> user_bounds,
                             std::optional<MapCenter> user_center, QObject* parent)
    : QObject(parent),
      input_dir_(std::move(input_dir)),
      output_path_(std::move(output_path)),
      user_bounds_(user_bounds),
      user_center_(user_center) {}

// Order is whatever the directory iterator gives; nothing is sorted. A stop returns the partial
// list, so the caller has to check the flag before using it.
std::vector<ListedTile> ConvertWorker::scan_files() {
  static const QRegularExpression kName(QStringLiteral("^(\\d+)\\.(png|jpg|jpeg)$"),
                                        QRegularExpression::CaseInsensitiveOption);
  std::vector<ListedTile> out;
  QDirIterator zooms(input_dir_, QDir::Dirs | QDir::NoDotAndDotDot);
  while (zooms.hasNext()) {
    if (flags_.stopped()) break;
    const QString zdir = zooms.next();
    int z = 0;
    if (!parse_int(zooms.fileName(), &z)) continue;
    QDirIterator cols(zdir, QDir::Dirs | QDir::NoDotAndDotDot);
    while (cols.hasNext()) {
      if (flags_.stopped()) break;
      const QString cdir = cols.next();
      int x = 0;
      if (!parse_int(cols.fileName(), &x)) continue;
      QDirIterator files(cdir, QDir::Files | QDir::System);  // broken links too: they count as unreadable
      while (files.hasNext()) {
        const QString path = files.next();
        const auto m = kName.match(files.fileName());
        if (!m.hasMatch()) continue;
        int y = 0;
        // The pattern admits digit strings of any length; a number too large for int, such as
        // 99999999999.png, is dropped here.
        if (!parse_int(m.captured(1), &y)) continue;
        out.push_back({z, x, y, path, m.captured(2).toLower()});
      }
    }
  }
  return out;
}

// Needs `tiles_info` and `total_files` set first and in agreement: the loop below ends when the
// handled count reaches `total_files`.
ConvertWorker::Packed ConvertWorker::process_tiles(MBTilesWriter& writer) {
  BoundedQueue<PathItem> paths(MAX_QUEUE_SIZE);
  BoundedQueue<ReadItem> results(MAX_RESULT_QUEUE_SIZE);

  std::thread lister([&] {
    // Pushes wait in 200 ms slices, so a full queue cannot keep the lister from noticing a stop or
    // a closed queue.
    auto put = [&](const PathItem& item) {
      while (!flags_.stopped() && !paths.closed())
        if (paths.push(item, 200ms)) return true;
      return false;
    };
    for (const ListedTile& t : tiles_info)
      if (!put(PathItem{false, t})) break;
    for (int i = 0; i < WORKER_THREADS; ++i)
      if (!put(PathItem{true, {}})) break;
  });

  std::vector<std::thread> readers;
  for (int i = 0; i < WORKER_THREADS; ++i) {
    readers.emplace_back([&] {
      while (!flags_.stopped()) {
        auto item = paths.pop(2000ms);
        if (!item) {
          if (paths.closed()) return;
          continue;
        }
        if (item->end) return;
        // Pause is consulted only here: the writing loop goes on draining tiles already read, then
        // idles on its timed pops.
        if (flags_.wait_while_paused()) return;
        const ListedTile& t = item->tile;
        ReadItem r;
        r.z = t.z;
        r.x = t.x;
        r.y = t.y;
        QFile f(t.path);
        if (f.open(QIODevice::ReadOnly)) r.data = f.readAll();
        // readAll() returns whatever it got and reports no failure itself, hence the look at
        // error() after it.
        r.failed = !f.isOpen() || f.error() != QFileDevice::NoError;
        while (!flags_.stopped() && !results.closed())
          if (results.push(std::move(r), 200ms)) break;
      }
    });
  }

  Packed packed;
  BoundsAccumulator acc;
  std::vector<MBTilesRow> batch;
  batch.reserve(BATCH_SIZE);
  qint64 handled = 0;
  // Both queues are closed before joining, so threads waiting on either side give up. The threads
  // use this function's locals by reference and must be gone before it returns.
  auto finish_threads = [&] {
    paths.close();
    results.close();
    if (lister.joinable()) lister.join();
    for (auto& r : readers)
      if (r.joinable()) r.join();
  };
  try {
    while (!flags_.stopped() && handled < total_files) {
      auto item = results.pop(1000ms);
      if (!item) continue;
      ++handled;
      emit progress_signal(int(handled), int(total_files));
      // A directly connected slot may have called stop() during the emit.
      if (flags_.stopped()) break;
      if (item->failed) continue;
      acc.add(tile_bbox(item->x, item->y, item->z));
      packed.zooms.insert(item->z);
      // MBTiles counts rows from the south, the folder from the north: at zoom 3, row 2 is stored
      // as 8 - 1 - 2 = 5.
      batch.push_back({item->z, item->x, tms_row(item->z, item->y), resolution_for_zoom(item->z),
                       std::move(item->data)});
      if (int(batch.size()) >= BATCH_SIZE) {
        writer.bulk_insert(batch);
        batch.clear();
      }
    }
    // The remainder below a full batch: 12000 readable tiles make two batches of 5000 and a last
    // one of 2000.
    if (!batch.empty()) writer.bulk_insert(batch);
  } catch (...) {
    // The threads have to be joined before the exception leaves, since destroying a joinable
    // std::thread ends the program.
    flags_.stop();
    finish_threads();
    throw;
  }
  finish_threads();
  packed.bounds = acc.box;
  // Midpoint of the box at the deepest zoom: west 100, east 110, south 20, north 30 with zooms 3
  // to 5 give 105, 25, 5.
  packed.center = {(acc.box.west + acc.box.east) / 2, (acc.box.south + acc.box.north) / 2,
                   packed.zooms.empty() ? 0 : *packed.zooms.rbegin()};
  return packed;
}

void ConvertWorker::write_metadata(MBTilesWriter& writer, const QString& format, const LonLatBox& bounds,
                                  const MapCenter& center, int minzoom, int maxzoom) {
  writer.insert_metadata(mbtiles_metadata(format, bounds, center, minzoom, maxzoom, 12));
}

void ConvertWorker::run() {
  try {
    tiles_info = scan_files();
    total_files = qint64(tiles_info.size());
    // Checked before the empty test, because a stopped scan can also return nothing.
    if (flags_.stopped()) {
      emit finished_signal(false, QStringLiteral("用户取消"));
      return;
    }
    if (tiles_info.empty()) {
      emit finished_signal(false, QStringLiteral("未找到任何瓦片文件"));
      return;
    }
    // The first listed tile names the format for the whole file; jpg and jpeg both become "jpg".
    const QString format = tiles_info.front().ext == "png" ? QStringLiteral("png") : QStringLiteral("jpg");
    MBTilesWriter writer(output_path_);
    writer.open();
    const Packed packed = process_tiles(writer);
    if (flags_.stopped()) {
      writer.close();
      emit finished_signal(false, QStringLiteral("用户取消"));
      return;
    }
    // Tiles were listed but none could be read. Returning here also keeps begin() and rbegin()
    // below off an empty set.
    if (packed.zooms.empty()) {
      writer.close();
      emit finished_signal(false, QStringLiteral("没有可读取的瓦片文件"));
      return;
    }
    write_metadata(writer, format, user_bounds_ ? *user_bounds_ : packed.bounds,
                   user_center_ ? *user_center_ : packed.center, *packed.zooms.begin(), *packed.zooms.rbegin());
    // Checkpointed and back on a rollback journal: the file stands alone and opens read-only.
    writer.finish();
    emit finished_signal(true, QStringLiteral("转换完成，共 %1 个瓦片").arg(total_files));
  } catch (const std::exception& e) {
    emit finished_signal(false, QString::fromUtf8(e.what()));
  }
}

}  // namespace velmar::packer
