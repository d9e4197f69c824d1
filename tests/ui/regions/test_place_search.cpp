// Place search against a loopback state map service: the three ways in order with their
// parameters, the page's view answers, the results dialog, failures, and workers at quit.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "regions_fixture.h"
#include "tools/proj_transform.h"
#include "ui/regions/area_handlers.h"
#include "ui/regions/district_handler.h"
#include "ui/regions/search_result_dialog.h"
#include "ui/regions/search_worker.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::district;
using velmar::test::district_answer;
using velmar::test::FakeAnswer;
using velmar::test::FakeRequest;
using velmar::test::json;
using velmar::test::kSquare;

namespace {

// Converts degrees to web Mercator metres, longitude first, since that is the form in which the
// page reports its view. The handler has to turn them back before it asks the service.
QVariantList mercator(double lng, double lat) {
  double x = lng, y = lat;
  proj::transform("EPSG:4326", "EPSG:3857", &x, &y, 1);
  return {x, y};
}

// Builds a service answer. `count` is the total the service claims and `pois` the number of
// entries on this page, so a call with 57 and 20 describes a long result of which one page was
// sent. With 0 and 0 it is a valid answer without hits, not a failure.
json search_hits(int count, int pois) {
  json r = {{"resultType", 1}, {"count", count}, {"pois", json::array()}, {"status", {{"infocode", 1000}}}};
  for (int i = 0; i < pois; ++i)
    r["pois"].push_back({{"name", "地点" + std::to_string(i)}, {"address", "地址"}, {"lonlat", "116.5,39.5"}});
  return r;
}

class PlaceSearch : public velmar::test::RegionsTest {
 protected:
  // Prepares a page and a service whose answers come from the fixture's members. They are read
  // when a request arrives, so a test can change them at any point between searches. No converter
  // is passed to the handler here.
  void SetUp() override {
    RegionsTest::SetUp();
    handler.set_ui_components(&tree, &search, &bridge, &area, [this](const QString& t) { host.update_status(t); }, {});
    // The page's view: centre, extent (corners as the view gives them) and zoom.
    sink.answer = [this](const QString& script) -> QVariant {
      if (script.contains("getCenter")) return center_answer;
      if (script.contains("calculateExtent")) return extent_answer;
      if (script.contains("getZoom")) return zoom_answer;
      return {};
    };
    // Place searches: answers by query type; every post is kept, decoded.
    svc.on_fn("/v2/search", [this](const FakeRequest& r) {
      const json post = json::parse(r.param("postStr"));
      // The service may run this on a thread of its own, so adding to the list is guarded.
      std::lock_guard<std::mutex> lock(posts_mutex);
      posts.push_back(post);
      // Type 1 is the search within the visible map and type 12 the nationwide one; the parameters
      // checked in the first test show which is which.
      return post["queryType"] == 1 ? view_answer : country_answer;
    });
  }
  // Runs one search to its end. The spy is created before the click so that a quick answer is not
  // missed, and replies to dialogs must be queued beforehand, as a dialog opens during the wait.
  void search_for(const QString& keyword) {
    QSignalSpy handled(&handler, &DistrictHandler::search_handled);
    search.setText(keyword);
    handler.on_search_clicked();
    ASSERT_TRUE(wait_signals(handled));
  }
  QStringList request_paths() const {
    QStringList out;
    for (const FakeRequest& r : svc.requests()) out << QString::fromStdString(r.path);
    return out;
  }

  QVariant center_answer = mercator(116.5, 39.5);
  // Four numbers in one flat list: x and y of one corner, then of the other. The order is reversed
  // on purpose, so the bound is right only if the code sorts out the smaller and larger values
  // itself.
  QVariant extent_answer = [] {
    QVariantList corners = mercator(117, 40);  // the far corner first
    corners += mercator(116, 39);
    return QVariant(corners);
  }();
  // A fraction as a view gives it in mid-zoom. The expected level is 12, which tells cutting off
  // from rounding, since rounding would give 13.
  QVariant zoom_answer = 12.7;
  FakeAnswer view_answer = velmar::test::json_answer(search_hits(0, 0));
  FakeAnswer country_answer = velmar::test::json_answer(search_hits(0, 0));
  std::mutex posts_mutex;
  std::vector<json> posts;

