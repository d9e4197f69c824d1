// District selection, boundary display and result locating against a loopback state map
// service: what is asked, what is drawn, what the status line says.
#include <QLineEdit>
#include <QListWidget>

#include "regions_fixture.h"
#include "ui/common/background_call.h"
#include "ui/regions/area_handlers.h"
#include "ui/regions/district_handler.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::district;
using velmar::test::district_answer;
using velmar::test::FakeAnswer;
using velmar::test::json;
using velmar::test::kSquare;
using velmar::test::kTwoSquares;

namespace {

// The rings the tests expect back for kSquare, one polygon of one ring. A point is latitude first,
// as in {39, 116}, and the ring is closed: its fifth point repeats the first. Both details count,
// because the drawn polygons are compared with this value for exact equality.
const PolygonList kSquareRings = {{{39, 116}, {39, 117}, {40, 117}, {40, 116}, {39, 116}}};

class DistrictHandlerTest : public velmar::test::RegionsTest {
 protected:
  // Builds a tree from three small lists before the handler is wired to it. The handler reports
  // and converts through lambdas that end in the fixture's host, so its output can be read from
  // host.statuses and host.drawn.
  void SetUp() override {
    RegionsTest::SetUp();
    const QString d = scratch("division");
    write_file(d + "/province.txt", "北京市,156110000\n");
    // The second line ends in a comma with nothing after it. 无码市 therefore gets a tree node with
    // an empty code, which is what sends its selection down the look-up by name.
    write_file(d + "/city.txt", "北京市,北京市,156110000\n北京市,无码市,\n");
    write_file(d + "/county.txt", "北京市,朝阳区,156110105\n");
    ASSERT_TRUE(tree.load_districts_from_txt(d).first);
    handler.set_ui_components(
        &tree, &search, &bridge, &area, [this](const QString& t) { host.update_status(t); },
        [this](const PolygonList& p) { return host.convert_wgs84_polygons_to_current(p); });
  }
  // Finds the first node with exactly this text at whatever depth, or null if there is none. 北京市
  // stands in the tree twice, as province and as city, but both nodes have the code 156110000, so
  // either one leads to the same request.
  QTreeWidgetItem* item(const QString& name) {
    const auto found = tree.findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  }
  // Runs `action` and waits until the handler has handled its look-up.
  void handled(const std::function<void()>& action) {
    // The spy has to exist before the action runs, or a signal emitted early would be lost. A
    // failed ASSERT here leaves this helper but not the calling test, which goes on to its own
    // checks.
    QSignalSpy done(&handler, &DistrictHandler::district_request_done);
    action();
    ASSERT_TRUE(wait_signals(done));
  }
  void select(const QString& name) {
    handled([&] { handler.on_district_selected(item(name), 0); });
  }

