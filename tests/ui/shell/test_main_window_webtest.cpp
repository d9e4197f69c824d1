// The real main window under a display: its title, both views with their channels, the 2-D
// page of the built-in page generator with the installation's page scripts drawing the default map from a loopback tile
// service and reaching map_ready once, 2-D -> 3-D -> 2-D, the globe's layers and camera over 2-D -> 3-D -> 2-D -> 3-D,
// the district tree complete once the window shows, the close sequence ("取消" changes nothing, "确定" stops the
// export and closes the tools), each bridge signal reaching its receivers once, and the navigation lock. Screenshots go
// to build/test-artifacts/.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>

#include "core/catalog/map_source.h"
#include "core/catalog/tile_service_manager.h"
#include "core/jobs/export_worker.h"
#include "core/jobs/task_manager.h"
#include "core/services/local_map_server.h"
#include "core/store/poi_storage.h"
#include "core/store/tile_cache.h"
#include "support/fake_http_service.h"
#include "support/grid_tile.h"
#include "support/loopback_interceptor.h"
#include "support/loopback_sources.h"
#include "support/ui/main_window_web_fixture.h"
#include "support/ui/recording_prompter.h"
#include "support/ui/recording_script_sink.h"
#include "support/ui/window_test_env.h"
#include "support/wait_for.h"
#include "ui/map/globe_page_generator.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_core.h"
#include "ui/map/map_page_template.h"
#include "ui/map/page_markup.h"
#include "ui/map/web_pages.h"
#include "ui/regions/district_tree_widget.h"
#include "ui/download/download_handlers.h"
#include "ui/download/download_settings_window.h"
#include "ui/download/download_setup.h"
#include "update/update_client.h"
#include "ui/shell/main_window.h"
#include "ui/shell/tool_launcher.h"
#include "utils/folders.h"
#include "utils/json_text.h"
#include "utils/network_status.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::FakeAnswer;
using velmar::test::FakeHttpService;
using velmar::test::wait_for;

namespace {

constexpr int kLimitMs = 60000;

void save_artifact(QWidget* w, const QString& name) {
  const QString dir = QStringLiteral(VELMAR_BUILD_DIR "/test-artifacts");
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name);
}

class MainWindowWebTest : public velmar::test::MainWindowWebFixture {
 protected:
  void serve() override {
    svc_.on("/realtimerender", FakeAnswer(200, {{"Content-Type", "image/png"}}, velmar::test::grid_tile_png()));
    svc_.on("/DataServer", FakeAnswer(200, {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}},
                                      velmar::test::grid_tile_png()));
    svc_.on("/favicon.ico", FakeAnswer(200, {{"Content-Type", "image/png"}}, velmar::test::grid_tile_png()));
    svc_.on("/outside", FakeAnswer(200, {{"Content-Type", "text/html"}}, "<p>outside</p>"));
    settings::set_override("ui/network_restore_ms", 0);
    settings::set_override("ui/close_export_wait_ms", 10000);
  }
  void built() override { connect_load_counter(); }

  // Map pages the 2-D view went to (each new page file once; fragment changes do not count).
  void connect_load_counter() {
    QObject::connect(window_->map_view(), &QWebEngineView::urlChanged, [this](const QUrl& changed) {
      const QUrl url = changed.adjusted(QUrl::RemoveFragment);
      if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).fileName().startsWith("map_")) return;
      if (map_loads_.isEmpty() || map_loads_.last() != url) map_loads_ << url;
    });
  }

  QVariant run_js(QWebEngineView* view, const QString& script) {
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& v) {
      result = v;
      done = true;
    });
    wait_for([&] { return done; }, kLimitMs);
    return result;
  }

  QList<QUrl> map_loads_;
};

}  // namespace

