// The window helpers against a fake window: the base-map change that keeps the drawn polygons
// (waiting for the old page, bounded), centring on user sources, reloads, the one task list
// window, the status line, saving drawn polygons in three formats, the help, about, token and
// proxy-test windows.
#include <QDialog>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

#include "../map/fake_map_host.h"
#include "../map/map_fixture.h"
#include "core/catalog/tile_service_manager.h"
#include "support/ui/recording_prompter.h"
#include "support/ui/recording_script_sink.h"
#include "support/wait_for.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_interactions_handler.h"
#include "ui/map/ogr_support.h"
#include "ui/regions/district_handler.h"
#include "ui/shell/main_window_helpers.h"
#include "utils/logging.h"
#include "utils/settings.h"

using namespace velmar;
using velmar::test::FakeMapHost;
using velmar::test::MapTest;
using velmar::test::RecordingPrompter;
using velmar::test::RecordingScriptSink;
using velmar::test::ScopedPrompter;
using velmar::test::wait_for;
using velmar::ui::MainWindowHelpers;
using velmar::ui::MapBridge;

namespace {

// Drives the window helpers through a fake host and checks what reaches it. Scripts for the 2-D
// page and the globe go to two recording sinks: a test lets a sink answer at once through its
// answer function, or sets hold and replies later by index, which lets it put other events between
// question and reply. Boxes and file dialogs end in a recording prompter, whose file answers must
// be queued before the call that asks. Records pile up within a test, so loops clear them before
// counting.
const char kTwoRings[] = "[[[39.9,116.4],[40,116.5],[40,116.4]],[[30,120],[30.5,120],[30.5,120.5],[30,120]]]";
// The same points as kTwoRings, value for value. The first ring is open and the second repeats its
// first point, so a comparison fails if parsing closes a ring or drops a closing point. Change
// both constants together.
const PolygonList kTwoRingList = {{{39.9, 116.4}, {40, 116.5}, {40, 116.4}},
                                  {{30, 120}, {30.5, 120}, {30.5, 120.5}, {30, 120}}};

// Matches the tail of the call, so it finds the globe's get3dDrawnPolygons() as well as the 2-D
// page's request.
bool is_fetch(const QString& script) { return script.contains("DrawnPolygons()"); }

int count_fetches(const QStringList& scripts) {
  int n = 0;
  for (const QString& s : scripts) n += is_fetch(s) ? 1 : 0;
  return n;
}

// Member order matters: helpers_ keeps a pointer to host_, and scoped_ is given prompts_. Members
// are destroyed in reverse order, so both go before the objects they were given.
class HelpersTest : public MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    setup_logging(LogLevel::Debug, true);
    bridge_.set_script_sink(sink_.sink());
    globe_.set_script_sink(globe_sink_.sink());
    // Only the 2-D bridge is handed to the host. A test that needs the globe sets bridge_3d
    // itself.
    host_.bridge = &bridge_;
    host_.catalog = &catalog_;
  }
  void TearDown() override {
    reset_logging();
    MapTest::TearDown();
  }
  // Reads the whole log again on each call. Lines from earlier steps of the test are still there,
  // so a text looked for after a later step should not have been logged before it.
  QString log_text() const { return QString::fromUtf8(read_file(log_file_path())); }

  TileServiceManager catalog_;
  RecordingScriptSink sink_;
  RecordingScriptSink globe_sink_;
  MapBridge bridge_;
  MapBridge globe_;
  FakeMapHost host_;
  MainWindowHelpers helpers_{&host_};
  RecordingPrompter prompts_;
  ScopedPrompter scoped_{prompts_};
};

}  // namespace

