// The bridge's commands to the page: the exact script of each, every script valid for node's
// parser, texts that reach the page unchanged whatever they hold, and nothing run without a view.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

#include "map_fixture.h"
#include "node_support.h"
#include "support/ui/recording_script_sink.h"
#include "ui/map/map_bridge.h"
#include "utils/logging.h"

using namespace velmar;
using velmar::test::MapTest;
using velmar::test::RecordingScriptSink;
using velmar::ui::MapBridge;
using velmar::ui::PagePoi;

namespace {

// Quotes, a backslash, the end of a script element and U+2028 (a line break inside JS source
// before ES2019): none of them may end the literal.
const QString kLabel = QStringLiteral("引号\"单'反斜杠\\ </script> ") + QChar(0x2028) + QStringLiteral("尾");
// The same text as the JSON string literal the page receives.
const QString kLabelLiteral = QStringLiteral("\"引号\\\"单'反斜杠\\\\ \\u003c/script> \\u2028尾\"");

// The icon as a percent-encoded SVG. "#" has to be %23, since a raw one would start the URL's
// fragment and cut the image off. The attributes use single quotes, so the URL fits into a
// double-quoted script literal without escapes.
const QString kPinUrl = QStringLiteral(
    "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 36'%3E"
    "%3Cpath d='M12 0C6.5 0 2 4.5 2 10c0 6 10 18 10 18s10-12 10-18c0-5.5-4.5-10-10-10z' fill='%23e74c3c' "
    "stroke='%23ffffff' stroke-width='1.5'/%3E%3Ccircle cx='12' cy='10' r='3' fill='%23ffffff'/%3E%3C/svg%3E");

// Points are latitude first, and the ring is left open, with no repeat of the first point. The
// whole number 40.0 is there to show that it keeps its ".0" in the scripts.
const PolygonRing kRing = {{39.9, 116.4}, {40.0, 116.5}, {40.0, 116.4}};

// Takes the bridge as an argument, so one table serves both the syntax test, with a sink, and the
// test without a view. The name only labels failures.
struct Command {
  const char* name;
  std::function<void(MapBridge&)> run;
};

// Every command, called once with representative arguments.
std::vector<Command> all_commands() {
  // Points of interest are longitude first, the opposite of the rings, followed by name and id.
  // The lambdas below capture this list by value because they outlive the function.
  const QList<PagePoi> pois = {{116.39, 39.9, kLabel, 7}, {121.47, 31.23, QStringLiteral("上海"), 8}};
  return {
      {"push_tokenized_urls_to_js", [](MapBridge& b) { b.push_tokenized_urls_to_js(); }},
      {"draw_pois", [pois](MapBridge& b) { b.draw_pois(pois); }},
      {"clear_pois", [](MapBridge& b) { b.clear_pois(); }},
      {"request_polygons_from_js", [](MapBridge& b) { b.request_polygons_from_js(); }},
      {"request_3d_polygons_from_js", [](MapBridge& b) { b.request_3d_polygons_from_js(); }},
      {"fetch_drawn_polygons", [](MapBridge& b) { b.fetch_drawn_polygons([](const auto&) {}); }},
      {"fetch_3d_drawn_polygons", [](MapBridge& b) { b.fetch_3d_drawn_polygons([](const auto&) {}); }},
      {"draw_polygons_3d", [](MapBridge& b) { b.draw_polygons_3d({kRing}); }},
      {"clear_shapes_3d", [](MapBridge& b) { b.clear_shapes_3d(); }},
      {"set_center_3d", [](MapBridge& b) { b.set_center_3d(39.9, 116.39); }},
      {"draw_rectangle", [](MapBridge& b) { b.draw_rectangle(1e-05, 2, -3.5, 4); }},
      {"clear_shapes", [](MapBridge& b) { b.clear_shapes(); }},
      {"set_center", [](MapBridge& b) { b.set_center(39.9, 116.39); }},
      {"draw_polygon", [](MapBridge& b) { b.draw_polygon(kRing); }},
      {"draw_polygons",
       [](MapBridge& b) {
         b.draw_polygons({kRing, kRing});
       }},
      {"start_rectangle_selection", [](MapBridge& b) { b.start_rectangle_selection(); }},
      {"start_polygon_selection", [](MapBridge& b) { b.start_polygon_selection(); }},
      {"start_circle_selection", [](MapBridge& b) { b.start_circle_selection(); }},
      {"start_ellipse_selection", [](MapBridge& b) { b.start_ellipse_selection(); }},
      {"clear_all_shapes", [](MapBridge& b) { b.clear_all_shapes(); }},
      {"set_pan_mode", [](MapBridge& b) { b.set_pan_mode(true); }},
      {"start_screen_range_download", [](MapBridge& b) { b.start_screen_range_download(); }},
      {"start_measure_distance", [](MapBridge& b) { b.start_measure_distance(); }},
      {"start_measure_area", [](MapBridge& b) { b.start_measure_area(); }},
      {"set_view_center_zoom",
       [](MapBridge& b) {
         b.set_view_center_zoom({12958000.5, 4852000}, 7);
       }},
      {"start_add_poi_mode", [](MapBridge& b) { b.start_add_poi_mode(); }},
      {"exit_add_poi_mode", [](MapBridge& b) { b.exit_add_poi_mode(); }},
      {"draw_temporary_pois", [pois](MapBridge& b) { b.draw_temporary_pois(pois); }},
      {"clear_temporary_pois", [](MapBridge& b) { b.clear_temporary_pois(); }},
      {"add_2d_marker", [](MapBridge& b) { b.add_2d_marker(116.39, 39.9, kLabel); }},
      {"add_3d_marker", [](MapBridge& b) { b.add_3d_marker(116.39, 39.9, kLabel); }},
      {"clear_3d_marker", [](MapBridge& b) { b.clear_3d_marker(); }},
  };
}

class CommandTest : public MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    // The sink takes the place of a web view: each script a command would run in the page ends up
    // in a list instead.
    bridge_.set_script_sink(sink_.sink());
    bridge_.set_source_catalog(&catalog_);
  }
  // The scripts one command ran.
  QStringList scripts_of(const std::function<void(MapBridge&)>& run) {
    // Cleared first, so the result holds the scripts of this one call, in the order they ran.
    sink_.scripts.clear();
    run(bridge_);
    return sink_.scripts;
  }

  // Declared before the bridge, which keeps a pointer to it: members are destroyed in reverse
  // order, so the catalogue outlives the bridge.
  TileServiceManager catalog_;
  MapBridge bridge_;
  RecordingScriptSink sink_;
};

}  // namespace