  DistrictTreeWidget tree;
  QLineEdit search;
  AreaHandlers area{&bridge, &host};
  DistrictHandler handler{&host};
};

// A search asks for a district first, then for places in view, then for places nationwide, and
// moves on when a step finds nothing. Here the first two are empty, so all three requests are
// made.
TEST_F(PlaceSearch, TheThreeWaysInOrderWithTheirParameters) {
  country_answer = velmar::test::json_answer(search_hits(57, 20));
  QStringList rows;
  prompter.answer_dialog([&](QDialog& d) {
    // The title keeps the spaces the user typed, while the request below is sent with the trimmed
    // keyword.
    EXPECT_EQ(d.windowTitle(), "搜索结果：  咖啡 ");  // the box's text as it stands
    EXPECT_EQ(d.findChild<QLabel*>("info_label")->text(), "共找到 57 条结果（本页 20 条POI，0 个行政区，0 条线路）");
    return int(QDialog::Rejected);
  });
  search_for("  咖啡 ");
  EXPECT_EQ(request_paths(), QStringList({"/v2/administrative", "/v2/search", "/v2/search"}));
  const FakeRequest district_request = svc.requests("/v2/administrative").at(0);
  EXPECT_EQ(district_request.param("keyword"), "咖啡");
  EXPECT_EQ(district_request.param("childLevel"), "0");
  ASSERT_EQ(posts.size(), 2u);
  // The bound is west, south, east, north with six decimals. Comparing the dumped text also checks
  // the types: 12 and 12.0 are equal as JSON values but differ as text.
  EXPECT_EQ(posts[0].dump(), json({{"keyWord", "咖啡"},
                                   {"mapBound", "116.000000,39.000000,117.000000,40.000000"},
                                   {"level", 12},
                                   {"queryType", 1},
                                   {"start", 0},
                                   {"count", 20}})
                                 .dump());
  // The nationwide search has no bound and no level; it names a region instead.
  EXPECT_EQ(
      posts[1].dump(),
      json({{"keyWord", "咖啡"}, {"specify", "156000000"}, {"queryType", 12}, {"start", 0}, {"count", 20}}).dump());
  // The keyword travels \u-escaped inside postStr.
  EXPECT_NE(svc.requests("/v2/search").at(0).target.find("%5Cu5496"), std::string::npos);
  // The search counts as complete even though the dialog was dismissed.
  EXPECT_EQ(host.map_statuses, QStringList({"正在搜索: 咖啡...", "搜索完成"}));
}

// The search needs a centre, an extent and a zoom level from the page. A missing zoom can be
// replaced, but without a centre the search does not start.
TEST_F(PlaceSearch, ViewAnswersDecideLevelBoundAndWhetherTheSearchStarts) {
  view_answer = velmar::test::json_answer(search_hits(3, 3));
  prompter.answer_dialog([](QDialog&) { return int(QDialog::Rejected); });
  const struct {
    QVariant zoom;
    // A missing or non-numeric zoom falls back to 12. The row with 5 shows that a usable zoom is
    // really passed on and that 12 is not a constant.
    int level;
  } zooms[] = {{12.7, 12}, {QVariant(), 12}, {QVariant("x"), 12}, {5, 5}};
  for (const auto& z : zooms) {
    posts.clear();
    zoom_answer = z.zoom;
    search_for("咖啡");
    // One post, because the view search found places and the nationwide one was not needed.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["level"], z.level) << z.zoom.toString().toStdString();
  }
  // The extent as text, corners in the other order: the same bound.
  posts.clear();
  const QVariantList a = mercator(116, 39), b = mercator(117, 40);
  // The text holds the upper left and then the lower right corner: smallest x, largest y, largest
  // x, smallest y. Four decimals of a metre are far finer than the six decimals of a degree in the
  // bound, so nothing is lost.
  extent_answer = QString("[%1, %2, %3, %4]")
                      .arg(a[0].toDouble(), 0, 'f', 4)
                      .arg(b[1].toDouble(), 0, 'f', 4)
                      .arg(b[0].toDouble(), 0, 'f', 4)
                      .arg(a[1].toDouble(), 0, 'f', 4);
  search_for("咖啡");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["mapBound"], "116.000000,39.000000,117.000000,40.000000");

