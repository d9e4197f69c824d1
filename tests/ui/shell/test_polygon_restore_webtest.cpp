// The base-map change on the real 2-D page: polygons drawn on the old page are asked for before
// it is replaced and are drawn again on the new page (shifted for a GCJ-02 map, read back in
// WGS84). The page is the program's own (the 2-D loader, the installation's page scripts, the
// local OpenLayers) with tiles from a loopback fake; a screenshot of the new page goes to
// build/test-artifacts/.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "../../web/globe_page_fixture.h"
#include "../map/fake_map_host.h"
#include "core/catalog/tile_service_manager.h"
#include "support/fake_http_service.h"
#include "support/wait_for.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_core.h"
#include "ui/map/map_page_template.h"
#include "ui/shell/main_window_helpers.h"
#include "utils/folders.h"
#include "utils/network_status.h"
#include "utils/settings.h"

using namespace velmar;

namespace {

// Bounds a failure; they time nothing (software rendering on a shared machine).
bool wait_for(const std::function<bool()>& cond, int limit_ms = 120000) { return test::wait_for(cond, limit_ms); }

// The window's part in a map change: the loader reloads, and the page's ready report draws the
// kept polygons in the new map's datum (as the window's map-ready handler does).
struct WindowHost : test::FakeMapHost {
  ui::MapCore* core = nullptr;
  std::optional<PolygonList> pending;

  void set_pending_restore_polygons(const std::optional<PolygonList>& polygons) override {
    FakeMapHost::set_pending_restore_polygons(polygons);
    pending = polygons;
  }
  void load_map() override {
    FakeMapHost::load_map();
    core->load_map();
  }
  void on_map_ready() {
    if (!pending) return;
    bridge->draw_polygons(core->convert_wgs84_polygons_to_current(*pending));
    pending.reset();
  }
};

const char kRings[] =
    "[[[39.9,116.3],[39.9,116.5],[40.05,116.5],[40.05,116.3]],[[39.7,116.6],[39.8,116.8],[39.6,116.8]]]";

class PolygonRestoreWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(appdata_.isValid());
    qputenv("APPDATA", QFile::encodeName(appdata_.path()));
    ASSERT_TRUE(QFile::exists(QDir(get_base_path()).filePath("resources/ol/ol.js"))) << "run scripts/setup.sh";
    QString error;
    ASSERT_TRUE(ui::init_js_template(&error)) << error.toStdString();
    tiles_.set_default({200,
                        {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}},
                        test::fake_tile_png(QColor(120, 160, 200), false)});
    settings::set_override(ui::page_settings::kProbeUrls, tiles_.url("/favicon.ico"));
    settings::set_override(ui::page_settings::kProbeTimeoutMs, 60000);  // a busy machine is no lost network
    set_network_status(NETWORK_STATUS_ONLINE);
    catalog_ = std::make_unique<TileServiceManager>();
    ASSERT_TRUE(catalog_->add_custom_map("本地瓦片", tiles_.url("/wgs/{z}/{x}/{y}.png"), "", "WGS84", false, "03"));
    ASSERT_TRUE(catalog_->add_custom_map("火星瓦片", tiles_.url("/gcj/{z}/{x}/{y}.png"), "", "GCJ02", false, "03"));

    profile_ = new QWebEngineProfile(&view_);
    profile_->setUrlRequestInterceptor(&interceptor_);
    page_ = new test::ConsolePage(profile_, &view_);
    view_.setPage(page_);
    channel_.registerObject(QStringLiteral("bridge"), &bridge_);
    page_->setWebChannel(&channel_);
    bridge_.set_map_view(&view_);
    bridge_.set_source_catalog(catalog_.get());

    host_.view = &view_;
    host_.bridge = &bridge_;
    host_.catalog = catalog_.get();
    host_.map_name = QStringLiteral("本地瓦片");
    host_.core = &core_;
    QObject::connect(&bridge_, &ui::MapBridge::map_ready, [this] {
      ++ready_;
      host_.on_map_ready();
    });
    QObject::connect(&bridge_, &ui::MapBridge::map_type_changed, &helpers_,
                     &ui::MainWindowHelpers::on_map_type_changed);
    view_.resize(1024, 768);
    view_.show();
  }

  void TearDown() override {
    if (HasFailure()) save_picture(QStringLiteral("polygon_restore_failure.png"));
    for (const QUrl& u : interceptor_.urls())
      EXPECT_TRUE(test::RecordingInterceptor::local(u)) << u.toString().toStdString();
    bridge_.set_map_view(nullptr);
    view_.setPage(nullptr);
    delete page_;
    settings::clear_overrides();
    set_network_status(NETWORK_STATUS_UNKNOWN);
  }

  void save_picture(const QString& name) {
    QDir().mkpath(QStringLiteral(VELMAR_TEST_ARTIFACTS));
    view_.grab().save(QStringLiteral(VELMAR_TEST_ARTIFACTS "/") + name);
  }

  QVariant js(const QString& script) {
    QVariant result;
    bool done = false;
    page_->runJavaScript(script, [&](const QVariant& v) {
      result = v;
      done = true;
    });
    EXPECT_TRUE(wait_for([&] { return done; })) << script.toStdString();
    return result;
  }

  std::string console() const { return page_->console.join('\n').toStdString(); }

  QTemporaryDir appdata_;
  test::FakeHttpService tiles_;
  std::unique_ptr<TileServiceManager> catalog_;
  QWebEngineView view_;
  QWebEngineProfile* profile_ = nullptr;
  test::ConsolePage* page_ = nullptr;
  test::RecordingInterceptor interceptor_;
  QWebChannel channel_;
  ui::MapBridge bridge_;
  WindowHost host_;
  ui::MapCore core_{&host_};
  ui::MainWindowHelpers helpers_{&host_};
  int ready_ = 0;
};

}  // namespace

