// Map page speed in a real web view. The 2-D page as the loader writes it (the installation's
// six page scripts, OpenLayers from resources/ol) from load to its ready report, beside a
// minimal OpenLayers page (one tile layer, the web channel) in the same engine; ten thousand
// points of interest drawn by the program's clustered layer until the next frame. The globe
// page from load to ready beside a minimal CesiumJS page served the same way (the library from
// the installation, mounted by the loopback server), and the GUI thread's time to generate a
// globe page, beside the time when each page carried a copy of the library. Tiles come from a
// loopback fake; nothing leaves the machine.
//
// Needs a display: without one the program runs itself again under xvfb-run.
#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/catalog/map_source.h"
#include "core/catalog/tile_service_manager.h"
#include "core/services/local_map_server.h"
#include "support/fake_http_service.h"
#include "support/loopback_sources.h"
#include "web_bench_env.h"
#include "support/wait_for.h"
#include "ui/map/globe_page_generator.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_core.h"
#include "ui/map/map_host.h"
#include "ui/map/map_page_template.h"
#include "ui/map/page_markup.h"
#include "utils/folders.h"
#include "utils/settings.h"

using namespace velmar;

namespace {

void figure(const char* name, double value) {
  std::printf("FIGURE %s %.6g\n", name, value);
  std::fflush(stdout);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// Stops any request that would leave this machine.
class LoopbackOnly : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl u = info.requestUrl();
    const bool local = u.isLocalFile() || u.scheme() == "qrc" || u.scheme() == "data" || u.scheme() == "blob" ||
                       (u.scheme() == "http" && u.host() == "127.0.0.1");
    if (!local) {
      info.block(true);
      ++blocked;
    }
  }
  int blocked = 0;
};

// What both pages ask of the program, answered at once; the reports the bench waits for.
class BenchBridge : public QObject {
  Q_OBJECT
 public:
  QElapsedTimer clock;
  qint64 ready_at = -1;
  qint64 frame_at = -1;

 public slots:
  void on_map_ready() { ready_at = clock.elapsed(); }
  void on_bench_frame() { frame_at = clock.elapsed(); }
  void on_network_status_reported(const QString&) {}
  QString get_tokenized_urls() { return QStringLiteral("{}"); }
  QString get_tianditu_token() { return QString(); }
  QString get_3d_camera() { return QStringLiteral("{}"); }
  QString get_3d_saved_layers() { return QStringLiteral("[]"); }
};

struct PageHost : ui::MapHost {
  QString map_name;
  TileServiceManager* catalog = nullptr;
  QString current_map_name() const override { return map_name; }
  TileServiceManager* source_catalog() const override { return catalog; }
};

bool wait_for(const std::function<bool()>& cond, int limit_ms = 180000) { return test::wait_for(cond, limit_ms); }

// A web view with its own profile, channel and bridge.
struct Browser {
  LoopbackOnly interceptor;
  QWebEngineView view;
  QWebEngineProfile* profile = new QWebEngineProfile(&view);
  QWebEnginePage* page = nullptr;
  QWebChannel channel;
  BenchBridge bridge;
  ui::MapBridge commands;  // the program's own commands

  Browser() {
    profile->setUrlRequestInterceptor(&interceptor);
    page = new QWebEnginePage(profile, &view);
    view.setPage(page);
    channel.registerObject(QStringLiteral("bridge"), &bridge);
    page->setWebChannel(&channel);
    commands.set_map_view(&view);
    view.resize(1280, 800);
    view.show();
  }
  ~Browser() {
    commands.set_map_view(nullptr);
    view.setPage(nullptr);
    delete page;
  }

  // Milliseconds from the load until the page reported ready; negative when it never did.
  double load_to_ready(const QUrl& url) {
    bridge.ready_at = -1;
    bridge.clock.start();
    view.load(url);
    if (!wait_for([&] { return bridge.ready_at >= 0; })) return -1;
    return double(bridge.ready_at);
  }

  QVariant js(const QString& script) {
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& v) {
      result = v;
      done = true;
    });
    wait_for([&] { return done; }, 60000);
    return result;
  }
};

// Files and folders of `from` below `to`, as the globe library was once copied per page.
bool copy_tree(const QString& from, const QString& to) {
  if (!QDir().mkpath(to)) return false;
  const QDir src(from);
  QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString target = QDir(to).filePath(src.relativeFilePath(path));
    if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target)) return false;
  }
  return true;
}

bool write_text(const QString& path, const QString& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) >= 0;
}

