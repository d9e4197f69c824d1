// A generated 2-D page with the installation's page scripts in a real web view with the local
// OpenLayers: it reaches the bridge through the real web channel, its probe reports online or
// offline from loopback addresses, the offline page's "重新连接" brings the map back, and nothing
// it loads comes from beyond this machine, even when another user holds the usual name of the
// private temporary folder. Screenshots of the pages go to build/test-artifacts/.
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QMutex>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "core/catalog/map_source.h"
#include "core/catalog/tile_service_manager.h"
#include "platform/platform.h"
#include "fake_map_host.h"
#include "support/env_guard.h"
#include "support/fake_http_service.h"
#include "support/grid_tile.h"
#include "support/loopback_interceptor.h"
#include "support/loopback_sources.h"
#include "support/page_script.h"
#include "support/wait_for.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_core.h"
#include "ui/map/map_host.h"
#include "ui/map/map_page_template.h"
#include "ui/map/web_pages.h"
#include "utils/folders.h"
#include "utils/network_status.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::FakeAnswer;
using velmar::test::FakeHttpService;
using velmar::test::FakeRequest;
using velmar::test::RecordingInterceptor;
using velmar::test::wait_for;

namespace {

class MapPageWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A per-user folder of its own: the user source below is new in every test.
    ASSERT_TRUE(appdata_.isValid());
    qputenv("APPDATA", QFile::encodeName(appdata_.path()));
    settings::clear_overrides();
    set_network_status(NETWORK_STATUS_UNKNOWN);
    // The installation's page scripts, as the program reads them at start.
    QString error;
    ASSERT_TRUE(init_js_template(&error)) << error.toStdString();
    ASSERT_TRUE(QFile::exists(QDir(get_base_path()).filePath("resources/ol/ol.js"))) << "run scripts/setup.sh";

    // Probe answers wait for the page's channel, so the report is never dropped for being early.
    svc_.on_fn("/favicon.ico", [this](const FakeRequest&) {
      for (int i = 0; i < 3000 && !page_ready_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return probe_ok_.load() ? FakeAnswer(200, {{"Content-Type", "image/png"}}, icon_) : FakeAnswer(404);
    });
    svc_.on("/tiles/*", FakeAnswer(200, {{"Content-Type", "image/png"}}, velmar::test::grid_tile_png()));
    settings::set_override(page_settings::kProbeUrls, svc_.url("/favicon.ico") + "," + svc_.url("/favicon.ico?b=2") +
                                                          "," + svc_.url("/favicon.ico?c=3"));
    settings::set_override("ui/offline_probe_ms", 3600000);  // the button, not the timer, reconnects here
    settings::set_override(page_settings::kProbeTimeoutMs, 60000);  // a busy machine is no lost network
    // Built-in sources at the fake too: a page never reaches beyond this machine.
    test::point_builtin_sources_at(svc_.port());
    catalog_ = std::make_unique<TileServiceManager>();
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(&interceptor_);

    ASSERT_TRUE(
        catalog_->add_custom_map("本地测试瓦片", svc_.url("/tiles/{z}/{x}/{y}.png"), "", "WGS84", false, "08", 0, 18));
    page_ = new QWebEnginePage(&view_);
    view_.setPage(page_);
    channel_.registerObject(QStringLiteral("bridge"), &bridge_);
    page_->setWebChannel(&channel_);
    bridge_.set_map_view(&view_);
    bridge_.set_source_catalog(catalog_.get());
    host_.view = &view_;
    host_.catalog = catalog_.get();
    host_.bridge = &bridge_;
    host_.map_name = QStringLiteral("本地测试瓦片");
    QObject::connect(&bridge_, &MapBridge::map_ready, [this] { page_ready_ = true; });
    QObject::connect(page_, &QWebEnginePage::loadFinished, [this](bool ok) { loads_ << ok; });
    view_.resize(1200, 800);
    view_.show();
  }
  void TearDown() override {
    // Every request of the pages stayed on this machine.
    for (const QUrl& u : interceptor_.urls()) EXPECT_TRUE(RecordingInterceptor::local(u)) << u.toString().toStdString();
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
    bridge_.set_map_view(nullptr);
    settings::clear_overrides();
    set_network_status(NETWORK_STATUS_UNKNOWN);
  }