  // A page without a map answers nothing usable: no search, no message.
  svc.clear_requests();
  center_answer = QVariant();
  search.setText("咖啡");
  // search_for is not used here, since it waits for a signal that this click does not produce.
  handler.on_search_clicked();
  EXPECT_EQ(handler.running_search_workers(), 0);
  EXPECT_EQ(svc.count(), 0);
  // A later click with a usable view replaces the waiting request.
  center_answer = mercator(116.5, 39.5);
  search_for("茶");
  // The last post has the new keyword, so the click without a view did not block later searches.
  EXPECT_EQ(posts.back()["keyWord"], "茶");
}

// Both refusals come before the page is asked anything, which the empty script list at the end
// confirms.
TEST_F(PlaceSearch, EmptyKeywordOrNoMapAreRefused) {
  search.setText("   ");
  handler.on_search_clicked();
  // A bridge without a view stands for a map that is not ready. The second handler shares the
  // other widgets, so the bridge is the one thing that differs.
  MapBridge no_view;
  DistrictHandler other(&host);
  other.set_ui_components(&tree, &search, &no_view, &area, {}, {});
  search.setText("咖啡");
  other.on_search_clicked();
  EXPECT_EQ(prompter.message_titles(), QStringList({"警告", "错误"}));
  EXPECT_EQ(prompter.message_texts(), QStringList({"请输入搜索关键词", "地图未就绪"}));
  EXPECT_TRUE(sink.scripts.isEmpty());
}

// One district is an unambiguous hit: no dialog opens and no place search follows. The search
// finds its code, and a second look-up by that code does the drawing.
TEST_F(PlaceSearch, ASingleDistrictIsDrawnAtOnceAndTheStatusMovesOn) {
  answer_district("海南省", district_answer(district("156460000", "海南省", 4, kSquare, 110.3, 20.0)));
  answer_district("156460000", district_answer(district("156460000", "海南省", 4, kSquare, 110.3, 20.0)));
  // Drawing ends with its own signal, after the search has been reported as handled. The spy is
  // set up before the search so that it cannot be missed.
  QSignalSpy done(&handler, &DistrictHandler::district_request_done);
  search_for("海南省");
  ASSERT_TRUE(wait_signals(done));
  EXPECT_TRUE(prompter.records.isEmpty());                                         // no dialog
  EXPECT_EQ(asked_keywords(), std::vector<std::string>({"海南省", "156460000"}));  // then by its code
  EXPECT_TRUE(posts.empty());
  EXPECT_EQ(host.drawn.size(), 1);
  EXPECT_EQ(host.statuses, QStringList("已绘制 海南省 的边界"));
  EXPECT_EQ(host.map_statuses, QStringList({"正在搜索: 海南省...", "搜索完成"}));
}

// Two districts share the name, so the user has to choose before anything is drawn. Dismissing the
// chooser is reported on the map label and draws nothing.
TEST_F(PlaceSearch, TwoDistrictsOpenTheChooser) {
  const json two =
      json::array({district("156110105", "朝阳区", 6, kSquare), district("156220104", "朝阳区", 6, kSquare)});
  answer_district("朝阳区", district_answer(two));
  answer_district("156220104", district_answer(two[1]));
  prompter.answer_dialog([](QDialog&) { return int(QDialog::Rejected); });
  search_for("朝阳区");
  EXPECT_EQ(host.map_statuses.last(), "未选择行政区划");
  EXPECT_TRUE(host.drawn.isEmpty());

  prompter.answer_dialog([](QDialog& d) {
    // Row 1 is the district with code 156220104, and the next look-up has to ask for that code and
    // not for the shared name.
    d.findChild<QListWidget*>("district_list")->setCurrentRow(1);
    return int(QDialog::Accepted);
  });
  QSignalSpy done(&handler, &DistrictHandler::district_request_done);
  search_for("朝阳区");
  ASSERT_TRUE(wait_signals(done));
  EXPECT_EQ(asked_keywords().back(), "156220104");
  EXPECT_EQ(host.drawn.size(), 1);
  EXPECT_EQ(host.map_statuses.last(), "搜索完成");
}

