// How long the GUI event loop waits while jobs report to the task list window: the longest and
// the 99th-percentile delay of a 5 ms timer on the GUI thread during a 16-thread download of
// 20,000 tiles from a loopback tile service with the task list open (and, for reference, with
// no window), then during a manual MBTiles export of those tiles started from the window.
//
// There is no standard tool for an event-loop delay; the reference is the same download with
// no window open. Runs offscreen.
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/download_task.h"
#include "core/jobs/task_manager.h"
#include "core/tiles/tile_math.h"
#include "platform/platform.h"
#include "support/fake_http_service.h"
#include "ui/common/prompter.h"
#include "ui/tasks/task_manager_dialog.h"
#include "ui/tasks/task_table_model.h"

using namespace velmar;

namespace {

constexpr int kZoom = 15;
constexpr int kCols = 160, kRows = 125;  // 20,000 tiles
constexpr int kProbeMs = 5;

void figure(const char* name, double value) {
  std::printf("FIGURE %s %.3f\n", name, value);
  std::fflush(stdout);
}

// A tile of a few KB.
std::string tile_png() {
  std::mt19937 rng(3);
  QImage img(256, 256, QImage::Format_RGB32);
  img.fill(QColor(200, 220, 240));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 256; ++x) img.setPixel(x, y, rng());
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes.toStdString();
}

ordered_json job_params(const QString& name, const QString& save, const QString& tpl) {
  const TileXY origin{26000, 12000};
  const LngLat nw = tile_to_lat_lon(origin.x, origin.y, kZoom);
  const LngLat se = tile_to_lat_lon(origin.x + kCols, origin.y + kRows, kZoom);
  // A hair inside the outer edges, so exactly kCols x kRows tiles are listed.
  const double eps = 1e-7;
  ordered_json p = ordered_json::object();
  p["task_name"] = name.toStdString();
  p["map_sources"] = ordered_json::array({{{"name", "基准源"}, {"url_template", tpl.toStdString()}, {"crs", "WGS84"}}});
  p["save_path"] = save.toStdString();
  p["image_format"] = "png";
  p["min_zoom"] = kZoom;
  p["max_zoom"] = kZoom;
  p["threads"] = 16;
  p["min_lat"] = se.lat + eps;
  p["max_lat"] = nw.lat - eps;
  p["min_lon"] = nw.lng + eps;
  p["max_lon"] = se.lng - eps;
  p["export_format"] = "MBTiles";
  p["polygons"] = nullptr;
  p["enable_crop"] = false;
  return p;
}

// Delays of a repeating timer on the GUI thread, in ms beyond its interval.
class LoopProbe {
 public:
  LoopProbe() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double gap = clock_.nsecsElapsed() / 1e6;
      clock_.restart();
      delays_.push_back(std::max(0.0, gap - kProbeMs));
    });
  }
  void start() {
    delays_.clear();
    clock_.start();
    timer_.start(kProbeMs);
  }
  void stop() { timer_.stop(); }
  double max() const { return delays_.empty() ? 0 : *std::max_element(delays_.begin(), delays_.end()); }
  double p99() const {
    if (delays_.empty()) return 0;
    std::vector<double> d = delays_;
    std::sort(d.begin(), d.end());
    return d[std::min(d.size() - 1, size_t(d.size() * 0.99))];
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  std::vector<double> delays_;
};

// Answers the window's chooser with one file and every box with its first button.
class BenchPrompter : public ui::Prompter {
 public:
  QString file;
  QStringList titles;
  int message(const ui::MessagePrompt& p) override {
    titles << p.title;
    return 0;
  }
  std::optional<QString> input(const ui::InputPrompt&) override { return std::nullopt; }
  ui::FileAnswer open_file(const ui::FilePrompt&) override { return {}; }
  QStringList open_files(const ui::FilePrompt&) override { return {}; }
  ui::FileAnswer save_file(const ui::FilePrompt&) override { return {file, {}}; }
  QString existing_directory(const ui::FilePrompt&) override { return {}; }
  int exec_dialog(QDialog&) override { return 0; }
};

