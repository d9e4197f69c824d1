// The globe page with the real CesiumJS in a web view, served from the loopback page server,
// talking to a recording bridge over a real web channel, with tiles from a loopback fake.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QTest>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <functional>

// moc need not read the fixture (its page text confuses moc's namespace tracking).
#ifndef Q_MOC_RUN
#include "globe_page_fixture.h"
#include "core/catalog/map_source.h"
#include "core/catalog/tile_service_manager.h"
#include "ui/map/globe_page_generator.h"
#include "ui/map/page_markup.h"
#include "core/services/local_map_server.h"
#include "support/fake_http_service.h"
#include "support/loopback_sources.h"
#include "support/page_script.h"
#include "support/wait_for.h"
#include "utils/folders.h"
#include "utils/settings.h"
#endif
#include <QObject>
#include <QVariantList>

namespace {

// Stands where the program's bridge stands: the same slot names, every call recorded.
class RecordingGlobeBridge : public QObject, public velmar::test::CallLog {
  Q_OBJECT
 public:
  QString saved_layers = QStringLiteral("[]");
  QString camera = QStringLiteral("{}");
  QString tokenized = QStringLiteral("{}");
  QString token;

 public slots:
  void on_map_ready() { record("on_map_ready"); }
  void on_3d_multi_layers_selected(const QString& json) { record("on_3d_multi_layers_selected", {json}); }
  void save_3d_camera(const QString& json) {
    camera = json;
    record("save_3d_camera", {json});
  }
  QString get_3d_camera() { return camera; }
  QString get_3d_saved_layers() { return saved_layers; }
  QString get_tokenized_urls() { return tokenized; }
  QString get_tianditu_token() { return token; }
  void on_tile_loaded() { record("on_tile_loaded"); }
  void on_service_issue(const QString& message) { record("on_service_issue", {message}); }
  void on_show_warning(const QString& message) { record("on_show_warning", {message}); }
  void on_area_double_clicked(const QString& json) { record("on_area_double_clicked", {json}); }
  void on_area_right_clicked() { record("on_area_right_clicked"); }
  void on_measure_distance_result(double km) { record("on_measure_distance_result", {km}); }
  void on_measure_area_result(double km2) { record("on_measure_area_result", {km2}); }
  void on_screen_extent_info(double a, double b, double c, double d) {
    record("on_screen_extent_info", {a, b, c, d});
  }
  void on_map_clicked(double lng, double lat) { record("on_map_clicked", {lng, lat}); }
  void on_coordinate_picked(double lng, double lat, const QString& sys) {
    record("on_coordinate_picked", {lng, lat, sys});
  }
  void on_switch_to_2d() { record("on_switch_to_2d"); }
  void on_open_job_hub() { record("on_open_job_hub"); }
  void on_add_custom_map() { record("on_add_custom_map"); }
  void on_edit_custom_map(const QString& name) { record("on_edit_custom_map", {name}); }
  void on_delete_custom_map(const QString& name) { record("on_delete_custom_map", {name}); }
  void on_network_status_reported(const QString& s) { record("on_network_status_reported", {s}); }
  void on_polygons_fetched(const QString& json) { record("on_polygons_fetched", {json}); }

};



// The globe renders in software here and shares the machine with other builds: bounds are
// generous (they bound a failure, they time nothing).
bool wait_for(const std::function<bool()>& cond, int limit_ms = 180000) {
  return velmar::test::wait_for(cond, limit_ms);
}

constexpr const char* kToken = "tok-123";
// A source name that would be markup if the page ever wrote it as such.
const QString kHostileName = QStringLiteral("<b>粗</b>\"'&");

// The program's own page: the generator's markup, the catalogue's sources (built-in hosts and
// user sources pointing at the loopback fake), the installation's scripts and CesiumJS.
class GlobePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(QFile::exists(QDir(velmar::get_base_path()).filePath("resources/cesium/Cesium.js")))
        << "run scripts/setup.sh";
    tiles_ = new velmar::test::FakeHttpService();
    const QByteArray imagery = velmar::test::fake_tile_png(QColor(70, 130, 90), false);
    const QByteArray vector = velmar::test::fake_tile_png(QColor(225, 220, 205), false);
    const QByteArray labels = velmar::test::fake_tile_png(QColor(230, 60, 40), true);
    const velmar::test::FakeHeaders png = {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}};
    tiles_->on_fn("/DataServer", [=](const velmar::test::FakeRequest& r) {
      const std::string t = r.param("T");
      const QByteArray& body = t == "img_w" ? imagery : t == "vec_w" ? vector : labels;
      return velmar::test::FakeAnswer{200, png, body};
    });
    tiles_->set_default({200, png, imagery});
    tiles_->on("/deny/*", {403, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}}, "forbidden"});
    // Every built-in host and the connectivity probe at the fake: nothing leaves the machine.
    velmar::test::point_builtin_sources_at(tiles_->port());
    velmar::settings::set_override(velmar::ui::page_settings::kProbeUrls, tiles_->url("/favicon.ico"));
    catalog_ = new velmar::TileServiceManager();
    const QString base = tiles_->base_url();
    ASSERT_TRUE(catalog_->add_custom_map("拒绝服务", base + "/deny/{z}/{x}/{y}.png"));
    ASSERT_TRUE(catalog_->add_custom_map("测试TMS", base + "/tms/{z}/{x}/{-y}.png"));
    ASSERT_TRUE(catalog_->add_custom_map(kHostileName, base + "/tms/{z}/{x}/{-y}.png"));
    ASSERT_TRUE(catalog_->add_custom_map("四叉树影像", base + "/quad/{q}.png", QString(), "WGS84", false, "03"));
    server_ = new velmar::LocalMapServer(velmar::ui::globe_page_root());
    velmar::ui::mount_globe_library(*server_);
    ASSERT_TRUE(server_->start());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete catalog_;
    delete tiles_;
    velmar::ui::remove_globe_pages();
    velmar::settings::clear_overrides();
  }

  void SetUp() override {
    profile_ = new QWebEngineProfile(&view_);
    profile_->setUrlRequestInterceptor(&interceptor_);
    page_ = new velmar::test::ConsolePage(profile_, &view_);
    view_.setPage(page_);
    channel_.registerObject(QStringLiteral("bridge"), &bridge_);
    page_->setWebChannel(&channel_);
    bridge_.token = kToken;
    view_.resize(1024, 768);
    view_.show();
    tiles_->clear_requests();
  }

  void TearDown() override {
    if (HasFailure()) {
      QDir().mkpath(QStringLiteral(VELMAR_TEST_ARTIFACTS));
      view_.grab().save(QStringLiteral(VELMAR_TEST_ARTIFACTS "/globe_failure_%1.png")
                            .arg(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    view_.setPage(nullptr);
    delete page_;
  }

  // Generates a new page and loads it; true once the page reported ready.
  bool load_page() {
    const velmar::ui::GlobePage page = velmar::ui::generate_3d_html(*catalog_);
    EXPECT_TRUE(page.ok()) << page.error.toStdString();
    if (!page.ok()) return false;
    const int ready_before = bridge_.count("on_map_ready");
    view_.load(QUrl(server_->base_url() + "/" + QFileInfo(page.path).fileName() + "/"));
    return wait_for([&] { return bridge_.count("on_map_ready") > ready_before; });
  }

  QVariant js(const QString& script) {
    bool answered = false;
    const QVariant value = velmar::test::run_page_script(*page_, script, &answered);
    EXPECT_TRUE(answered) << script.toStdString();
    return value;
  }

  // The names of the tile requests the fake saw, e.g. "img_w".
  QSet<QString> layers_requested() const {
    QSet<QString> out;
    for (const auto& r : tiles_->requests("/DataServer")) out << QString::fromStdString(r.param("T"));
    return out;
  }

  std::string console() const { return page_->console.join('\n').toStdString(); }

  // Paths of the tile requests under `prefix`, in arrival order.
  static std::vector<std::string> paths_under(const std::string& prefix) {
    std::vector<std::string> paths;
    for (const auto& r : tiles_->requests())
      if (r.path.rfind(prefix, 0) == 0) paths.push_back(r.path);
    return paths;
  }

  QWidget* input() { return view_.focusProxy(); }

  // Two presses close in time: the engine counts the second as a double click. (QTest spaces its
  // clicks by the double-click interval on purpose, and the engine ignores Qt's own
  // double-click event.)
  void double_click(const QPoint& at) {
    static ulong stamp = 1000000;
    stamp += 10000;
    const QPoint global = input()->mapToGlobal(at);
    for (int i = 0; i < 2; ++i) {
      QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      press.setTimestamp(stamp++);
      QCoreApplication::sendEvent(input(), &press);
      QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
      release.setTimestamp(stamp++);
      QCoreApplication::sendEvent(input(), &release);
    }
  }

  static velmar::test::FakeHttpService* tiles_;
  static velmar::TileServiceManager* catalog_;
  static velmar::LocalMapServer* server_;

  QWebEngineView view_;
  QWebEngineProfile* profile_ = nullptr;
  velmar::test::ConsolePage* page_ = nullptr;
  velmar::test::RecordingInterceptor interceptor_;
  QWebChannel channel_;
  RecordingGlobeBridge bridge_;
};

velmar::test::FakeHttpService* GlobePage::tiles_ = nullptr;
velmar::TileServiceManager* GlobePage::catalog_ = nullptr;
velmar::LocalMapServer* GlobePage::server_ = nullptr;

TEST_F(GlobePage, ShowsTheDefaultPairFromTheFakeAndReachesNoOtherHost) {
  ASSERT_TRUE(load_page()) << console();
  // Nothing saved: the default pair, reported so the program downloads what the globe shows.
  EXPECT_EQ(bridge_.last_text("on_3d_multi_layers_selected"), "[\"影像底图\",\"影像标注\"]");
  ASSERT_TRUE(wait_for([&] { return layers_requested().contains("img_w") && layers_requested().contains("cia_w"); }))
      << console();
  for (const auto& r : tiles_->requests("/DataServer")) EXPECT_EQ(r.param("tk"), kToken);
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_tile_loaded") > 0; })) << console();
  EXPECT_EQ(js("document.querySelector('#currentMapBtn3d .map-name').textContent").toString(), "2个图层");

  // A new base layer replaces the imagery base and keeps the labels.
  tiles_->clear_requests();
  js("document.querySelector('#mapSelector3d .map-checkbox[data-map=\"矢量底图\"]').click()");
  ASSERT_TRUE(wait_for([&] { return layers_requested().contains("vec_w"); })) << console();
  EXPECT_EQ(bridge_.last_text("on_3d_multi_layers_selected"), "[\"矢量底图\",\"影像标注\"]");
  EXPECT_EQ(js("viewer.imageryLayers.length").toInt(), 2);

  // Every request the page made went to the loopback address (or stayed inside the engine).
  const QList<QUrl> urls = interceptor_.urls();
  EXPECT_FALSE(urls.isEmpty());
  for (const QUrl& u : urls) {
    const bool local = u.scheme() == "qrc" || u.scheme() == "data" || u.scheme() == "blob" ||
                       (u.scheme() == "http" && u.host() == "127.0.0.1");
    EXPECT_TRUE(local) << u.toString().toStdString();
  }
  EXPECT_TRUE(js("document.querySelector('.cesium-widget-credits').offsetParent === null").toBool());
}

TEST_F(GlobePage, DrawnPolygonsRoundTrip) {
  ASSERT_TRUE(load_page()) << console();
  const QString rings =
      "[[[39.9,116.3],[39.9,116.5],[40.05,116.5],[40.05,116.3]],[[31.1,121.3],[31.3,121.6],[31,121.6]]]";
  js("draw3dPolygons(" + rings + ")");
  EXPECT_EQ(js("JSON.stringify(get3dDrawnPolygons())").toString(), QString(rings).remove(' '));
  js("clear3dShapes()");
  EXPECT_EQ(js("JSON.stringify(get3dDrawnPolygons())").toString(), "[]");
}

TEST_F(GlobePage, CameraSavedBeforeAReloadIsTheCameraAfterIt) {
  ASSERT_TRUE(load_page()) << console();
  js("g3dApplyCamera({lng: 116.391, lat: 39.907, height: 25000, heading: 10, pitch: -60, roll: 0})");
  ASSERT_TRUE(wait_for([&] { return bridge_.count("save_3d_camera") > 0; })) << console();
  const QJsonObject saved = QJsonDocument::fromJson(bridge_.camera.toUtf8()).object();
  EXPECT_NEAR(saved["lng"].toDouble(), 116.391, 1e-6);
  EXPECT_NEAR(saved["height"].toDouble(), 25000, 1e-3);

  ASSERT_TRUE(load_page()) << console();
  const QJsonObject after = QJsonDocument::fromJson(js("g3dCameraToJson(g3dReadCamera())").toString().toUtf8()).object();
  for (const char* key : {"lng", "lat", "height", "heading", "pitch", "roll"})
    EXPECT_NEAR(after[key].toDouble(), saved[key].toDouble(), 1e-6) << key;
}

TEST_F(GlobePage, SecondMarkerReplacesTheFirst) {
  ASSERT_TRUE(load_page()) << console();
  js("add3dMarker(116.39, 39.9, '定位点', null)");
  js("add3dMarker(121.47, 31.23, '<b>用户定位点</b>', 'data:image/svg+xml,%3Csvg xmlns=\\'http://www.w3.org/2000/svg\\'/%3E')");
  EXPECT_EQ(js("viewer.entities.values.filter(function (e) { return e.name === 'locatorMarker3d'; }).length").toInt(), 1);
  EXPECT_EQ(js("g3dMarker.entity.label.text.getValue()").toString(), "<b>用户定位点</b>");
  js("clear3dMarker()");
  EXPECT_EQ(js("viewer.entities.values.filter(function (e) { return e.name === 'locatorMarker3d'; }).length").toInt(), 0);
}

TEST_F(GlobePage, RefusingServiceIsReportedOnce) {
  bridge_.saved_layers = "[\"拒绝服务\"]";
  ASSERT_TRUE(load_page()) << console();
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_service_issue") > 0; })) << console();
  // More tiles are refused after the report; it stays one.
  const int failed = js("g3dLayers.monitor.stats('拒绝服务').failed").toInt();
  js("g3dZoomIn(); g3dZoomIn();");
  ASSERT_TRUE(wait_for([&] { return js("g3dLayers.monitor.stats('拒绝服务').failed").toInt() >= failed + 4; }))
      << console();
  // Channel calls arrive in order: once this one is in, any report made before it is too.
  js("globalBridge.on_open_job_hub()");
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_open_job_hub") == 1; }));
  EXPECT_EQ(bridge_.count("on_service_issue"), 1);
  EXPECT_TRUE(bridge_.last_text("on_service_issue").contains("403"));
  EXPECT_EQ(bridge_.count("on_tile_loaded"), 0);
}

// Real mouse input: a rectangle drawn with two clicks is offered for download by a double click
// inside it and removed by a right click; a distance measured by clicks; a point picked.
TEST_F(GlobePage, MouseDrawsMeasuresAndPicks) {
  ASSERT_TRUE(load_page()) << console();
  QWidget* w = input();
  ASSERT_NE(w, nullptr);
  js("startDraw('rectangle')");
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(440, 340));
  QTest::mouseMove(w, QPoint(500, 380));
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(560, 430));
  ASSERT_TRUE(wait_for([&] { return js("get3dDrawnPolygons().length").toInt() == 1; })) << console();
  EXPECT_EQ(js("get3dDrawnPolygons()[0].length").toInt(), 4);
  EXPECT_EQ(js("g3dMode.current").toString(), "");
  // The double click right after the finishing click belongs to the drawing.
  ASSERT_TRUE(wait_for([&] { return js("Date.now() - g3dShapes.finishedAt > G3D_FINISH_GUARD_MS").toBool(); }));
  double_click(QPoint(500, 385));
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_area_double_clicked") == 1; })) << console();
  const QJsonObject area = QJsonDocument::fromJson(bridge_.last_text("on_area_double_clicked").toUtf8()).object();
  EXPECT_EQ(area["polygon_count"].toInt(), 1);
  EXPECT_EQ(area["polygons"].toArray().first().toArray().size(), 4);
  EXPECT_LT(area["min_lat"].toDouble(), area["max_lat"].toDouble());
  EXPECT_GT(area["area_km2"].toDouble(), 0.0);
  // A rectangle finished by the first click of a double click: the second click and the double
  // click belong to the drawing, not to a download.
  js("startDraw('rectangle')");
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(470, 360));
  double_click(QPoint(530, 410));
  ASSERT_TRUE(wait_for([&] { return js("get3dDrawnPolygons().length").toInt() == 2; })) << console();
  js("globalBridge.on_open_job_hub()");  // channel calls arrive in order: a report would be in by now
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_open_job_hub") == 1; }));
  EXPECT_EQ(bridge_.count("on_area_double_clicked"), 1);

  QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, QPoint(300, 300));
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_area_right_clicked") == 1; })) << console();
  EXPECT_EQ(js("get3dDrawnPolygons().length").toInt(), 0);

  js("startMeasure('distance')");
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(420, 380));
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(600, 380));
  double_click(QPoint(600, 380));
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_measure_distance_result") == 1; })) << console();
  const double expected =
      js("g3dPathLengthKm([g3dPickLngLat({x: 420, y: 380}), g3dPickLngLat({x: 600, y: 380})], false)").toDouble();
  EXPECT_NEAR(bridge_.of("on_measure_distance_result").first().args.value(0).toDouble(), expected, 1e-6 * expected);

  // Plain clicks go to the program, which decides whether it is adding a point of interest.
  const int clicks = bridge_.count("on_map_clicked");
  EXPECT_GT(clicks, 0);
  js("enableCoordinatePickMode()");
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(512, 384));
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_coordinate_picked") == 1; })) << console();
  const QVariantList picked = bridge_.of("on_coordinate_picked").first().args;
  const QVariantList there = js("g3dPickLngLat({x: 512, y: 384})").toList();
  EXPECT_NEAR(picked.value(0).toDouble(), there.value(0).toDouble(), 1e-9);
  EXPECT_NEAR(picked.value(1).toDouble(), there.value(1).toDouble(), 1e-9);
  EXPECT_EQ(picked.value(2).toString(), "WGS84");
  EXPECT_EQ(bridge_.count("on_map_clicked"), clicks);
  js("disableCoordinatePickMode()");
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(512, 384));
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_map_clicked") == clicks + 1; })) << console();
  EXPECT_EQ(bridge_.count("on_coordinate_picked"), 1);
}