TEST_F(MainWindowWebTest, TitleViewsChannelsAndTheMapReadyOnce) {
  QSignalSpy ready(window_->page_bridge(), &MapBridge::map_ready);
  QSignalSpy status(window_->page_bridge(), &MapBridge::network_status_changed);
  ASSERT_TRUE(wait_for([&] { return ready.count() > 0; }, kLimitMs));
  ASSERT_TRUE(wait_for([&] { return svc_.count("/realtimerender") > 0; }, kLimitMs));
  ASSERT_TRUE(wait_for([&] { return svc_.count("/favicon.ico") > 0 && status.count() > 0; }, kLimitMs));
  ASSERT_TRUE(wait_for([&] { return window_->last_network_status() == NETWORK_STATUS_ONLINE; }, kLimitMs));
  wait_for([] { return false; }, 500);

  EXPECT_EQ(window_->windowTitle(), QStringLiteral("墨舟地图助手  2.1.1"));
  // A normal start loads the map page once and reaches map_ready once.
  EXPECT_EQ(ready.count(), 1);
  EXPECT_EQ(map_loads_.size(), 1);
  EXPECT_EQ(window_->current_display_mode(), DisplayMode::Map);
  EXPECT_NE(window_->findChild<QLabel*>("status_label")->text(), QStringLiteral("网络已恢复"));

  // Both views, each with its own channel holding its own bridge; the globe's profile and page
  // only from the first switch to the globe on.
  QWebEngineView* flat = window_->map_view();
  QWebEngineView* globe = window_->map_view_3d();
  ASSERT_TRUE(flat && globe);
  EXPECT_TRUE(flat->isVisible());
  EXPECT_FALSE(globe->isVisible());
  EXPECT_TRUE(globe->findChildren<QWebEngineProfile*>().isEmpty());
  window_->switch_to_3d();
  window_->switch_to_2d();
  ASSERT_TRUE(flat->page()->webChannel());
  ASSERT_TRUE(globe->page()->webChannel());
  EXPECT_NE(flat->page()->webChannel(), globe->page()->webChannel());
  EXPECT_EQ(flat->page()->webChannel()->registeredObjects().value("bridge"), window_->page_bridge());
  EXPECT_EQ(globe->page()->webChannel()->registeredObjects().value("bridge"), window_->page_bridge_3d());
  // The globe's own profile under the per-user folder; the 2-D page on the default profile.
  QWebEngineProfile* globe_profile = globe->page()->profile();
  EXPECT_EQ(globe_profile->storageName(), QStringLiteral("VelmarMap_3D"));
  EXPECT_EQ(QDir(globe_profile->persistentStoragePath()).absolutePath(),
            QDir(appdata_.path() + "/VelmarMapDownloader/QtWebEngine_3D").absolutePath());
  EXPECT_EQ(flat->page()->profile(), QWebEngineProfile::defaultProfile());
  // The page is ours and it drew the map.
  EXPECT_TRUE(run_js(flat, "typeof map !== 'undefined'").toBool());

  wait_for([] { return false; }, 1500);  // tiles painted for the screenshot
  save_artifact(window_.get(), "main_window.png");
  for (const QUrl& url : interceptor_.urls()) {
    EXPECT_TRUE(velmar::test::RecordingInterceptor::local(url) || url.scheme() == "about")
        << url.toString().toStdString();
  }
}