// "Nothing found" tells the user to try other words, which would be wrong advice when the service
// is down. Empty answers and failures therefore end in different boxes.
TEST_F(PlaceSearch, NothingFoundAndServiceFailuresAreToldApart) {
  search_for("无此地");
  EXPECT_EQ(host.map_statuses.last(), "未找到相关结果");
  ASSERT_EQ(prompter.records.size(), 1);
  EXPECT_EQ(prompter.records[0].title, "未找到");
  EXPECT_EQ(prompter.records[0].text, "未找到相关地点，请尝试其他关键词或扩大搜索范围。");

  // The search service fails: that is said, not "nothing found".
  prompter.records.clear();
  // The two place searches fail in different ways: one with an HTTP error, the other with a normal
  // response that carries an error code in its body. The user sees one message for both.
  view_answer = FakeAnswer(502, {}, "bad gateway");
  country_answer = velmar::test::json_answer({{"status", {{"infocode", 3000}, {"cndesc", "服务异常"}}}});
  search_for("咖啡");
  EXPECT_EQ(host.map_statuses.last(), "搜索出错: " + SEARCH_SERVICE_FAILED);
  ASSERT_EQ(prompter.records.size(), 1);
  EXPECT_EQ(prompter.records[0].icon, PromptIcon::Critical);
  EXPECT_EQ(prompter.records[0].title, "搜索错误");
  EXPECT_EQ(prompter.records[0].text, "搜索失败: " + SEARCH_SERVICE_FAILED);

  // Offline altogether.
  prompter.records.clear();
  // Now the district request fails as well. The service stays stopped, so this has to be the last
  // search.
  svc.stop();
  search_for("咖啡");
  EXPECT_EQ(prompter.records.at(0).title, "搜索错误");
}

// A second click does not cancel the first search. Two workers run side by side and both open a
// result dialog, unlike district selections, where the newest one wins.
TEST_F(PlaceSearch, TwoSearchesAtOnceAreBothAnsweredAndQuitInterruptsRunningOnes) {
  FakeAnswer slow = velmar::test::json_answer(search_hits(2, 2));
  slow.delay(300);
  view_answer = slow;
  // Two searches open two dialogs, so two replies are queued.
  prompter.answer_dialog([](QDialog&) { return int(QDialog::Rejected); });
  prompter.answer_dialog([](QDialog&) { return int(QDialog::Rejected); });
  QSignalSpy handled(&handler, &DistrictHandler::search_handled);
  search.setText("咖啡");
  handler.on_search_clicked();
  handler.on_search_clicked();
  // Read straight after the clicks, while the 300 millisecond delay still holds back both answers.
  EXPECT_EQ(handler.running_search_workers(), 2);
  ASSERT_TRUE(wait_signals(handled, 2));
  EXPECT_EQ(prompter.of_kind("dialog").size(), 2);
  // A worker may still be finishing when its result has been handled, so the count is waited for
  // separately.
  ASSERT_TRUE(velmar::test::wait_for([&] { return handler.running_search_workers() == 0; }));

  // A search waiting on a service that would take 20 s: quit ends it at once and waits for it.
  FakeAnswer stuck = velmar::test::json_answer(search_hits(2, 2));
  stuck.delay(20000);
  view_answer = stuck;
  handled.clear();
  handler.on_search_clicked();
  // Two requests came from the searches above and the third is the stuck one. Waiting for it makes
  // sure the worker is inside its request when it is stopped.
  ASSERT_TRUE(svc.wait_for_count("/v2/search", 3));
  EXPECT_EQ(handler.running_search_workers(), 1);
  EXPECT_TRUE(handler.stop_search_workers(5000));
  EXPECT_EQ(handler.running_search_workers(), 0);
  // Gives a signal that might still be queued the chance to arrive; without this, a count of 0
  // would prove little.
  QCoreApplication::processEvents();
  EXPECT_EQ(handled.count(), 0);  // an interrupted search answers nothing
}