// A polygon by clicks ended with a double click, a circle by its centre and a point on its edge,
// both drawn with the tool buttons.
TEST_F(GlobePage, MouseDrawsPolygonAndCircle) {
  ASSERT_TRUE(load_page()) << console();
  QWidget* w = input();
  js("document.getElementById('polyBtn').click()");
  EXPECT_TRUE(js("document.getElementById('polyBtn').classList.contains('active') && "
                 "document.getElementById('cesiumContainer').classList.contains('draw-mode')").toBool());
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(450, 330));
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(580, 350));
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(560, 450));
  double_click(QPoint(470, 440));
  ASSERT_TRUE(wait_for([&] { return js("get3dDrawnPolygons().length").toInt() == 1; })) << console();
  EXPECT_EQ(js("get3dDrawnPolygons()[0].length").toInt(), 4);
  EXPECT_FALSE(js("document.getElementById('polyBtn').classList.contains('active') || "
                  "document.getElementById('cesiumContainer').classList.contains('draw-mode')").toBool());

  js("document.getElementById('circleBtn').click()");
  // (Clear of the area label, which takes the pointer.)
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(640, 520));
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(680, 520));
  ASSERT_TRUE(wait_for([&] { return js("get3dDrawnPolygons().length").toInt() == 2; })) << console();
  EXPECT_EQ(js("get3dDrawnPolygons()[1].length").toInt(), 64);
  // Every point of the ring lies one radius from the centre.
  const double spread = js("(function () {"
                           "  var c = g3dPickLngLat({x: 640, y: 520}), e = g3dPickLngLat({x: 680, y: 520});"
                           "  var r = g3dGeodesicDistance(c[0], c[1], e[0], e[1]);"
                           "  var worst = 0;"
                           "  get3dDrawnPolygons()[1].forEach(function (p) {"
                           "    worst = Math.max(worst, Math.abs(g3dGeodesicDistance(c[0], c[1], p[1], p[0]) - r) / r); });"
                           "  return worst; })()")
                            .toDouble();
  EXPECT_LT(spread, 1e-6);
  // Escape ends a drawing that was started.
  js("startDraw('polygon')");
  QTest::keyClick(w, Qt::Key_Escape);
  ASSERT_TRUE(wait_for([&] { return js("g3dMode.current === null && g3dShapes.drawing === null").toBool(); }))
      << console();
}

