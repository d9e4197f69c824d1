// Start-up of the program, measured in child processes that start it as main.cpp does
// (app::run_program): from the process start to the window's first paint and to the 2-D page's
// ready report, then the globe shown and ready, and the peak resident memory of the program (and
// of its web engine processes) with both views loaded, and in a run of its own with the 2-D page
// only. Beside it, a bare web view process loading a minimal OpenLayers page with the same
// tiles: its time to its first paint, to the page's first complete render, and its memory.
// The figures are medians over the runs (VELMAR_BENCH_RUNS, default 5), the three kinds of
// child taking turns.
//
// Tiles, probe, promotion list, configuration and update services come from a loopback fake;
// nothing leaves the machine (the update checks are put past the end of a run). Every wait is
// bounded: a child that does not report in time is killed and the figure is missing.
// Needs a display: without one the program runs itself again under xvfb-run.
#include <QApplication>
#include <QBuffer>
#include <QDirIterator>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "app/program.h"
#include "core/catalog/map_source.h"
#include "support/fake_http_service.h"
#include "web_bench_env.h"
#include "support/grid_tile.h"
#include "support/loopback_sources.h"
#include "ui/map/globe_page_generator.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_page_template.h"
#include "ui/map/page_markup.h"
#include "ui/map/web_pages.h"
#include "ui/shell/main_window.h"
#include "utils/folders.h"
#include "utils/settings.h"

using namespace velmar;

namespace {

constexpr int kChildLimitMs = 120000;

void figure(const char* name, double value) {
  std::printf("FIGURE %s %.6g\n", name, value);
  std::fflush(stdout);
}

void mark(const char* what) {
  std::printf("MARK %s\n", what);
  std::fflush(stdout);
}

// kB of a /proc status field ("VmHWM", "VmRSS") of a process; 0 when unreadable.
double status_kb(const QString& pid, const char* field) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
  return 0;
}

// The resident memory of this process's descendants (the web engine's processes), in kB.
double children_rss_kb() {
  std::map<QString, QString> parent_of;
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    pid.toInt(&numeric);
    if (!numeric) continue;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray stat = f.readAll();
    const int close = stat.lastIndexOf(')');
    if (close < 0) continue;
    parent_of[pid] = QString::fromLatin1(stat.mid(close + 2).split(' ').value(1));
  }
  const QString self = QString::number(QCoreApplication::applicationPid());
  double total = 0;
  for (const auto& [pid, parent] : parent_of) {
    QString p = parent;
    for (int depth = 0; depth < 8 && !p.isEmpty() && p != QLatin1String("0"); ++depth) {
      if (p == self) {
        total += status_kb(pid, "VmRSS");
        break;
      }
      auto it = parent_of.find(p);
      p = it == parent_of.end() ? QString() : it->second;
    }
  }
  return total;
}

// The first paint of anything in a top-level window: "shown" once that paint has been flushed.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QWidget* window) : window_(window) { qApp->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    if (static_cast<QWidget*>(watched)->window() != window_) return false;
    qApp->removeEventFilter(this);
    QTimer::singleShot(0, [] { mark("shown"); });
    return false;
  }

 private:
  QWidget* window_;
};

constexpr int kSettleMs = 3000;

// Peak memory of this process and its engine processes under `prefix`, then the end of the run.
void report_memory_and_exit(const std::string& prefix) {
  figure((prefix + "_peak_rss_mb").c_str(), status_kb(QStringLiteral("self"), "VmHWM") / 1024.0);
  figure((prefix + "_webengine_processes_rss_mb").c_str(), children_rss_kb() / 1024.0);
  QCoreApplication::exit(0);
}

// Files in the globe page root that are not a page: a copy of the globe library.
int library_files_in_page_root() {
  int files = 0;
  QDirIterator it(ui::globe_page_root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    if (it.fileName() != QLatin1String("index.html")) ++files;
  }
  return files;
}

// The program as main.cpp starts it. With `globe`, the first 2-D ready switches to the globe and
// the memory is taken once the globe is ready; without, the memory of the 2-D page alone.
int run_window_child(int argc, char** argv, bool globe) {
  std::unique_ptr<FirstPaint> first_paint;
  app::ProgramObserver observer;
  observer.window_built = [&first_paint, globe](ui::TileMapDownloader& window) {
    first_paint = std::make_unique<FirstPaint>(&window);
    QObject::connect(window.page_bridge(), &ui::MapBridge::map_ready, &window, [&window, globe] {
      static bool once = false;
      if (once) return;
      once = true;
      mark("map_ready");
      if (globe)
        window.switch_to_3d();
      else
        QTimer::singleShot(kSettleMs, [] { report_memory_and_exit("window_2d_only"); });
    });
    QObject::connect(window.page_bridge_3d(), &ui::MapBridge::map_ready, &window, [] {
      static bool once = false;
      if (once) return;
      once = true;
      mark("globe_ready");
      figure("globe_library_files_copied_per_start", library_files_in_page_root());
      // A moment for the globe's first tiles, then the memory with both views loaded.
      QTimer::singleShot(kSettleMs, [] { report_memory_and_exit("window"); });
    });
    QTimer::singleShot(kChildLimitMs, [] { QCoreApplication::exit(2); });
  };
  return app::run_program(argc, argv, observer);
}