class ResultDialog : public velmar::test::RegionsTest {
 protected:
  // A result with a complete and an incomplete entry of each kind: a place without name and
  // address, a place whose coordinates have one part, a district without a code, and a line with 0
  // stations. The total of 57 is larger than the page on purpose.
  static PlaceSearchResult result() {
    PlaceSearchResult r;
    r.count = 57;
    r.pois = {{"天安门", "东城区长安街", "116.39,39.9"}, {"", "", "116.4,39.91"}, {"坏坐标", "", "116.4"}};
    r.area = {{"朝阳区", "", "116.44,39.92", "156110105", 0}, {"无码区", "", "", "", 0}};
    r.line_data = {{"1号线", 23, "L1"}, {"观光线", 0, "L2"}};
    return r;
  }
  // Lists the row texts and marks rows without item flags as "|inactive". Such rows are headings
  // or hints and can be neither selected nor activated.
  static QStringList texts(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
      out << list->item(i)->text() + (list->item(i)->flags() == Qt::NoItemFlags ? "|inactive" : "");
    return out;
  }
};

TEST_F(ResultDialog, RowsAndDoubleClicks) {
  SearchResultDialog dialog("天安门", result());
  EXPECT_EQ(dialog.windowTitle(), "搜索结果：天安门");
  EXPECT_EQ(dialog.size(), QSize(600, 500));
  EXPECT_EQ(dialog.findChild<QLabel*>("info_label")->text(), "共找到 57 条结果（本页 3 条POI，2 个行政区，2 条线路）");
  EXPECT_EQ(dialog.findChild<QLabel*>("page_label")->text(), "第 1 页");
  EXPECT_FALSE(dialog.findChild<QPushButton*>("prev_btn")->isEnabled());
  auto* list = dialog.findChild<QListWidget*>("result_list");
  // The positions used below follow from this list: headings at 0, 4 and 7, places at 1 to 3,
  // districts at 5 and 6, lines at 8 and 9. An empty address leaves out the second line, an empty
  // name becomes 未命名, and 0 stations leaves out the number.
  EXPECT_EQ(texts(list), QStringList({"📍 POI 地点|inactive", "天安门\n   📍 东城区长安街", "未命名", "坏坐标",
                                      "🏛️ 行政区划|inactive", "朝阳区", "无码区", "🚌 公交/地铁线路|inactive",
                                      "1号线（23站）", "观光线"}));

  QSignalSpy pois(&dialog, &SearchResultDialog::locate_to_poi);
  QSignalSpy areas(&dialog, &SearchResultDialog::locate_to_area);
  QSignalSpy lines(&dialog, &SearchResultDialog::locate_to_line);
  dialog.show();
  dialog.on_item_double_clicked(list->item(0));  // header
  // "116.4" has no second part, so there is no point to go to. The dialog stays open and the user
  // can pick another row.
  dialog.on_item_double_clicked(list->item(3));  // no usable coordinates: stays open
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(pois.count() + areas.count() + lines.count(), 0);
  dialog.on_item_double_clicked(list->item(1));
  ASSERT_EQ(pois.count(), 1);
  // "116.39,39.9" is split into two numbers, longitude first, and the signal adds the zoom 16.
  EXPECT_EQ(pois[0], QVariantList({116.39, 39.9, 16, "天安门"}));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The dialog is already accepted at this point, but the object still exists and the slot is
  // called directly, so the remaining kinds can be checked on it.
  dialog.on_item_double_clicked(list->item(5));
  dialog.on_item_double_clicked(list->item(6));
  ASSERT_EQ(areas.count(), 2);
  EXPECT_EQ(areas[0], QVariantList({"朝阳区", "156110105"}));
  // A district without a code is still sent on, with empty text for it. _locate_to_area then asks
  // by name.
  EXPECT_EQ(areas[1], QVariantList({"无码区", ""}));
  dialog.on_item_double_clicked(list->item(8));
  ASSERT_EQ(lines.count(), 1);
  EXPECT_EQ(lines[0], QVariantList({"1号线", "L1"}));

  // Paging only shows the hint; the list stays as it is.
  dialog.findChild<QPushButton*>("next_btn")->click();
  ASSERT_EQ(prompter.records.size(), 1);
  EXPECT_EQ(prompter.records[0].title, "提示");
  EXPECT_EQ(prompter.records[0].text, "请缩小搜索范围或重新搜索获取更多结果。");
  EXPECT_EQ(prompter.records[0].buttons, QStringList(QString::number(QMessageBox::Ok)));  // the toolkit's own OK
  // Seven hits and three headings, as before the click.
  EXPECT_EQ(list->count(), 10);
}