TEST_F(HelpersTest, MapSwitchWaitsForTheOldPagesPolygons) {
  // With hold set, the reply callbacks wait in held until the test answers them.
  sink_.hold = true;
  helpers_.on_map_type_changed("高德地图");
  // Asked first; nothing reloads before the old page has answered.
  ASSERT_EQ(sink_.held.size(), 1);
  EXPECT_TRUE(is_fetch(sink_.scripts.value(0)));
  EXPECT_EQ(host_.loads, 0);
  EXPECT_EQ(host_.map_name, "腾讯地图");
  EXPECT_TRUE(helpers_.map_switch_waiting());

  // A second change meanwhile: one request, one reload, the newest name.
  helpers_.on_map_type_changed("高德影像");
  EXPECT_EQ(sink_.held.size(), 1);

  // The rest of the switch runs inside this call, so the checks below need no waiting.
  sink_.answer_held(0, QString::fromLatin1(kTwoRings));
  EXPECT_FALSE(helpers_.map_switch_waiting());
  ASSERT_EQ(host_.restore_sets.size(), 1);
  EXPECT_EQ(host_.restore_sets[0], kTwoRingList);
  EXPECT_EQ(host_.map_name, "高德影像");
  EXPECT_EQ(host_.loads, 1);
  // The selection is dropped in two places: once in the host, and in the page by the last script
  // sent.
  EXPECT_EQ(host_.selected_clears, 1);
  EXPECT_EQ(sink_.scripts.last(), "clearAllMapCheckboxes();");
  EXPECT_EQ(host_.status_labels, QStringList{"切换到 高德影像"});
  EXPECT_EQ(host_.status_bar, (QList<std::pair<QString, int>>{{"切换到 高德影像", 5000}}));
  EXPECT_TRUE(log_text().contains("切换地图到 高德影像，已清空 selected_map_sources"));
  EXPECT_TRUE(log_text().contains("地图 高德影像 无中心点数据，跳过自动定位"));
}

TEST_F(HelpersTest, MapSwitchGoesOnWhenTheOldPageNeverAnswers) {
  // A short limit lets the test reach the timeout quickly; the sink stays on hold, so no answer
  // can come first.
  settings::set_override("ui/map_switch_polygon_wait_ms", 20);
  sink_.hold = true;
  helpers_.on_map_type_changed("高德地图");
  ASSERT_TRUE(wait_for([&] { return host_.loads == 1; }));
  EXPECT_EQ(host_.map_name, "高德地图");
  // Empty means that no restore was requested at all. The unreadable answer further down differs:
  // it records one request that holds no value.
  EXPECT_TRUE(host_.restore_sets.isEmpty());
  EXPECT_TRUE(log_text().contains("切换地图前未收到旧页面的多边形"));
  // The late answer finds nobody waiting: no second reload, nothing kept.
  sink_.answer_held(0, QString::fromLatin1(kTwoRings));
  EXPECT_EQ(host_.loads, 1);
  EXPECT_TRUE(host_.restore_sets.isEmpty());

  // An answer that cannot be read keeps nothing, and the switch goes on.
  helpers_.on_map_type_changed("腾讯地图");
  // Index 0 again, because an answered request leaves the held list. The invalid QVariant is still
  // a reply, so the switch goes on through the parsing failure and not through the timeout.
  sink_.answer_held(0, QVariant());
  ASSERT_EQ(host_.restore_sets.size(), 1);
  EXPECT_FALSE(host_.restore_sets[0].has_value());
  EXPECT_EQ(host_.loads, 2);
  EXPECT_TRUE(log_text().contains("解析多边形数据失败: "));
}

// The name is checked before the old page is asked: not even the polygon request is sent.
TEST_F(HelpersTest, AnEmptyMapNameChangesNothing) {
  helpers_.on_map_type_changed("");
  EXPECT_TRUE(sink_.scripts.isEmpty());
  EXPECT_EQ(host_.loads, 0);
  EXPECT_TRUE(host_.status_labels.isEmpty());
}