TEST_F(MainWindowWebTest, FromTheMapToTheGlobeAndBack) {
  QSignalSpy ready(window_->page_bridge(), &MapBridge::map_ready);
  ASSERT_TRUE(wait_for([&] { return ready.count() > 0; }, kLimitMs));
  QSignalSpy globe_ready(window_->page_bridge_3d(), &MapBridge::map_ready);

  window_->switch_to_3d();
  QSignalSpy globe_loads(window_->map_view_3d()->page(), &QWebEnginePage::loadFinished);
  EXPECT_TRUE(window_->is_3d_mode());
  EXPECT_TRUE(window_->map_view_3d()->isVisible());
  EXPECT_FALSE(window_->map_view()->isVisible());
  ASSERT_TRUE(window_->map_server());
  EXPECT_TRUE(window_->map_server()->_is_running);
  EXPECT_TRUE(QFileInfo(window_->html_3d_path()).isDir());
  const QString first_page = window_->html_3d_path();
  ASSERT_TRUE(wait_for([&] { return globe_ready.count() > 0; }, kLimitMs));
  EXPECT_TRUE(window_->map_view_3d()->url().toString().startsWith(window_->map_server()->base_url()));
  // The globe draws the loopback imagery: something light across the middle row of the view.
  ASSERT_TRUE(wait_for([&] { return svc_.count("/DataServer") > 0; }, kLimitMs));
  const bool drawn = wait_for(
      [&] {
        const QImage shot = window_->map_view_3d()->grab().toImage();
        for (int x = 0; x < shot.width(); x += 4)
          if (QColor(shot.pixel(x, shot.height() / 2)).lightness() > 120) return true;
        return false;
      },
      kLimitMs);
  save_artifact(window_.get(), "main_window_globe.png");
  EXPECT_TRUE(drawn) << "no imagery on the globe";

  // Asked again while shown: nothing is loaded a second time.
  const int loads = globe_loads.count();
  window_->switch_to_3d();
  wait_for([] { return false; }, 300);
  EXPECT_EQ(globe_loads.count(), loads);
  EXPECT_EQ(window_->html_3d_path(), first_page);

  window_->switch_to_2d();
  EXPECT_FALSE(window_->is_3d_mode());
  EXPECT_TRUE(window_->map_view()->isVisible());
  EXPECT_FALSE(window_->map_view_3d()->isVisible());
  EXPECT_EQ(window_->findChild<QLabel*>("status_label")->text(), QStringLiteral("已切换到二维地图"));
  // The 2-D page is not reloaded by the switch.
  const int flat_ready = ready.count();
  wait_for([] { return false; }, 300);
  EXPECT_EQ(ready.count(), flat_ready);

  // Asking for 2-D in 2-D mode changes nothing, not even the status.
  window_->update_status(QStringLiteral("别动"));
  window_->switch_to_2d();
  EXPECT_EQ(window_->findChild<QLabel*>("status_label")->text(), QStringLiteral("别动"));

  // Back to the globe: the same page folder and server, shown again.
  window_->switch_to_3d();
  EXPECT_EQ(window_->html_3d_path(), first_page);
  EXPECT_TRUE(window_->map_view_3d()->isVisible());
}

// The user's layers and camera on the globe survive 2-D -> 3-D -> 2-D -> 3-D; the globe's page
// and profile, made at the first switch, stay for the rest of the run.
TEST_F(MainWindowWebTest, GlobeKeepsLayersAndCameraOverARoundTrip) {
  QSignalSpy ready(window_->page_bridge(), &MapBridge::map_ready);
  ASSERT_TRUE(wait_for([&] { return ready.count() > 0; }, kLimitMs));
  QSignalSpy globe_ready(window_->page_bridge_3d(), &MapBridge::map_ready);
  QWebEngineView* globe = window_->map_view_3d();

  window_->switch_to_3d();
  ASSERT_TRUE(wait_for([&] { return globe_ready.count() > 0; }, kLimitMs));
  QWebEnginePage* globe_page = globe->page();
  QWebEngineProfile* globe_profile = globe_page->profile();
  EXPECT_NE(globe_profile, QWebEngineProfile::defaultProfile());
  // The user picks the vector base (the labels stay) and moves the camera.
  run_js(globe, "document.querySelector('#mapSelector3d .map-checkbox[data-map=\"矢量底图\"]').click()");
  const QStringList chosen = {"矢量底图", "影像标注"};
  ASSERT_TRUE(wait_for([&] { return window_->saved_3d_layers() == chosen; }, kLimitMs))
      << window_->saved_3d_layers().join(',').toStdString();
  run_js(globe, "g3dApplyCamera({lng: 113.264, lat: 23.129, height: 42000, heading: 20, pitch: -50, roll: 0})");
  const auto saved_camera = [&] {
    return QJsonDocument::fromJson(window_->page_bridge_3d()->get_3d_camera().toUtf8()).object();
  };
  ASSERT_TRUE(wait_for([&] { return std::abs(saved_camera()["lng"].toDouble() - 113.264) < 1e-6; }, kLimitMs));
  const QJsonObject camera = saved_camera();

  window_->switch_to_2d();
  ASSERT_FALSE(window_->is_3d_mode());
  window_->switch_to_3d();
  ASSERT_TRUE(wait_for([&] { return globe_ready.count() > 1; }, kLimitMs));
  EXPECT_EQ(globe->page(), globe_page);
  EXPECT_EQ(globe->page()->profile(), globe_profile);
  EXPECT_EQ(run_js(globe, "JSON.stringify(g3dSelectedNames())").toString(), "[\"矢量底图\",\"影像标注\"]");
  EXPECT_EQ(run_js(globe,
                   "Array.from(document.querySelectorAll('#mapSelector3d .map-checkbox.checked'))"
                   ".map(function (e) { return e.getAttribute('data-map'); }).sort().join(',')")
                .toString(),
            QStringLiteral("影像标注,矢量底图"));
  EXPECT_EQ(run_js(globe, "viewer.imageryLayers.length").toInt(), 2);
  const QJsonObject after =
      QJsonDocument::fromJson(run_js(globe, "g3dCameraToJson(g3dReadCamera())").toString().toUtf8()).object();
  for (const char* key : {"lng", "lat", "height", "heading", "pitch", "roll"})
    EXPECT_NEAR(after[key].toDouble(), camera[key].toDouble(), 1e-6) << key;
  EXPECT_EQ(window_->saved_3d_layers(), chosen);
  // The window's commands reach the globe's page.
  window_->draw_polygons_on_map({{{39.90, 116.30}, {39.90, 116.50}, {40.00, 116.40}}});
  ASSERT_TRUE(wait_for([&] { return run_js(globe, "g3dShapes.list.length").toInt() == 1; }, kLimitMs));
}