// ---- child: a bare web view with a minimal OpenLayers page ----

int run_baseline_child(const QString& tile_url) {
  const QString ol = QDir(get_base_path()).filePath(QStringLiteral("resources/ol"));
  const QString html =
      QStringLiteral(
          "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"%1/ol.css\">"
          "<script src=\"%1/ol.js\"></script><style>html,body,#map{margin:0;width:100%;height:100%}</style>"
          "</head><body><div id=\"map\"></div><script>"
          "var map=new ol.Map({target:'map',layers:[new ol.layer.Tile({source:new ol.source.XYZ({url:%2})})],"
          "view:new ol.View({center:ol.proj.fromLonLat([116.4,39.9]),zoom:4})});"
          "map.once('rendercomplete',function(){document.title='ready';});</script></body></html>")
          .arg(QUrl::fromLocalFile(ol).toString(), QStringLiteral("'") + tile_url + QStringLiteral("'"));
  QTemporaryDir dir;
  const QString page = dir.filePath(QStringLiteral("minimal.html"));
  QFile f(page);
  if (!f.open(QIODevice::WriteOnly)) return 1;
  f.write(html.toUtf8());
  f.close();
  QMainWindow window;
  auto* view = new QWebEngineView(&window);
  window.setCentralWidget(view);
  window.resize(1500, 900);
  QObject::connect(view, &QWebEngineView::titleChanged, [](const QString& title) {
    static bool once = false;
    if (title != QLatin1String("ready") || once) return;
    once = true;
    mark("map_ready");
    QTimer::singleShot(kSettleMs, [] { report_memory_and_exit("minimal_view"); });
  });
  FirstPaint first_paint(&window);
  view->load(QUrl::fromLocalFile(page));
  window.show();
  QTimer::singleShot(kChildLimitMs, [] { QCoreApplication::exit(2); });
  return QApplication::exec();
}

// ---- parent ----

struct ChildTimes {
  std::map<std::string, double> marks_ms;
  std::map<std::string, double> figures;
  bool ok = false;
};