// The selector and the buttons: menu, tabs, user-source menu, a map button showing its source
// alone (name shown as text), ticks under the rules, and the templates' own placeholders.
TEST_F(GlobePage, SelectorAndButtonsReportToTheProgram) {
  ASSERT_TRUE(load_page()) << console();
  const auto click = [&](const QString& selector) {
    return js("(function () { var e = document.querySelector(" + selector + "); if (!e) return false; e.click(); "
              "return true; })()")
        .toBool();
  };
  // The element of a user source found by comparing its name, as the program does.
  const QString hostile = QString::fromUtf8(QJsonDocument(QJsonArray{kHostileName}).toJson(QJsonDocument::Compact));
  const auto user_item = [&](const QString& inner) {
    return "(function () { var name = " + hostile + "[0]; var found = null;"
           " document.querySelectorAll('#customPanel3d .map-item').forEach(function (item) {"
           "   var box = item.querySelector('.map-checkbox');"
           "   if (box && box.getAttribute('data-map') === name) found = item.querySelector('" + inner + "'); });"
           " if (found) found.click(); return !!found; })()";
  };
  ASSERT_TRUE(click("'#currentMapBtn3d'"));
  EXPECT_EQ(js("document.getElementById('mapMenu3d').style.display").toString(), "block");
  ASSERT_TRUE(click("'#tabCustom3d'"));
  EXPECT_TRUE(js("document.getElementById('customPanel3d').classList.contains('active') && "
                 "!document.getElementById('builtinPanel3d').classList.contains('active')").toBool());
  ASSERT_TRUE(click("'#addCustomMapBtn3d'"));
  ASSERT_TRUE(js(user_item(".dropdown-trigger")).toBool());
  ASSERT_TRUE(js(user_item(".edit-map")).toBool());
  ASSERT_TRUE(js(user_item(".delete-map")).toBool());
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_delete_custom_map") == 1; })) << console();
  EXPECT_EQ(bridge_.count("on_add_custom_map"), 1);
  EXPECT_EQ(bridge_.last_text("on_edit_custom_map"), kHostileName);
  EXPECT_EQ(bridge_.last_text("on_delete_custom_map"), kHostileName);

  // A map button shows its source alone; the name is text, never markup.
  tiles_->clear_requests();
  ASSERT_TRUE(js(user_item(".map-btn")).toBool());
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_3d_multi_layers_selected") >= 2; })) << console();
  EXPECT_EQ(bridge_.last_text("on_3d_multi_layers_selected"),
            QString::fromUtf8(QJsonDocument(QJsonArray{kHostileName}).toJson(QJsonDocument::Compact)));
  EXPECT_EQ(js("document.querySelector('#currentMapBtn3d .map-name').textContent").toString(), kHostileName);
  EXPECT_TRUE(js("document.querySelector('#mapSelector3d b') === null").toBool());
  EXPECT_EQ(js("document.getElementById('mapMenu3d').style.display").toString(), "none");
  // "{-y}": the TMS row counts from the south.
  // (Requests of layers just removed may still arrive: only this source's paths count.)
  ASSERT_TRUE(wait_for([&] { return !paths_under("/tms/").empty(); })) << console();
  for (const std::string& path : paths_under("/tms/")) {
    const QStringList parts = QString::fromStdString(path).split('/', Qt::SkipEmptyParts);
    ASSERT_EQ(parts.size(), 4) << path;
    const int z = parts[1].toInt(), x = parts[2].toInt(), y = QString(parts[3]).remove(".png").toInt();
    EXPECT_TRUE(x >= 0 && x < (1 << z) && y >= 0 && y < (1 << z)) << path;
  }

  // Ticks: labels replace an "08" map; a layer of another system is refused with a warning.
  ASSERT_TRUE(click("'#tabBuiltin3d'"));
  ASSERT_TRUE(click("'#mapSelector3d .map-checkbox[data-map=\"影像标注\"]'"));
  EXPECT_EQ(bridge_.last_text("on_3d_multi_layers_selected"), "[\"影像标注\"]");
  ASSERT_TRUE(click("'#mapSelector3d .map-checkbox[data-map=\"高德影像\"]'"));
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_show_warning") == 1; })) << console();
  EXPECT_EQ(bridge_.last_text("on_show_warning"), "不能叠加不同坐标系的地图");
  EXPECT_EQ(bridge_.last_text("on_3d_multi_layers_selected"), "[\"影像标注\"]");

  // "{q}": quadkeys as long as the level.
  tiles_->clear_requests();
  ASSERT_TRUE(click("'#mapSelector3d .map-btn[data-map=\"四叉树影像\"]'"));
  ASSERT_TRUE(wait_for([&] { return !paths_under("/quad/").empty(); })) << console();
  for (const std::string& path : paths_under("/quad/"))
    EXPECT_TRUE(QRegularExpression("^/quad/[0-3]+\\.png$").match(QString::fromStdString(path)).hasMatch()) << path;
  EXPECT_EQ(js("document.getElementById('coordSys').textContent").toString(), "坐标系：WGS84");

  // The program's own selection of one user source (after adding or editing it): the name is
  // compared with the attribute, never put into a selector.
  js("(function (name) {"
     "  var tab = document.getElementById('tabCustom3d'); if (tab) tab.click();"
     "  if (typeof clearAll3dMapLayers === 'function') clearAll3dMapLayers();"
     "  var box = null;"
     "  document.getElementById('mapSelector3d').querySelectorAll('.map-checkbox').forEach(function (b) {"
     "    if (b.getAttribute('data-map') === name) box = b; });"
     "  if (box && !box.classList.contains('checked')) {"
     "    var item = box.closest('.map-item');"
     "    if (item && typeof toggle3dCheckbox === 'function')"
     "      toggle3dCheckbox(box, box.getAttribute('data-map'), item.getAttribute('data-group'),"
     "                       item.getAttribute('data-coord'));"
     "  }"
     "})(" + hostile + "[0])");
  EXPECT_EQ(bridge_.last_text("on_3d_multi_layers_selected"),
            QString::fromUtf8(QJsonDocument(QJsonArray{kHostileName}).toJson(QJsonDocument::Compact)));
  EXPECT_TRUE(js("document.getElementById('customPanel3d').classList.contains('active')").toBool());

  ASSERT_TRUE(click("'#btn2d'"));
  ASSERT_TRUE(click("'#btnTask'"));
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_open_job_hub") == 1; })) << console();
  EXPECT_EQ(bridge_.count("on_switch_to_2d"), 1);
}