// Coordinates are written as floating-point text: draw_rectangle(1e-05, 2, -3.5, 4) gives "1e-05,
// 2.0, -3.5, 4.0", while a zoom stays an integer. Left-out arguments show the defaults, a height
// of 17850000.0 and a zoom of 10. An empty expected list means that nothing may run: draw_polygon
// drops an empty ring, yet draw_polygons sends "[]".
TEST_F(CommandTest, ExactScriptOfEachShortCommand) {
  const struct {
    std::function<void(MapBridge&)> run;
    QStringList expected;
  } cases[] = {
      {[](MapBridge& b) { b.draw_polygons_3d({kRing}); },
       {"draw3dPolygons([[[39.9, 116.4], [40.0, 116.5], [40.0, 116.4]]]);"}},
      {[](MapBridge& b) { b.clear_shapes_3d(); }, {"clear3dShapes();"}},
      {[](MapBridge& b) { b.set_center_3d(39.9, 116.39); },
       {"if (typeof viewer !== 'undefined' && viewer) {\n"
        "  viewer.camera.flyTo({destination: Cesium.Cartesian3.fromDegrees(116.39, 39.9, 17850000.0)});\n}"}},
      {[](MapBridge& b) { b.set_center_3d(39.9, 116.39, 2000); },
       {"if (typeof viewer !== 'undefined' && viewer) {\n"
        "  viewer.camera.flyTo({destination: Cesium.Cartesian3.fromDegrees(116.39, 39.9, 2000.0)});\n}"}},
      {[](MapBridge& b) { b.draw_rectangle(1e-05, 2, -3.5, 4); }, {"drawRectangle(1e-05, 2.0, -3.5, 4.0);"}},
      {[](MapBridge& b) { b.clear_shapes(); }, {"clearAllShapes();"}},
      {[](MapBridge& b) { b.clear_all_shapes(); }, {"clearAllShapes();"}},
      {[](MapBridge& b) { b.set_center(39.9, 116.39); },
       {"map.getView().setCenter(ol.proj.fromLonLat([116.39, 39.9]));\nmap.getView().setZoom(10);"}},
      {[](MapBridge& b) { b.set_center(31.23, 121.47, 18); },
       {"map.getView().setCenter(ol.proj.fromLonLat([121.47, 31.23]));\nmap.getView().setZoom(18);"}},
      {[](MapBridge& b) { b.draw_polygon(kRing); }, {"drawPolygon([[39.9, 116.4], [40.0, 116.5], [40.0, 116.4]]);"}},
      {[](MapBridge& b) { b.draw_polygon({}); }, {}},
      {[](MapBridge& b) { b.draw_polygons({}); }, {"drawPolygons([]);"}},
      {[](MapBridge& b) { b.start_rectangle_selection(); }, {"startRectangleSelection();"}},
      {[](MapBridge& b) { b.start_polygon_selection(); }, {"startPolygonSelection();"}},
      {[](MapBridge& b) { b.start_circle_selection(); }, {"startCircleSelection();"}},
      {[](MapBridge& b) { b.start_ellipse_selection(); }, {"startEllipseSelection();"}},
      {[](MapBridge& b) { b.set_pan_mode(true); }, {"setPanMode(true);"}},
      {[](MapBridge& b) { b.set_pan_mode(false); }, {"setPanMode(false);"}},
      {[](MapBridge& b) { b.start_screen_range_download(); }, {"startScreenRangeDownload();"}},
      {[](MapBridge& b) { b.start_measure_distance(); }, {"startMeasureDistance();"}},
      {[](MapBridge& b) { b.start_measure_area(); }, {"startMeasureArea();"}},
      {[](MapBridge& b) {
         // This centre is already in the map's projected coordinates and goes to setCenter as it
         // is, while set_center takes degrees and wraps them in fromLonLat.
         b.set_view_center_zoom({12958000.5, 4852000}, 7);
       },
       {"map.getView().setCenter([12958000.5, 4852000.0]);\nmap.getView().setZoom(7);"}},
      {[](MapBridge& b) { b.set_view_center_zoom({1.0}, 7); }, {}},
      {[](MapBridge& b) {
         // Exactly two values make a centre. One, three or none are dropped without a script, so
         // the zoom is not changed on its own either.
         b.set_view_center_zoom({1.0, 2.0, 3.0}, 7);
       },
       {}},
      {[](MapBridge& b) { b.set_view_center_zoom({}, 7); }, {}},
      {[](MapBridge& b) {
         // The count is right here but the first value is text, so the types are checked as well
         // as the length.
         b.set_view_center_zoom({"x", 2.0}, 7);
       },
       {}},
      {[](MapBridge& b) { b.start_add_poi_mode(); },
       {"document.getElementById('map').classList.add('poi-mode');", "currentPanMode = false;"}},
      {[](MapBridge& b) { b.exit_add_poi_mode(); }, {"document.getElementById('map').classList.remove('poi-mode');"}},
      {[](MapBridge& b) { b.add_3d_marker(116.39, 39.9, kLabel); },
       {"add3dMarker(116.39, 39.9, " + kLabelLiteral + ", \"" + kPinUrl + "\");"}},
      {[](MapBridge& b) { b.add_3d_marker(116.39, 39.9); },
       {"add3dMarker(116.39, 39.9, \"定位点\", \"" + kPinUrl + "\");"}},
      {[](MapBridge& b) { b.clear_3d_marker(); }, {"clear3dMarker();"}},
  };
  // Whole lists are compared, so an extra script or a changed order fails too; start_add_poi_mode,
  // for one, must run its two scripts in sequence.
  for (const auto& c : cases) EXPECT_EQ(scripts_of(c.run), c.expected);
}