  // Waits until the page has asked the fake for a map tile.
  bool tile_requested() {
    return wait_for(
        [&] {
          for (const FakeRequest& r : svc_.requests())
            if (r.path.rfind("/tiles/", 0) == 0) return true;
          return false;
        },
        60000);
  }
  QVariant run_js(const QString& script) { return test::run_page_script(*page_, script, nullptr, 30000); }
  // Saves what the view shows once it is not one flat colour (and, with `ready`, once that
  // holds for the grabbed image: the view's frames arrive after the page changed).
  QImage screenshot(const QString& name, const std::function<bool(const QImage&)>& ready = {}) {
    QImage shot;
    const bool drawn = wait_for(
        [&] {
          shot = view_.grab().toImage();
          if (shot.isNull() || (ready && !ready(shot))) return false;
          const QRgb first = shot.pixel(shot.width() / 2, shot.height() / 2);
          for (int y = 0; y < shot.height(); y += 7)
            for (int x = 0; x < shot.width(); x += 7)
              if (shot.pixel(x, y) != first) return true;
          return false;
        },
        20000);
    const QString dir = QStringLiteral(VELMAR_BUILD_DIR "/test-artifacts");
    QDir().mkpath(dir);
    shot.save(dir + "/" + name + ".png");
    EXPECT_TRUE(drawn) << name.toStdString() << " looks empty";
    return shot;
  }

  RecordingInterceptor interceptor_;
  FakeHttpService svc_;
  QByteArray icon_ = velmar::test::png_of(QImage(16, 16, QImage::Format_ARGB32));
  std::atomic<bool> page_ready_{false};
  std::atomic<bool> probe_ok_{true};
  test::EnvGuard appdata_guard_{"APPDATA"};
  QTemporaryDir appdata_;
  std::unique_ptr<TileServiceManager> catalog_;
  MapBridge bridge_;
  QWebChannel channel_;
  QWebEngineView view_;
  QWebEnginePage* page_ = nullptr;
  test::FakeMapHost host_;
  QList<bool> loads_;
};

}  // namespace

TEST_F(MapPageWebTest, PageReachesTheBridgeAndReportsOnline) {
  QSignalSpy status(&bridge_, &MapBridge::network_status_changed);
  QSignalSpy ready(&bridge_, &MapBridge::map_ready);
  MapCore core(&host_);
  core.reload_black_screen(NETWORK_STATUS_UNKNOWN);
  ASSERT_TRUE(wait_for([&] { return !loads_.isEmpty(); }));
  EXPECT_TRUE(loads_.last());
  screenshot("status_loading");

  core.load_map();
  ASSERT_TRUE(wait_for([&] { return ready.count() == 1; }, 60000));
  ASSERT_TRUE(wait_for([&] { return status.count() > 0; }, 60000));
  EXPECT_EQ(status.first().at(0).toInt(), NETWORK_STATUS_ONLINE);
  EXPECT_EQ(get_network_status(), NETWORK_STATUS_ONLINE);
  // A loaded tile may report online before the probe has ended.
  EXPECT_TRUE(wait_for([&] { return run_js("window._networkDetectDone === true").toBool(); }, 60000));
  // The state-map templates with the token arrived at run time, not through the file.
  EXPECT_EQ(run_js("Object.keys(_tokenizedUrls).length").toInt(), 7);
  QFile file(core.current_html_file());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains(builtin_default_token().toUtf8()));
  // The current map's tiles from the fake, on the one tile layer under the drawing layer.
  EXPECT_TRUE(tile_requested());
  EXPECT_EQ(run_js("map.getLayers().getArray().map(function (l) { return l.get('name'); }).join('|')").toString(),
            QStringLiteral("本地测试瓦片|vectorLayer"));
  EXPECT_GE(svc_.count("/favicon.ico"), 1);
  screenshot("map_page");
  // The selector's menu as the page scripts open it: white where the tiles were light blue.
  run_js("document.getElementById('mapMenu').style.display = 'block'");
  const QVariantList box =
      run_js("var r = document.getElementById('mapMenu').getBoundingClientRect(); [r.left, r.top, r.width, r.height]")
          .toList();
  ASSERT_EQ(box.size(), 4);
  EXPECT_GT(box[3].toDouble(), 100);
  const QPoint inside(int(box[0].toDouble() + box[2].toDouble() / 2), int(box[1].toDouble() + 8));
  screenshot("map_menu", [&](const QImage& shot) { return QColor(shot.pixel(inside)).lightness() > 245; });
}

