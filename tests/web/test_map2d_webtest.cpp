// The program's 2-D page (the generator's markup and the installation's page scripts) with the
// real OpenLayers in a web view, talking to a recording bridge over a real web channel, with
// tiles from a loopback fake: tile addresses and the token, a refusing service, a rectangle
// drawn with the mouse, polygons in and out (also on a GCJ-02 map), the layer rules, points of
// interest drawn by the program's own command, and a screenshot.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// moc need not read the fixture (its page text confuses moc's namespace tracking).
#ifndef Q_MOC_RUN
#include "globe_page_fixture.h"
#include "core/catalog/map_source.h"
#include "core/catalog/tile_service_manager.h"
#include "core/geo/datum_shift.h"
#include "support/fake_http_service.h"
#include "support/loopback_sources.h"
#include "support/page_script.h"
#include "support/wait_for.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_core.h"
#include "ui/map/map_host.h"
#include "ui/map/map_page_template.h"
#include "ui/map/page_markup.h"
#include "utils/folders.h"
#include "utils/settings.h"
#endif
#include <QObject>
#include <QVariantList>

namespace {

// Stands where the program's bridge stands: the 2-D page's slot names, every call recorded.
class RecordingMapBridge : public QObject, public velmar::test::CallLog {
  Q_OBJECT
 public:
  // Holds a JSON object of source name to address template. SetUp fills it before a page is
  // loaded, so the page finds the state map service's sources here and the user's token in the
  // field below.
  QString tokenized = QStringLiteral("{}");
  QString token;