TEST_F(CommandTest, EveryScriptParsesAndTextsReachThePageUnchanged) {
  if (!test::have_node()) GTEST_SKIP() << "node is not installed";
  QStringList all;
  for (const Command& c : all_commands()) {
    const QStringList scripts = scripts_of(c.run);
    // Without this, a command that ran nothing would pass the loop below unchecked.
    ASSERT_FALSE(scripts.isEmpty()) << c.name;
    for (const QString& s : scripts) {
      EXPECT_EQ(test::node_syntax_error(s), "") << c.name << "\n" << s.toStdString();
      // Nothing of a page text is left raw: no "</", no U+2028 in the script source.
      EXPECT_FALSE(s.contains("</")) << c.name;
      EXPECT_FALSE(s.contains(QChar(0x2028))) << c.name;
    }
    all << scripts;
  }
  // Run on the stub page: the label and the POI names arrive exactly as given.
  QString out;
  // The three calls below run together on one page. draw_pois comes before add_2d_marker, which
  // adds a layer too, so the POI layer is layers[0].
  sink_.scripts.clear();
  bridge_.add_3d_marker(116.39, 39.9, kLabel);
  bridge_.draw_pois({{116.39, 39.9, kLabel, 7}});
  bridge_.add_2d_marker(121.47, 31.23, kLabel);
  const auto page = test::run_on_stub_page(sink_.scripts, &out);
  ASSERT_TRUE(page.is_object()) << out.toStdString();
  // A recorded call is the function name followed by its arguments: longitude, latitude, label and
  // icon, which puts the label at 3 and the icon at 4.
  const auto& marker = page["calls"][0];
  EXPECT_EQ(marker[0], "add3dMarker");
  EXPECT_EQ(QString::fromStdString(marker[3].get<std::string>()), kLabel);
  EXPECT_EQ(QString::fromStdString(marker[4].get<std::string>()), kPinUrl);
  EXPECT_EQ(QString::fromStdString(page["layers"][0]["features"][0]["name"].get<std::string>()), kLabel);
  EXPECT_EQ(QString::fromStdString(page["overlays"][0]["text"].get<std::string>()), kLabel);
}

