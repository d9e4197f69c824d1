// Points of interest imported from a file by the window's own handling reach the real 2-D page
// (the generator's markup, the installation's page scripts, the local OpenLayers) through the
// program's bridge and web channel: all of them drawn, clustered, above the tiles and above a
// layer ticked afterwards. Tiles and the probe come from a loopback fake.
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "core/catalog/map_source.h"
#include "core/catalog/tile_service_manager.h"
#include "core/store/poi_storage.h"
#include "support/env_guard.h"
#include "support/fake_http_service.h"
#include "support/loopback_interceptor.h"
#include "support/loopback_sources.h"
#include "support/page_script.h"
#include "support/ui/recording_prompter.h"
#include "support/wait_for.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_core.h"
#include "ui/map/map_host.h"
#include "ui/map/map_page_template.h"
#include "ui/pois/main_window_poi.h"
#include "ui/pois/poi_tree_widget.h"
#include "utils/folders.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::FakeAnswer;
using velmar::test::FakeHttpService;
using velmar::test::RecordingInterceptor;

namespace {

const QString kMap = QStringLiteral("影像底图");  // the state map service's imagery, at the fake

// Stands in for the main window when the page is built and points are imported. The pointers are
// borrowed from the fixture and stay null until its SetUp fills them in, so nothing may use the
// host before that. Status texts are kept in order, which lets a test compare the last one.
struct PageHost : MapHost {
  TileServiceManager* catalog = nullptr;
  MapBridge* bridge = nullptr;
  QWebEngineView* view = nullptr;
  QStringList statuses;
  QString current_map_name() const override { return kMap; }
  TileServiceManager* source_catalog() const override { return catalog; }
  MapBridge* page_bridge() const override { return bridge; }
  QWebEngineView* map_view() const override { return view; }
  void update_status(const QString& text) override { statuses << text; }
};

// Software rendering on a shared machine: the bound only ends a failing test.
bool wait_for(const std::function<bool()>& cond) { return test::wait_for(cond, 120000); }

// Puts a real web view, channel and bridge together with a loopback tile service and an empty
// store. The order of steps in SetUp and TearDown matters, because page, profile, bridge and
// import handler hold pointers to one another.
class PoisOnMapWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(appdata_.isValid());
    // Set before the page script template, the settings and the catalog are touched, so whatever
    // they look up through APPDATA lands in the temporary folder.
    qputenv("APPDATA", QFile::encodeName(appdata_.path()));
    QString error;
    ASSERT_TRUE(init_js_template(&error)) << error.toStdString();
    // Stops here at once if the local OpenLayers is absent, instead of waiting two minutes for a
    // map that cannot start.
    ASSERT_TRUE(QFile::exists(QDir(get_base_path()).filePath("resources/ol/ol.js"))) << "run scripts/setup.sh";
    // A light grey tile: the orange clusters stand out on it.
    QImage tile(256, 256, QImage::Format_RGB32);
    // The screen check at the end looks for exactly this grey. Its red of 200 stays below the 240
    // needed for orange, so a bare tile cannot pass as a cluster.
    tile.fill(QColor(200, 200, 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    // One default answer serves the tiles and the probe alike. The page is loaded from a local
    // file, so the fake is a foreign origin to it, and the header permits cross-origin use of the
    // images.
    svc_.set_default(FakeAnswer(200, {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}}, png));
    settings::set_override(page_settings::kProbeUrls, svc_.url("/favicon.ico"));
    velmar::test::point_builtin_sources_at(svc_.port());
    catalog_ = std::make_unique<TileServiceManager>();

    // The interceptor is on the profile before the page exists, so even the page's first request
    // is recorded for the check in TearDown.
    profile_ = new QWebEngineProfile(&view_);
    profile_->setUrlRequestInterceptor(&interceptor_);
    page_ = new QWebEnginePage(profile_, &view_);
    view_.setPage(page_);
    // The object is registered before the channel is given to the page, and both happen before
    // loading, so the page's script finds "bridge" when it connects.
    channel_.registerObject(QStringLiteral("bridge"), &bridge_);
    page_->setWebChannel(&channel_);
    bridge_.set_map_view(&view_);
    bridge_.set_source_catalog(catalog_.get());
    host_.catalog = catalog_.get();
    host_.bridge = &bridge_;
    host_.view = &view_;
    view_.resize(1024, 768);
    view_.show();

    store_ = std::make_unique<POIStorage>(dir_.filePath("poi.db"));
    ASSERT_TRUE(store_->ready());
    pois_ = std::make_unique<MainWindowPOI>(host_, store_.get(), &tree_);
    pois_->attach_bridge(&bridge_);
  }
  void TearDown() override {
    for (const QUrl& u : interceptor_.urls()) EXPECT_TRUE(RecordingInterceptor::local(u)) << u.toString().toStdString();
    // The import handler goes first, while the store and bridge it was given still live. The page
    // is then detached and deleted by hand: it and the profile are both children of the view, the
    // profile was created first and would be destroyed first, and a page must not outlive its
    // profile.
    pois_.reset();
    bridge_.set_map_view(nullptr);
    view_.setPage(nullptr);
    delete page_;
    settings::clear_overrides();
  }