TEST_F(PolygonRestoreWebTest, PolygonsDrawnBeforeAMapChangeAreBackOnTheNewPage) {
  core_.load_map();
  ASSERT_TRUE(wait_for([&] { return ready_ == 1; })) << console();
  bridge_.draw_polygons(polygon_list_from_json(ordered_json::parse(kRings)));
  ASSERT_TRUE(wait_for([&] { return js("getDrawnPolygons().length").toInt() == 2; })) << console();

  // The user picks the GCJ-02 map in the page's own selector.
  js("document.querySelector('.map-btn[data-map=\"火星瓦片\"]').click()");
  ASSERT_TRUE(wait_for([&] { return ready_ == 2; })) << console();
  EXPECT_EQ(host_.map_name, "火星瓦片");
  EXPECT_EQ(host_.loads, 1);
  ASSERT_EQ(host_.restore_sets.size(), 1);
  ASSERT_TRUE(host_.restore_sets[0].has_value());
  EXPECT_EQ(host_.restore_sets[0]->size(), 2u);

  // Both polygons are on the new page, shifted for its datum and answered in WGS84.
  ASSERT_TRUE(wait_for([&] { return js("getDrawnPolygons().length").toInt() == 2; })) << console();
  const QJsonArray expected = QJsonDocument::fromJson(kRings).array();
  const QJsonArray back = QJsonDocument::fromJson(js("JSON.stringify(getDrawnPolygons())").toString().toUtf8()).array();
  ASSERT_EQ(back.size(), expected.size());
  for (int i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(back[i].toArray().size(), expected[i].toArray().size());
    for (int j = 0; j < expected[i].toArray().size(); ++j)
      for (int k = 0; k < 2; ++k)
        EXPECT_NEAR(back[i].toArray()[j].toArray()[k].toDouble(), expected[i].toArray()[j].toArray()[k].toDouble(),
                    1e-5);
  }
  EXPECT_EQ(js("document.getElementById('coordSys').textContent").toString(), QStringLiteral("坐标系：GCJ02"));
  EXPECT_EQ(host_.status_labels.value(0), "切换到 火星瓦片");
  js("window.restoreShown = false; map.once('rendercomplete', function () { window.restoreShown = true; });"
     "map.getView().fit(ol.proj.transformExtent([116.2, 39.55, 116.9, 40.1], 'EPSG:4326', 'EPSG:3857'))");
  ASSERT_TRUE(wait_for([&] { return js("window.restoreShown").toBool(); })) << console();
  save_picture(QStringLiteral("polygon_restore_after_switch.png"));
}