TEST_F(HelpersTest, UserSourcesWithACentreAreCentredLater) {
  settings::set_override("ui/map_center_delay_ms", 10);
  ASSERT_TRUE(catalog_.add_custom_map("我的底图", "https://127.0.0.1/{z}/{x}/{y}.png", "", "WGS84", false, "08",
                                      std::nullopt, 15, 116.25, 39.5));
  // Answers at once, so the switch is finished when on_map_type_changed returns; only the centring
  // is still to come.
  sink_.answer = [](const QString&) { return QVariant(QStringLiteral("[]")); };
  helpers_.on_map_type_changed("我的底图");
  // An empty list is not the same as no value: had no restore been requested, value(0) would be an
  // empty optional and the comparison would fail.
  EXPECT_EQ(host_.restore_sets.value(0), PolygonList{});
  EXPECT_TRUE(log_text().contains("准备定位到 我的底图 中心点: lon=116.25, lat=39.5, zoom=15"));
  // The list's contains() compares whole strings, so this must equal the script to the character:
  // longitude before latitude, and both calls in one script joined by a newline.
  const QString centre = "map.getView().setCenter(ol.proj.fromLonLat([116.25, 39.5]));\nmap.getView().setZoom(15);";
  ASSERT_TRUE(wait_for([&] { return sink_.scripts.contains(centre); }));
  EXPECT_EQ(host_.status_labels.last(), "已自动定位到 我的底图 的中心");

  // The 2-D page gone by then: a warning, nothing run.
  helpers_.on_map_type_changed("我的底图");
  // The view is taken away after the switch and before the delayed centring, which therefore has
  // to look for the view when it runs, not when it is scheduled.
  bridge_.set_map_view(nullptr);
  ASSERT_TRUE(wait_for([&] { return log_text().contains("地图尚未准备好，定位失败"); }));
}

TEST_F(HelpersTest, CatalogueAndTokenChangesReloadTheMapShown) {
  helpers_.on_stock_sources_updated();
  EXPECT_EQ(host_.loads, 1);
  EXPECT_EQ(host_.status_labels.last(), "地图源已更新");

  helpers_.on_tianditu_token_changed();
  EXPECT_EQ(host_.loads, 2);
  EXPECT_EQ(host_.globe_pages_forgotten, 0);
  // With the globe shown, the 2-D load count must stay at 2. The refresh instead forgets the globe
  // page and enters 3-D mode again.
  host_.three_d = true;
  helpers_.on_tianditu_token_changed();
  EXPECT_EQ(host_.loads, 2);
  EXPECT_EQ(host_.globe_pages_forgotten, 1);
  EXPECT_EQ(host_.switches_to_3d, 1);
  EXPECT_EQ(host_.status_labels.last(), "天地图Token已更新，地图已刷新");
}

TEST_F(HelpersTest, OneTaskListWindowRaisedOnEveryCall) {
  helpers_.show_job_hub();
  helpers_.show_job_hub();
  EXPECT_EQ(host_.job_boards_made, 1);
  ASSERT_TRUE(helpers_.job_board_dialog());
  EXPECT_TRUE(helpers_.job_board_dialog()->isVisible());
  // A hidden window still exists, so the next call must show this one again and leave the count of
  // windows made at 1.
  helpers_.job_board_dialog()->hide();
  helpers_.show_job_hub();
  EXPECT_TRUE(helpers_.job_board_dialog()->isVisible());
  EXPECT_EQ(host_.job_boards_made, 1);
  // The test deletes the window itself, while the host and helpers are still alive.
  delete helpers_.job_board_dialog();
}