  // Writes the generated markup to disk and loads it as a local file. The spy is made before
  // loading so that an early map_ready is not missed. False means the file could not be opened or
  // the signal did not come in time.
  bool load_page() {
    MapCore core(&host_);
    QFile file(dir_.filePath("page.html"));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(core.create_map_html().toUtf8());
    file.close();
    QSignalSpy ready(&bridge_, &MapBridge::map_ready);
    view_.load(QUrl::fromLocalFile(file.fileName()));
    return wait_for([&] { return ready.count() > 0; });
  }

  QVariant js(const QString& script) {
    bool answered = false;
    const QVariant value = velmar::test::run_page_script(*page_, script, &answered);
    EXPECT_TRUE(answered) << script.toStdString();
    return value;
  }

  // Later layers in the collection are drawn over earlier ones, so the last item is the top one.
  // The test for window.poiLayer comes first because naming an undefined global would throw.
  bool poi_layer_on_top() {
    return js("!!window.poiLayer && map.getLayers().item(map.getLayers().getLength() - 1) === poiLayer").toBool();
  }

  test::EnvGuard appdata_guard_{"APPDATA"};
  QTemporaryDir appdata_;
  QTemporaryDir dir_;
  FakeHttpService svc_;
  std::unique_ptr<TileServiceManager> catalog_;
  RecordingInterceptor interceptor_;
  QWebEngineView view_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEnginePage* page_ = nullptr;
  QWebChannel channel_;
  MapBridge bridge_;
  PageHost host_;
  std::unique_ptr<POIStorage> store_;
  POITreeWidget tree_;
  std::unique_ptr<MainWindowPOI> pois_;
  test::RecordingPrompter prompts_;
  test::ScopedPrompter scope_{prompts_};
};

}  // namespace

