// Start-up of the main window, measured in a child process as the program starts: from the
// process start to the window shown and to the 2-D page's ready report, then the globe shown
// and ready, and the peak resident memory of the program (and of its web engine processes)
// with both views loaded. Beside it, a bare web view process loading a minimal OpenLayers page
// with the same tiles: its time to shown and to the page's first complete render.
//
// Tiles, probe and promotion list come from a loopback fake; nothing leaves the machine. Every
// wait is bounded: a child that does not report in time is killed and the figure is missing.
// Needs a display: without one the program runs itself again under xvfb-run.
#include <QApplication>
#include <QBuffer>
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

#include "core/catalog/map_source.h"
#include "core/catalog/tile_service_manager.h"
#include "core/jobs/task_manager.h"
#include "core/store/poi_storage.h"
#include "support/fake_http_service.h"
#include "web_bench_env.h"
#include "support/grid_tile.h"
#include "support/loopback_sources.h"
#include "ui/common/app_context.h"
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

// ---- child: the program's window ----

int run_window_child() {
  QString error;
  if (!ui::init_js_template(&error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  ui::setup_default_web_profile();
  ui::prepare_globe_library(nullptr);
  TileServiceManager catalog;
  TaskManager jobs(QDir(get_appdata_path()).filePath(QStringLiteral("tasks.db")));
  POIStorage pois;
  ui::AppContext context;
  context.catalog = &catalog;
  context.tasks = &jobs;
  context.pois = &pois;
  ui::TileMapDownloader window(context);
  QObject::connect(window.page_bridge(), &ui::MapBridge::map_ready, &window, [&window] {
    static bool once = false;
    if (once) return;
    once = true;
    mark("map_ready");
    window.switch_to_3d();
  });
  QObject::connect(window.page_bridge_3d(), &ui::MapBridge::map_ready, &window, [] {
    static bool once = false;
    if (once) return;
    once = true;
    mark("globe_ready");
    // A moment for the globe's first tiles, then the memory with both views loaded.
    QTimer::singleShot(3000, [] {
      figure("window_peak_rss_mb", status_kb(QStringLiteral("self"), "VmHWM") / 1024.0);
      figure("webengine_processes_rss_mb", children_rss_kb() / 1024.0);
      QCoreApplication::exit(0);
    });
  });
  window.show();
  QTimer::singleShot(0, [] { mark("shown"); });
  QTimer::singleShot(kChildLimitMs, [] { QCoreApplication::exit(2); });
  const int rc = QApplication::exec();
  window.shutdown_for_quit(1000);
  return rc;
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
    if (title == QLatin1String("ready")) {
      mark("map_ready");
      QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    }
  });
  view->load(QUrl::fromLocalFile(page));
  window.show();
  QTimer::singleShot(0, [] { mark("shown"); });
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
  env.insert(QString::fromLatin1(settings::env_name(source_settings::kSchemeTianditu)), QStringLiteral("http"));
  env.insert(QString::fromLatin1(settings::env_name(ui::page_settings::kProbeUrls)), svc.url("/favicon.ico"));
  env.insert(QString::fromLatin1(settings::env_name("promo/ad_list_url")), svc.url("/ads"));
  env.insert(QStringLiteral("VELMAR_BENCH_TILES"), svc.url("/xyz/{z}/{x}/{y}.png"));

  constexpr int kRuns = 3;
  std::vector<double> shown, ready, globe, base_shown, base_ready, rss, engine_rss;
  for (int i = 0; i < kRuns; ++i) {
    const ChildTimes w = run_child(QStringLiteral("--window"), env);
    if (w.marks_ms.count("shown")) shown.push_back(w.marks_ms.at("shown"));
    if (w.marks_ms.count("map_ready")) ready.push_back(w.marks_ms.at("map_ready"));
    if (w.marks_ms.count("globe_ready")) globe.push_back(w.marks_ms.at("globe_ready"));
    if (w.figures.count("window_peak_rss_mb")) rss.push_back(w.figures.at("window_peak_rss_mb"));
    if (w.figures.count("webengine_processes_rss_mb")) engine_rss.push_back(w.figures.at("webengine_processes_rss_mb"));
    const ChildTimes b = run_child(QStringLiteral("--baseline"), env);
    if (b.marks_ms.count("shown")) base_shown.push_back(b.marks_ms.at("shown"));
    if (b.marks_ms.count("map_ready")) base_ready.push_back(b.marks_ms.at("map_ready"));
  }
  if (!shown.empty()) figure("window_shown_ms", median(shown));
  if (!ready.empty()) figure("window_map_ready_ms", median(ready));
  if (!globe.empty()) figure("window_globe_ready_ms", median(globe));
  if (!rss.empty()) figure("window_peak_rss_mb", median(rss));
  if (!engine_rss.empty()) figure("webengine_processes_rss_mb", median(engine_rss));
  if (!base_shown.empty()) figure("minimal_view_shown_ms", median(base_shown));
  if (!base_ready.empty()) figure("minimal_view_map_ready_ms", median(base_ready));
  if (!ready.empty() && !base_ready.empty()) figure("ratio_vs_minimal_view", median(base_ready) / median(ready));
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
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (mode == QLatin1String("--window")) return run_window_child();
  if (mode == QLatin1String("--baseline")) return run_baseline_child(qEnvironmentVariable("VELMAR_BENCH_TILES"));
  return 1;
}