TEST_F(HelpersTest, WindowsAndBoxes) {
  // Token dialog and about dialog run modally through the prompter.
  helpers_.on_change_token_clicked();
  helpers_.show_info_dialog();
  ASSERT_EQ(prompts_.of_kind("dialog").size(), 2);
  EXPECT_EQ(host_.token_dialogs_made, 1);

  // Proxy test: a missing component is an error box; each click opens another window.
  host_.proxy_available = false;
  helpers_.on_proxy_probe_clicked();
  EXPECT_EQ(prompts_.message_texts().last(), "无法加载网络测试模块。");
  EXPECT_EQ(prompts_.message_titles().last(), "错误");
  host_.proxy_available = true;
  helpers_.on_proxy_probe_clicked();
  // The helper reports only the newest window, so the first pointer has to be kept before the next
  // click replaces it.
  QWidget* first = helpers_.proxy_probe_window();
  helpers_.on_proxy_probe_clicked();
  ASSERT_TRUE(first && helpers_.proxy_probe_window());
  EXPECT_NE(first, helpers_.proxy_probe_window());
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(helpers_.proxy_probe_window()->isVisible());
  // Both windows are still open here and the test deletes them; the helper's pointer reaches only
  // the second.
  delete first;
  delete helpers_.proxy_probe_window();
}

// Without a site the box ends with the instructions, not with a line that points at nothing.
TEST_F(HelpersTest, HelpBoxLinksTheSiteOnlyWhenItIsAWebAddress) {
  const QString body = QStringLiteral(
      "如需帮助，请联系管理员。<br><br>软件使用说明：<br>1. 选择行政区划或在地图上绘制区域<br>"
      "2. 点击下载按钮设置下载参数<br>3. 开始下载瓦片");
  const QString site_line = QStringLiteral("<br><br>更多信息请访问官方网站：<br>");
  // The link goes to help.html at the root of the site: in the case with a docs path and the query
  // a=1&b=2, both are missing from the target, while the visible text keeps the configured address
  // with its ampersand escaped. An empty, invalid or non-web address gives the plain body.
  const struct {
    const char* site;
    QString html;
  } cases[] = {
      {"", body},
      {"https://velmar.example/",
       body + site_line + "<a href=\"https://velmar.example/help.html\">https://velmar.example/</a>"},
      {"https://velmar.example",
       body + site_line + "<a href=\"https://velmar.example/help.html\">https://velmar.example</a>"},
      {"https://velmar.example/docs/?a=1&b=<2>", body},  // not a valid address: no link
      {"https://velmar.example/docs/?a=1&b=2",
       body + site_line + "<a href=\"https://velmar.example/help.html\">https://velmar.example/docs/?a=1&amp;b=2</a>"},
      {"javascript:alert(1)", body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    settings::set_override("about/site_url", QString::fromUtf8(c.site));
    prompts_.records.clear();
    helpers_.show_help_dialog();
    ASSERT_EQ(prompts_.records.size(), 1);
    EXPECT_EQ(prompts_.records[0].title, "帮助");
    // Compared as std::string so that a failure prints readable text.
    EXPECT_EQ(prompts_.records[0].text.toStdString(), c.html.toStdString());
    EXPECT_EQ(prompts_.records[0].buttons, QStringList{"确定"});
  }
}

TEST_F(HelpersTest, DistrictOperationsGoToTheDistrictHandler) {
  ui::DistrictHandler districts(&host_);
  host_.districts = &districts;
  helpers_.load_districts();  // no tree given to the handler: it says so under the map
  EXPECT_EQ(host_.map_statuses.last(), "行政区划数据加载失败");
  // Without a handler both calls must simply return. There is no expectation after them; reaching
  // the end of the test is the check.
  host_.districts = nullptr;
  helpers_.load_districts();
  helpers_.on_search_clicked();
}

// ---- saving ----

TEST_F(HelpersTest, SavingAskForAFileAndWritesTheChosenFormat) {
  sink_.answer = [](const QString&) { return QVariant(QString::fromLatin1(kTwoRings)); };
  struct Case {
    const char* name;
    QString chosen;
    QString filter;
    QString written;  // the file that must exist afterwards
    QString message;
  };
  const QString geo = scratch("a/b/drawn.shp");  // the filter decides, not the name
  const QString json = scratch("c/drawn.json");
  // Has no suffix: the written path gains .shp, and the success message must name that longer
  // path.
  const QString shp = scratch("d/e/area");
  const Case cases[] = {
      {"geojson", geo, "GeoJSON (*.geojson)", geo, "多边形已保存为 GEOJSON 文件:\n" + geo},
      {"json", json, "JSON (*.json)", json, "多边形已保存为 JSON 文件:\n" + json},
      {"shapefile", shp, "Shapefile (*.shp)", shp + ".shp", "多边形已保存为 Shapefile:\n" + shp + ".shp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompts_.records.clear();
    // The save runs to its end inside on_save_clicked, file dialog included, so the answer is
    // queued first.
    prompts_.answer_file(c.chosen, c.filter);
    helpers_.on_save_clicked();
    const auto asked = prompts_.of_kind("save_file");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, "保存多边形");
    EXPECT_EQ(asked[0].text, "GeoJSON (*.geojson);;JSON (*.json);;Shapefile (*.shp)");
    EXPECT_EQ(asked[0].dir, "");
    const auto boxes = prompts_.of_kind("message");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].title, "保存成功");
    EXPECT_EQ(boxes[0].icon, ui::PromptIcon::None);
    EXPECT_EQ(boxes[0].buttons, QStringList{"确定"});
    EXPECT_EQ(boxes[0].text, c.message);
    ASSERT_TRUE(QFile::exists(c.written));
    ui::ogr::DatasetPtr ds = ui::ogr::open_vector(c.written);
    ASSERT_TRUE(ds);
    // Reads the file back through the vector library. The two rings drawn must come out as two
    // features in each format, not as one feature with two parts.
    EXPECT_EQ(ds->GetLayer(0)->GetFeatureCount(), 2);
  }
  // Although the name ends in .shp, the content is indented GeoJSON, as the filter asked.
  EXPECT_TRUE(read_file(geo).startsWith("{\n  \"type\": \"FeatureCollection\""));
}