 public slots:
  void on_map_ready() { record("on_map_ready"); }
  QString get_tokenized_urls() { return tokenized; }
  QString get_tianditu_token() { return token; }
  QString get_all_maps_json() { return QStringLiteral("[]"); }
  // The four numbers arrive as smallest latitude, largest latitude, smallest longitude, largest
  // longitude; RectangleDraggedWithTheMouse checks that order.
  void on_rectangle_selected(double a, double b, double c, double d) { record("on_rectangle_selected", {a, b, c, d}); }
  void on_polygon_selected(const QVariantList& ring) { record("on_polygon_selected", {ring}); }
  void on_polygon_vertices(const QVariantList& v) { record("on_polygon_vertices", {v}); }
  void on_multi_polygon_info(const QString& json) { record("on_multi_polygon_info", {json}); }
  void on_area_double_clicked(const QString& json) { record("on_area_double_clicked", {json}); }
  void on_area_right_clicked() { record("on_area_right_clicked"); }
  void on_map_type_changed(const QString& name) { record("on_map_type_changed", {name}); }
  void on_measure_distance_result(double km) { record("on_measure_distance_result", {km}); }
  void on_measure_area_result(double km2) { record("on_measure_area_result", {km2}); }
  void on_screen_extent_info(double a, double b, double c, double d) { record("on_screen_extent_info", {a, b, c, d}); }
  // Doubles as the marker call of sync_channel, so a test that counted this slot would also count
  // those markers.
  void on_open_job_hub() { record("on_open_job_hub"); }
  void on_add_custom_map() { record("on_add_custom_map"); }
  void on_edit_custom_map(const QString& name) { record("on_edit_custom_map", {name}); }
  void on_delete_custom_map(const QString& name) { record("on_delete_custom_map", {name}); }
  void on_multi_layers_selected(const QString& json) { record("on_multi_layers_selected", {json}); }
  void on_show_warning(const QString& message) { record("on_show_warning", {message}); }
  void on_view_changed(const QVariantList& center, int zoom) { record("on_view_changed", {center, zoom}); }
  void on_switch_to_3d() { record("on_switch_to_3d"); }
  void on_map_clicked(double lng, double lat) { record("on_map_clicked", {lng, lat}); }
  void on_coordinate_picked(double lng, double lat, const QString& sys) {
    record("on_coordinate_picked", {lng, lat, sys});
  }
  void on_network_status_reported(const QString& s) { record("on_network_status_reported", {s}); }
  void on_tile_loaded() { record("on_tile_loaded"); }
  void on_service_issue(const QString& message) { record("on_service_issue", {message}); }
  void on_polygons_fetched(const QString& json) { record("on_polygons_fetched", {json}); }
};

// The window as the 2-D loader sees it.
struct PageHost : velmar::ui::MapHost {
  QString map_name;
  velmar::TileServiceManager* catalog = nullptr;
  QString current_map_name() const override { return map_name; }
  // The pointer is borrowed: the test suite owns the catalogue and deletes it after the last test.
  velmar::TileServiceManager* source_catalog() const override { return catalog; }
};

// Bounds a failure; they time nothing (software rendering on a shared machine).
bool wait_for(const std::function<bool()>& cond, int limit_ms = 120000) {
  // The qualified name matters: an unqualified call would find this function again and recurse
  // without end.
  return velmar::test::wait_for(cond, limit_ms);
}

constexpr const char* kUserToken = "user-tok";
// A map name made of markup, both kinds of quote and an ampersand. It has to pass through the
// generated page, script arguments and the bridge unchanged, and must not turn into an element of
// the menu.
const QString kHostile = QStringLiteral("<b>粗</b>\"'&");

// The suite shares one fake service and one catalogue, because they are costly to build and the
// tests only read them. The view, page, channel and bridge are new for each test, so recorded
// calls and page state do not carry over.
class Map2dPage : public ::testing::Test {
 protected:
  // The fake comes first because the source addresses, the probe address and the custom maps are
  // all built from its port. An ASSERT that fails here leaves the later pointers null.
  static void SetUpTestSuite() {
    ASSERT_TRUE(QFile::exists(QDir(velmar::get_base_path()).filePath("resources/ol/ol.js"))) << "run scripts/setup.sh";
    QString error;
    ASSERT_TRUE(velmar::ui::init_js_template(&error)) << error.toStdString();
    tiles_ = new velmar::test::FakeHttpService();
    const velmar::test::FakeHeaders png = {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}};
    const QByteArray imagery = velmar::test::fake_tile_png(QColor(70, 130, 90), false);
    const QByteArray labels = velmar::test::fake_tile_png(QColor(230, 60, 40), true);
    // The handler outlives this function, so the images and headers are captured by copy. A T
    // value that begins with "c" gets the label tile and any other gets the imagery: T=img_w is
    // answered with the green one.
    tiles_->on_fn("/DataServer", [=](const velmar::test::FakeRequest& r) {
      return velmar::test::FakeAnswer{200, png, r.param("T").rfind("c", 0) == 0 ? labels : imagery};
    });
    // Answers paths without a handler of their own, such as /xyz/ and /gcj/, with a plain beige
    // tile. Tests of those sources therefore look at the recorded requests and not at the picture.
    tiles_->set_default({200, png, velmar::test::fake_tile_png(QColor(225, 220, 205), false)});
    // The refusal carries the cross-origin header as well, so a script that reads the answer sees
    // status 403 itself and not a cross-origin error.
    tiles_->on("/deny/*", {403, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}}, "forbidden"});
    // Every built-in host and the connectivity probe at the fake: nothing leaves the machine.
    velmar::test::point_builtin_sources_at(tiles_->port());
    velmar::settings::set_override(velmar::ui::page_settings::kProbeUrls, tiles_->url("/favicon.ico"));
    appdata_ = new QTemporaryDir();
    // Set before the catalogue is built, so that whatever is stored under this folder goes to a
    // temporary directory and not into the real user's profile.
    qputenv("APPDATA", QFile::encodeName(appdata_->path()));
    catalog_ = new velmar::TileServiceManager();
    const QString base = tiles_->base_url();
    // Each map serves one behaviour and has its own path prefix, by which requests_under tells
    // their requests apart. The last argument, from "01" to "06", feeds the layer rules, so
    // changing one alters the results expected in LayerRulesTable.
    ASSERT_TRUE(catalog_->add_custom_map("拒绝服务", base + "/deny/{z}/{x}/{y}.png"));
    ASSERT_TRUE(catalog_->add_custom_map("本地瓦片", base + "/xyz/{z}/{x}/{y}.png", QString(), "WGS84", false, "03"));
    ASSERT_TRUE(
        catalog_->add_custom_map("冒名令牌", base + "/claim/{z}/{x}/{y}.png?tk={tk}", QString(), "WGS84", false, "01"));
    // Written with {-y}, so its rows are counted from the south; the first test checks the flipped
    // row number.
    ASSERT_TRUE(catalog_->add_custom_map("火星瓦片", base + "/gcj/{z}/{x}/{-y}.png", QString(), "GCJ02", false, "03"));
    ASSERT_TRUE(catalog_->add_custom_map(kHostile, base + "/q/{q}.png", QString(), "WGS84", false, "05"));
    ASSERT_TRUE(catalog_->add_custom_map("六号图层", base + "/six/{z}/{x}/{y}.png", QString(), "WGS84", false, "06"));
    ASSERT_TRUE(catalog_->add_custom_map("火星注记", base + "/gcjl/{z}/{x}/{y}.png", QString(), "GCJ02", false, "01"));
  }
  // Runs even if SetUpTestSuite stopped early; the pointers not yet filled are then null, and
  // deleting null does nothing.
  static void TearDownTestSuite() {
    delete catalog_;
    delete tiles_;
    delete appdata_;
    velmar::settings::clear_overrides();
  }

  // Everything the page depends on is in place before load_page is called: interceptor, channel,
  // bridge object, token and source list.
  void SetUp() override {
    // A profile built without a storage name is off the record, so no disk cache or cookies carry
    // over from an earlier test and tiles have to be requested again.
    profile_ = new QWebEngineProfile(&view_);
    profile_->setUrlRequestInterceptor(&interceptor_);
    page_ = new velmar::test::ConsolePage(profile_, &view_);
    view_.setPage(page_);
    channel_.registerObject(QStringLiteral("bridge"), &bridge_);
    page_->setWebChannel(&channel_);
    commands_.set_map_view(&view_);
    bridge_.token = kUserToken;
    // The state map service's sources as the program lists them (their default token in place).
    QJsonObject listed;
    // Builds an object of the form {"name": "address template"} for four sources. These templates
    // hold the default token, while bridge_.token holds the user's, so the first test can tell
    // which of the two the page sends.
    for (const QString& name : {QStringLiteral("影像底图"), QStringLiteral("影像标注"), QStringLiteral("矢量底图"),
                                QStringLiteral("矢量标注")})
      listed[name] = catalog_->get_map_preview_url_template(name);
    bridge_.tokenized = QString::fromUtf8(QJsonDocument(listed).toJson(QJsonDocument::Compact));
    // The tests' pixel positions, such as (620, 470) and (200, 650), assume this size. The view is
    // shown because mouse input and grabbed pictures need a visible page.
    view_.resize(1024, 768);
    view_.show();
    // The fake is shared by the suite, so without this a wait could be met by the requests of an
    // earlier test.
    tiles_->clear_requests();
  }

  void TearDown() override {
    if (HasFailure()) {
      // The failure picture is taken first, while the page is still attached to the view.
      QDir().mkpath(QStringLiteral(VELMAR_TEST_ARTIFACTS));
      view_.grab().save(QStringLiteral(VELMAR_TEST_ARTIFACTS "/map2d_failure_%1.png")
                            .arg(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    // Every request the page made stayed on this machine.
    for (const QUrl& u : interceptor_.urls())
      EXPECT_TRUE(velmar::test::RecordingInterceptor::local(u)) << u.toString().toStdString();
    // The commands let go of the view before the page goes away.
    commands_.set_map_view(nullptr);
    // The page is deleted here by hand because Qt WebEngine needs a page to go before its profile.
    // Both are children of the view, which would otherwise destroy the profile first, as it was
    // created first.
    view_.setPage(nullptr);
    delete page_;
  }

  // Generates the page of `map_name` as the loader does and loads it; true once it is ready.
  bool load_page(const QString& map_name) {
    PageHost host;
    host.map_name = map_name;
    host.catalog = catalog_;
    velmar::ui::MapCore core(&host);
    const QString html = core.create_map_html();
    // The counter gives each load a new file name, so a test that loads two pages does not reload
    // the address it already has open.
    QFile file(pages_.filePath(QStringLiteral("page%1.html").arg(++page_count_)));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(html.toUtf8());
    file.close();
    // Counted before the load starts: on a second load in the same test the first page's report is
    // already recorded, and a plain "greater than zero" would pass at once.
    const int before = bridge_.count("on_map_ready");
    view_.load(QUrl::fromLocalFile(file.fileName()));
    return wait_for([&] { return bridge_.count("on_map_ready") > before; });
  }

  // Runs a script and returns the value of its last expression. A script that gives no answer
  // marks the test as failed but does not stop it, so the caller goes on with whatever value came
  // back.
  QVariant js(const QString& script) {
    bool answered = false;
    const QVariant value = velmar::test::run_page_script(*page_, script, &answered);
    EXPECT_TRUE(answered) << script.toStdString();
    return value;
  }

  std::string console() const { return page_->console.join('\n').toStdString(); }

  // Requests of the fake whose path starts with `prefix`.
  static std::vector<velmar::test::FakeRequest> requests_under(const std::string& prefix) {
    std::vector<velmar::test::FakeRequest> out;
    for (const auto& r : tiles_->requests())
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }

  // Channel calls arrive in order: once this one is in, every report made before it is too.
  void sync_channel() {
    // Needed before checking that something was not reported, or was reported just once: a late
    // report would otherwise slip past the check. The ASSERT ends only this helper, not the
    // calling test.
    const int before = bridge_.count("on_open_job_hub");
    js("globalBridge.on_open_job_hub()");
    ASSERT_TRUE(wait_for([&] { return bridge_.count("on_open_job_hub") > before; }));
  }

  // The web view hands input to an inner widget, its focus proxy; mouse events sent to the view
  // itself would not reach the page.
  QWidget* input() { return view_.focusProxy(); }

  // Qt keeps apart the button that caused an event and the buttons held after it. A move has no
  // causing button, and a release names the left button while `buttons` is already empty.
  void mouse(QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, input()->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(input(), &e);
  }

  // Press, move in steps with the button held, release.
  void drag(const QPoint& from, const QPoint& to) {
    // The pointer first moves to the start without a button, so the page knows its position before
    // the press.
    mouse(QEvent::MouseMove, from, Qt::NoButton);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Multiplying before dividing keeps rounding errors from adding up, and the last step lands
    // exactly on `to`. From (380, 300) to (620, 470) the first step is (240, 170) / 8, rounded to
    // (30, 21), which gives (410, 321).
    for (int i = 1; i <= 8; ++i) mouse(QEvent::MouseMove, from + (to - from) * i / 8, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
  }

  // [lng, lat] of a view pixel, as the page computes it.
  QPointF lng_lat_at(const QPoint& p) {
    // The map gives projected coordinates for a pixel, and toLonLat turns them into degrees. View
    // pixels serve as map pixels here, so the map has to start at the view's top left corner.
    const QVariantList ll =
        js(QStringLiteral("ol.proj.toLonLat(map.getCoordinateFromPixel([%1, %2]))").arg(p.x()).arg(p.y())).toList();
    return {ll.value(0).toDouble(), ll.value(1).toDouble()};
  }

  // Joins the names of the tile layers with "|", bottom first, in the order the map draws them.
  // Layers without the m2dTileLayer mark, such as vectorLayer, are left out.
  QString tile_layers() {
    return js("map.getLayers().getArray().filter(function (l) { return l.get('m2dTileLayer'); })"
              ".map(function (l) { return l.get('name'); }).join('|')")
        .toString();
  }

  static velmar::test::FakeHttpService* tiles_;
  static velmar::TileServiceManager* catalog_;
  static QTemporaryDir* appdata_;

  // Declared before the view, so the page files are removed after the view has been destroyed.
  QTemporaryDir pages_;
  int page_count_ = 0;
  QWebEngineView view_;
  QWebEngineProfile* profile_ = nullptr;
  velmar::test::ConsolePage* page_ = nullptr;
  velmar::test::RecordingInterceptor interceptor_;
  QWebChannel channel_;
  RecordingMapBridge bridge_;
  velmar::ui::MapBridge commands_;  // the program's commands, run on this page
};

velmar::test::FakeHttpService* Map2dPage::tiles_ = nullptr;
velmar::TileServiceManager* Map2dPage::catalog_ = nullptr;
QTemporaryDir* Map2dPage::appdata_ = nullptr;

// Web Mercator tile of a point at zoom z (rows from the north).
QPoint tile_of(double lng, double lat, int z) {
  // At zoom 9 there are 512 tiles a side. For 116.39, 39.91 the column is 296.39 / 360 * 512 =
  // 421.53, so 421, and the row comes out just under 194, so 193. Rounding instead of floor would
  // pick the neighbouring tile.
  const double n = std::pow(2.0, z);
  const double rad = lat * M_PI / 180.0;
  return {int(std::floor((lng + 180.0) / 360.0 * n)),
          int(std::floor((1.0 - std::log(std::tan(rad) + 1.0 / std::cos(rad)) / M_PI) / 2.0 * n))};
}

TEST_F(Map2dPage, TilesOfTheSourceWithTheTokenOnlyForTheStateMapService) {
  ASSERT_TRUE(load_page("影像底图")) << console();
  js("map.getView().setCenter(ol.proj.fromLonLat([116.39, 39.91])); map.getView().setZoom(9);");
  const QPoint centre = tile_of(116.39, 39.91, 9);
  // Waits for the tile that holds the centre, since requests made before the view was moved can
  // arrive first.
  ASSERT_TRUE(wait_for([&] {
    for (const auto& r : requests_under("/DataServer"))
      if (r.param("l") == "9" && r.param("x") == std::to_string(centre.x()) &&
          r.param("y") == std::to_string(centre.y()))
        return true;
    return false;
  })) << console();
  // The listed templates carry the default token, so finding the user's token in each request
  // shows that the page replaced it.
  for (const auto& r : requests_under("/DataServer")) {
    EXPECT_EQ(r.param("T"), "img_w");
    EXPECT_EQ(r.param("tk"), kUserToken);
  }
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_tile_loaded") > 0; })) << console();
  EXPECT_EQ(js("document.getElementById('zoomLevel').textContent").toString(), QStringLiteral("级别：9"));
  EXPECT_TRUE(js("document.getElementById('scale').textContent").toString().startsWith(QStringLiteral("比例尺：1:")));

  // A user source asking for a token on another host gets none; labels stack over the imagery.
  ASSERT_TRUE(js("m2dClickCheckbox(m2dCheckboxOf('冒名令牌'))").toBool()) << console();
  ASSERT_TRUE(wait_for([&] { return !requests_under("/claim/").empty(); })) << console();
  for (const auto& r : requests_under("/claim/")) {
    // The parameter is present but empty: the page filled {tk} with nothing and did not leave the
    // placeholder in the address.
    EXPECT_TRUE(r.has_param("tk"));
    EXPECT_EQ(r.param("tk"), "");
  }
  EXPECT_EQ(tile_layers(), QStringLiteral("影像底图|冒名令牌"));
  EXPECT_EQ(bridge_.last_text("on_multi_layers_selected"), QStringLiteral("[\"影像底图\",\"冒名令牌\"]"));
  // "{-y}" of a user source: rows counted from the south.
  js("clearAllMapCheckboxes(); m2dClickCheckbox(m2dCheckboxOf('火星瓦片'))");
  ASSERT_TRUE(wait_for([&] { return !requests_under("/gcj/").empty(); })) << console();
  for (const auto& r : requests_under("/gcj/")) {
    // A path such as /gcj/9/421/318.png splits into "gcj", "9", "421" and "318.png". The size is
    // asserted first because the indexes below rely on four parts.
    const QStringList parts = QString::fromStdString(r.path).split('/', Qt::SkipEmptyParts);
    ASSERT_EQ(parts.size(), 4) << r.path;
    const int z = parts[1].toInt(), x = parts[2].toInt(), y = QString(parts[3]).remove(".png").toInt();
    EXPECT_TRUE(x >= 0 && x < (1 << z) && y >= 0 && y < (1 << z)) << r.path;
  }
  // The centre tile among them.
  const QPoint gcj = tile_of(116.39, 39.91, 9);
  // At zoom 9 the rows run from 0 to 511, so row 193 from the north is row 511 - 193 = 318 from
  // the south.
  const std::string flipped = QStringLiteral("/gcj/9/%1/%2.png").arg(gcj.x()).arg(511 - gcj.y()).toStdString();
  EXPECT_TRUE(wait_for([&] {
    for (const auto& r : requests_under("/gcj/9/"))
      if (r.path == flipped) return true;
    return false;
  })) << flipped;
}

TEST_F(Map2dPage, RefusingServiceIsReportedOnce) {
  ASSERT_TRUE(load_page("拒绝服务")) << console();
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_service_issue") > 0; })) << console();
  // Taken after the first report, as the base for telling the refusals of the next zoom level from
  // those already counted.
  const int refused = int(requests_under("/deny/").size());
  js("map.getView().setZoom(map.getView().getZoom() + 2)");
  // Four more refusals after zooming give the page a fair chance to report again; without them the
  // count of one below would prove little.
  ASSERT_TRUE(wait_for([&] { return int(requests_under("/deny/").size()) >= refused + 4; })) << console();
  sync_channel();
  EXPECT_EQ(bridge_.count("on_service_issue"), 1);
  // The first line holds the headline and the map's name; the text after the line break is left
  // unchecked.
  EXPECT_TRUE(bridge_.last_text("on_service_issue").startsWith(QStringLiteral("地图服务加载失败：拒绝服务\n")));
  EXPECT_EQ(bridge_.count("on_tile_loaded"), 0);
}

// Real mouse input: a rectangle dragged with the tool button, reported with the dragged
// corners; its label's double click offers it; a right click removes it.
TEST_F(Map2dPage, RectangleDraggedWithTheMouse) {
  ASSERT_TRUE(load_page("本地瓦片")) << console();
  js("map.getView().setCenter(ol.proj.fromLonLat([116.39, 39.91])); map.getView().setZoom(10);");
  js("document.getElementById('rectBtn').click()");
  EXPECT_TRUE(js("document.getElementById('map').classList.contains('draw-mode')").toBool());
  const QPoint a(380, 300), b(620, 470);
  // The corners are converted before the drag, with the view settled, by the page's own
  // calculation. That is why the reported box can be compared to within 1e-9 degrees.
  const QPointF la = lng_lat_at(a), lb = lng_lat_at(b);
  drag(a, b);
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_rectangle_selected") == 1; })) << console();
  const QVariantList box = bridge_.last("on_rectangle_selected");
  // Screen y grows downwards while latitude grows upwards, so the first corner has the larger
  // latitude. Taking min and max keeps the check independent of the drag's direction.
  EXPECT_NEAR(box.value(0).toDouble(), std::min(la.y(), lb.y()), 1e-9);
  EXPECT_NEAR(box.value(1).toDouble(), std::max(la.y(), lb.y()), 1e-9);
  EXPECT_NEAR(box.value(2).toDouble(), std::min(la.x(), lb.x()), 1e-9);
  EXPECT_NEAR(box.value(3).toDouble(), std::max(la.x(), lb.x()), 1e-9);
  EXPECT_EQ(js("getDrawnPolygons().length").toInt(), 1);
  ASSERT_TRUE(wait_for([&] { return !js("m2dToolActive()").toBool(); }));
  EXPECT_TRUE(js("document.querySelector('.area-label .title').textContent").toString() == QStringLiteral("矩形区域"));

  // The event is set to bubble so that a listener on a parent of the label would receive it too.
  js("m2dDraw.label.getElement().dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))");
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_area_double_clicked") == 1; })) << console();
  const QJsonObject area = QJsonDocument::fromJson(bridge_.last_text("on_area_double_clicked").toUtf8()).object();
  EXPECT_NEAR(area["min_lat"].toDouble(), box.value(0).toDouble(), 1e-9);
  EXPECT_GT(area["area_km2"].toDouble(), 0.0);

  // The click at (200, 650) lies outside the rectangle, which spans x 380 to 620 and y 300 to 470,
  // so the removal does not depend on hitting the shape.
  QTest::mouseClick(input(), Qt::RightButton, Qt::NoModifier, QPoint(200, 650));
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_area_right_clicked") == 1; })) << console();
  EXPECT_EQ(js("getDrawnPolygons().length").toInt(), 0);
}

TEST_F(Map2dPage, DrawnPolygonsRoundTripAlsoOnAGcj02Map) {
  // Points are [latitude, longitude] and the rings are not closed. The text is compared character
  // by character, so it is written as JSON.stringify prints it: no spaces, and 31 rather than
  // 31.0.
  const QString rings =
      "[[[39.9,116.3],[39.9,116.5],[40.05,116.5],[40.05,116.3]],[[31.1,121.3],[31.3,121.6],[31,121.6]]]";
  ASSERT_TRUE(load_page("本地瓦片")) << console();
  js("drawPolygons(" + rings + ")");
  EXPECT_EQ(js("JSON.stringify(getDrawnPolygons())").toString(), rings);
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_multi_polygon_info") == 1; })) << console();
  // The program's polygon request, answered through the bridge.
  commands_.request_polygons_from_js();
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_polygons_fetched") == 1; })) << console();
  EXPECT_EQ(bridge_.last_text("on_polygons_fetched"), rings);

  // On a GCJ-02 map the program draws shifted polygons; the page answers WGS84.
  ASSERT_TRUE(load_page("火星瓦片")) << console();
  const QJsonArray wgs = QJsonDocument::fromJson(rings.toUtf8()).array();
  QJsonArray shifted;
  for (const auto& ring : wgs) {
    QJsonArray out;
    for (const auto& p : ring.toArray()) {
      // The conversion takes longitude first while the rings hold latitude first, hence index 1
      // before index 0; the next line puts latitude first again.
      const velmar::LngLat g = velmar::wgs84_to_gcj02(p.toArray()[1].toDouble(), p.toArray()[0].toDouble());
      out.append(QJsonArray{g.lat, g.lng});
    }
    shifted.append(out);
  }
  js("drawPolygons(" + QString::fromUtf8(QJsonDocument(shifted).toJson(QJsonDocument::Compact)) + ")");
  const QJsonArray back = QJsonDocument::fromJson(js("JSON.stringify(getDrawnPolygons())").toString().toUtf8()).array();
  // The sizes are asserted here and for each ring, so the indexed comparison cannot run past the
  // end.
  ASSERT_EQ(back.size(), wgs.size());
  for (int i = 0; i < wgs.size(); ++i) {
    ASSERT_EQ(back[i].toArray().size(), wgs[i].toArray().size());
    for (int j = 0; j < wgs[i].toArray().size(); ++j)
      for (int k = 0; k < 2; ++k)
        EXPECT_NEAR(back[i].toArray()[j].toArray()[k].toDouble(), wgs[i].toArray()[j].toArray()[k].toDouble(), 1e-6);
  }
  EXPECT_EQ(js("document.getElementById('coordSys').textContent").toString(), QStringLiteral("坐标系：GCJ02"));
}

// Tick sequences through the page's own check boxes: warnings for the program, tips in the
// menu, and the stacking order on the map.
TEST_F(Map2dPage, LayerRulesTable) {
  ASSERT_TRUE(load_page("影像底图")) << console();
  // The ticks are clicked in order, and a name given twice is unticked by its second click. The
  // warnings are those sent to the program during this case, in order.
  struct Case {
    QStringList ticks;
    QString stack;  // bottom first
    QStringList warnings;
  };
  // The stack does not follow the tick order: the map with code 05 ends up below the one with code
  // 03 though it is ticked later. Some refusals send no warning, such as a second base map, while
  // a third layer with code 06 does. In the last row the base map is unticked and the labels stay.
  const Case cases[] = {
      {{"影像标注", "影像底图"}, "影像底图|影像标注", {}},
      {{"矢量标注", "矢量底图"}, "矢量底图|矢量标注", {}},
      {{"影像底图", "矢量底图"}, "影像底图", {}},
      {{"腾讯地图", "影像标注"}, "腾讯地图", {}},
      {{"影像底图", "高德影像"}, "影像底图", {}},
      {{"影像底图", "火星注记"}, "影像底图", {QStringLiteral("不能叠加不同坐标系的地图")}},
      {{"影像标注", "影像底图", "地形标注"}, "影像底图|影像标注", {}},
      {{"本地瓦片", kHostile, "冒名令牌"}, kHostile + "|本地瓦片", {}},
      {{"本地瓦片", kHostile, "六号图层"}, kHostile + "|本地瓦片", {QStringLiteral("同一组最多只能叠加2个地图图层")}},
      {{"影像底图", "影像标注", "影像底图"}, "影像标注", {}},
  };
  for (const Case& c : cases) {
    // The bridge keeps its calls for the whole test, so each case looks only at those after this
    // position.
    const int warned = bridge_.count("on_show_warning");
    js("clearAllMapCheckboxes()");
    for (const QString& name : c.ticks) {
      // JSON does the quoting, so a name with quotes or markup is a valid script literal. A Qt
      // JSON document takes an array or an object at its top, so the name travels as ["name"] and
      // is read back with [0].
      const QString arg = QString::fromUtf8(QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact));
      ASSERT_TRUE(js("!!m2dCheckboxOf(" + arg + "[0])").toBool()) << name.toStdString();
      js("m2dCheckboxOf(" + arg + "[0]).click()");
    }
    // Most rows expect no warning, which can be checked only after every report of the clicks has
    // come in.
    sync_channel();
    const std::string what = c.ticks.join(',').toStdString();
    EXPECT_EQ(tile_layers(), c.stack) << what;
    QStringList warnings;
    for (const auto& call : bridge_.of("on_show_warning").mid(warned)) warnings << call.args.value(0).toString();
    EXPECT_EQ(warnings, c.warnings) << what;
    // Drawn shapes have to stay above the tiles, whichever layers were added or refused.
    EXPECT_EQ(js("map.getLayers().item(map.getLayers().getLength() - 1).get('name')").toString(), "vectorLayer");
  }
  // A refusal of the code rules is explained in the menu.
  js("clearAllMapCheckboxes(); m2dCheckboxOf('影像底图').click(); m2dCheckboxOf('矢量底图').click();");
  EXPECT_EQ(js("document.querySelector('#mapMenu .layer-tip').textContent").toString(),
            QStringLiteral("只能叠加一个底图图层"));
  // The names are text in the selector, never markup.
  EXPECT_TRUE(js("document.querySelector('#mapSelector b') === null").toBool());
}

TEST_F(Map2dPage, PointsOfInterestOneIconAndAClusterOfTwo) {
  ASSERT_TRUE(load_page("本地瓦片")) << console();
  js("map.getView().setCenter(ol.proj.fromLonLat([116.39, 39.91])); map.getView().setZoom(12);");
  // Gives [member count, label text, has an icon] for each cluster by calling the layer's own
  // style function. getSrc tells the two looks apart: icon images have it, drawn circles do not.
  const auto clusters = [&] {
    return js("(function () { var out = []; poiLayer.getSource().getFeatures().forEach(function (f) {"
              "  var s = poiLayer.getStyle()(f); out.push([f.get('features').length,"
              "    s.getText() ? s.getText().getText() : '', !!(s.getImage() && s.getImage().getSrc)]); });"
              "  return JSON.stringify(out); })()")
        .toString();
  };
  commands_.draw_pois({{116.39, 39.91, QStringLiteral("<i>甲</i>"), 1}});
  ASSERT_TRUE(wait_for([&] { return js("!!window.poiLayer").toBool(); })) << console();
  EXPECT_EQ(clusters(), QStringLiteral("[[1,\"<i>甲</i>\",true]]"));
  // The points lie 0.0001° apart. At zoom 12 a pixel covers about 0.00034° of longitude, so they
  // are less than a pixel apart and must merge. A count of two also shows that the earlier point
  // was replaced.
  commands_.draw_pois({{116.39, 39.91, QStringLiteral("甲"), 1}, {116.3901, 39.9101, QStringLiteral("乙"), 2}});
  // poiLayer exists since the first call, so the wait is for its content and not for the layer.
  ASSERT_TRUE(wait_for([&] { return clusters() == QStringLiteral("[[2,\"2\",false]]"); })) << clusters().toStdString();
  EXPECT_EQ(js("map.getLayers().item(map.getLayers().getLength() - 1) === poiLayer").toBool(), true);
}

// The program's own clustered layer holding a thousand points, on the real page.
TEST_F(Map2dPage, ThousandPointsOfInterestClustered) {
  ASSERT_TRUE(load_page("本地瓦片")) << console();
  js("map.getView().setCenter(ol.proj.fromLonLat([116.39, 39.91])); map.getView().setZoom(9);");
  QList<velmar::ui::PagePoi> pois;
  // The square root gives equal areas equal numbers of points: the radius is about 0.017° for i =
  // 0 and 0.75° for i = 999. At zoom 9 a pixel covers about 0.00275° of longitude, so the whole
  // spread is some 546 pixels wide and fits the view.
  for (int i = 0; i < 1000; ++i) {
    // A fixed spread over about 1.5° around the centre.
    const double a = i * 2.399963, r = 0.75 * std::sqrt((i + 0.5) / 1000.0);
    pois << velmar::ui::PagePoi{116.39 + r * std::cos(a), 39.91 + r * std::sin(a), QStringLiteral("点%1").arg(i), i};
  }
  commands_.draw_pois(pois);
  ASSERT_TRUE(wait_for([&] {
    // The outer source holds the clusters and the inner one the points themselves, so the inner
    // count shows when the full list has arrived.
    return js("!!window.poiLayer && poiLayer.getSource().getSource().getFeatures().length").toInt() == 1000;
  })) << console();
  const QVariantList figures =
      js("(function () { var fs = poiLayer.getSource().getFeatures(), members = 0;"
         "  fs.forEach(function (f) { members += f.get('features').length; }); return [fs.length, members]; })()")
          .toList();
  // The member counts must add up to the full thousand, so no point is lost or put into two
  // clusters; the two limits after it show that points were grouped, but not into one heap.
  EXPECT_EQ(figures.value(1).toInt(), 1000);
  EXPECT_GT(figures.value(0).toInt(), 1);
  EXPECT_LT(figures.value(0).toInt(), 200);
  QDir().mkpath(QStringLiteral(VELMAR_TEST_ARTIFACTS));
  QImage shot;
  // Orange clusters on the screen.
  EXPECT_TRUE(wait_for([&] {
    // Grabbed anew on each try, because the view paints some time after the script has run.
    shot = view_.grab().toImage();
    for (int y = 0; y < shot.height(); y += 3)
      for (int x = 0; x < shot.width(); x += 3) {
        const QColor c(shot.pixel(x, y));
        if (c.red() > 240 && std::abs(c.green() - 127) < 20 && c.blue() < 100) return true;
      }
    return false;
  }));
  shot.save(QStringLiteral(VELMAR_TEST_ARTIFACTS "/map2d_thousand_pois.png"));
}

// The picture a user sees: tiles, a drawn polygon and its area label.
TEST_F(Map2dPage, ScreenshotWithTilesAndAPolygon) {
  ASSERT_TRUE(load_page("影像底图")) << console();
  js("map.getView().setCenter(ol.proj.fromLonLat([116.4, 39.95])); map.getView().setZoom(9);");
  js("m2dClickCheckbox(m2dCheckboxOf('影像标注'))");
  js("drawPolygons([[[39.6,115.9],[39.7,116.9],[40.3,117.0],[40.4,116.1]]])");
  ASSERT_TRUE(wait_for([&] { return bridge_.count("on_tile_loaded") > 0; })) << console();
  ASSERT_TRUE(wait_for([&] {
    // offsetParent is null while an element or its parent is not displayed, so this waits for a
    // visible label and not just for one in the document.
    return js("document.querySelector('.area-label') && document.querySelector('.area-label').offsetParent !== null")
        .toBool();
  }));
  // Every tile drawn: the imagery (green) under the labels (red lines).
  js("window.__m2dRendered = false; map.once('rendercomplete', function () { window.__m2dRendered = true; });"
     "map.render();");
  // The render event comes after the script has returned, so the page sets a flag and the test
  // polls it.
  ASSERT_TRUE(wait_for([&] { return js("window.__m2dRendered === true").toBool(); })) << console();
  // Share of sampled pixels that pass a test, taking every fourth one both ways. At 1024 by 768
  // that makes 256 * 192 = 49152 samples, so a share above 0.002 needs 99 of them. An empty
  // picture gives 0 instead of dividing by zero.
  const auto share = [](const QImage& img, const std::function<bool(const QColor&)>& test) {
    int hits = 0, all = 0;
    for (int y = 0; y < img.height(); y += 4)
      for (int x = 0; x < img.width(); x += 4, ++all) hits += test(QColor(img.pixel(x, y)));
    return all > 0 ? double(hits) / all : 0.0;
  };
  QImage shot;
  EXPECT_TRUE(wait_for([&] {
    shot = view_.grab().toImage();
    // The imagery colour (70, 130, 90) passes because 130 exceeds 70 + 25, and the label colour
    // (230, 60, 40) passes the red test below. The beige default tile (225, 220, 205) passes
    // neither, so a wrong source would not satisfy the wait.
    const double green = share(shot, [](const QColor& c) { return c.green() > 90 && c.green() > c.red() + 25; });
    const double red = share(shot, [](const QColor& c) { return c.red() > 200 && c.green() < 110; });
    return green > 0.6 && red > 0.002;
  }));
  QDir().mkpath(QStringLiteral(VELMAR_TEST_ARTIFACTS));
  EXPECT_TRUE(shot.save(QStringLiteral(VELMAR_TEST_ARTIFACTS "/map2d_drawn_polygon.png")));

  // The selector's menu as the user opens it: white over the imagery, the ticks shown.
  js("document.getElementById('currentMapBtn').click()");
  const QVariantList box =
      js("var r = document.getElementById('mapMenu').getBoundingClientRect(); [r.left, r.top, r.width, r.height]")
          .toList();
  ASSERT_EQ(box.size(), 4);
  EXPECT_GT(box[3].toDouble(), 100);
  // A point just inside the menu's top left corner. Page pixels are used as picture pixels, which
  // holds at a device pixel ratio of 1.
  const QPoint inside(int(box[0].toDouble() + 12), int(box[1].toDouble() + 6));
  EXPECT_TRUE(wait_for([&] {
    shot = view_.grab().toImage();
    // The imagery's lightness is (130 + 70) / 2 = 100, so the limit cannot be met until the menu
    // is painted over it.
    return QColor(shot.pixel(inside)).lightness() > 235;
  }));
  // The two ticks are the map the page was loaded with and the label layer ticked at the start of
  // the test.
  EXPECT_EQ(js("document.querySelectorAll('#mapMenu .map-checkbox.checked').length").toInt(), 2);
  EXPECT_TRUE(shot.save(QStringLiteral(VELMAR_TEST_ARTIFACTS "/map2d_selector_menu.png")));
}

}  // namespace

#include "test_map2d_webtest.moc"