TEST_F(CommandTest, PoiLayersAndTheLocatorMarkerOnTheStubPage) {
  if (!test::have_node()) GTEST_SKIP() << "node is not installed";
  const QList<PagePoi> pois = {{116.39, 39.9, "北京", 7}, {121.47, 31.23, "上海", 8}};
  sink_.scripts.clear();
  bridge_.draw_pois(pois);
  bridge_.draw_pois(pois);  // replaces, never stacks
  bridge_.draw_temporary_pois({{113.26, 23.13, "广州", 0}});
  bridge_.add_2d_marker(116.39, 39.9);
  bridge_.add_2d_marker(121.47, 31.23, "第二个");  // one marker, one label
  QString out;
  auto page = test::run_on_stub_page(sink_.scripts, &out);
  ASSERT_TRUE(page.is_object()) << out.toStdString();
  // Five drawing calls leave three layers: the second draw_pois replaced the first, and the second
  // marker replaced the first one, with the temporary layer between them.
  ASSERT_EQ(page["layers"].size(), 3u) << page.dump();
  EXPECT_EQ(page["layers"][0]["name"], "poiLayer");
  EXPECT_EQ(page["layers"][0]["cluster"], 50);
  EXPECT_EQ(page["layers"][0]["features"][1], ordered_json::parse(R"({"at": ["m", 121.47, 31.23], "name": "上海",
                                                                    "id": 8, "styled": false})"));
  EXPECT_EQ(page["layers"][1]["features"][0]["styled"], true);  // temporary POIs carry their own style
  // The marker layer holds the position of the second call, so it was the older marker that went.
  EXPECT_EQ(page["layers"][2]["features"][0]["at"], ordered_json::parse(R"(["m", 121.47, 31.23])"));
  ASSERT_EQ(page["overlays"].size(), 1u);
  EXPECT_EQ(page["overlays"][0], ordered_json::parse(R"({"text": "第二个", "offset": [0, -25],
                                                         "positioning": "bottom-center"})"));
  // Two marker calls must leave a single right-click handler; one more for each call would pile up
  // on the page.
  EXPECT_EQ(page["contextmenu"], 1);

  // A right click removes marker and label; a second changes nothing. Clearing empties the rest.
  QStringList more = sink_.scripts;
  // Each run starts a new node process with an empty page, so the drawing scripts are kept in
  // front and replayed before the clicks.
  more << "rightClick();"
       << "rightClick();";
  // The drawing scripts are already in the list; without this they would be appended again behind
  // the clicks and bring the marker back.
  sink_.scripts.clear();
  bridge_.clear_pois();
  bridge_.clear_temporary_pois();
  bridge_.draw_pois({});  // an empty list clears too
  more << sink_.scripts;
  page = test::run_on_stub_page(more, &out);
  ASSERT_TRUE(page.is_object()) << out.toStdString();
  EXPECT_EQ(page["layers"].size(), 0u) << page.dump();
  EXPECT_EQ(page["overlays"].size(), 0u);
  EXPECT_EQ(page["contextmenu"], 0);
}