TEST_F(HelpersTest, SavingRefusalsAndFailures) {
  // The cases stop at different points. An empty list is a hint and an invalid reply an error,
  // both before a file is asked for. A list with one empty ring counts as something drawn, so it
  // gets as far as the file dialog and fails in the writing.
  const struct {
    const char* name;
    QVariant answer;
    QString title, text_prefix;
    bool asks_file;
  } cases[] = {
      {"nothing drawn", QStringLiteral("[]"), "提示", "当前地图上没有可保存的多边形。", false},
      {"unreadable", QVariant(), "保存失败", "保存多边形时出错:\n", false},
      {"empty ring as shapefile", QStringLiteral("[[]]"), "保存失败", "保存 Shapefile 时出错:\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompts_.records.clear();
    sink_.answer = [&c](const QString&) { return c.answer; };
    // Queued only where the dialog will open, since an answer left over could be taken by a later
    // save.
    if (c.asks_file) prompts_.answer_file(scratch("x/failed.shp"), "Shapefile (*.shp)");
    helpers_.on_save_clicked();
    EXPECT_EQ(prompts_.of_kind("save_file").size(), c.asks_file ? 1 : 0);
    const auto boxes = prompts_.of_kind("message");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].title, c.title);
    EXPECT_TRUE(boxes[0].text.startsWith(c.text_prefix)) << boxes[0].text.toStdString();
  }
  // The failed write must not leave a file behind under the chosen name.
  EXPECT_FALSE(QFile::exists(scratch("x/failed.shp")));

  // No file chosen: nothing written, nothing said.
  prompts_.records.clear();
  sink_.answer = [](const QString&) { return QVariant(QString::fromLatin1(kTwoRings)); };
  // No file answer is queued at this point, which stands for a user who cancels the dialog.
  helpers_.on_save_clicked();
  EXPECT_EQ(prompts_.of_kind("save_file").size(), 1);
  EXPECT_TRUE(prompts_.of_kind("message").isEmpty());

  // No bridge for the mode shown.
  const struct {
    bool three_d;
    QString text;
  } missing[] = {{false, "地图桥接对象未初始化，无法获取多边形。"},
                 {true, "三维地图桥接对象未初始化，无法获取多边形。"}};
  // The host now has no bridge for either mode, as bridge_3d is not set in this test. The mode
  // shown decides which text appears.
  host_.bridge = nullptr;
  for (const auto& m : missing) {
    prompts_.records.clear();
    host_.three_d = m.three_d;
    helpers_.on_save_clicked();
    ASSERT_EQ(prompts_.records.size(), 1);
    EXPECT_EQ(prompts_.records[0].title, "错误");
    EXPECT_EQ(prompts_.records[0].text, m.text);
  }
}