// The district tree is filled right after the window first shows, so it is complete (every line
// of the three lists) and can be searched by the time the user reaches it.
TEST_F(MainWindowWebTest, DistrictTreeCompleteAndSearchableOnceShown) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  auto* tree = window_->findChild<DistrictTreeWidget*>("region_tree");
  ASSERT_TRUE(tree);
  ASSERT_TRUE(wait_for([&] { return tree->topLevelItemCount() > 0; }, kLimitMs));
  const auto lines = [](const char* file) {
    QFile f(QDir(get_base_path()).filePath(QStringLiteral("data/division/") + file));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file;
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n')) n += line.trimmed().contains(',') ? 1 : 0;
    return n;
  };
  int cities = 0, counties = 0;
  for (int p = 0; p < tree->topLevelItemCount(); ++p) {
    QTreeWidgetItem* province = tree->topLevelItem(p);
    cities += province->childCount();
    for (int c = 0; c < province->childCount(); ++c) counties += province->child(c)->childCount();
  }
  EXPECT_EQ(tree->topLevelItemCount(), lines("province.txt"));
  EXPECT_EQ(cities, lines("city.txt"));
  EXPECT_EQ(counties, lines("county.txt"));
  EXPECT_EQ(
      window_->findChild<QLabel*>("map_status")->text(),
      QStringLiteral("成功加载行政区划: %1省/%2市/%3区县").arg(tree->topLevelItemCount()).arg(cities).arg(counties));

  const QList<QTreeWidgetItem*> found = tree->findItems("海淀区", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(found.size(), 1);
  const auto info = DistrictTreeWidget::district_info(found[0]);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, "county");
  EXPECT_EQ(info->code, "156110108");
  ASSERT_TRUE(found[0]->parent() && found[0]->parent()->parent());
  EXPECT_EQ(found[0]->parent()->parent()->text(0), "北京市");
  tree->setFocus();
  tree->keyboardSearch("河北");
  ASSERT_TRUE(tree->currentItem());
  EXPECT_EQ(tree->currentItem()->text(0), "河北省");
}