TEST_F(PoisOnMapWebTest, ThousandImportedPointsDrawnClusteredAndOnTop) {
  ASSERT_TRUE(load_page());
  // At zoom 9 a pixel is about 0.00275 degrees of longitude, so points 1.5 degrees across cover
  // roughly 550 by 710 pixels and fit the 1024 by 768 view.
  js("map.getView().setCenter(ol.proj.fromLonLat([116.39, 39.91])); map.getView().setZoom(9);");
  // A thousand points spread over about 1.5 degrees around the centre, in a GeoJSON file.
  QByteArray features;
  for (int i = 0; i < 1000; ++i) {
    // The square root spreads the points evenly by area: the radius grows from about 0.017 degrees
    // at i = 0 to just under 0.75 at i = 999.
    const double a = i * 2.399963, r = 0.75 * std::sqrt((i + 0.5) / 1000.0);
    features += QStringLiteral(R"(%1{"type":"Feature","geometry":{"type":"Point","coordinates":[%2,%3]},)"
                               R"("properties":{"name":"点%4"}})")
                    .arg(i ? "," : "")
                    .arg(116.39 + r * std::cos(a), 0, 'f', 6)
                    .arg(39.91 + r * std::sin(a), 0, 'f', 6)
                    .arg(i)
                    .toUtf8();
  }
  const QString file = dir_.filePath("千点.geojson");
  {
    // The inner block closes the file, and so flushes it, before the import reads it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"type":"FeatureCollection","features":[)" + features + "]}");
  }
  // Both the spy and the file answer are in place before the call, since the dialog opens inside
  // it.
  QSignalSpy finished(pois_.get(), &MainWindowPOI::import_finished);
  prompts_.answer_file(file);
  pois_->import_poi_from_file();
  ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
  EXPECT_EQ(finished.at(0).at(0).toInt(), 1000);
  EXPECT_EQ(store_->get_all().size(), 1000);
  EXPECT_EQ(host_.statuses.last(), "成功导入 1000 个兴趣点");

  // All of them on the page, in clusters, the point layer above the tiles.
  ASSERT_TRUE(wait_for([&] {
    // The layer's own source holds clusters and the source inside that one holds the single
    // points. Until the layer exists the script yields false, which converts to 0, and the wait
    // goes on.
    return js("!!window.poiLayer && poiLayer.getSource().getSource().getFeatures().length").toInt() == 1000;
  }));
  ASSERT_TRUE(wait_for([&] { return js("poiLayer.getSource().getFeatures().length").toInt() > 0; }));
  // Both counts come from one script run, so they describe the same clustering.
  const QVariantList figures =
      js("(function () { var fs = poiLayer.getSource().getFeatures(), members = 0;"
         "  fs.forEach(function (f) { members += f.get('features').length; }); return [fs.length, members]; })()")
          .toList();
  // The members add up to 1000 only if no point is lost or counted in two clusters. Fewer than 200
  // clusters means more than five points in each on average.
  EXPECT_EQ(figures.value(1).toInt(), 1000);
  EXPECT_GT(figures.value(0).toInt(), 1);
  EXPECT_LT(figures.value(0).toInt(), 200);
  EXPECT_TRUE(poi_layer_on_top());

  // A layer ticked afterwards goes below the points.
  js("m2dClickCheckbox(m2dCheckboxOf('影像标注'))");
  // The filter leaves out the point layer, and the joined names give the stacking order: imagery
  // first, labels over it.
  ASSERT_TRUE(wait_for([&] {
    return js("map.getLayers().getArray().filter(function (l) { return l.get('m2dTileLayer'); })"
              ".map(function (l) { return l.get('name'); }).join('|')")
               .toString() == QStringLiteral("影像底图|影像标注");
  }));
  EXPECT_TRUE(poi_layer_on_top());

  // On the screen: orange clusters over grey tiles.
  QImage shot;
  // Tiles and clusters are painted some time after the layers exist, so the view is grabbed again
  // until both colours show. The image lives outside the lambda so that the successful grab is the
  // one saved.
  ASSERT_TRUE(wait_for([&] {
    shot = view_.grab().toImage();
    bool orange = false, grey = false;
    for (int y = 0; y < shot.height(); y += 3)
      for (int x = 0; x < shot.width(); x += 3) {
        const QColor c(shot.pixel(x, y));
        // Green may lie between 108 and 146, as cluster edges blend with what is below; the tile
        // grey must match exactly.
        orange |= c.red() > 240 && std::abs(c.green() - 127) < 20 && c.blue() < 100;
        grey |= c.red() == 200 && c.green() == 200 && c.blue() == 200;
      }
    return orange && grey;
  }));
  const QString artifacts = QStringLiteral(VELMAR_BUILD_DIR "/test-artifacts");
  QDir().mkpath(artifacts);
  shot.save(artifacts + "/pois_imported_thousand.png");
}