// The visible box for a download, and the program's points of interest.
TEST_F(GlobePage, ScreenExtentAndPointsOfInterest) {
  bridge_.camera = "{\"lng\":116.4,\"lat\":39.9,\"height\":200000,\"heading\":0,\"pitch\":-90,\"roll\":0}";
  ASSERT_TRUE(load_page()) << console();
  js("getScreenExtentAndDownload()");
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_screen_extent_info") == 1; })) << console();
  const QVariantList box = bridge_.of("on_screen_extent_info").first().args;
  EXPECT_LT(box.value(0).toDouble(), 39.9);
  EXPECT_GT(box.value(1).toDouble(), 39.9);
  EXPECT_LT(box.value(2).toDouble(), 116.4);
  EXPECT_GT(box.value(3).toDouble(), 116.4);
  EXPECT_LT(box.value(3).toDouble() - box.value(2).toDouble(), 10.0);

  // The zoom buttons halve and double the height over the ground.
  const double h0 = js("g3dCameraHeight()").toDouble();
  js("document.getElementById('zoomInBtn').click()");
  EXPECT_NEAR(js("g3dCameraHeight()").toDouble(), h0 / 2, h0 * 0.01);
  js("document.getElementById('zoomOutBtn').click()");
  EXPECT_NEAR(js("g3dCameraHeight()").toDouble(), h0, h0 * 0.01);

  js("draw3dPOIs([[116.39, 39.9, '<i>甲</i>', 1], [116.391, 39.9001, '乙', 2], ['bad'], [1, 95, 'x', 3]], null)");
  EXPECT_EQ(js("g3dPois.source.entities.values.length").toInt(), 2);
  EXPECT_EQ(js("g3dPois.source.entities.values[0].label.text.getValue()").toString(), "<i>甲</i>");
  js("draw3dPOIs([[121.47, 31.23, '丙', 4]], null)");
  EXPECT_EQ(js("viewer.dataSources.length").toInt(), 1);
  js("clear3dPOIs()");
  EXPECT_EQ(js("viewer.dataSources.length").toInt(), 0);
}