TEST_F(HelpersTest, SaveAnswersReachOnlyTheSaveWhicheverModeIsShownLater) {
  // A second user of the 2-D bridge: a double click also asks the page for its polygons. The spy
  // on open_download_settings shows whether an answer meant for a save reaches this handler.
  ui::MapInteractionsHandler gestures(&bridge_, &catalog_, &host_);
  gestures.setup_connections();
  QSignalSpy opened(&gestures, &ui::MapInteractionsHandler::open_download_settings);
  host_.bridge_3d = &globe_;
  sink_.hold = true;
  globe_sink_.hold = true;

  // Asked on the 2-D page, answered after the user went to the globe: still saved, once.
  helpers_.on_save_clicked();
  // The mode changes between question and reply. The save must follow the bridge it asked, not the
  // mode shown when the answer arrives.
  host_.three_d = true;
  prompts_.answer_file(scratch("mode/one.geojson"), "GeoJSON (*.geojson)");
  sink_.answer_held(0, QString::fromLatin1(kTwoRings));
  EXPECT_TRUE(QFile::exists(scratch("mode/one.geojson")));
  EXPECT_EQ(opened.count(), 0);

  // On the globe: its own bridge; two quick requests save once, from the newer answer.
  helpers_.on_save_clicked();
  helpers_.on_save_clicked();
  EXPECT_EQ(count_fetches(globe_sink_.scripts), 2);
  EXPECT_TRUE(globe_sink_.scripts.last().contains("get3dDrawnPolygons"));
  prompts_.records.clear();
  prompts_.answer_file(scratch("mode/two.geojson"), "GeoJSON (*.geojson)");
  // The older of the two requests, with different points, is answered first and must be ignored.
  // It then leaves the list, so the newer one is at index 0 in its turn.
  globe_sink_.answer_held(0, QStringLiteral("[[[1,2],[3,4],[5,6]]]"));
  EXPECT_TRUE(prompts_.of_kind("save_file").isEmpty());
  globe_sink_.answer_held(0, QString::fromLatin1(kTwoRings));
  EXPECT_EQ(prompts_.of_kind("save_file").size(), 1);

  // Back in 2-D, the interaction handler still gets its own answer for a double click.
  host_.three_d = false;
  bridge_.on_rectangle_selected(39, 41, 116, 117);
  prompts_.records.clear();
  bridge_.on_area_double_clicked("{}");
  sink_.answer_held(0, QString::fromLatin1(kTwoRings));
  EXPECT_EQ(opened.count(), 1);
  EXPECT_TRUE(prompts_.records.isEmpty()) << "no save is left listening on the 2-D page";
  // ...and a save answer never completes a double click.
  bridge_.on_area_double_clicked("{}");
  helpers_.on_save_clicked();
  prompts_.answer_file(scratch("mode/three.geojson"), "GeoJSON (*.geojson)");
  // Two requests are held on the 2-D page: index 0 belongs to the double click, index 1 to the
  // save. Only the save is answered, so the spy must stay at 1 while the file appears.
  sink_.answer_held(1, QString::fromLatin1(kTwoRings));
  EXPECT_EQ(opened.count(), 1);
  EXPECT_TRUE(QFile::exists(scratch("mode/three.geojson")));
}