TEST_F(CommandTest, PolygonRequestsAnswerThroughTheBridgeAndTheTemplatePushMerges) {
  if (!test::have_node()) GTEST_SKIP() << "node is not installed";
  sink_.scripts.clear();
  bridge_.request_polygons_from_js();
  bridge_.request_3d_polygons_from_js();  // the stub globe has no get3dDrawnPolygons
  bridge_.push_tokenized_urls_to_js();
  bridge_.start_add_poi_mode();
  QString out;
  const auto page = test::run_on_stub_page(sink_.scripts, &out);
  ASSERT_TRUE(page.is_object()) << out.toStdString();
  // The page itself wrote this text, and JavaScript prints 40.0 as 40, hence the difference from
  // the bridge's own scripts.
  EXPECT_EQ(page["calls"][0],
            ordered_json::parse(R"(["on_polygons_fetched", "[[[39.9,116.4],[40,116.5],[40,116.4]]]"])"));
  // A page without the 3-D function still answers, with an empty list, so the request does not go
  // unanswered.
  EXPECT_EQ(page["calls"][1], ordered_json::parse(R"(["on_polygons_fetched", "[]"])"));
  // An entry the page already had survives the push, which shows that the object is merged into
  // and not replaced. It is also counted in the size of eight below.
  EXPECT_EQ(page["tokenized"]["keep"], "me");
  EXPECT_EQ(page["tokenized"]["影像底图"], catalog_.get_map_preview_url_template("影像底图").toStdString());
  EXPECT_EQ(page["tokenized"].size(), 8u);
  EXPECT_EQ(page["mapClasses"], ordered_json::parse(R"(["poi-mode"])"));
  EXPECT_EQ(page["cursor"], nullptr);  // by class only
  EXPECT_EQ(page["currentPanMode"], false);

  // A page without the object: the push's own warning, nothing thrown.
  sink_.scripts.clear();
  bridge_.push_tokenized_urls_to_js();
  // The object is deleted by a script that runs ahead of the push. An uncaught error would end
  // node with a failure code, and run_on_stub_page would then return no object.
  const auto bare = test::run_on_stub_page({"delete window._tokenizedUrls;", sink_.scripts.value(0)}, &out);
  ASSERT_TRUE(bare.is_object()) << out.toStdString();
  EXPECT_TRUE(
      QString::fromStdString(bare["console"][0].get<std::string>()).startsWith("Failed to push tokenized URLs:"));
}