void run_until(const std::function<bool()>& done) {
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

struct DownloadRun {
  double seconds = 0;
  double max_ms = 0;
  double p99_ms = 0;
  DownloadTask* job = nullptr;
};

DownloadRun download(TaskManager& manager, const QString& name, const QString& save, const QString& tpl) {
  auto* job = new DownloadTask(QString(), name);
  job->set_params(job_params(name, save, tpl));
  LoopProbe probe;
  QElapsedTimer clock;
  clock.start();
  probe.start();
  manager.add_task(job, true);
  run_until([&] { return job->status() == TaskStatus::COMPLETED || job->status() == TaskStatus::FAILED; });
  probe.stop();
  DownloadRun r;
  r.seconds = clock.nsecsElapsed() / 1e9;
  r.max_ms = probe.max();
  r.p99_ms = probe.p99();
  r.job = job;
  if (job->status() != TaskStatus::COMPLETED)
    std::fprintf(stderr, "download failed: %s\n", qPrintable(job->error_message()));
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  static QTemporaryDir appdata;
  qputenv("APPDATA", QFile::encodeName(appdata.path()));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::set_desktop_opener([](const QUrl&) { return true; });

  test::FakeHttpService tiles(48);
  const std::string png = tile_png();
  tiles.on_fn("/t/*", [png](const test::FakeRequest&) {
    return test::FakeAnswer(200, {{"Content-Type", "image/png"}}, png);
  });
  const QString tpl = tiles.url("/t/{z}/{x}/{y}.png");

  QTemporaryDir work;
  TileServiceManager catalog;
  TaskManager manager(work.filePath("tasks/tasks.db"));
  manager.set_source_catalog(&catalog);

  // The machine's own noise: the loop with nothing to do for two seconds.
  LoopProbe idle;
  idle.start();
  QElapsedTimer idle_clock;
  idle_clock.start();
  run_until([&] { return idle_clock.elapsed() > 2000; });
  idle.stop();

  // Reference: no window.
  const DownloadRun bare = download(manager, "无窗口", work.filePath("bare"), tpl);

  // The task list open.
  ui::TaskManagerDialog dialog(&manager);
  dialog.show();
  const int updates_before = dialog.model()->updates_sent();
  const DownloadRun listed = download(manager, "任务列表", work.filePath("listed"), tpl);
  const int updates = dialog.model()->updates_sent() - updates_before;

  // A manual MBTiles export from the window.
  BenchPrompter prompts;
  prompts.file = work.filePath("out/export.mbtiles");
  ui::set_prompter(&prompts);
  LoopProbe probe;
  QElapsedTimer clock;
  clock.start();
  probe.start();
  dialog.start_export(listed.job->task_id(), "mbtiles");
  run_until([&] { return !prompts.titles.isEmpty(); });
  probe.stop();
  const double export_s = clock.nsecsElapsed() / 1e9;
  ui::set_prompter(nullptr);
  if (prompts.titles.last() != QStringLiteral("导出完成")) std::fprintf(stderr, "export did not succeed\n");

  figure("tiles", kCols * kRows);
  figure("download_threads", 16);
  figure("gui_delay_idle_max_ms", idle.max());
  figure("gui_delay_idle_p99_ms", idle.p99());
  figure("download_no_window_s", bare.seconds);
  figure("gui_delay_download_no_window_max_ms", bare.max_ms);
  figure("gui_delay_download_no_window_p99_ms", bare.p99_ms);
  figure("download_task_list_open_s", listed.seconds);
  figure("gui_delay_download_task_list_max_ms", listed.max_ms);
  figure("gui_delay_download_task_list_p99_ms", listed.p99_ms);
  figure("task_list_updates_per_s", listed.seconds > 0 ? updates / listed.seconds : 0);
  figure("mbtiles_export_s", export_s);
  figure("gui_delay_mbtiles_export_max_ms", probe.max());
  figure("gui_delay_mbtiles_export_p99_ms", probe.p99());
  return 0;
}