TEST_F(MainWindowWebTest, CloseAsksFirstAndOnlyConfirmationStopsExportsAndTools) {
  QSignalSpy ready(window_->page_bridge(), &MapBridge::map_ready);
  ASSERT_TRUE(wait_for([&] { return ready.count() > 0; }, kLimitMs));

  // A long automatic export: thousands of tiles re-encoded as JPEG.
  const QString store = appdata_.path() + "/job/job.db";
  {
    TileCache cache(store);
    const QByteArray tile = velmar::test::grid_tile_png();
    std::vector<TileRecord> batch;
    for (int x = 0; x < 128; ++x)
      for (int y = 0; y < 128; ++y) batch.push_back({14, 13000 + x, 6000 + y, tile, "png"});
    ASSERT_EQ(cache.put_tiles_batch(batch), int(batch.size()));
  }
  // Owned by the launcher from here on, as its own automatic exports are.
  auto* worker = new ExportWorker(store, "xyz", appdata_.path() + "/out", std::nullopt, std::nullopt, "jpg");
  QSignalSpy export_done(worker, &ExportWorker::finished);
  window_->download_handler()->register_output_worker(QStringLiteral("job-1"), worker);
  worker->start();
  ASSERT_TRUE(worker->is_running());
  // A tool window, the single-point converter and the proxy test: all three on the launcher's list.
  window_->on_zone_calc_clicked();
  window_->on_single_coord_batch_tool_clicked();
  window_->on_proxy_probe_clicked();
  ASSERT_EQ(window_->tool_hub()->tool_windows().size(), 3);
  QList<QPointer<QWidget>> tools;
  for (QWidget* w : window_->tool_hub()->tool_windows()) tools << w;

  // "取消": the window stays, the export goes on, the tool stays open.
  prompter_.answer_button(QStringLiteral("取消"));
  EXPECT_FALSE(window_->close());
  ASSERT_EQ(prompter_.records.size(), 1);
  EXPECT_EQ(prompter_.records[0].title, QStringLiteral("退出确认"));
  EXPECT_EQ(prompter_.records[0].text, QStringLiteral("确定要退出程序吗？\n\n退出程序、后台任务将同步终止。"));
  EXPECT_EQ(prompter_.records[0].buttons, (QStringList{"确定", "取消"}));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(worker->is_running() || (export_done.count() == 1 && export_done[0][0].toBool()));
  for (const auto& w : tools) EXPECT_TRUE(w && w->isVisible());

  // "确定": the export is stopped (unsuccessfully), the tool closed, the window closed.
  prompter_.answer_button(QStringLiteral("确定"));
  EXPECT_TRUE(window_->close());
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(worker->is_running());
  ASSERT_TRUE(wait_for([&] { return export_done.count() == 1; }, kLimitMs));
  EXPECT_FALSE(export_done[0][0].toBool());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (const auto& w : tools) EXPECT_TRUE(w.isNull() || !w->isVisible());
  // The views were torn down: the globe's page is a blank page of the default profile.
  EXPECT_EQ(window_->map_view_3d()->page()->profile(), QWebEngineProfile::defaultProfile());
  // A second tear-down (the quit hook) is harmless.
  window_->_cleanup_webengine();
  window_->_cleanup_webengine();
  EXPECT_EQ(window_->map_view_3d()->page()->profile(), QWebEngineProfile::defaultProfile());
}

