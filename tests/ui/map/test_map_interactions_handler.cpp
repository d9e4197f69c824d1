// The map interaction handler: the area records it makes of page reports, the double click that
// asks the page for its polygons (answers matched to their request), measure boxes through the
// prompter, the coordinate pick, and page values that are missing or not numbers.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "core/tiles/tile_math.h"
#include "fake_map_host.h"
#include "map_fixture.h"
#include "support/ui/recording_prompter.h"
#include "support/ui/recording_script_sink.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_interactions_handler.h"

using namespace velmar;
using velmar::test::FakeMapHost;
using velmar::test::MapTest;
using velmar::test::RecordingPrompter;
using velmar::test::RecordingScriptSink;
using velmar::test::ScopedPrompter;
using velmar::ui::MapBridge;
using velmar::ui::MapInteractionsHandler;

namespace {

// NaN passes through double parameters unnoticed and makes every ordered comparison false, so the
// handler has to check for it explicitly.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The page's answer as text, with [lat, lng] pairs. The first ring is open and the second repeats
// its first vertex at the end.
const char kTwoRings[] = "[[[39.9,116.4],[40,116.5],[40,116.4]],[[30,120],[30.5,120],[30.5,120.5],[30,120]]]";
// The same rings as parsed values; keep both in step. The repeated closing vertex is expected to
// survive parsing.
const PolygonList kTwoRingList = {{{39.9, 116.4}, {40, 116.5}, {40, 116.4}},
                                  {{30, 120}, {30.5, 120}, {30.5, 120.5}, {30, 120}}};

// Builds the nested list a page report delivers. Each pair is wrapped in a QVariant because
// streaming a QVariantList into another appends its elements, which would flatten the pairs into
// one row of numbers.
QVariantList vertices(std::initializer_list<std::pair<double, double>> points) {
  QVariantList out;
  for (const auto& [lat, lng] : points) out << QVariant(QVariantList{lat, lng});
  return out;
}

// Recognises the script by which the handler asks the page for its polygons.
bool is_fetch(const QString& script) { return script.contains("getDrawnPolygons()"); }

// Fixture that joins a real bridge and handler. Tests call the bridge's on_... methods as the page
// would, the handler turns them into signals, and the lists below record these in order. Scripts
// sent the other way end in sink_, which can answer at once or hold the request back.
class HandlerTest : public MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    bridge_.set_script_sink(sink_.sink());
    host_.bridge = &bridge_;
    handler_.setup_connections();
    connect_spies();
  }

  void connect_spies() {
    // An empty optional is recorded as well: it is how the handler reports that the area was
    // cleared.
    QObject::connect(&handler_, &MapInteractionsHandler::area_info_updated,
                     [this](const std::optional<AreaInfo>& info) { updates_ << info; });
    QObject::connect(&handler_, &MapInteractionsHandler::open_download_settings, [this](const AreaInfo& info) {
      opened_ << info;
      // Notes how many map statuses had arrived at the moment of opening, which lets a test prove
      // which of the two signals came first.
      map_status_when_opened_ << map_statuses_.size();
    });
    QObject::connect(&handler_, &MapInteractionsHandler::status_message, [this](const QString& t) { statuses_ << t; });
    QObject::connect(&handler_, &MapInteractionsHandler::map_status_message,
                     [this](const QString& t) { map_statuses_ << t; });
  }

  int fetches() const {
    int n = 0;
    for (const QString& s : sink_.scripts) n += is_fetch(s) ? 1 : 0;
    return n;
  }

  RecordingScriptSink sink_;
  MapBridge bridge_;
  FakeMapHost host_;
  // Declared after bridge_ and host_ because its initialiser takes their addresses; members are
  // destroyed in reverse, so the handler goes before both.
  MapInteractionsHandler handler_{&bridge_, nullptr, &host_};
  QList<std::optional<AreaInfo>> updates_;
  QList<AreaInfo> opened_;
  QList<int> map_status_when_opened_;
  QStringList statuses_;
  QStringList map_statuses_;
};