TEST_F(CommandTest, PolygonFetchesAnswerThroughTheirOwnResult) {
  if (!test::have_node()) GTEST_SKIP() << "node is not installed";
  QSignalSpy broadcast(&bridge_, &MapBridge::polygons_fetched);
  // Holds back the result callbacks, so the test can choose below when and in what order they are
  // answered.
  sink_.hold = true;
  QList<ui::PageValue<PolygonList>> answers;
  const auto keep = [&answers](const ui::PageValue<PolygonList>& v) { answers << v; };
  bridge_.fetch_drawn_polygons(keep);
  bridge_.fetch_3d_drawn_polygons(keep);  // the stub globe has no get3dDrawnPolygons
  QString out;
  // Swaps the page's function for one that throws before the fetch script runs. The stub keeps one
  // result per script, so the fetch's own result is at index 1.
  const QStringList throwing = {"window.getDrawnPolygons = function () { throw new Error('gone'); };",
                                sink_.scripts.value(0)};
  const auto page = test::run_on_stub_page(sink_.scripts, &out);
  ASSERT_TRUE(page.is_object()) << out.toStdString();
  EXPECT_EQ(page["calls"].size(), 0u) << "nothing goes through the page's bridge object";
  EXPECT_EQ(page["results"][0], "[[[39.9,116.4],[40,116.5],[40,116.4]]]");
  EXPECT_EQ(page["results"][1], "[]");
  const auto failed = test::run_on_stub_page(throwing, &out);
  ASSERT_TRUE(failed.is_object()) << out.toStdString();
  // The script catches the error and yields null, which the bridge has to take for a failure and
  // not for an empty drawing.
  EXPECT_TRUE(failed["results"][1].is_null());

  // The results as the view hands them back: text parsed, anything else a failure.
  ASSERT_EQ(sink_.held.size(), 2);
  // Answered in reverse: the 3-D request first, then the 2-D one. So answers[0] is the empty list
  // and answers[1] the ring, which shows that each result goes to its own request.
  sink_.answer_held(1, QString::fromStdString(page["results"][1].get<std::string>()));
  sink_.answer_held(0, QString::fromStdString(page["results"][0].get<std::string>()));
  ASSERT_EQ(answers.size(), 2);
  ASSERT_TRUE(answers[0].ok());
  // An empty drawing is a success with no polygons; callers can tell it from a failed fetch by
  // ok().
  EXPECT_TRUE(answers[0]->empty());
  ASSERT_TRUE(answers[1].ok());
  EXPECT_EQ(*answers[1], PolygonList{kRing});
  // Three kinds of failure: null, as from a script that threw; a number where text is expected;
  // and valid JSON whose coordinate is not a number. Each must reach the callback with an error
  // text, not be dropped.
  for (const QVariant& bad : {QVariant(), QVariant(3.5), QVariant(QStringLiteral("[[[\"x\", 1]]]"))}) {
    bridge_.fetch_drawn_polygons(keep);
    sink_.answer_held(0, bad);
    ASSERT_FALSE(answers.last().ok());
    EXPECT_FALSE(answers.last().error.isEmpty());
  }
  // Fetches answer their caller alone. If they also raised the shared signal, its other listeners
  // would react to an answer they never asked for.
  EXPECT_EQ(broadcast.count(), 0);
}

TEST_F(CommandTest, WithoutAViewNothingRuns) {
  // Logging to a file is switched on so that the warning can be read back at the end.
  setup_logging(LogLevel::Debug, true);
  sink_.scripts.clear();
  bridge_.set_map_view(nullptr);  // detaching the view drops the sink with it
  EXPECT_FALSE(bridge_.has_script_target());
  // Both spies exist before the table runs, since the mode signals are sent during the calls and
  // could not be counted afterwards.
  QSignalSpy enter(&bridge_, &MapBridge::enter_poi_add_mode);
  QSignalSpy exit(&bridge_, &MapBridge::exit_poi_add_mode);
  for (const Command& c : all_commands()) c.run(bridge_);
  bridge_.run_script("alert(1);");
  EXPECT_TRUE(sink_.scripts.isEmpty());
  // The two POI mode commands still announce themselves; draw_pois says why it did nothing.
  EXPECT_EQ(enter.count(), 1);
  EXPECT_EQ(exit.count(), 1);
  EXPECT_TRUE(QString::fromUtf8(read_file(log_file_path())).contains("[PAGE_BRIDGE] draw_pois: web_view 未设置"));
  // Logging is global state; this keeps the debug setting from carrying over into later tests.
  reset_logging();
}

TEST_F(CommandTest, MarkerIconIsThePngWhenInstalledElseThePin) {
  // This first request matters: it makes the bridge settle on the pin while no icon file exists.
  EXPECT_EQ(bridge_.poi_icon_data_url(), kPinUrl);
  // Made once per bridge: a file appearing later is not seen by this bridge, but by a new one.
  const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001");
  write_file(install_dir() + "/resources/icons/toolbar/annotation.png", png);
  EXPECT_EQ(bridge_.poi_icon_data_url(), kPinUrl);
  MapBridge fresh;
  // The file's bytes are embedded unchanged as base64, so the test needs no complete picture, only
  // the same bytes on both sides.
  EXPECT_EQ(fresh.poi_icon_data_url(), "data:image/png;base64," + QString::fromLatin1(png.toBase64()));
}
