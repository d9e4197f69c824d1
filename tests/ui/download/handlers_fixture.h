/*
 * Runs the download launcher from parameters to export without leaving the machine. A test fills
 * in params() and hands it to handlers; the jobs in manager then fetch their tiles from svc
 * through the catalogue source 测试源. The signals of handlers are copied into plain lists, which the
 * test reads after waiting, for example with wait_exports. The objects refer to each other by raw
 * pointer, so they are built from the catalogue upwards and taken down in reverse.
 */
#pragma once
// The launcher's tests run real download jobs against a loopback tile service whose every tile
// is a PNG of its own colour, a job manager on the test's own job list, and a desktop opener
// that records instead of opening.
#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <memory>
#include <vector>

#include "core/jobs/download_task.h"
#include "core/jobs/task_manager.h"
#include "core/tiles/tile_list.h"
#include "download_fixture.h"
#include "platform/platform.h"
#include "support/fake_http_service.h"
#include "support/wait_for.h"
#include "ui/download/download_handlers.h"

namespace velmar::test {

// The fake's bytes of tile z/x/y: a small PNG whose colours encode the address (a gradient,
// so it is larger than the job's least tile size).
inline QByteArray tile_bytes(int z, int x, int y) {
  QImage img(32, 32, QImage::Format_RGB32);
  // For tile 10/843/388 the top left pixel is red (31191 + 10) % 256 = 225, green 20564 % 256 = 84
  // and blue (110 + 843 + 388) % 256 = 61.
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c)
      img.setPixel(c, r, qRgb((x * 37 + z + c * 7) % 256, (y * 53 + r * 5) % 256, (z * 11 + x + y) % 256));
  QByteArray out;
  // The buffer writes into out through its address, so out has to be declared first.
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

struct ExportEnd {
  QString task_id;
  bool success = false;
  QString message;
};

class HandlersTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // Failed tiles are retried without a pause. It has to follow the base SetUp, which clears all
    // overrides.
    settings::set_override(QStringLiteral("download/retry_backoff_s"), 0.0);
    svc.on_fn("/t/*", [this](const FakeRequest& r) {
      // "/t/10/843/388.png" splits into five parts, and section cuts "388.png" down to 388. A path
      // with another number of parts gets a 404.
      const QStringList parts = QString::fromStdString(r.path).split('/');  // "", "t", z, x, "y.png"
      if (parts.size() != 5) return FakeAnswer{404};
      FakeAnswer a{200,
                   {{"Content-Type", "image/png"}},
                   tile_bytes(parts[2].toInt(), parts[3].toInt(), parts[4].section('.', 0, 0).toInt())};
      // Read afresh for each request, so a test can slow the service down while a job is running.
      a.delay_ms = tile_delay_ms;
      return a;
    });
    add_source(QStringLiteral("测试源"), 0, 18, QStringLiteral("WGS84"), QStringLiteral("08"), false,
               svc.url("/t/{z}/{x}/{y}.png"));
    manager = std::make_unique<TaskManager>(scratch("jobs/tasks.db"));
    manager->set_source_catalog(catalog.get());
    handlers = std::make_unique<ui::DownloadHandlers>(manager.get(), catalog.get());
    // The lambdas hold this fixture's address without a context object; the connections end when
    // TearDown destroys handlers.
    QObject::connect(handlers.get(), &ui::DownloadHandlers::status_message,
                     [this](const QString& t) { statuses << t; });
    QObject::connect(handlers.get(), &ui::DownloadHandlers::task_created, [this](const QString& n) { created << n; });
    QObject::connect(handlers.get(), &ui::DownloadHandlers::task_failed,
                     [this](const QString& n, const QString& m) { failed << n + ": " + m; });
    QObject::connect(handlers.get(), &ui::DownloadHandlers::auto_export_finished,
                     [this](const QString& id, bool ok, const QString& m) {
                       exports.push_back({id, ok, m});
                     });
    QObject::connect(handlers.get(), &ui::DownloadHandlers::export_progress_updated,
                     [this](const QString& id, qint64 c, qint64 t) {
                       export_steps.push_back({id, c, t});
                     });
    platform::set_desktop_opener([this](const QUrl& u) {
      opened << u;
      return true;
    });
  }
  // handlers points to manager and the catalogue, and manager to the catalogue, so they go in that
  // order; the base TearDown drops the catalogue last.
  void TearDown() override {
    platform::set_desktop_opener({});
    handlers.reset();
    manager.reset();
    DownloadTest::TearDown();
  }

  // A small box over Beijing, no polygons.
  DownloadParams params(const QString& name, const QString& layout = QStringLiteral("XYZ_标准瓦片"), int min_zoom = 10,
                        int max_zoom = 13) {
    DownloadParams p;
    p.task_name = name;
    p.map_sources = {entry(QStringLiteral("测试源"))};
    // entry() fills this in from the catalogue; here it is emptied again, so the job starts from
    // parameters that leave it open.
    p.map_sources[0].is_tianditu.reset();
    p.save_path = scratch("out");
    p.image_format = QStringLiteral("png");
    p.min_zoom = min_zoom;
    p.max_zoom = max_zoom;
    p.threads = 4;
    // Kept small for speed: at zoom 13 a tile is 360 / 8192, about 0.044 degrees wide, so a box
    // 0.04 wide touches two columns at most.
    p.min_lat = 39.90;
    p.max_lat = 39.93;
    p.min_lon = 116.37;
    p.max_lon = 116.41;
    p.export_format = layout;
    p.enable_crop = false;
    return p;
  }
  // Lists the tiles expected for the plain rectangle of p, for comparison with what a job wrote;
  // crop polygons play no part.
  std::vector<Tile> tiles_of(const DownloadParams& p) const {
    std::vector<Tile> out;
    const TileList list = get_tile_list_rect(p.min_zoom, p.max_zoom, p.min_lat, p.max_lat, p.min_lon, p.max_lon);
    TileList::Cursor c = list.begin();
    Tile t;
    while (c.next(&t)) out.push_back(t);
    return out;
  }
  bool wait_exports(size_t n) {
    // At least n, so an additional export does not make the wait fail; a test that needs the exact
    // number must compare it itself.
    return wait_for([&] { return exports.size() >= n; });
  }
  static QByteArray file_bytes(const QString& path) {
    QFile f(path);
    // A missing file and an empty one both give an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  FakeHttpService svc;
  // Atomic, so a test may change it while requests are being answered.
  std::atomic<int> tile_delay_ms{0};
  std::unique_ptr<TaskManager> manager;
  std::unique_ptr<ui::DownloadHandlers> handlers;
  QStringList statuses, created, failed;
  std::vector<ExportEnd> exports;
  struct Step {
    QString id;
    qint64 current, total;
  };
  std::vector<Step> export_steps;
  QList<QUrl> opened;
};

}  // namespace velmar::test