// Recomputes the metrics from the record's own box, latitudes before longitudes, so a test need
// not repeat kilometre figures.
void expect_metrics_of_box(const AreaInfo& a) {
  const MetricExtent m = convert_to_metric(a.min_lat, a.max_lat, a.min_lon, a.max_lon);
  ASSERT_TRUE(a.width_km && a.height_km && a.perimeter_km);
  EXPECT_DOUBLE_EQ(*a.width_km, m.width_km);
  EXPECT_DOUBLE_EQ(*a.height_km, m.height_km);
  EXPECT_DOUBLE_EQ(*a.perimeter_km, m.perimeter_km);
}

}  // namespace

// Each row feeds one kind of page report and lists the full record expected from it. The rows
// share one handler, so state left by one row is there for the next, and the checks after the loop
// depend on the row order.
TEST_F(HandlerTest, ProducersFillTheRecordAsEachReportAllows) {
  struct Case {
    const char* name;
    std::function<void()> report;
    double min_lat, max_lat, min_lon, max_lon;
    std::optional<double> area_km2;  // nullopt: the box area
    // Nullopt and an empty list differ: rectangle and screen extent leave the polygons unset,
    // while statistics set an empty list.
    std::optional<PolygonList> polygons;
    std::optional<int> polygon_count;
  };
  // The box comes from the extremes of all vertices: the west edge 119 is from the third point,
  // the east edge 121.5 from the second.
  const PolygonRing ring = {{30, 120}, {31, 121.5}, {30.5, 119}};
  const Case cases[] = {
      {"rectangle", [&] { bridge_.on_rectangle_selected(30, 31, 120, 121); }, 30, 31, 120, 121, {}, {}, {}},
      {"polygon",
       [&] {
         bridge_.on_polygon_selected(vertices({{30, 120}, {31, 121.5}, {30.5, 119}}));
       },
       30,
       31,
       119,
       121.5,
       {},
       PolygonList{ring},
       {}},
      {"statistics",
       [&] {
         // The page's own area of 55.5 is kept, although the one-degree box around it is far
         // larger.
         bridge_.on_multi_polygon_info(
             R"({"min_lat":30,"max_lat":31,"min_lon":120,"max_lon":121,"actual_area_km2":55.5,"polygon_count":4})");
       },
       30, 31, 120, 121, 55.5, PolygonList{}, 4},
      {"statistics without area",
       [&] {
         // With no area in the report the record gets 0.0, not the box area, and a polygon count
         // of zero is still accepted.
         bridge_.on_multi_polygon_info(R"({"min_lat":30,"max_lat":31,"min_lon":120,"max_lon":121,"polygon_count":0})");
       },
       30, 31, 120, 121, 0.0, PolygonList{}, 0},
      {"screen extent", [&] { bridge_.on_screen_extent_info(22.5, 23, 113, 114); }, 22.5, 23, 113, 114, {}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row must cause exactly one update, so the earlier ones are dropped first.
    updates_.clear();
    c.report();
    ASSERT_EQ(updates_.size(), 1);
    ASSERT_TRUE(updates_[0].has_value());
    const AreaInfo& a = *updates_[0];
    EXPECT_EQ(a.min_lat, c.min_lat);
    EXPECT_EQ(a.max_lat, c.max_lat);
    EXPECT_EQ(a.min_lon, c.min_lon);
    EXPECT_EQ(a.max_lon, c.max_lon);
    expect_metrics_of_box(a);
    ASSERT_TRUE(a.area_km2);
    // Rows without an area of their own expect width times height of the box.
    EXPECT_DOUBLE_EQ(*a.area_km2, c.area_km2.value_or(*a.width_km * *a.height_km));
    EXPECT_EQ(a.polygons, c.polygons);
    EXPECT_EQ(a.polygon_count, c.polygon_count);
    ASSERT_TRUE(handler_.get_current_area_info());
    EXPECT_EQ(handler_.get_current_area_info()->min_lat, c.min_lat);
  }
  // The polygon report also keeps its ring; the screen extent clears it again.
  EXPECT_EQ(map_statuses_.value(1), "已选择多边形区域，包含3个顶点");
  EXPECT_EQ(map_statuses_.first(), "已选择矩形区域");
  // The screen extent was the last row, so the ring kept by the polygon row is gone.
  EXPECT_FALSE(handler_.get_current_polygons());
  // Rectangle and polygon report only through the map status, which makes the statistics text the
  // first entry here; 55.5 is shown as 55.50.
  EXPECT_EQ(statuses_.value(0), "已加载 4 个多边形，面积 55.50 km²");
}

TEST_F(HandlerTest, DoubleClickWithoutAreaThenRectangleThenPolygons) {
  // The sink answers at once, so a double click is complete when the bridge call returns.
  sink_.answer = [](const QString&) { return QVariant(QString::fromLatin1(kTwoRings)); };

  // Nothing drawn: the page's "{}" is no area, and the page is not asked.
  bridge_.on_area_double_clicked("{}");
  EXPECT_EQ(statuses_, QStringList{"没有可用的区域信息"});
  EXPECT_EQ(fetches(), 0);
  EXPECT_TRUE(opened_.isEmpty());

  bridge_.on_rectangle_selected(39, 41, 116, 117);
  // Drops the rectangle's own update, so that the one counted below comes from the double click.
  updates_.clear();
  // The page's text describes a different box, from 0 to 1, to show which source wins.
  bridge_.on_area_double_clicked(R"({"min_lat":0,"max_lat":1,"min_lon":0,"max_lon":1})");
  EXPECT_EQ(fetches(), 1);
  ASSERT_EQ(opened_.size(), 1);
  const AreaInfo& a = opened_[0];
  EXPECT_EQ(a.min_lat, 39);  // the current rectangle, not the page's text
  EXPECT_EQ(a.max_lon, 117);
  EXPECT_EQ(a.polygons, kTwoRingList);
  // The area is announced again because it now carries the fetched polygons.
  ASSERT_EQ(updates_.size(), 1);
  EXPECT_EQ(updates_[0]->polygons, kTwoRingList);
  // Nothing stays pending once answered; otherwise a later answer could open the settings again.
  EXPECT_FALSE(handler_.pending_area_info());
}

TEST_F(HandlerTest, DoubleClickFromThePageTextComputesWhatIsMissing) {
  sink_.answer = [](const QString&) { return QVariant(QString::fromLatin1(kTwoRings)); };
  bridge_.on_area_double_clicked(R"({"min_lat":30,"max_lat":31,"min_lon":120,"max_lon":121,"polygon_count":2})");
  // The right click drops any current area, which would take precedence over the text of the next
  // double click.
  bridge_.on_area_right_clicked();
  bridge_.on_area_double_clicked(
      R"({"min_lat":30,"max_lat":31,"min_lon":120,"max_lon":121,"width_km":5,"area_km2":7.5})");
  ASSERT_EQ(opened_.size(), 2);
  expect_metrics_of_box(opened_[0]);
  // The first text had no metrics, so the area is computed as width times height.
  EXPECT_DOUBLE_EQ(*opened_[0].area_km2, *opened_[0].width_km * *opened_[0].height_km);
  EXPECT_EQ(opened_[0].polygon_count, 2);
  // A page that sent its width keeps its own figures; nothing is added to them.
  EXPECT_EQ(opened_[1].width_km, 5.0);
  EXPECT_EQ(opened_[1].area_km2, 7.5);
  // The presence of width_km alone switches the computation off, so the height stays empty and is
  // not derived from the box.
  EXPECT_FALSE(opened_[1].height_km);
  EXPECT_FALSE(opened_[1].polygon_count);
}

TEST_F(HandlerTest, EmptyAnswerEndsTheDoubleClick) {
  // Held requests wait in sink_.held until the test answers them by index; an answered one leaves
  // the list, so index 0 is the oldest still open.
  sink_.hold = true;
  bridge_.on_rectangle_selected(39, 41, 116, 117);
  bridge_.on_area_double_clicked("{}");
  ASSERT_EQ(sink_.held.size(), 1);
  // An empty list is a valid answer meaning nothing is drawn. It ends the request with a message
  // and does not open the settings.
  sink_.answer_held(0, QStringLiteral("[]"));
  EXPECT_EQ(statuses_, QStringList{"当前地图上没有绘制多边形，无法下载"});
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_FALSE(handler_.pending_area_info());

  // Polygons others ask for later (a map switch, a save) never open the settings, and say nothing.
  statuses_.clear();
  // Arrives as a broadcast through the bridge, not as the reply to a script this handler sent.
  bridge_.on_polygons_fetched(kTwoRings);
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_TRUE(statuses_.isEmpty());

  // An answer the page could not give ends it too.
  bridge_.on_area_double_clicked("{}");
  // An invalid QVariant stands for a script without a result. It is reported as a parse failure,
  // and the pending area must be dropped all the same.
  sink_.answer_held(0, QVariant());
  EXPECT_TRUE(statuses_.value(0).startsWith("解析多边形数据失败: ")) << statuses_.value(0).toStdString();
  EXPECT_FALSE(handler_.pending_area_info());
}

TEST_F(HandlerTest, AnswersNobodyHereAskedForAreIgnored) {
  sink_.hold = true;
  // No double click pending: a broadcast answer changes nothing and shows nothing.
  bridge_.on_polygons_fetched(kTwoRings);
  EXPECT_TRUE(statuses_.isEmpty());
  EXPECT_TRUE(updates_.isEmpty());

  // A double click pending: another requester's answer does not complete it, its own does.
  bridge_.on_rectangle_selected(39, 41, 116, 117);
  bridge_.on_area_double_clicked("{}");
  // These points differ from kTwoRings, so if the wrong answer were accepted the final comparison
  // would show it.
  bridge_.on_polygons_fetched("[[[1,2],[3,4],[5,6]]]");
  EXPECT_TRUE(opened_.isEmpty());
  // The pending area has to survive the foreign answer, or the handler's own reply would find
  // nothing to complete.
  ASSERT_TRUE(handler_.pending_area_info());
  sink_.answer_held(0, QString::fromLatin1(kTwoRings));
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_EQ(opened_[0].polygons, kTwoRingList);
}

// A second double click replaces the first request, so only the newest answer may open the
// settings, whichever order the answers arrive in. The rectangle stays current through both
// rounds, which is why "{}" is enough each time.
TEST_F(HandlerTest, TwoQuickDoubleClicksOpenOnce) {
  sink_.hold = true;
  bridge_.on_rectangle_selected(39, 41, 116, 117);
  for (const bool newest_first : {false, true}) {
    SCOPED_TRACE(newest_first);
    opened_.clear();
    bridge_.on_area_double_clicked("{}");
    bridge_.on_area_double_clicked("{}");
    ASSERT_EQ(sink_.held.size(), 2);
    const QString answer = QString::fromLatin1(kTwoRings);
    if (newest_first) {
      // The newest request is answered first and opens; the older answer then comes too late and
      // has to be ignored.
      sink_.answer_held(1, answer);
      sink_.answer_held(0, answer);
    } else {
      sink_.answer_held(0, answer);
      EXPECT_TRUE(opened_.isEmpty()) << "the first request was replaced by the second";
      // Index 0 again, but the first request has left the list, so this answers the second.
      sink_.answer_held(0, answer);
    }
    EXPECT_EQ(opened_.size(), 1);
  }
}

// Rounding belongs to the text only: the record keeps 12.345 while the message shows 12.35. The
// area arrives as total_area_km2 here, which is accepted like actual_area_km2.
TEST_F(HandlerTest, StatisticsAndMeasuresAreRoundedToTwoDecimals) {
  RecordingPrompter prompts;
  // Puts the recorder in place of real message boxes for this scope. It is declared after prompts
  // and so ends before it.
  ScopedPrompter scoped(prompts);
  bridge_.on_multi_polygon_info(
      R"({"min_lat":30,"max_lat":31,"min_lon":120,"max_lon":121,"total_area_km2":12.345,"polygon_count":3})");
  ASSERT_EQ(updates_.size(), 1);
  EXPECT_EQ(updates_[0]->area_km2, 12.345);
  EXPECT_EQ(statuses_.value(0), "已加载 3 个多边形，面积 12.35 km²");

  const struct {
    std::function<void()> report;
    QString text, map_status;
  } cases[] = {
      {[&] { bridge_.on_measure_distance_result(0.004); }, "总长度: 0.00 公里", "测距完成"},
      {[&] { bridge_.on_measure_distance_result(1234.5678); }, "总长度: 1234.57 公里", "测距完成"},
      {[&] { bridge_.on_measure_area_result(12.345); }, "总面积: 12.35 平方公里", "测面积完成"},
  };
  // A length of 0.004 still gives a box reading 0.00, and 1234.5678 becomes 1234.57 with no
  // thousands separator.
  for (const auto& c : cases) {
    prompts.records.clear();
    map_statuses_.clear();
    c.report();
    ASSERT_EQ(prompts.records.size(), 1);
    EXPECT_EQ(prompts.records[0].title, "测量结果");
    EXPECT_EQ(prompts.records[0].text, c.text);
    EXPECT_EQ(prompts.records[0].icon, ui::PromptIcon::Information);
    EXPECT_EQ(prompts.records[0].buttons, QStringList{"确定"});
    EXPECT_EQ(map_statuses_, QStringList{c.map_status});
  }
}

TEST_F(HandlerTest, VerticesRightClickAndScreenExtent) {
  bridge_.on_polygon_selected(vertices({{30, 120}, {31, 121}, {30, 121}}));
  // Taken as a copy, so the comparison still means something if the handler changes its own list.
  const auto before = handler_.get_current_polygons();
  // Two vertices make no area: the report is refused with a status and the previous ring stays.
  bridge_.on_polygon_vertices(vertices({{1, 2}, {3, 4}}));
  EXPECT_EQ(statuses_.value(0), "多边形顶点不足3个，已忽略");
  EXPECT_EQ(handler_.get_current_polygons(), before);
  // Three is the smallest ring accepted, and it replaces the former one rather than joining it.
  bridge_.on_polygon_vertices(vertices({{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(handler_.get_current_polygons(), (PolygonList{{{1, 2}, {3, 4}, {5, 6}}}));

  updates_.clear();
  // One right click clears both the area and the rings, and the empty update tells listeners to do
  // the same.
  bridge_.on_area_right_clicked();
  ASSERT_EQ(updates_.size(), 1);
  EXPECT_FALSE(updates_[0].has_value());
  EXPECT_FALSE(handler_.get_current_area_info());
  EXPECT_FALSE(handler_.get_current_polygons());
  EXPECT_EQ(statuses_.last(), "已删除所有选择区域");

  // The extent goes to the launcher at once, without asking the page; the map status follows it.
  map_statuses_.clear();
  bridge_.on_screen_extent_info(22.5, 23, 113, 114);
  EXPECT_EQ(fetches(), 0);
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_EQ(opened_[0].polygon_count, 1);
  // The count says one area, but no ring is attached; the box alone describes it.
  EXPECT_FALSE(opened_[0].polygons);
  // No map status had arrived when the settings were opened, so the status is sent after that
  // signal returns.
  EXPECT_EQ(map_status_when_opened_.value(0), 0);
  EXPECT_EQ(map_statuses_, QStringList{"屏幕范围下载已启动"});
}

TEST_F(HandlerTest, ARightClickOnTheGlobeClearsTheArea) {
  MapBridge globe;
  // The handler was built with the 2-D bridge only, so the globe's signal is connected to its slot
  // by hand. Both bridges then act on the same area state.
  QObject::connect(&globe, &MapBridge::area_right_clicked, &handler_, &MapInteractionsHandler::on_area_right_clicked);
  bridge_.on_rectangle_selected(39, 41, 116, 117);
  globe.on_area_right_clicked();
  EXPECT_FALSE(handler_.get_current_area_info());
  EXPECT_FALSE(updates_.last().has_value());
}

// Every kind of page report gets at least one bad value. Each must end in exactly one status and
// leave no other trace: no update, no opened settings, no message box and no script to the page.
TEST_F(HandlerTest, PageValuesThatAreMissingOrNotNumbersEndInAStatus) {
  RecordingPrompter prompts;
  ScopedPrompter scoped(prompts);
  const struct {
    const char* name;
    std::function<void()> report;
    const char* status_prefix;
  } cases[] = {
      {"rectangle NaN", [&] { bridge_.on_rectangle_selected(kNaN, 1, 2, 3); }, "解析区域信息失败: "},
      {"extent infinite", [&] { bridge_.on_screen_extent_info(1, 2, 3, std::numeric_limits<double>::infinity()); },
       "解析区域信息失败: "},
      {"polygon text vertex",
       [&] {
         // The text "30" could be converted to a number by QVariant, so the handler has to look at
         // the stored type and not just at whether conversion works.
         bridge_.on_polygon_selected({QVariant(QVariantList{"30", 120})});
       },
       "解析多边形数据失败: "},
      {"polygon without points", [&] { bridge_.on_polygon_selected({}); }, "解析多边形数据失败: "},
      {"vertices not pairs",
       [&] {
         // Plain numbers where [lat, lng] pairs are expected.
         bridge_.on_polygon_vertices({1, 2, 3});
       },
       "解析多边形数据失败: "},
      {"area missing a key", [&] { bridge_.on_area_double_clicked(R"({"min_lat":1,"max_lat":2,"min_lon":3})"); },
       "解析区域信息失败: "},
      {"area text value",
       [&] { bridge_.on_area_double_clicked(R"({"min_lat":"1","max_lat":2,"min_lon":3,"max_lon":4})"); },
       "解析区域信息失败: "},
      {"area NaN metric",
       [&] { bridge_.on_area_double_clicked(R"({"min_lat":1,"max_lat":2,"min_lon":3,"max_lon":4,"width_km":"x"})"); },
       "解析区域信息失败: "},
      {"area a list", [&] { bridge_.on_area_double_clicked("[1,2]"); }, "解析区域信息失败: "},
      {"statistics without count",
       [&] { bridge_.on_multi_polygon_info(R"({"min_lat":1,"max_lat":2,"min_lon":3,"max_lon":4})"); },
       "解析多边形容器信息失败: "},
      {"statistics text area",
       [&] {
         // The required keys are all present here; one optional value of the wrong type is enough
         // to reject the whole report.
         bridge_.on_multi_polygon_info(
             R"({"min_lat":1,"max_lat":2,"min_lon":3,"max_lon":4,"polygon_count":1,"area_km2":"big"})");
       },
       "解析多边形容器信息失败: "},
      {"statistics not an object", [&] { bridge_.on_multi_polygon_info("3"); }, "解析多边形容器信息失败: "},
      {"distance NaN", [&] { bridge_.on_measure_distance_result(kNaN); }, "测量结果无效: "},
      {"area infinite", [&] { bridge_.on_measure_area_result(-std::numeric_limits<double>::infinity()); },
       "测量结果无效: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    statuses_.clear();
    c.report();
    ASSERT_EQ(statuses_.size(), 1);
    EXPECT_TRUE(statuses_[0].startsWith(QString::fromUtf8(c.status_prefix))) << statuses_[0].toStdString();
    // A bare prefix is not enough: some reason has to follow it.
    EXPECT_GT(statuses_[0].size(), QString::fromUtf8(c.status_prefix).size());
    // The reason must be in words and not echo the raw NaN to the user.
    EXPECT_FALSE(statuses_[0].contains("nan", Qt::CaseInsensitive));
  }
  // Checked once after the loop, since these lists are not cleared between rows and would show a
  // trace from any of them.
  EXPECT_TRUE(updates_.isEmpty());
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_TRUE(prompts.records.isEmpty());
  EXPECT_EQ(fetches(), 0);
}

// Compares the exact script text, as the page's function names are a contract with the C++ side.
// The flag of set_pan_mode has to appear as a JavaScript true or false.
TEST_F(HandlerTest, CommandsGoToThe2dPage) {
  const struct {
    std::function<void()> command;
    QString script;
  } cases[] = {
      {[&] { handler_.start_rectangle_selection(); }, "startRectangleSelection();"},
      {[&] { handler_.start_polygon_selection(); }, "startPolygonSelection();"},
      {[&] { handler_.start_ellipse_selection(); }, "startEllipseSelection();"},
      {[&] { handler_.start_measure_distance(); }, "startMeasureDistance();"},
      {[&] { handler_.start_measure_area(); }, "startMeasureArea();"},
      {[&] { handler_.start_screen_range_download(); }, "startScreenRangeDownload();"},
      {[&] { handler_.set_pan_mode(true); }, "setPanMode(true);"},
      {[&] { handler_.set_pan_mode(false); }, "setPanMode(false);"},
      {[&] { handler_.clear_shapes(); }, "clearAllShapes();"},
  };
  for (const auto& c : cases) {
    sink_.scripts.clear();
    c.command();
    // Equality with a one-element list also rules out extra scripts.
    EXPECT_EQ(sink_.scripts, QStringList{c.script});
  }
}

TEST_F(HandlerTest, CoordinatePickGoesToTheMapShown) {
  // A sink of its own for the globe, so a script sent to the wrong page shows up in the other
  // list.
  RecordingScriptSink globe_sink;
  MapBridge globe;
  globe.set_script_sink(globe_sink.sink());

  // 3-D with its bridge: the globe page, no guard.
  host_.three_d = true;
  host_.bridge_3d = &globe;
  handler_.start_coordinate_pick();
  EXPECT_EQ(globe_sink.scripts, QStringList{"enableCoordinatePickMode();"});
  EXPECT_TRUE(sink_.scripts.isEmpty());
  EXPECT_EQ(statuses_.value(0), "坐标拾取模式已启动，单击地图拾取坐标（三维）");
  // With a globe bridge available the restriction check is not even consulted.
  EXPECT_TRUE(host_.restricted_checks.isEmpty());

  // 3-D without a globe bridge: the guard refuses, nothing runs.
  statuses_.clear();
  host_.bridge_3d = nullptr;
  handler_.start_coordinate_pick();
  // The host is asked once, under the name of the feature. After its refusal the handler must not
  // fall back to the hidden 2-D page, nor claim that picking has started.
  EXPECT_EQ(host_.restricted_checks, QStringList{"坐标拾取"});
  EXPECT_TRUE(sink_.scripts.isEmpty());
  EXPECT_TRUE(statuses_.isEmpty());

  // 2-D.
  host_.three_d = false;
  handler_.start_coordinate_pick();
  EXPECT_EQ(sink_.scripts, QStringList{"enableCoordinatePickMode();"});
  // The 2-D message lacks the suffix the 3-D one has, so the user can tell which map is waiting
  // for the click.
  EXPECT_EQ(statuses_, QStringList{"坐标拾取模式已启动，单击地图拾取坐标"});
}