TEST_F(MapPageWebTest, UnreachableProbeReportsOfflineAndReconnectBringsTheMapBack) {
  probe_ok_ = false;
  host_.map_name = QStringLiteral("腾讯地图");  // no tiles load, so nothing but the probe reports
  MapCore core(&host_);
  // As the window does: offline shows the offline page, online loads the map.
  QObject::connect(&bridge_, &MapBridge::network_status_changed, [&](int s) {
    if (s == NETWORK_STATUS_OFFLINE && core.shown() != MapCore::Shown::Offline) core.reload_black_screen(s);
    if (s == NETWORK_STATUS_ONLINE && core.shown() != MapCore::Shown::Map) core.load_map();
  });
  QSignalSpy status(&bridge_, &MapBridge::network_status_changed);
  core.load_map();
  ASSERT_TRUE(wait_for([&] { return status.count() > 0; }, 60000));
  EXPECT_EQ(status.first().at(0).toInt(), NETWORK_STATUS_OFFLINE);
  EXPECT_EQ(get_network_status(), NETWORK_STATUS_OFFLINE);
  ASSERT_EQ(core.shown(), MapCore::Shown::Offline);
  ASSERT_TRUE(wait_for([&] { return run_js("document.title").toString() == QStringLiteral("网络连接已断开"); }));
  screenshot("status_offline");

  // The user presses "重新连接" once the network is back: the program probes and loads the map.
  probe_ok_ = true;
  QSignalSpy ready(&bridge_, &MapBridge::map_ready);
  QSignalSpy probed(&core, &MapCore::recovery_probe_finished);
  run_js("document.getElementById('reconnectBtn').click()");
  ASSERT_TRUE(wait_for([&] { return probed.count() == 1; }, 60000));
  EXPECT_TRUE(probed.first().at(0).toBool());
  ASSERT_TRUE(wait_for([&] { return ready.count() == 1; }, 60000));
  EXPECT_EQ(core.shown(), MapCore::Shown::Map);
  EXPECT_EQ(get_network_status(), NETWORK_STATUS_ONLINE);
}

// Another user holding velmarmap-<uid> in the shared temporary folder (no XDG_RUNTIME_DIR) takes
// nothing away: the page goes to the run's own private folder, passes the views' navigation
// lock and reaches the bridge, and the other user's folder gets nothing of ours.
TEST_F(MapPageWebTest, PagesWorkWhenTheTemporaryFolderNameIsTaken) {
  test::EnvGuard runtime("XDG_RUNTIME_DIR"), tmpdir("TMPDIR");
  QTemporaryDir shared, elsewhere;
  qunsetenv("XDG_RUNTIME_DIR");
  qputenv("TMPDIR", QFile::encodeName(shared.path()));
  const QString taken = shared.filePath(QStringLiteral("velmarmap-%1").arg(::getuid()));
  const QByteArray taken_path = QFile::encodeName(taken);
  if (::geteuid() == 0) {
    // As root, a folder of another uid, open to all, stands for another user's.
    ASSERT_EQ(::mkdir(taken_path.constData(), 0777), 0);
    ASSERT_EQ(::chmod(taken_path.constData(), 0777), 0);
    ASSERT_EQ(::chown(taken_path.constData(), 65534, 65534), 0);
  } else {
    ASSERT_TRUE(QFile::link(elsewhere.path(), taken));
  }
  auto* locked = new FilteredWebEnginePage(&view_);
  locked->set_origins(PageOrigins());
  view_.setPage(locked);
  locked->setWebChannel(&channel_);
  page_ = locked;

  QSignalSpy ready(&bridge_, &MapBridge::map_ready);
  MapCore core(&host_);
  core.load_map();
  ASSERT_TRUE(wait_for([&] { return ready.count() == 1; }, 60000));
  EXPECT_EQ(locked->refused_count(), 0);
  const QString own = platform::private_temp_dir();
  EXPECT_NE(own, taken);
  EXPECT_EQ(QFileInfo(own).path(), shared.path());
  EXPECT_TRUE(core.current_html_file().startsWith(own + "/")) << core.current_html_file().toStdString();
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_TRUE(QDir(taken).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
  EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
  // The map draws its tiles.
  EXPECT_TRUE(tile_requested());
  const QPoint centre(view_.width() / 2, view_.height() / 2);
  screenshot("map_page_private_fallback",
             [&](const QImage& shot) { return QColor(shot.pixel(centre)).lightness() < 250; });
}

namespace {

// The page as the user handles it, through the engine's input: the double click that offers a
// drawn area leaves the view where it was (one outside the area still zooms), the drawing tools
// show their cross hair after a point-of-interest session, and the note about a refused layer
// leaves the selector's grids where they were.
// Bounds a failure on a shared machine; they time nothing.
constexpr int kLimitMs = 60000;

class MapPageInputWebTest : public MapPageWebTest {
 protected:
  // The program's page for the current map, loaded and ready.
  bool load_page() {
    QSignalSpy ready(&bridge_, &MapBridge::map_ready);
    core_.load_map();
    return wait_for([&] { return ready.count() > 0; }, kLimitMs);
  }

  QVariant js(const QString& script) {
    bool answered = false;
    const QVariant value = velmar::test::run_page_script(*page_, script, &answered, kLimitMs);
    EXPECT_TRUE(answered) << script.toStdString();
    return value;
  }

  QWidget* input() { return view_.focusProxy(); }

  void mouse(QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons, ulong stamp) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, input()->mapToGlobal(at), button, buttons, Qt::NoModifier);
    e.setTimestamp(stamp);
    QCoreApplication::sendEvent(input(), &e);
  }

  void click(const QPoint& at) {
    static ulong stamp = 500000;
    stamp += 10000;
    mouse(QEvent::MouseMove, at, Qt::NoButton, stamp++);
    mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, stamp++);
    mouse(QEvent::MouseButtonRelease, at, Qt::NoButton, stamp++);
  }

  // Two clicks through the engine's input, close in time. The library makes them one double
  // click when the second is released within its 250 ms of the first; a machine too busy for
  // that splits them into single clicks, and the pair is sent again after `prepare`. True once
  // `seen` holds.
  bool double_click(const QPoint& at, const std::function<bool()>& seen, const std::function<void()>& prepare = {}) {
    static ulong stamp = 1000000;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (prepare) prepare();
      js("window.__singleClicks = 0; window.__dblClicks = 0;");
      stamp += 10000;
      mouse(QEvent::MouseMove, at, Qt::NoButton, stamp++);
      for (int i = 0; i < 2; ++i) {
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, stamp++);
        mouse(QEvent::MouseButtonRelease, at, Qt::NoButton, stamp++);
      }
      bool split = false;
      if (wait_for(
              [&] {
                split = js("window.__singleClicks > 0").toBool();
                return split || seen();
              },
              kLimitMs) &&
          !split)
        return true;
      if (!split) return false;
    }
    return false;
  }

  // Counts what the library makes of clicks (single clicks) and the engine's own double clicks.
  void count_clicks() {
    js("map.on('singleclick', function () { window.__singleClicks += 1; });"
       "document.addEventListener('dblclick', function () { window.__dblClicks += 1; }, true); true;");
  }

  // The view as a text: whole zoom level and centre, and whether it is moving.
  std::string view_state() {
    return js("(function () { var v = map.getView(); return JSON.stringify([v.getZoom(), v.getCenter(),"
              " v.getAnimating()]); })()")
        .toString()
        .toStdString();
  }

  QRectF rect_of(const QString& selector) {
    const QVariantList r = js("(function () { var e = document.querySelector(" + selector +
                              "); if (!e) return []; var b = e.getBoundingClientRect();"
                              " return [b.left, b.top, b.width, b.height]; })()")
                               .toList();
    return r.size() == 4 ? QRectF(r[0].toDouble(), r[1].toDouble(), r[2].toDouble(), r[3].toDouble()) : QRectF();
  }

  MapCore core_{&host_};
};

}  // namespace