// One OpenLayers map with one tile layer of the same service, reporting ready once built.
QString minimal_ol_page(const QString& ol_base, const QString& tile_template) {
  return QStringLiteral(R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>minimal</title>
<link rel="stylesheet" href="%1/ol.css">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<style>html, body, #map { margin: 0; width: 100%; height: 100%; }</style></head>
<body><div id="map"></div><script src="%1/ol.js"></script>
<script>
var map = new ol.Map({target: 'map', layers: [new ol.layer.Tile({source: new ol.source.XYZ({url: '%2'})})],
                      view: new ol.View({center: ol.proj.fromLonLat([105, 35]), zoom: 4})});
new QWebChannel(qt.webChannelTransport, function (channel) { channel.objects.bridge.on_map_ready(); });
</script></body></html>
)HTML")
      .arg(ol_base, tile_template);
}

// One CesiumJS viewer with one imagery layer of the same service, ready at its first frame.
QString minimal_cesium_page(const QString& tile_template) {
  return QStringLiteral(R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>minimal</title>
<script src="../cesium/Cesium.js"></script>
<link rel="stylesheet" href="../cesium/Widgets/widgets.css">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<style>html, body, #c { margin: 0; width: 100%; height: 100%; overflow: hidden; }</style></head>
<body><div id="c"></div>
<script>
var viewer = new Cesium.Viewer('c', {baseLayer: false, baseLayerPicker: false, geocoder: false, homeButton: false,
  sceneModePicker: false, navigationHelpButton: false, animation: false, timeline: false, fullscreenButton: false,
  infoBox: false, selectionIndicator: false, terrainProvider: new Cesium.EllipsoidTerrainProvider(),
  requestRenderMode: true, maximumRenderTimeChange: Infinity});
viewer.imageryLayers.addImageryProvider(new Cesium.UrlTemplateImageryProvider({url: '%1'}));
new QWebChannel(qt.webChannelTransport, function (channel) {
  var remove = viewer.scene.postRender.addEventListener(function () {
    remove();
    channel.objects.bridge.on_map_ready();
  });
  viewer.scene.requestRender();
});
</script></body></html>
)HTML")
      .arg(tile_template);
}

// Alternates the two loads (after one of each to warm the engine); medians of `rounds`.
std::pair<double, double> race(Browser& b, const QUrl& ours, const QUrl& theirs, int rounds) {
  b.load_to_ready(ours);
  b.load_to_ready(theirs);
  std::vector<double> a, t;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(b.load_to_ready(ours));
    t.push_back(b.load_to_ready(theirs));
  }
  for (double v : a)
    if (v < 0) return {-1, -1};
  for (double v : t)
    if (v < 0) return {-1, -1};
  return {median(a), median(t)};
}