TEST_F(MainWindowWebTest, EachBridgeSignalReachesItsReceiversOnce) {
  QSignalSpy ready(window_->page_bridge(), &MapBridge::map_ready);
  ASSERT_TRUE(wait_for([&] { return ready.count() > 0; }, kLimitMs));
  ASSERT_TRUE(wait_for([&] { return window_->last_network_status() == NETWORK_STATUS_ONLINE; }, kLimitMs));
  MapBridge* flat = window_->page_bridge();
  MapBridge* globe = window_->page_bridge_3d();
  ASSERT_TRUE(catalog_->add_custom_map("测试源", svc_.url("/user/{z}/{x}/{y}.png")));
  velmar::test::RecordingScriptSink flat_sink;
  velmar::test::RecordingScriptSink globe_sink;
  flat->set_script_sink(flat_sink.sink());
  globe->set_script_sink(globe_sink.sink());

  // map_ready: the view comes back once, the point-of-interest display is renewed once.
  emit flat->view_changed(QVariantList{12900000.0, 4800000.0}, 7);
  flat_sink.scripts.clear();
  emit flat->map_ready();
  EXPECT_EQ(flat_sink.scripts.filter("setCenter([").size(), 1) << flat_sink.scripts.join("\n").toStdString();
  EXPECT_EQ(flat_sink.scripts.filter("window.poiLayer").size(), 1) << flat_sink.scripts.join("\n").toStdString();

  // Each request that ends in one box or dialog shows exactly one.
  struct Case {
    const char* what;
    std::function<void()> emit_it;
    const char* title;  // "" when the box's title is not fixed here
  };
  const Case cases[] = {
      {"flat warning", [&] { emit flat->show_warning("页面警告"); }, "提示"},
      {"globe warning", [&] { emit globe->show_warning("页面警告"); }, "提示"},
      {"flat add source", [&] { emit flat->add_custom_map_request("a", "b", "c", "d"); }, ""},
      {"globe add source", [&] { emit globe->add_custom_map_request("a", "b", "c", "d"); }, ""},
      {"flat edit source", [&] { emit flat->edit_custom_map_request("测试源", "", "", "", ""); }, ""},
      {"globe edit source", [&] { emit globe->edit_custom_map_request("测试源", "", "", "", ""); }, ""},
      {"flat delete source", [&] { emit flat->delete_custom_map_request("测试源"); }, ""},
      {"globe delete source", [&] { emit globe->delete_custom_map_request("测试源"); }, ""},
      {"globe distance", [&] { emit globe->measure_distance_result(12.345); }, "测距结果"},
      {"globe area", [&] { emit globe->measure_area_result(1.5); }, "测面积结果"},
      {"globe extent", [&] { emit globe->screen_extent_info(30, 31, 120, 121); }, "提示"},
      {"globe area double click",
       [&] { emit globe->area_double_clicked(R"({"min_lat":30,"max_lat":31,"min_lon":120,"max_lon":121})"); }, "提示"},
      {"flat pick", [&] { emit flat->coordinate_picked(120.1, 30.2, "WGS84"); }, ""},
      {"globe pick", [&] { emit globe->coordinate_picked(120.1, 30.2, "WGS84"); }, ""},
  };
  for (const Case& c : cases) {
    prompter_.records.clear();
    c.emit_it();
    ASSERT_EQ(prompter_.records.size(), 1) << c.what;
    if (*c.title) EXPECT_EQ(prompter_.records[0].title, QString::fromUtf8(c.title)) << c.what;
  }
  EXPECT_EQ(prompter_.records[0].kind, QStringLiteral("dialog"));  // the pick result dialog

  // An area from the globe without its numbers is refused before anything uses it.
  prompter_.records.clear();
  emit globe->area_double_clicked(R"({"min_lat":null,"max_lat":31,"min_lon":120,"max_lon":121})");
  EXPECT_TRUE(prompter_.records.isEmpty());
  EXPECT_TRUE(window_->findChild<QLabel*>("status_label")->text().startsWith(QStringLiteral("解析区域信息失败")));
  EXPECT_EQ(window_->fetch_launch()->download_settings_window(), nullptr);

  // Connectivity: the window reacts once per change, whichever bridge reports it.
  QSignalSpy reacted(window_.get(), &TileMapDownloader::network_status_changed);
  emit globe->network_status_changed(NETWORK_STATUS_OFFLINE);
  EXPECT_EQ(reacted.count(), 1);
  emit flat->network_status_changed(NETWORK_STATUS_OFFLINE);
  EXPECT_EQ(reacted.count(), 1);
  EXPECT_EQ(window_->current_display_mode(), DisplayMode::Offline);  // only the 2-D report switches the view
  emit flat->network_status_changed(NETWORK_STATUS_ONLINE);
  EXPECT_EQ(reacted.count(), 2);
  ASSERT_TRUE(wait_for(
      [&] { return window_->findChild<QLabel*>("status_label")->text() == QStringLiteral("网络已恢复"); }, kLimitMs));

  // Layers chosen on the globe: saved once, handed to the globe bridge.
  emit globe->layers_3d_selected(R"(["影像底图", "影像标注"])");
  EXPECT_EQ(window_->saved_3d_layers(), (QStringList{"影像底图", "影像标注"}));
  EXPECT_EQ(globe->get_3d_saved_layers(), QStringLiteral(R"(["影像底图", "影像标注"])"));

  // A layer selection on the 2-D page.
  emit flat->multi_layers_selected(R"(["腾讯地图", "影像标注"])");
  EXPECT_EQ(window_->selected_map_sources(), (QStringList{"腾讯地图", "影像标注"}));
  EXPECT_EQ(window_->findChild<QLabel*>("status_label")->text(), QStringLiteral("已勾选: 腾讯地图 + 影像标注"));
  emit flat->multi_layers_selected("[]");
  EXPECT_EQ(window_->findChild<QLabel*>("status_label")->text(), QStringLiteral("未勾选地图图层"));
  flat->set_map_view(window_->map_view());
  globe->set_map_view(window_->map_view_3d());
}