  // The handler is given pointers to the tree, the search box and the area handlers. Members are
  // destroyed in reverse order, so declaring it last makes it go before the objects it points to.
  DistrictTreeWidget tree;
  QLineEdit search;
  AreaHandlers area{&bridge, &host};
  DistrictHandler handler{&host};
};

// The tree node has a code, so that code is the one keyword sent. The second answer has two
// squares, which makes it visible in host.drawn if the wrong district were taken.
TEST_F(DistrictHandlerTest, SelectionByCodeNeverFallsBackToNameNorOpensTheChooser) {
  // The code answers two districts: the first is taken without a chooser.
  answer_district("156110105", district_answer({district("156110105", "朝阳区", 6, kSquare, 116.44, 39.92),
                                                district("156220105", "朝阳区", 6, kTwoSquares)}));
  select("朝阳区");
  EXPECT_EQ(asked_keywords(), std::vector<std::string>({"156110105"}));
  EXPECT_TRUE(prompter.records.isEmpty());
  EXPECT_EQ(host.statuses, QStringList({"已定位到 朝阳区"}));
  // The centre goes to the page longitude first, the reverse of the order in the rings. A
  // selection in the tree zooms to 10, while _locate_to_area uses 12 for the same district.
  EXPECT_EQ(sink.scripts, QStringList("map.getView().setCenter(ol.proj.fromLonLat([116.44, 39.92]));\n"
                                      "map.getView().setZoom(10);"));
  ASSERT_EQ(host.drawn.size(), 1);
  EXPECT_EQ(host.drawn[0], kSquareRings);
  EXPECT_EQ(host.clears, 1);
  // The area handlers receive the same rings the host drew, both as the current polygons and as
  // the last vertices, so work on the area starts from what is on the map.
  EXPECT_EQ(area.current_polygons(), kSquareRings);
  EXPECT_EQ(area.last_polygon_vertices(), kSquareRings);

  // A code the service does not know is reported, and the name is never tried instead.
  host.statuses.clear();
  // No answer was registered for 156110000. The status says "not found" and not "failed", so an
  // answer without a match is kept apart from a broken request.
  select("北京市");
  EXPECT_EQ(asked_keywords(), std::vector<std::string>({"156110105", "156110000"}));
  EXPECT_EQ(host.statuses, QStringList({"未找到 北京市 的区划数据"}));
  // The count is still 1 from the first selection: a failed look-up draws nothing.
  EXPECT_EQ(host.drawn.size(), 1);
}

// 无码市 has no code, so its name is the keyword. Two hits for a name are ambiguous, and here the
// user decides, unlike in a look-up by code.
TEST_F(DistrictHandlerTest, ANodeWithoutCodeAsksByNameAndChoosesAmongTwoHits) {
  answer_district("无码市", district_answer({district("156110105", "朝阳区", 6, kSquare, 116.44, 39.92),
                                             district("156990105", "无码市", 5, kTwoSquares, 118.5, 30.5)}));
  QStringList rows;
  // The reply has to be queued before the selection, because the dialog opens while select() is
  // waiting. The rows are copied inside the callback, while the dialog's list still exists.
  prompter.answer_dialog([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "请选择行政区划");
    auto* list = d.findChild<QListWidget*>("district_list");
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    list->setCurrentRow(1);
    return int(QDialog::Accepted);
  });
  select("无码市");
  EXPECT_EQ(asked_keywords(), std::vector<std::string>({"无码市"}));
  // 156110105 is in county.txt under 北京市, so the row shows that city. 156990105 is in none of the
  // three lists, so the code itself fills the brackets.
  EXPECT_EQ(rows, QStringList({"朝阳区(北京市)", "无码市(156990105)"}));  // display names from the lists
  ASSERT_EQ(host.drawn.size(), 1);
  // Row 1 was chosen, and its boundary has two polygons where row 0 has one. The size alone shows
  // which district was drawn.
  EXPECT_EQ(host.drawn[0].size(), 2u);
  EXPECT_EQ(host.statuses, QStringList({"已定位到 无码市"}));

  // Closing the chooser leaves map and status as they were.
  host.statuses.clear();
  select("无码市");
  EXPECT_EQ(host.drawn.size(), 1);
  EXPECT_TRUE(host.statuses.isEmpty());
}