ChildTimes run_child(const QString& mode, const QProcessEnvironment& env) {
  ChildTimes out;
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.setReadChannel(QProcess::StandardOutput);
  QElapsedTimer t;
  t.start();
  child.start(QCoreApplication::applicationFilePath(), {mode});
  if (!child.waitForStarted(10000)) return out;
  QByteArray pending;
  while (t.elapsed() < kChildLimitMs + 10000) {
    if (!child.waitForReadyRead(500) && child.state() == QProcess::NotRunning) break;
    pending += child.readAllStandardOutput();
    int nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(nl).trimmed();
      pending.remove(0, nl + 1);
      const QList<QByteArray> parts = line.split(' ');
      if (parts.value(0) == "MARK") out.marks_ms[parts.value(1).toStdString()] = t.nsecsElapsed() / 1e6;
      if (parts.value(0) == "FIGURE") out.figures[parts.value(1).toStdString()] = parts.value(2).toDouble();
    }
  }
  if (child.state() != QProcess::NotRunning) {
    child.kill();
    child.waitForFinished(5000);
    return out;
  }
  out.ok = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int run_parent() {
  test::FakeHttpService svc;
  const QByteArray tile = velmar::test::grid_tile_png();
  for (const char* path : {"/realtimerender", "/appmaptile", "/DataServer", "/favicon.ico", "/xyz/*"})
    svc.on(path, test::FakeAnswer(200, {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}}, tile));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString host = QStringLiteral("127.0.0.1:%1").arg(svc.port());
  for (const char* key : test::kBuiltinSourceHostKeys) env.insert(QString::fromLatin1(settings::env_name(key)), host);
  const auto set = [&env](const char* key, const QString& value) {
    env.insert(QString::fromLatin1(settings::env_name(QString::fromLatin1(key))), value);
  };
  set(source_settings::kSchemeTianditu, QStringLiteral("http"));
  set(ui::page_settings::kProbeUrls, svc.url("/favicon.ico"));
  set("promo/ad_list_url", svc.url("/ads"));
  set(feed_settings::kApiBase, svc.url("/feed"));
  set(feed_settings::kTimeServiceUrl, svc.url("/time"));
  set("update/servers", svc.url("/update"));
  // The update checks belong to no start-up figure: past the end of every run.
  set("ui/force_update_wait_ms", QStringLiteral("600000"));
  set("ui/force_update_fetch_delay_ms", QStringLiteral("600000"));
  set("ui/update_check_delay_ms", QStringLiteral("600000"));
  env.insert(QStringLiteral("VELMAR_BENCH_TILES"), svc.url("/xyz/{z}/{x}/{y}.png"));

  const int asked = qEnvironmentVariableIntValue("VELMAR_BENCH_RUNS");
  const int runs = asked > 0 ? asked : 5;
  std::map<std::string, std::vector<double>> got;
  const auto keep = [&got](const ChildTimes& c, const std::string& prefix) {
    for (const auto& [name, ms] : c.marks_ms) got[prefix + name].push_back(ms);
    for (const auto& [name, value] : c.figures) got[name].push_back(value);
  };
  const QStringList kinds = {QStringLiteral("--window"), QStringLiteral("--window-2d"), QStringLiteral("--baseline")};
  for (int i = 0; i < runs; ++i) {
    // The kinds take turns at going first, so a busy moment of the machine falls on each alike.
    for (int k = 0; k < kinds.size(); ++k) {
      const QString& kind = kinds[(i + k) % kinds.size()];
      const ChildTimes c = run_child(kind, env);
      keep(c, kind == QLatin1String("--window")      ? "window_"
              : kind == QLatin1String("--window-2d") ? "window_2d_only_"
                                                     : "minimal_view_");
    }
  }
  const auto med = [&got](const std::string& name) { return got.count(name) ? median(got.at(name)) : -1.0; };
  const auto print = [&](const char* figure_name, const std::string& key) {
    const double v = med(key);
    if (v >= 0) figure(figure_name, v);
  };
  print("window_shown_ms", "window_shown");
  print("window_map_ready_ms", "window_map_ready");
  print("window_globe_ready_ms", "window_globe_ready");
  print("window_2d_only_shown_ms", "window_2d_only_shown");
  print("window_2d_only_map_ready_ms", "window_2d_only_map_ready");
  print("minimal_view_shown_ms", "minimal_view_shown");
  print("minimal_view_map_ready_ms", "minimal_view_map_ready");
  print("window_peak_rss_mb", "window_peak_rss_mb");
  print("window_webengine_processes_rss_mb", "window_webengine_processes_rss_mb");
  print("window_2d_only_peak_rss_mb", "window_2d_only_peak_rss_mb");
  print("window_2d_only_webengine_processes_rss_mb", "window_2d_only_webengine_processes_rss_mb");
  print("minimal_view_peak_rss_mb", "minimal_view_peak_rss_mb");
  print("minimal_view_webengine_processes_rss_mb", "minimal_view_webengine_processes_rss_mb");
  print("globe_library_files_copied_per_start", "globe_library_files_copied_per_start");
  // Both views' shown and ready: all runs of the program, with or without the globe later.
  std::vector<double> shown = got["window_shown"], ready = got["window_map_ready"];
  shown.insert(shown.end(), got["window_2d_only_shown"].begin(), got["window_2d_only_shown"].end());
  ready.insert(ready.end(), got["window_2d_only_map_ready"].begin(), got["window_2d_only_map_ready"].end());
  if (!shown.empty() && med("minimal_view_shown") > 0)
    figure("ratio_shown_vs_minimal_view", med("minimal_view_shown") / median(shown));
  if (!ready.empty() && med("minimal_view_map_ready") > 0)
    figure("ratio_vs_minimal_view", med("minimal_view_map_ready") / median(ready));
  if (med("window_2d_only_peak_rss_mb") > 0 && med("minimal_view_peak_rss_mb") > 0)
    figure("ratio_2d_only_rss_vs_minimal_view", med("window_2d_only_peak_rss_mb") / med("minimal_view_peak_rss_mb"));
  for (const char* runs_of : {"window_shown", "window_2d_only_shown", "minimal_view_shown"})
    std::printf("runs %s %zu of %d\n", runs_of, got[runs_of].size(), runs);
  return ready.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (mode.isEmpty()) {
    const int rerun = bench::rerun_under_display(argc, argv, "bench_window");
    if (rerun >= 0) return rerun;
    // The children inherit this environment.
    static QTemporaryDir home(QDir::tempPath() + "/velmar-bench-window-XXXXXX");
    if (!bench::prepare_web_bench_env(home, argv[0])) return 1;
    QCoreApplication app(argc, argv);
    return run_parent();
  }
  if (mode == QLatin1String("--window")) return run_window_child(argc, argv, true);
  if (mode == QLatin1String("--window-2d")) return run_window_child(argc, argv, false);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (mode == QLatin1String("--baseline")) return run_baseline_child(qEnvironmentVariable("VELMAR_BENCH_TILES"));
  return 1;
}