TEST_F(ResultDialog, NamesFromTheServiceArePlainText) {
  PlaceSearchResult r;
  r.count = 1;
  r.pois = {{"<b>粗体</b>&amp;", "<img src=x>", "1,2"}};
  SearchResultDialog dialog("<i>词</i>", r);
  // Labels would otherwise guess the format from the text and could render a name that looks like
  // markup.
  for (QLabel* label : dialog.findChildren<QLabel*>())
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
  // The text appears exactly as the service sent it; "&amp;" is not decoded either.
  EXPECT_EQ(dialog.findChild<QListWidget*>("result_list")->item(1)->text(), "<b>粗体</b>&amp;\n   📍 <img src=x>");
}

// Without hits there are no headings, just one row that cannot be activated.
TEST_F(ResultDialog, AnEmptyResultShowsOneInactiveRow) {
  SearchResultDialog dialog("x", PlaceSearchResult());
  EXPECT_EQ(texts(dialog.findChild<QListWidget*>("result_list")), QStringList("没有找到相关结果|inactive"));
}

// Connects the dialog's signals to the handler, so a double click runs the full way from the row
// to the map.
TEST_F(ResultDialog, ADoubleClickedHitIsLocatedByTheHandler) {
  DistrictTreeWidget tree;
  QLineEdit search;
  AreaHandlers area(&bridge, &host);
  DistrictHandler handler(&host);
  handler.set_ui_components(&tree, &search, &bridge, &area, {}, {});
  answer_district("156110105", district_answer(district("156110105", "朝阳区", 6, kSquare, 116.44, 39.92)));
  SearchResultDialog dialog("x", result());
  QObject::connect(&dialog, &SearchResultDialog::locate_to_poi, &handler, &DistrictHandler::_locate_to_poi);
  QObject::connect(&dialog, &SearchResultDialog::locate_to_area, &handler, &DistrictHandler::_locate_to_area);
  auto* list = dialog.findChild<QListWidget*>("result_list");
  dialog.on_item_double_clicked(list->item(1));
  // The place is passed on within the double click itself, so no wait is needed.
  ASSERT_EQ(host.located.size(), 1);
  EXPECT_EQ(std::get<2>(host.located[0]), "天安门");
  // The district needs a request to the service, so its end has to be awaited, with the spy in
  // place before the double click.
  QSignalSpy done(&handler, &DistrictHandler::district_request_done);
  dialog.on_item_double_clicked(list->item(5));
  ASSERT_TRUE(wait_signals(done));
  EXPECT_EQ(asked_keywords(), std::vector<std::string>({"156110105"}));
  // The handler was set up without a status callback, yet the text arrives, so this message
  // reaches the host by way of the handler's own pointer to it.
  EXPECT_EQ(host.statuses, QStringList("已绘制 朝阳区 的边界"));
}

}  // namespace