// A rectangle dragged with the tool; a double click inside it hands its record to the program
// and leaves zoom and centre alone; a double click outside it zooms in by one level; a double
// click whose first click finishes a rectangle belongs to the drawing, even inside an area.
TEST_F(MapPageInputWebTest, DoubleClickOnTheAreaKeepsTheViewElsewhereItZooms) {
  ASSERT_TRUE(load_page());
  js("map.getView().setCenter(ol.proj.fromLonLat([116.39, 39.91])); map.getView().setZoom(14);");
  count_clicks();
  js("document.getElementById('rectBtn').click()");
  const QPoint a(380, 420), b(640, 600), inside(510, 510), outside(200, 300);
  mouse(QEvent::MouseMove, a, Qt::NoButton, 10);
  mouse(QEvent::MouseButtonPress, a, Qt::LeftButton, 20);
  for (int i = 1; i <= 8; ++i) mouse(QEvent::MouseMove, a + (b - a) * i / 8, Qt::LeftButton, 20 + i);
  mouse(QEvent::MouseButtonRelease, b, Qt::NoButton, 40);
  ASSERT_TRUE(wait_for([&] { return js("getDrawnPolygons().length").toInt() == 1; }, kLimitMs));
  // Past the double click that would belong to the drawing.
  ASSERT_TRUE(wait_for([&] { return js("!m2dToolActive() && Date.now() - m2dDraw.finishedAt > 1000").toBool(); }));
  const std::string before = view_state();
  ASSERT_EQ(before.substr(before.size() - 7), ",false]") << before;

  QSignalSpy offered(&bridge_, &MapBridge::area_double_clicked);
  ASSERT_TRUE(double_click(inside, [&] { return offered.count() > 0; }));
  ASSERT_EQ(offered.count(), 1);
  const QJsonObject area = QJsonDocument::fromJson(offered[0][0].toString().toUtf8()).object();
  const QVariantList drawn = js("getDrawnPolygons()[0].map(function (p) { return p[0]; })").toList();
  ASSERT_EQ(drawn.size(), 4);
  EXPECT_NEAR(area["max_lat"].toDouble(), std::max(drawn[0].toDouble(), drawn[2].toDouble()), 1e-9);
  EXPECT_EQ(area["polygon_count"].toInt(), 1);
  // The double click has run its course in the page (its report came after it): no zoom begun.
  EXPECT_EQ(view_state(), before);

  ASSERT_TRUE(double_click(outside, [&] { return js("map.getView().getZoom() === 15").toBool(); }));
  ASSERT_TRUE(wait_for([&] { return !js("map.getView().getAnimating()").toBool(); }));
  EXPECT_EQ(js("map.getView().getZoom()").toInt(), 15);
  EXPECT_EQ(offered.count(), 1);

  // A rectangle of two clicks inside the drawn area, the second click being the first of a
  // double click.
  const QPoint corner(420, 450), last(600, 560);
  std::string zoomed;
  const auto prepare = [&] {
    js("clearAllShapes(); var a = ol.proj.toLonLat(map.getCoordinateFromPixel([300, 380])),"
       " b = ol.proj.toLonLat(map.getCoordinateFromPixel([800, 700]));"
       "drawRectangle(b[1], a[1], a[0], b[0]); document.getElementById('rectBtn').click();"
       "window.__singleClicks = 0;");
    zoomed = view_state();
    click(corner);
    // The library has taken it as a single click before the double click comes.
    ASSERT_TRUE(wait_for([&] { return js("window.__singleClicks === 1").toBool(); }, kLimitMs));
  };
  ASSERT_TRUE(double_click(
      last, [&] { return js("window.__dblClicks > 0").toBool(); }, prepare));
  EXPECT_EQ(js("getDrawnPolygons().length").toInt(), 2);
  EXPECT_EQ(view_state(), zoomed);
  EXPECT_EQ(offered.count(), 1);
}