TEST_F(MainWindowWebTest, OutsideNavigationIsRefusedAndOpensNoWindow) {
  QSignalSpy ready(window_->page_bridge(), &MapBridge::map_ready);
  ASSERT_TRUE(wait_for([&] { return ready.count() > 0; }, kLimitMs));
  QWebEngineView* flat = window_->map_view();
  auto* page = qobject_cast<FilteredWebEnginePage*>(flat->page());
  ASSERT_TRUE(page);
  const QUrl ours = flat->url();
  QSignalSpy refused(page, &FilteredWebEnginePage::navigation_refused);
  const int top_levels = QApplication::topLevelWidgets().size();

  // A script of the page tries to leave for another loopback address (not our server).
  run_js(flat, QStringLiteral("window.location.href = %1;").arg(js_string_literal(svc_.url("/outside"))));
  ASSERT_TRUE(wait_for([&] { return refused.count() >= 1; }, kLimitMs));
  // A new window opens nothing.
  run_js(flat, QStringLiteral("window.open(%1, '_blank');").arg(js_string_literal(svc_.url("/outside?w=1"))));
  flat->load(QUrl(svc_.url("/outside?typed=1")));
  ASSERT_TRUE(wait_for([&] { return refused.count() >= 2; }, kLimitMs));
  wait_for([] { return false; }, 500);
  EXPECT_EQ(svc_.count("/outside"), 0);
  EXPECT_EQ(flat->url(), ours);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), top_levels);
  // The bridge is still only on our page.
  EXPECT_TRUE(run_js(flat, "typeof map !== 'undefined'").toBool());
}

TEST_F(MainWindowWebTest, OneUpdateCheckAtATime) {
  // The update service (a loopback address) answers late, then with no manifest.
  svc_.on("/upd/version.json", FakeAnswer(404).delay(1500));
  settings::set_override("update/servers", svc_.url("/upd"));
  // A second press while the first check runs is refused, whatever the first one's end.
  window_->on_check_update_clicked();
  ASSERT_TRUE(window_->release_probe());
  ASSERT_TRUE(window_->release_probe()->isRunning());
  window_->on_check_update_clicked();
  EXPECT_EQ(window_->findChild<QLabel*>("status_label")->text(), QStringLiteral("正在检查更新，请稍候..."));
  ASSERT_TRUE(wait_for([&] { return !prompter_.records.isEmpty(); }, kLimitMs));
  ASSERT_EQ(prompter_.records.size(), 1);
  EXPECT_EQ(prompter_.records[0].title, QStringLiteral("检查更新失败"));
  EXPECT_TRUE(prompter_.records[0].text.startsWith(QStringLiteral("检查更新时出错：")));
  // Once it has ended, a new press checks again.
  ASSERT_TRUE(wait_for([&] { return !window_->release_probe() || !window_->release_probe()->isRunning(); }, kLimitMs));
  prompter_.records.clear();
  window_->on_check_update_clicked();
  ASSERT_TRUE(wait_for([&] { return !prompter_.records.isEmpty(); }, kLimitMs));
  EXPECT_EQ(prompter_.records[0].title, QStringLiteral("检查更新失败"));
  EXPECT_EQ(svc_.count("/upd/version.json"), 2);

  // Quit while a check runs: the wait is bounded and the window goes without destroying the
  // running thread, which ends on its own.
  ASSERT_TRUE(wait_for([&] { return !window_->release_probe() || !window_->release_probe()->isRunning(); }, kLimitMs));
  window_->on_check_update_clicked();
  QPointer<QThread> probe = window_->release_probe();
  ASSERT_TRUE(probe && probe->isRunning());
  window_->shutdown_for_quit(10);
  window_.reset();
  ASSERT_TRUE(wait_for([&] { return probe.isNull() || probe->isFinished(); }, kLimitMs));
}
