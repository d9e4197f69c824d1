// The 2-D loader: map page or status page by connectivity, one private page file at a time, no
// token in any page file, and the offline page that recovers by itself.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "fake_map_host.h"
#include "map_fixture.h"
#include "support/wait_for.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_core.h"
#include "ui/map/map_host.h"
#include "ui/map/map_page_template.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::FakeAnswer;
using velmar::test::FakeHttpService;
using velmar::test::MapTest;
using velmar::test::wait_for;

namespace {

// Fixture that runs a real MapCore and tile catalog against a fake host. The page loader is a
// lambda that only records each URL in loaded_, so no web view is needed: a test triggers a load,
// then reads the written file back from disk. Since the loader holds a pointer to host_ and the
// host holds raw pointers to the catalog and bridge, the loader has to go first.
class CoreTest : public MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    // This short template has the two JSON placeholders and nothing else, so the map page still
    // carries the tile source lists, which the token test searches.
    set_js_template(QStringLiteral("var stock = {stock_sources_json}; var custom = {custom_maps_json};"));
    catalog_ = std::make_unique<TileServiceManager>();
    // The host gets a raw pointer; catalog_ keeps ownership and must outlive every use through the
    // host.
    host_.catalog = catalog_.get();
    host_.bridge = &bridge_;
    bridge_.set_source_catalog(catalog_.get());
    core_ = std::make_unique<MapCore>(&host_);
    core_->set_page_loader([this](const QUrl& url) { loaded_ << url; });
  }
  void TearDown() override {
    // Destroying the loader deletes its last page file, so this comes before the base fixture is
    // torn down.
    core_.reset();
    set_js_template(QString());
    MapTest::TearDown();
  }
  // QList::last() needs a non-empty list, so call this only after a load has gone through.
  QString last_page() const { return QString::fromUtf8(read_file(loaded_.last().toLocalFile())); }
  // Hidden files are listed too, so a leftover dot file would also break the one-file checks.
  QStringList page_files() const {
    return QDir(MapCore::page_folder()).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
  }
  // Queues the answers for successive probes and points the probe setting at this service. Calling
  // it again restores the address after a test has overridden it.
  void serve_probe(FakeHttpService& svc, std::vector<FakeAnswer> answers) {
    svc.on_sequence("/favicon.ico", std::move(answers));
    settings::set_override(page_settings::kProbeUrls, svc.url("/favicon.ico"));
  }

  test::FakeMapHost host_;
  MapBridge bridge_;
  std::unique_ptr<TileServiceManager> catalog_;
  std::unique_ptr<MapCore> core_;
  QList<QUrl> loaded_;
};

}  // namespace

// An unknown status is treated like online: only a definite offline gives the status page.
TEST_F(CoreTest, ConnectivityChoosesThePage) {
  const struct {
    int status;
    MapCore::Shown shown;
    const char* marker;
  } cases[] = {
      {NETWORK_STATUS_UNKNOWN, MapCore::Shown::Map, "<div id=\"map\"></div>"},
      {NETWORK_STATUS_ONLINE, MapCore::Shown::Map, "<div id=\"map\"></div>"},
      {NETWORK_STATUS_OFFLINE, MapCore::Shown::Offline, "<title>网络连接已断开</title>"},
  };
  // One hour between probes, so no recovery probe fires while the pages are being compared.
  settings::set_override("ui/offline_probe_ms", 3600000);
  for (const auto& c : cases) {
    set_network_status(c.status);
    core_->load_map();
    EXPECT_EQ(core_->shown(), c.shown);
    ASSERT_FALSE(loaded_.isEmpty());
    EXPECT_TRUE(loaded_.last().isLocalFile());
    // The URL handed to the view and the loader's own record must name the same file, since later
    // fragment changes are matched against it.
    EXPECT_EQ(loaded_.last().toLocalFile(), core_->current_html_file());
    EXPECT_TRUE(last_page().contains(c.marker)) << c.status;
  }
  // The status pages on request: offline, and loading for every other value.
  core_->reload_black_screen(NETWORK_STATUS_UNKNOWN);
  EXPECT_EQ(core_->shown(), MapCore::Shown::Loading);
  EXPECT_TRUE(last_page().contains("<title>加载中...</title>"));
  core_->reload_black_screen(NETWORK_STATUS_OFFLINE);
  EXPECT_EQ(core_->shown(), MapCore::Shown::Offline);
  EXPECT_TRUE(last_page().contains("<title>网络连接已断开</title>"));
}