// Runs one selection through a table of answers. A failed request and an answer of the wrong form
// share one message, while a bad centre or a missing boundary gets its own.
TEST_F(DistrictHandlerTest, SelectionFailuresAndOddAnswersSaySo) {
  struct Case {
    const char* what;
    FakeAnswer answer;
    QStringList statuses;
    // How many boundaries this answer leads to. It is separate from the messages because a
    // complaint about the centre can come with a drawn boundary.
    int drawn;
  };
  json odd_center = district("156110105", "朝阳区", 6, kSquare);
  // Longitude and latitude are joined with a comma before they are checked. "1,2" and 3 become
  // "1,2,3", which has three parts where two are needed, and the message quotes the joined text.
  odd_center["center"] = {{"lng", "1,2"}, {"lat", 3}};
  // The last two rows mirror each other. With a bad centre the "located" message is missing but
  // the boundary is drawn; with an empty boundary the map is centred and "located" comes first,
  // followed by the note that there is nothing to draw.
  const std::vector<Case> cases = {
      {"HTTP error", FakeAnswer(500, {}, "down"), {"获取 朝阳区 边界失败"}, 0},
      {"service status", velmar::test::json_answer({{"status", 404}, {"msg", "no"}}), {"获取 朝阳区 边界失败"}, 0},
      {"no district list",
       velmar::test::json_answer({{"status", 200}, {"data", json::object()}}),
       {"获取 朝阳区 边界失败"},
       0},
      {"centre of three parts: said, and the boundary is still drawn",
       district_answer(odd_center),
       {"中心点坐标格式不正确: 1,2,3"},
       1},
      {"no boundary",
       district_answer({district("156110105", "朝阳区", 6, "")}),
       {"已定位到 朝阳区", "朝阳区 暂无边界数据"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both lists are emptied so that a row is judged by its own output. The new answer is
    // registered under the same code and takes the place of the previous one.
    host.statuses.clear();
    host.drawn.clear();
    answer_district("156110105", c.answer);
    select("朝阳区");
    EXPECT_EQ(host.statuses, c.statuses);
    EXPECT_EQ(host.drawn.size(), c.drawn);
  }
  // Offline: nothing answers at all.
  host.statuses.clear();
  // This has to come last, since the service is not started again in this test.
  svc.stop();
  select("朝阳区");
  EXPECT_EQ(host.statuses, QStringList({"获取 朝阳区 边界失败"}));
}

// On a map in GCJ-02 coordinates the rings are converted before they are drawn. The area handlers
// get the converted rings too, so they match the visible outline and not the service's data.
TEST_F(DistrictHandlerTest, AGcj02MapGetsTheShiftedBoundaryAndTheAreaHandlerTheDrawnOne) {
  host.gcj_map = true;
  host.three_d = true;  // the host draws on the globe; the hidden 2-D view is still centred
  answer_district("156110105", district_answer({district("156110105", "朝阳区", 6, kSquare, 116.44, 39.92)}));
  select("朝阳区");
  ASSERT_EQ(host.drawn.size(), 1);
  const PolygonList shifted = convert_polygons_wgs84_to_gcj02(kSquareRings);
  EXPECT_EQ(host.drawn[0], shifted);
  // The expected rings come from the conversion function itself. If that function returned its
  // input unchanged, the comparison above would still pass; this line rules that out.
  EXPECT_NE(shifted, kSquareRings);
  EXPECT_EQ(area.current_polygons(), shifted);
  EXPECT_EQ(sink.scripts.size(), 1);
  // The centre stays at the service's 116.44, 39.92 although the boundary is shifted.
  EXPECT_TRUE(sink.last().startsWith("map.getView().setCenter(ol.proj.fromLonLat([116.44, 39.92]))"));
}

// Two look-ups overlap and the older one answers last. Its result has to be dropped, or the map
// would jump back to a district the user has already left.
TEST_F(DistrictHandlerTest, OnlyTheNewestSelectionIsDrawn) {
  FakeAnswer slow = district_answer({district("156110105", "朝阳区", 6, kTwoSquares)});
  slow.delay(300);
  answer_district("156110105", slow);
  answer_district("156110000", district_answer({district("156110000", "北京市", 4, kSquare)}));
  // The signal comes for the outdated look-up as well. Waiting for two of them gives the late
  // answer its chance to draw; after one, the checks could run before it arrived and prove
  // nothing.
  QSignalSpy done(&handler, &DistrictHandler::district_request_done);
  handler.on_district_selected(item("朝阳区"), 0);
  handler.on_district_selected(tree.topLevelItem(0), 0);
  ASSERT_TRUE(wait_signals(done, 2));
  ASSERT_EQ(host.drawn.size(), 1);
  // One ring set means 北京市. The slow answer for 朝阳区 would have brought two polygons.
  EXPECT_EQ(host.drawn[0], kSquareRings);
  EXPECT_EQ(host.statuses, QStringList({"已定位到 北京市"}));
}

// The handler returns at once and the request runs in the background. At quit such calls must be
// stopped, because the service could hold them for 20 seconds.
TEST_F(DistrictHandlerTest, LookupsRunOffTheGuiThreadAndQuitInterruptsThem) {
  FakeAnswer stuck = district_answer(district("156110105", "朝阳区", 6, kSquare));
  stuck.delay(20000);
  answer_district("156110105", stuck);
  QSignalSpy done(&handler, &DistrictHandler::district_request_done);
  handler.on_district_selected(item("朝阳区"), 0);  // returns before the service answers
  EXPECT_EQ(done.count(), 0);
  // Waits until the request has reached the service, so that the stop hits a call in progress and
  // not one that has yet to start.
  ASSERT_TRUE(svc.wait_for_count("/v2/administrative", 1));
  request_stop_all_background_calls();
  // Five seconds is far below the 20 second delay, so success here means the call was cut short
  // and did not simply finish.
  EXPECT_TRUE(wait_all_background_calls(5000));
  // The background call is over, but its result still has to be delivered on this thread. Waiting
  // for the signal runs the event loop that does it.
  ASSERT_TRUE(wait_signals(done));
  // An interrupted look-up reads like a failed one in the status line. Place searches differ: once
  // stopped, they emit no search_handled at all.
  EXPECT_EQ(host.statuses, QStringList("获取 朝阳区 边界失败"));
  EXPECT_TRUE(host.drawn.isEmpty());
}

// A code, if given, is the keyword; with an empty code the name is used. Several matches for a
// name do not open the chooser here, in contrast to a selection in the tree.
TEST_F(DistrictHandlerTest, LocatingAnAreaByCodeOrName) {
  answer_district("156110105", district_answer({district("156110105", "朝阳区", 6, kSquare, 116.44, 39.92)}));
  answer_district("海淀区", district_answer({district("156110108", "海淀区", 6, kTwoSquares, 116.3, 39.96),
                                             district("156999999", "海淀区", 6, kSquare)}));
  handled([&] { handler._locate_to_area("朝阳", "156110105"); });
  handled([&] { handler._locate_to_area("海淀区", ""); });
  EXPECT_EQ(asked_keywords(), std::vector<std::string>({"156110105", "海淀区"}));
  EXPECT_TRUE(prompter.records.isEmpty());  // no chooser: the first match
  // The first call passed "朝阳", yet the status says 朝阳区: once a district is found, its name comes
  // from the service's answer and not from the caller.
  EXPECT_EQ(host.statuses, QStringList({"已绘制 朝阳区 的边界", "已绘制 海淀区 的边界"}));
  ASSERT_EQ(host.drawn.size(), 2);
  // The first match for 海淀区 has two polygons and the second has one, so two means the first was
  // taken.
  EXPECT_EQ(host.drawn[1].size(), 2u);
  EXPECT_EQ(sink.scripts, QStringList({"map.getView().setCenter(ol.proj.fromLonLat([116.44, 39.92]));\n"
                                       "map.getView().setZoom(12);",
                                       "map.getView().setCenter(ol.proj.fromLonLat([116.3, 39.96]));\n"
                                       "map.getView().setZoom(12);"}));

  host.statuses.clear();
  // Three ways to end without a boundary: a failed request, an empty list, and a district with
  // empty boundary text. The first two have no district to name, so the messages use the caller's
  // 甲 and 乙; the third uses 某地 from the answer.
  answer_district("x", FakeAnswer(503));
  answer_district("y", district_answer(json::array()));
  answer_district("z", district_answer({district("1", "某地", 6, "")}));
  handled([&] { handler._locate_to_area("甲", "x"); });
  handled([&] { handler._locate_to_area("乙", "y"); });
  handled([&] { handler._locate_to_area("丙", "z"); });
  EXPECT_EQ(host.statuses, QStringList({"获取 甲 边界失败", "未找到 乙 的边界数据", "某地 暂无边界数据"}));
  EXPECT_EQ(host.drawn.size(), 2);
}

// A place and a line need no district look-up, so their effects can be checked right after the
// call without waiting for a signal.
TEST_F(DistrictHandlerTest, PlacesGoToTheWindowAndLinesOnlyInform) {
  handler._locate_to_poi(116.1, 39.2, 16, "<b>天安门</b>");
  ASSERT_EQ(host.located.size(), 1);
  // The host gets the coordinates and the name with its markup unchanged. Making such a name
  // harmless for display is left to whoever shows it.
  EXPECT_EQ(host.located[0], std::make_tuple(116.1, 39.2, QString("<b>天安门</b>")));
  handler._locate_to_line("1号线", "abc");
  ASSERT_EQ(prompter.records.size(), 1);
  EXPECT_EQ(prompter.records[0].title, "线路信息");
  EXPECT_EQ(prompter.records[0].text, "线路: 1号线\nUUID: abc\n详细功能开发中。");
  EXPECT_EQ(prompter.records[0].buttons, QStringList("确定"));
  EXPECT_EQ(host.statuses, QStringList("已定位到线路: 1号线"));
  EXPECT_TRUE(host.drawn.isEmpty());
}

// Records the text format of every box.
class FormatPrompter : public velmar::test::RecordingPrompter {
 public:
  // Notes the format and then hands the prompt to the base class, so the texts are still recorded
  // and the return value is the usual one.
  int message(const MessagePrompt& p) override {
    formats << p.text_format;
    return RecordingPrompter::message(p);
  }
  QList<Qt::TextFormat> formats;
};

// Service names may contain markup. A message box that guesses the format could render it, so the
// prompts ask for plain text explicitly.
TEST_F(DistrictHandlerTest, NamesFromTheServiceReachBoxesAsPlainText) {
  FormatPrompter formats;
  // Prompts go to the local recorder while this object lives. The recorder is declared before it
  // and therefore outlives it.
  velmar::test::ScopedPrompter scope(formats);
  handler._locate_to_line("<b>1号线</b>", "<img src=x>");
  answer_district("x", district_answer(json::array()));
  handler.export_boundary({"county", "<i>某地</i>", "x"}, "json");
  // The box for the line opens during the call, but the export first asks the service and reports
  // later. The wait is for that second box.
  ASSERT_TRUE(velmar::test::wait_for([&] { return formats.formats.size() == 2; }));
  EXPECT_EQ(formats.formats, QList<Qt::TextFormat>({Qt::PlainText, Qt::PlainText}));
  EXPECT_EQ(formats.message_texts(), QStringList({"线路: <b>1号线</b>\nUUID: <img src=x>\n详细功能开发中。",
                                                  "无法解析 <i>某地</i> 的边界数据"}));
}

// A boundary may come as parsed rings or as the service's text. Both end in the same message with
// the number of polygons, and input that yields no polygon is reported as unreadable.
TEST_F(DistrictHandlerTest, DrawingABoundaryGivenAsRingsOrText) {
  handler.draw_district_boundary("甲", kSquareRings);
  handler.draw_district_boundary("乙", QString(kTwoSquares));
  handler.draw_district_boundary("丙", QString("POLYGON((0 0,1 0,1 1,0 0))"));
  // An empty list is treated like text that could not be parsed: a message and no drawing. With 丙
  // also refused, two of the four calls draw.
  handler.draw_district_boundary("丁", PolygonList());
  EXPECT_EQ(host.statuses, QStringList({"已绘制 甲 的边界，包含 1 个区域", "已绘制 乙 的边界，包含 2 个区域",
                                        "无法解析 丙 的边界数据", "无法解析 丁 的边界数据"}));
  EXPECT_EQ(host.drawn.size(), 2);
}

// The warning box comes before the map status label changes.
class OrderPrompter : public velmar::test::RecordingPrompter {
 public:
  // Keeps a reference, so the host has to outlive this prompter. Here the host belongs to the
  // fixture and the prompter to the test body.
  explicit OrderPrompter(velmar::test::FakeHost& h) : host(h) {}
  int message(const MessagePrompt& p) override {
    // Takes a copy at the moment the box opens. The host's list grows afterwards, so looking at it
    // later could not show the order.
    statuses_at_box = host.map_statuses;
    return RecordingPrompter::message(p);
  }
  velmar::test::FakeHost& host;
  QStringList statuses_at_box;
};

// The counts 1, 2 and 1 are the lines written in SetUp; 无码市 is counted although it has no code.
TEST_F(DistrictHandlerTest, TreeLoadReportsOnTheMapStatusLabel) {
  handler.load_districts(scratch("division"));
  EXPECT_EQ(host.map_statuses, QStringList({"正在加载行政区划数据...", "成功加载行政区划: 1省/2市/1区县"}));

  OrderPrompter order(host);
  velmar::test::ScopedPrompter scope(order);
  host.map_statuses.clear();
  handler.load_districts(scratch("absent"));
  ASSERT_EQ(order.records.size(), 1);
  EXPECT_EQ(order.records[0].title, "提示");
  EXPECT_EQ(order.records[0].text, "division目录不存在: " + scratch("absent"));
  // At the time of the box the label still shows the loading text. The failure text in the next
  // check was therefore added after the box had returned.
  EXPECT_EQ(order.statuses_at_box, QStringList("正在加载行政区划数据..."));
  EXPECT_EQ(host.map_statuses, QStringList({"正在加载行政区划数据...", "行政区划数据加载失败"}));
}

}  // namespace