// An area measured with the tool button and the mouse, in km² on the ellipsoid; then the
// point-of-interest add mode the program switches: clicks go to the program, a right click
// leaves the mode and says so.
TEST_F(GlobePage, AreaMeasuredByMouseAndPoiAddMode) {
  ASSERT_TRUE(load_page()) << console();
  QWidget* w = input();
  js("document.getElementById('areaBtn').click()");
  EXPECT_TRUE(js("document.getElementById('areaBtn').classList.contains('active') && "
                 "document.getElementById('cesiumContainer').classList.contains('measure-mode')")
                  .toBool());
  const QList<QPoint> corners = {{430, 330}, {600, 340}, {580, 460}};
  for (const QPoint& p : corners) QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, p);
  double_click(corners.last());
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_measure_area_result") == 1; })) << console();
  const double expected = js("g3dPolygonAreaKm2([g3dPickLngLat({x: 430, y: 330}), g3dPickLngLat({x: 600, y: 340}),"
                             " g3dPickLngLat({x: 580, y: 460})])")
                              .toDouble();
  EXPECT_GT(expected, 0.0);
  EXPECT_NEAR(bridge_.last("on_measure_area_result").value(0).toDouble(), expected, 1e-6 * expected);
  EXPECT_EQ(js("g3dMode.current").toString(), "");
  EXPECT_TRUE(js("g3dMeasure.done.some(function (e) { return e.label &&"
                 " e.label.text.getValue().indexOf('总面积：') === 0; })")
                  .toBool());
  ASSERT_TRUE(wait_for([&] { return js("Date.now() - g3dShapes.finishedAt > G3D_FINISH_GUARD_MS").toBool(); }));

  js("enablePoiAddMode()");
  EXPECT_EQ(js("g3dMode.current").toString(), "poi");
  EXPECT_TRUE(js("document.getElementById('cesiumContainer').classList.contains('draw-mode')").toBool());
  const int clicks = bridge_.count("on_map_clicked");
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(512, 384));
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_map_clicked") == clicks + 1; })) << console();
  const QVariantList there = js("g3dPickLngLat({x: 512, y: 384})").toList();
  EXPECT_NEAR(bridge_.last("on_map_clicked").value(0).toDouble(), there.value(0).toDouble(), 1e-9);
  EXPECT_NEAR(bridge_.last("on_map_clicked").value(1).toDouble(), there.value(1).toDouble(), 1e-9);
  QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, QPoint(300, 300));
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_area_right_clicked") == 1; })) << console();
  EXPECT_EQ(js("g3dMode.current").toString(), "");
  EXPECT_FALSE(js("document.getElementById('cesiumContainer').classList.contains('draw-mode')").toBool());
  // The program's own command ends the mode too.
  js("enablePoiAddMode(); disablePoiAddMode()");
  EXPECT_EQ(js("g3dMode.current").toString(), "");
}