// Twelve rounds mix two cycles: i % 3 sets the status, i % 4 picks the call. Round 9, for example,
// runs reload_map while offline, and round 5 runs it while online, so each kind of replacement
// follows several others.
TEST_F(CoreTest, ExactlyOnePrivateUniquePageFileAfterAnyNumberOfLoads) {
  settings::set_override("ui/offline_probe_ms", 3600000);
  QStringList seen;
  for (int i = 0; i < 12; ++i) {
    set_network_status(i % 3 == 0 ? NETWORK_STATUS_OFFLINE : NETWORK_STATUS_ONLINE);
    switch (i % 4) {
      case 0:
        core_->load_map();
        break;
      case 1:
        core_->reload_map();
        break;
      case 2:
        // The loop index doubles as the status here: 2, 6 and 10 are passed.
        core_->reload_black_screen(i);
        break;
      default:
        core_->load_map();
        break;
    }
    const QString file = core_->current_html_file();
    // A fresh name on every load means the view is never sent to an address it has already shown.
    EXPECT_FALSE(seen.contains(file)) << "a page file was written twice: " << file.toStdString();
    seen << file;
    // Comparing with a one-element list checks both halves: the previous file is gone and the
    // current one exists.
    EXPECT_EQ(page_files(), QStringList{QFileInfo(file).fileName()});
  }
  // Private: the folder 0700 below the per-user private temporary folder, the file 0600.
  const QString folder = MapCore::page_folder();
  EXPECT_TRUE(folder.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR"))) << folder.toStdString();
  EXPECT_EQ(test::file_mode(folder), 0700);
  EXPECT_EQ(test::file_mode(core_->current_html_file()), 0600);
  EXPECT_TRUE(core_->current_html_file().endsWith(".html"));
  // Another loader's file is not touched; this loader's last file goes with it.
  MapCore other(&host_);
  // This second loader's load goes nowhere; only the file it writes matters.
  other.set_page_loader([](const QUrl&) {});
  other.reload_black_screen(0);
  // One file per loader: cleaning up works by the loader's own file, not by emptying the shared
  // folder.
  EXPECT_EQ(page_files().size(), 2);
  core_.reset();
  EXPECT_EQ(page_files(), QStringList{QFileInfo(other.current_html_file()).fileName()});
}

// Three tokens could leak by different routes: the built-in default, the one the user saved, and
// one typed straight into a custom map address. Each is looked for in the map, offline and loading
// pages.
TEST_F(CoreTest, NoTokenInAnyPageFile) {
  ASSERT_TRUE(catalog_->save_user_tianditu_token("0123456789abcdef0123456789abcdef"));
  // The first custom map already uses {tk}; the second has a literal key inside its query, which
  // the loader has to replace before writing.
  ASSERT_TRUE(catalog_->add_custom_map(
      "自备天地图", "http://t1.tianditu.gov.cn/DataServer?T=img_w&x={x}&y={y}&l={z}&tk={tk}", "", "WGS84", true));
  ASSERT_TRUE(catalog_->add_custom_map(
      "带钥匙的天地图", "http://t2.tianditu.gov.cn/DataServer?T=vec_w&tk=fedcba9876543210fedcba9876543210&l={z}", "",
      "WGS84", true));
  QStringList pages;
  // Online comes first, so pages[0] is the map page that the last two checks rely on.
  for (int status : {NETWORK_STATUS_ONLINE, NETWORK_STATUS_OFFLINE}) {
    set_network_status(status);
    core_->load_map();
    pages << last_page();
  }
  core_->reload_black_screen(0);
  pages << last_page();
  for (const QString& page : pages)
    for (const QString& token : {builtin_default_token(), QStringLiteral("0123456789abcdef0123456789abcdef"),
                                 QStringLiteral("fedcba9876543210fedcba9876543210")})
      EXPECT_FALSE(page.contains(token)) << token.toStdString();
  // The state-map templates carry the placeholder instead.
  EXPECT_TRUE(pages[0].contains("T=vec_w&x={x}&y={y}&l={z}&tk={tk}"));
  // The literal key is replaced where it stood, so the parameter order T, tk, l survives.
  EXPECT_TRUE(pages[0].contains("T=vec_w&tk={tk}&l={z}"));
}

TEST_F(CoreTest, Gcj02MapsSetTheOffsetAndShiftPolygons) {
  // Points are latitude first, then longitude.
  const PolygonList wgs = {{{39.9, 116.4}, {40.0, 116.5}, {39.95, 116.3}}};
  // The name is changed on the host while the loader lives, so the coordinate system has to be
  // worked out on each call and not remembered.
  host_.map_name = QStringLiteral("高德地图");
  EXPECT_TRUE(core_->is_current_map_gcj02());
  EXPECT_TRUE(core_->create_map_html().contains("<span id=\"offsetStatus\">有偏移</span>"));
  const PolygonList shifted = core_->convert_wgs84_polygons_to_current(wgs);
  ASSERT_EQ(shifted.size(), 1u);
  ASSERT_EQ(shifted[0].size(), 3u);
  // The first point must move, yet stay within 0.01 degree. Swapped axes would put 116.4 where
  // 39.9 is expected and fail the next check.
  EXPECT_NE(shifted[0][0], wgs[0][0]);
  EXPECT_NEAR(shifted[0][0].lat, 39.9, 0.01);  // still [lat, lng]
  EXPECT_NEAR(shifted[0][0].lng, 116.4, 0.01);

  host_.map_name = QStringLiteral("影像底图");
  EXPECT_EQ(core_->get_current_coordinate_system(), "WGS84");
  // Exact equality, since a WGS84 map must return the points untouched and not merely close.
  EXPECT_EQ(core_->convert_wgs84_polygons_to_current(wgs), wgs);
  EXPECT_TRUE(core_->create_map_html().contains("<span id=\"offsetStatus\">无偏移</span>"));
  // Without a catalog the map cannot be looked up, and WGS84, meaning no shift, is the fallback.
  host_.catalog = nullptr;
  EXPECT_EQ(core_->get_current_coordinate_system(), "WGS84");
}

TEST_F(CoreTest, AFailedWriteIsReportedAndNothingLoads) {
  // The page folder's name taken by a file: no folder, no page, a status text instead.
  const QString folder = MapCore::page_folder();
  // The folder has to go first, because the plain file below takes over its exact path.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  write_file(folder, "in the way");
  core_->load_map();
  EXPECT_TRUE(loaded_.isEmpty());
  ASSERT_EQ(host_.statuses.size(), 1);
  EXPECT_TRUE(host_.statuses[0].startsWith("地图页面写入失败: "));
  // With the obstacle gone the same loader succeeds, so the folder is created again when needed
  // and one failure is not remembered.
  QFile::remove(folder);
  core_->load_map();
  EXPECT_EQ(loaded_.size(), 1);
}

// Two failed probes and one good one: 503 and 404 both count as unreachable, and the 200 sets the
// status online. The bridge then reports it and the handler below loads the map.
TEST_F(CoreTest, OfflinePageProbesByItselfUntilTheMapComesBack) {
  FakeHttpService svc;
  serve_probe(svc, {FakeAnswer(503), FakeAnswer(404), FakeAnswer(200, {{"Content-Type", "image/x-icon"}}, "ico")});
  settings::set_override("ui/offline_probe_ms", 20);
  // As the window does: the bridge's report of online loads the map.
  int window_loads = 0;
  // This handler loads the map from inside the signal, so by the time the emission returns to the
  // loader the map is already shown.
  QObject::connect(&bridge_, &MapBridge::network_status_changed, [&](int status) {
    if (status == NETWORK_STATUS_ONLINE) {
      ++window_loads;
      core_->load_map();
    }
  });
  QSignalSpy finished(core_.get(), &MapCore::recovery_probe_finished);
  set_network_status(NETWORK_STATUS_OFFLINE);
  core_->load_map();
  ASSERT_EQ(core_->shown(), MapCore::Shown::Offline);
  ASSERT_TRUE(wait_for([&] { return core_->shown() == MapCore::Shown::Map; }));
  EXPECT_EQ(svc.count("/favicon.ico"), 3);
  ASSERT_EQ(finished.count(), 3);
  EXPECT_EQ(finished.at(2).at(0).toBool(), true);
  EXPECT_EQ(get_network_status(), NETWORK_STATUS_ONLINE);
  // The loader must notice that the listener has loaded the map and not load it a second time.
  EXPECT_EQ(window_loads, 1);
  EXPECT_EQ(loaded_.size(), 2);  // offline page, then the map once
  EXPECT_FALSE(core_->is_probing());
  EXPECT_TRUE(last_page().contains("<div id=\"map\"></div>"));
}

// With no bridge on the host nobody can react to the status change, so the loader has to bring the
// map back on its own after setting the status.
TEST_F(CoreTest, WithoutAWindowListeningTheLoaderLoadsTheMapItself) {
  FakeHttpService svc;
  serve_probe(svc, {FakeAnswer(200, {}, "ico")});
  settings::set_override("ui/offline_probe_ms", 20);
  host_.bridge = nullptr;
  set_network_status(NETWORK_STATUS_OFFLINE);
  core_->load_map();
  ASSERT_TRUE(wait_for([&] { return core_->shown() == MapCore::Shown::Map; }));
  EXPECT_EQ(get_network_status(), NETWORK_STATUS_ONLINE);
  EXPECT_EQ(loaded_.size(), 2);
}

// The reconnect button reaches the loader as a change of the page address to a reconnect fragment.
// With the timer set to an hour, each probe seen here comes from such a change.
TEST_F(CoreTest, ReconnectButtonProbesAtOnceAndUnreachableAddressesKeepTheOfflinePage) {
  FakeHttpService svc;
  serve_probe(svc, {FakeAnswer(404)});
  settings::set_override("ui/offline_probe_ms", 3600000);
  QSignalSpy finished(core_.get(), &MapCore::recovery_probe_finished);
  set_network_status(NETWORK_STATUS_OFFLINE);
  core_->load_map();
  const QUrl page = QUrl::fromLocalFile(core_->current_html_file());

  // Other addresses and fragments ask for nothing.
  QUrl other = page;
  // Right page, wrong fragment; the next two calls try a right fragment on another file and the
  // page with no fragment at all.
  other.setFragment("top");
  core_->on_page_url_changed(other);
  core_->on_page_url_changed(QUrl::fromLocalFile("/tmp/elsewhere.html#reconnect-1"));
  core_->on_page_url_changed(page);
  EXPECT_FALSE(core_->is_probing());

  QUrl retry = page;
  retry.setFragment("reconnect-1");
  core_->on_page_url_changed(retry);
  // The probe is under way as soon as the call returns, without waiting for the timer.
  EXPECT_TRUE(core_->is_probing());
  ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
  EXPECT_FALSE(finished.at(0).at(0).toBool());
  EXPECT_EQ(core_->shown(), MapCore::Shown::Offline);
  EXPECT_EQ(get_network_status(), NETWORK_STATUS_OFFLINE);

  // Nothing listens on a closed port: offline still; the service comes back: the map.
  settings::set_override(page_settings::kProbeUrls, "http://127.0.0.1:1/favicon.ico");
  // The number in the fragment rises with each press, giving a changed address each time.
  retry.setFragment("reconnect-2");
  core_->on_page_url_changed(retry);
  ASSERT_TRUE(wait_for([&] { return finished.count() == 2; }));
  EXPECT_EQ(core_->shown(), MapCore::Shown::Offline);
  serve_probe(svc, {FakeAnswer(200, {}, "ico")});
  retry.setFragment("reconnect-3");
  core_->on_page_url_changed(retry);
  ASSERT_TRUE(wait_for([&] { return finished.count() == 3; }));
  // The host has a bridge here but nothing connected to it loads the map, so the loader does so
  // itself.
  EXPECT_EQ(core_->shown(), MapCore::Shown::Map);
  // The map shown, the fragment of an old page asks nothing.
  core_->on_page_url_changed(retry);
  EXPECT_FALSE(core_->is_probing());
}