// A point-of-interest session sets no cursor of its own on the map that outlasts it: the
// drawing tools show their cross hair afterwards.
TEST_F(MapPageInputWebTest, DrawingToolsShowTheirCrossHairAfterAPointOfInterestSession) {
  ASSERT_TRUE(load_page());
  const auto cursor = [&] {
    return js("getComputedStyle(document.getElementById('map')).cursor").toString().toStdString();
  };
  bridge_.start_add_poi_mode();
  EXPECT_EQ(cursor(), "crosshair");
  bridge_.exit_add_poi_mode();
  EXPECT_NE(cursor(), "crosshair");
  js("document.getElementById('rectBtn').click()");
  EXPECT_EQ(cursor(), "crosshair");
  js("document.getElementById('rectBtn').click()");
  EXPECT_NE(cursor(), "crosshair");
}

// The note about a refused tick floats over the open menu: the grid under the pointer stays put
// and clicks pass through the note.
TEST_F(MapPageInputWebTest, RefusalNoteLeavesTheGridsInPlace) {
  ASSERT_TRUE(load_page());
  js("document.getElementById('currentMapBtn').click(); document.getElementById('tabBuiltin').click();");
  const QString grid = "'#builtinPanel .maps-grid'";
  const QRectF before = rect_of(grid);
  ASSERT_GT(before.height(), 0);
  // The current map is a complete map ("08"): nothing may join it.
  js("document.querySelector('#builtinPanel .map-checkbox[data-map]').click()");
  const QRectF tip = rect_of("'#mapMenu .layer-tip'");
  ASSERT_GT(tip.height(), 0) << "the note is not shown";
  const QRectF after = rect_of(grid);
  EXPECT_DOUBLE_EQ(after.top(), before.top());
  EXPECT_DOUBLE_EQ(after.left(), before.left());
  EXPECT_TRUE(rect_of("'#mapMenu'").contains(tip));
  // Clicks go through it to the menu beneath.
  EXPECT_TRUE(js(QStringLiteral("!document.elementFromPoint(%1, %2).closest('.layer-tip')")
                     .arg(tip.center().x())
                     .arg(tip.center().y()))
                  .toBool());
  QDir().mkpath(QStringLiteral(VELMAR_BUILD_DIR "/test-artifacts"));
  view_.grab().save(QStringLiteral(VELMAR_BUILD_DIR "/test-artifacts/map_refusal_note.png"));
}