int run_bench() {
  QString error;
  if (!ui::init_js_template(&error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  test::FakeHttpService tiles;
  const test::FakeHeaders png = {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}};
  QImage tile(256, 256, QImage::Format_RGB32);
  tile.fill(QColor(70, 130, 90));
  QByteArray tile_png;
  {
    QBuffer buf(&tile_png);
    buf.open(QIODevice::WriteOnly);
    tile.save(&buf, "PNG");
  }
  tiles.set_default({200, png, tile_png});
  test::point_builtin_sources_at(tiles.port());
  settings::set_override(ui::page_settings::kProbeUrls, tiles.url("/favicon.ico"));
  TileServiceManager catalog;
  const QString xyz = tiles.base_url() + "/xyz/{z}/{x}/{y}.png";
  if (!catalog.add_custom_map("本地瓦片", xyz)) return 1;

  QTemporaryDir pages(QDir::tempPath() + "/velmar-bench-pages-XXXXXX");
  if (!pages.isValid()) return 1;
  PageHost host2d;
  host2d.map_name = QStringLiteral("本地瓦片");
  host2d.catalog = &catalog;
  ui::MapCore core(&host2d);
  const QString ours_file = pages.filePath("map2d.html"), minimal_file = pages.filePath("minimal_ol.html");
  if (!write_text(ours_file, core.create_map_html()) ||
      !write_text(minimal_file, minimal_ol_page(ui::ol_base_url(), xyz)))
    return 1;

  Browser b;
  // 2-D page against the minimal OpenLayers page.
  const auto [ours, minimal] = race(b, QUrl::fromLocalFile(ours_file), QUrl::fromLocalFile(minimal_file), 7);
  if (ours < 0) {
    std::fprintf(stderr, "a 2-D page never reported ready\n");
    return 1;
  }
  figure("map2d_page_load_to_ready_ms", ours);
  figure("minimal_ol_page_load_to_ready_ms", minimal);
  figure("map2d_load_ratio_vs_minimal_ol", minimal / ours);

  // Ten thousand points through the program's command, until the frame that shows them.
  if (b.load_to_ready(QUrl::fromLocalFile(ours_file)) < 0) return 1;
  b.js("map.getView().setCenter(ol.proj.fromLonLat([116.39, 39.91])); map.getView().setZoom(8); map.renderSync();");
  QList<ui::PagePoi> pois;
  for (int i = 0; i < 10000; ++i) {
    const double a = i * 2.399963, r = 2.0 * std::sqrt((i + 0.5) / 10000.0);
    pois << ui::PagePoi{116.39 + r * std::cos(a), 39.91 + r * std::sin(a), QStringLiteral("兴趣点%1").arg(i), i};
  }
  b.js(
      "window.__bench = {}; map.once('postrender', function () {"
      "  window.__bench.frame = performance.now(); globalBridge.on_bench_frame(); });"
      "window.__bench.t0 = performance.now();");
  b.bridge.frame_at = -1;
  b.bridge.clock.start();
  b.commands.draw_pois(pois);
  if (!wait_for([&] { return b.bridge.frame_at >= 0; })) return 1;
  figure("map2d_10000_pois_clustered_to_frame_ms", b.js("window.__bench.frame - window.__bench.t0").toDouble());
  figure("map2d_10000_pois_command_to_frame_report_ms", double(b.bridge.frame_at));
  figure("map2d_10000_pois_clusters_in_view", b.js("poiLayer.getSource().getFeatures().length").toDouble());

  // The globe: pages generated on the GUI thread; the library is served where it is installed.
  QElapsedTimer t;
  std::vector<double> gen;
  ui::GlobePage globe;
  for (int i = 0; i < 5; ++i) {
    t.restart();
    globe = ui::generate_3d_html(catalog);
    gen.push_back(double(t.nsecsElapsed()) / 1e6);
    if (!globe.ok()) {
      std::fprintf(stderr, "%s\n", qPrintable(globe.error));
      return 1;
    }
  }
  figure("globe_page_generation_gui_ms", median(gen));
  // The same page made the earlier way: the whole library copied into each new page folder on
  // the GUI thread, then the page written.
  std::vector<double> gen_copy;
  const QString library = QDir(get_base_path()).filePath(QStringLiteral("resources/cesium"));
  for (int i = 0; i < 3; ++i) {
    QTemporaryDir scratch(ui::globe_page_root() + "/bench-copy-XXXXXX");
    t.restart();
    const bool copied = copy_tree(library, scratch.filePath("cesium"));
    globe = ui::generate_3d_html(catalog);
    gen_copy.push_back(double(t.nsecsElapsed()) / 1e6);
    if (!copied || !globe.ok()) {
      std::fprintf(stderr, "the library copy or the page failed\n");
      return 1;
    }
  }
  figure("globe_page_generation_with_library_copy_gui_ms", median(gen_copy));
  const QString root = ui::globe_page_root();
  QDir(root).mkpath("bench-minimal");
  if (!write_text(root + "/bench-minimal/index.html", minimal_cesium_page(xyz))) return 1;
  LocalMapServer server(root);
  ui::mount_globe_library(server);
  if (!server.start()) return 1;
  const auto [globe_ms, cesium_ms] = race(b, QUrl(server.base_url() + "/" + QFileInfo(globe.path).fileName() + "/"),
                                          QUrl(server.base_url() + "/bench-minimal/"), 3);
  server.stop();
  ui::remove_globe_pages();
  if (globe_ms < 0) {
    std::fprintf(stderr, "a globe page never reported ready\n");
    return 1;
  }
  figure("globe_page_load_to_ready_ms", globe_ms);
  figure("minimal_cesium_page_load_to_ready_ms", cesium_ms);
  figure("globe_load_ratio_vs_minimal_cesium", cesium_ms / globe_ms);
  if (b.interceptor.blocked > 0)
    std::fprintf(stderr, "%d requests beyond this machine were stopped\n", b.interceptor.blocked);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Web views need a display: without one, run again under a virtual one.
  const int rerun = bench::rerun_under_display(argc, argv, "bench_pages");
  if (rerun >= 0) return rerun;
  // A per-user folder and private temporary folder of its own; resources beside the programs.
  // (Static: it outlives the run's lock files, released at exit.)
  static QTemporaryDir home(QDir::tempPath() + "/velmar-bench-home-XXXXXX");
  if (!bench::prepare_web_bench_env(home, argv[0])) return 1;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  const int rc = run_bench();
  settings::clear_overrides();
  return rc;
}

#include "bench_pages.moc"