// The picture a user sees: imagery of the default pair from the fake, a drawn polygon with its
// area label. Kept under test-artifacts for a look.
TEST_F(GlobePage, ScreenshotWithImageryAndAPolygon) {
  bridge_.camera = "{\"lng\":116.4,\"lat\":38.2,\"height\":900000,\"heading\":0,\"pitch\":-70,\"roll\":0}";
  ASSERT_TRUE(load_page()) << console();
  js("draw3dPolygons([[[39.5,115.8],[39.6,117.1],[40.4,117.3],[40.6,116.2]]])");
  js("g3dApplyCamera({lng: 116.4, lat: 38.2, height: 900000, heading: 0, pitch: -70, roll: 0})");
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_tile_loaded") > 0; })) << console();
  // Software rendering on a busy machine can take minutes to settle every tile: a generous bound.
  ASSERT_TRUE(wait_for([&] { return js("viewer.scene.globe.tilesLoaded").toBool(); }, 300000)) << console();
  js("viewer.scene.requestRender()");
  EXPECT_TRUE(js("document.getElementById('infoLabel').style.display").toString() == "block");
  QDir().mkpath(QStringLiteral(VELMAR_TEST_ARTIFACTS));
  EXPECT_TRUE(view_.grab().save(QStringLiteral(VELMAR_TEST_ARTIFACTS "/globe_page_drawn_polygon.png")));
}

}  // namespace

#include "test_globe_webtest.moc"
