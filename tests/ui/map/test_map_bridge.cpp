// The page bridge's page-to-program half: page calls become signals, JSON is checked, the
// connectivity reports store before they signal, the queries answer from the catalogue, and the
// globe's camera survives in memory and in its file.
#include <QMetaMethod>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "map_fixture.h"
#include "support/ui/recording_script_sink.h"
#include "ui/map/map_bridge.h"
#include "utils/logging.h"

using namespace velmar;
using velmar::test::MapTest;
using velmar::test::RecordingScriptSink;
using velmar::ui::MapBridge;

namespace {

// Extends the map fixture with a debug-level log, because several refusals can be told apart only
// by what the bridge wrote there.
class BridgeTest : public MapTest {
 protected:
  // The base fixture goes up first and comes down last, so logging starts and stops while the base
  // environment still stands. Keep the two orders mirrored.
  void SetUp() override {
    MapTest::SetUp();
    setup_logging(LogLevel::Debug, true);
  }
  void TearDown() override {
    reset_logging();
    MapTest::TearDown();
  }
  // Reads the file afresh on each call and returns the whole log of the running test, so text from
  // earlier steps is still in it. A search that must count one step's lines needs something in it
  // that is unique to that step.
  QString log_text() const { return QString::fromUtf8(read_file(log_file_path())); }
};

}  // namespace

// Table-driven: each row names a signal, makes one page call and lists the exact arguments that
// must come out. A new forwarding slot needs only a new row.
TEST_F(BridgeTest, PageCallsBecomeSignalsWithTheirArguments) {
  MapBridge b;
  struct Case {
    // Kept as text because the signals have different signatures and could not share one
    // member-pointer type. The compiler does not check the spelling; a wrong signature shows up
    // only as an invalid spy in the loop below.
    const char* signal;  // SIGNAL() form
    // Captures the bridge and the sample lists by reference, so they have to be declared before
    // the table and outlive it.
    std::function<void()> call;
    QVariantList expected;
  };
  // The nested list must arrive as one argument still holding its pairs, not flattened into four
  // numbers.
  const QVariantList ring{QVariantList{39.9, 116.4}, QVariantList{40.0, 116.5}};
  const QVariantList centre{12958000.5, 4852000.25};
  // Some rows do more than forward. Adding a map takes no argument yet signals four empty texts,
  // editing sends the name followed by four empty texts, and a service issue comes out through the
  // same signal as a warning. The quote inside the edited name checks that it passes through
  // unescaped.
  const Case cases[] = {
      {SIGNAL(rectangle_selected(double, double, double, double)),
       [&] { b.on_rectangle_selected(1, 2, 3, 4); },
       {1.0, 2.0, 3.0, 4.0}},
      {SIGNAL(polygon_selected(QVariantList)), [&] { b.on_polygon_selected(ring); }, {ring}},
      {SIGNAL(area_right_clicked()), [&] { b.on_area_right_clicked(); }, {}},
      {SIGNAL(map_type_changed(QString)), [&] { b.on_map_type_changed("高德地图"); }, {"高德地图"}},
      {SIGNAL(measure_distance_result(double)), [&] { b.on_measure_distance_result(1.25); }, {1.25}},
      {SIGNAL(measure_area_result(double)), [&] { b.on_measure_area_result(3.5); }, {3.5}},
      {SIGNAL(screen_extent_info(double, double, double, double)),
       [&] { b.on_screen_extent_info(5, 6, 7, 8); },
       {5.0, 6.0, 7.0, 8.0}},
      {SIGNAL(open_job_hub()), [&] { b.on_open_job_hub(); }, {}},
      {SIGNAL(polygon_vertices(QVariantList)), [&] { b.on_polygon_vertices(ring); }, {ring}},
      {SIGNAL(add_custom_map_request(QString, QString, QString, QString)),
       [&] { b.on_add_custom_map(); },
       {"", "", "", ""}},
      {SIGNAL(edit_custom_map_request(QString, QString, QString, QString, QString)),
       [&] { b.on_edit_custom_map("我的\"地图"); },
       {"我的\"地图", "", "", "", ""}},
      {SIGNAL(delete_custom_map_request(QString)), [&] { b.on_delete_custom_map("OSM"); }, {"OSM"}},
      {SIGNAL(show_warning(QString)), [&] { b.on_show_warning("注意"); }, {"注意"}},
      {SIGNAL(show_warning(QString)), [&] { b.on_service_issue("token 无效"); }, {"token 无效"}},
      {SIGNAL(view_changed(QVariantList, int)), [&] { b.on_view_changed(centre, 12); }, {centre, 12}},
      {SIGNAL(switch_to_3d_mode()), [&] { b.on_switch_to_3d(); }, {}},
      {SIGNAL(switch_to_2d_mode()), [&] { b.on_switch_to_2d(); }, {}},
      {SIGNAL(map_clicked(double, double)), [&] { b.on_map_clicked(116.4, 39.9); }, {116.4, 39.9}},
      {SIGNAL(enter_poi_add_mode()), [&] { b.on_enter_poi_add_mode(); }, {}},
      {SIGNAL(exit_poi_add_mode()), [&] { b.on_exit_poi_add_mode(); }, {}},
      {SIGNAL(coordinate_picked(double, double, QString)),
       [&] { b.on_coordinate_picked(116.4, 39.9, "GCJ02"); },
       {116.4, 39.9, "GCJ02"}},
      {SIGNAL(map_ready()), [&] { b.on_map_ready(); }, {}},
  };
  for (const Case& c : cases) {
    // A new spy for each row starts at zero, so the two rows that share show_warning can each
    // expect exactly one emission.
    QSignalSpy spy(&b, c.signal);
    ASSERT_TRUE(spy.isValid()) << c.signal;
    c.call();
    // Has to be an assertion that stops the test, since the next line reads the first emission.
    ASSERT_EQ(spy.count(), 1) << c.signal;
    // Compares the complete argument list, so a missing, extra or reordered argument fails as well
    // as a wrong value.
    EXPECT_EQ(spy.at(0), c.expected) << c.signal;
  }
}

// Runs the same accepted and refused texts through each slot that takes JSON. The spy counts show
// what was emitted, and the log shows that each refusal was reported under the slot's own name.
TEST_F(BridgeTest, JsonSlotsPassTextUnchangedOrLogAndEmitNothing) {
  MapBridge b;
  struct Slot {
    const char* name;
    const char* signal;
    // A member pointer lets one loop drive all the slots; it is called on the bridge as
    // (b.*s.call)(text).
    void (MapBridge::*call)(const QString&);
  };
  const Slot json_slots[] = {
      {"on_area_double_clicked", SIGNAL(area_double_clicked(QString)), &MapBridge::on_area_double_clicked},
      {"on_multi_polygon_info", SIGNAL(multi_polygon_info(QString)), &MapBridge::on_multi_polygon_info},
      {"on_multi_layers_selected", SIGNAL(multi_layers_selected(QString)), &MapBridge::on_multi_layers_selected},
      {"on_3d_multi_layers_selected", SIGNAL(layers_3d_selected(QString)), &MapBridge::on_3d_multi_layers_selected},
      {"on_polygons_fetched", SIGNAL(polygons_fetched(QString)), &MapBridge::on_polygons_fetched},
  };
  // Any JSON value passes as sent (spacing kept); anything else is refused.
  const QStringList good = {"null", "{ \"min_lat\" : 1 }", "[\"影像底图\", \"a\\\"b\"]", "[[[39.9, 116.4]]]", "3"};
  // An unclosed object, an empty text, a trailing comma, a bare NaN and single quotes: near misses
  // that a lenient parser might let through.
  const QStringList bad = {"{", "", "[1,]", "NaN", "{'a': 1}"};
  for (const Slot& s : json_slots) {
    QSignalSpy spy(&b, s.signal);
    for (const QString& text : good) (b.*s.call)(text);
    // Guards the indexed reads in the next line, which would run past the end if an accepted text
    // had been dropped.
    ASSERT_EQ(spy.count(), good.size()) << s.name;
    for (int i = 0; i < good.size(); ++i) EXPECT_EQ(spy.at(i).at(0).toString(), good[i]) << s.name;
    for (const QString& text : bad) (b.*s.call)(text);
    // Still five after ten calls, so none of the refused texts was emitted.
    EXPECT_EQ(spy.count(), good.size()) << s.name;
    EXPECT_TRUE(log_text().contains(QStringLiteral("ERROR - page_bridge - ")));
    // The log keeps growing from slot to slot. With the slot name in the searched text, the count
    // is exactly the five refusals of the current slot, not a running total.
    EXPECT_EQ(log_text().count(QStringLiteral("JSON parse error in %1: ").arg(s.name)), bad.size()) << s.name;
  }
}

// A listener may read the global status from inside the signal, so the new value has to be stored
// before the signal goes out.
TEST_F(BridgeTest, ConnectivityReportsStoreBeforeTheySignal) {
  MapBridge b;
  QSignalSpy spy(&b, &MapBridge::network_status_changed);
  // Matches neither status number checked below, so a handler that never ran cannot pass for one
  // that saw the right value.
  int seen_during_signal = -1;
  // Connected directly in the same thread, the lambda runs while the signal is being emitted. If
  // the bridge stored the value afterwards, it would still read the previous status here.
  QObject::connect(&b, &MapBridge::network_status_changed, [&] { seen_during_signal = get_network_status(); });

  b.on_network_status_reported("offline");
  EXPECT_EQ(get_network_status(), NETWORK_STATUS_OFFLINE);
  EXPECT_EQ(seen_during_signal, NETWORK_STATUS_OFFLINE);
  b.on_network_status_reported("online");
  EXPECT_EQ(seen_during_signal, NETWORK_STATUS_ONLINE);
  ASSERT_EQ(spy.count(), 2);
  // Written as plain numbers rather than the constants, so renumbering the statuses would fail
  // here: offline travels as 3 and online as 1.
  EXPECT_EQ(spy.at(0).at(0).toInt(), 3);
  EXPECT_EQ(spy.at(1).at(0).toInt(), 1);

  // Unknown texts: a warning each, nothing stored, nothing emitted.
  set_network_status(NETWORK_STATUS_OFFLINE);
  // The match is exact: neither upper case nor a leading space is forgiven. The status was set to
  // offline just before, so a text wrongly taken as online would show in the stored value too.
  for (const char* text : {"blocked", "", "ONLINE", " online"}) b.on_network_status_reported(text);
  // The count also shows that setting the global status directly, as done above, does not make the
  // bridge signal.
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(get_network_status(), NETWORK_STATUS_OFFLINE);
  EXPECT_TRUE(log_text().contains(QStringLiteral("[PAGE_BRIDGE] 未知的网络状态: blocked")));
  EXPECT_TRUE(log_text().contains(QStringLiteral("[PAGE_BRIDGE] 未知的网络状态: ONLINE")));

  // Every loaded tile reports online, uncoalesced.
  b.on_tile_loaded();
  b.on_tile_loaded();
  EXPECT_EQ(get_network_status(), NETWORK_STATUS_ONLINE);
  // Two text reports plus two tiles make four. The second tile signals although the status was
  // already online.
  ASSERT_EQ(spy.count(), 4);
  EXPECT_EQ(spy.at(3).at(0).toInt(), 1);
}

// The bridge keeps two forms of the camera: the text as sent, in memory, and a reformatted copy in
// the file. Which one an answer comes from can therefore be seen from its spacing.
TEST_F(BridgeTest, CameraRoundTripThroughMemoryAndFile) {
  const QString path = appdata() + "/config/3d_camera.json";
  MapBridge globe, flat;
  // With neither a cached camera nor a file, the answer is an empty object, which the page can
  // still parse.
  EXPECT_EQ(globe.get_3d_camera(), "{}");

  // Each part exercises the rewriting: no spaces after separators, an exponent that becomes
  // 1000000.0, non-ASCII text that must stay readable, and a nested list.
  const QString sent = QStringLiteral("{\"lon\":116.39,\"lat\":39.9,\"h\":1e+06,\"name\":\"北京\",\"tilt\":[1,2]}");
  globe.save_3d_camera(sent);
  EXPECT_EQ(globe.get_3d_camera(), sent);  // from memory, exactly as sent
  // The file holds the value rewritten: ", " and ": ", UTF-8, no trailing line break.
  const QByteArray rewritten =
      QStringLiteral("{\"lon\": 116.39, \"lat\": 39.9, \"h\": 1000000.0, \"name\": \"北京\", \"tilt\": [1, 2]}")
          .toUtf8();
  EXPECT_EQ(read_file(path), rewritten);
  // Another bridge (the 2-D one, or the next run) has nothing cached and reads the file.
  EXPECT_EQ(flat.get_3d_camera(), QString::fromUtf8(rewritten));

  // Bad JSON and an oversized text keep the previous camera, in memory and on disk.
  globe.save_3d_camera("{\"lon\": ");
  // An empty text counts as bad JSON; it does not clear the saved camera.
  globe.save_3d_camera("");
  settings::set_override("page/camera_json_max_bytes", 64);
  // Valid JSON of 9 + 80 + 2 = 91 bytes against a cap of 64, so its size is the only reason to
  // refuse it.
  const QString big = "{\"pad\": \"" + QString(80, 'x') + "\"}";
  globe.save_3d_camera(big);
  EXPECT_EQ(globe.get_3d_camera(), sent);
  EXPECT_EQ(read_file(path), rewritten);

  // A file larger than the cap allows is not handed to the page.
  MapBridge next_run;
  // The padding brings the file to 191 bytes and is still valid JSON, so again only the cap can
  // reject it.
  write_file(path, big.toUtf8() + QByteArray(100, ' '));
  EXPECT_EQ(next_run.get_3d_camera(), "{}");
  settings::clear_override("page/camera_json_max_bytes");
  // The same bridge now returns the file, trailing spaces included. The earlier refusal was
  // therefore not remembered as an empty camera, and the text is handed on as it stands.
  EXPECT_EQ(next_run.get_3d_camera(), big + QString(100, ' '));
}

// Before a catalogue is set, the list and object queries still answer with parseable JSON, and the
// token is an empty text. The saved layers do not depend on the catalogue at all.
TEST_F(BridgeTest, QueriesWithoutACatalogueAnswerEmptyTexts) {
  MapBridge b;
  EXPECT_EQ(b.get_all_maps_json(), "[]");
  EXPECT_EQ(b.get_tokenized_urls(), "{}");
  EXPECT_EQ(b.get_tianditu_token(), "");
  EXPECT_EQ(b.get_3d_saved_layers(), "[]");
  b.set_3d_saved_layers(QStringLiteral("[\"影像底图\", \"影像标注\"]"));
  EXPECT_EQ(b.get_3d_saved_layers(), QStringLiteral("[\"影像底图\", \"影像标注\"]"));
}

TEST_F(BridgeTest, SourceListAndTokenTemplatesFromTheCatalogue) {
  TileServiceManager cat;
  // The name carries quotes and a closing script tag to test escaping. The URL has an ordinary key
  // beside the token placeholder, so the test can tell which of the two is removed.
  ASSERT_TRUE(cat.add_custom_map("我的 \"图\"</script>", "https://tiles.example/{z}/{x}/{y}.png?key=1&tk={tk}", "",
                                 "GCJ02", false, "", 2, std::nullopt));
  MapBridge b;
  b.set_source_catalog(&cat);

  const auto all = ordered_json::parse(b.get_all_maps_json().toStdString());
  // Fourteen built-in sources plus the one just added, which comes last and is read below as index
  // 14.
  ASSERT_EQ(all.size(), 15u);
  // Exactly these keys, in this order, with the defaults filled in.
  std::vector<std::string> keys;
  // The order can be checked only because the text was parsed as ordered_json; the plain json type
  // would sort the keys.
  for (auto it = all[0].begin(); it != all[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "url", "turn", "min_zoom", "max_zoom", "is_tianditu",
                                            "coordinate_system"}));
  EXPECT_EQ(all[0]["name"], "腾讯地图");
  const auto& vec = all[6];
  EXPECT_EQ(vec["name"], "矢量底图");
  EXPECT_EQ(vec["url"], cat.get_map_preview_url_template("矢量底图").toStdString());
  EXPECT_EQ(vec["is_tianditu"], true);
  const auto& mine = all[14];
  // The token placeholder is gone together with its ampersand, while key=1 stays.
  EXPECT_EQ(mine["url"], "https://tiles.example/{z}/{x}/{y}.png?key=1");
  EXPECT_EQ(mine["turn"], "08");
  EXPECT_EQ(mine["min_zoom"], 2);
  // No maximum was given when the map was added, so 22 is the filled-in default; the minimum of 2
  // is the value passed in.
  EXPECT_EQ(mine["max_zoom"], 22);
  EXPECT_EQ(mine["coordinate_system"], "GCJ02");
  // Non-ASCII stays readable in the source list.
  EXPECT_TRUE(b.get_all_maps_json().contains(QStringLiteral("腾讯地图")));

  // The token templates: only the seven state-map sources, every non-ASCII character escaped.
  const QString tokenized = b.get_tokenized_urls();
  // Checks the raw text before parsing, because parsing turns the escapes back into the original
  // characters and would hide a difference.
  for (QChar c : tokenized) ASSERT_LT(c.unicode(), 128);
  const auto obj = ordered_json::parse(tokenized.toStdString());
  // The custom map is not among them, even though its URL was added with a token placeholder.
  ASSERT_EQ(obj.size(), 7u);
  EXPECT_EQ(obj.begin().key(), "矢量标注");
  EXPECT_EQ(obj["影像底图"], cat.get_map_preview_url_template("影像底图").toStdString());
  // No user token has been saved in this test, so the template ends with the built-in one.
  EXPECT_TRUE(QString::fromStdString(obj["影像底图"].get<std::string>()).endsWith("tk=" + builtin_default_token()));

  // A list without state-map sources has no templates to hand out.
  refresh_from(cat, R"([{"name": "普通", "url": "https://a.example/{z}/{x}/{y}.png"}])");
  EXPECT_EQ(b.get_tokenized_urls(), "{}");
}

// Walks the order of choice: a saved user token wins, then the default that comes with the vector
// base layer, then an empty text. The bridge follows each change without being given the catalogue
// again.
TEST_F(BridgeTest, TokenFallsBackFromUserTokenToTheVectorBaseDefault) {
  TileServiceManager cat;
  MapBridge b;
  b.set_source_catalog(&cat);
  EXPECT_EQ(b.get_tianditu_token(), builtin_default_token());
  // Saving blanks succeeds but counts as having no user token.
  ASSERT_TRUE(cat.save_user_tianditu_token("   "));
  EXPECT_EQ(b.get_tianditu_token(), builtin_default_token());
  ASSERT_TRUE(cat.save_user_tianditu_token("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(b.get_tianditu_token(), "0123456789abcdef0123456789abcdef");
  // Without the vector base layer (a service list that lacks it) and without a user token: empty.
  ASSERT_TRUE(cat.save_user_tianditu_token(""));
  // The user token had to be cleared first, otherwise it would answer before the missing layer
  // mattered.
  refresh_from(cat, R"([{"name": "普通", "url": "https://a.example/{z}/{x}/{y}.png"}])");
  EXPECT_EQ(b.get_tianditu_token(), "");
}

// A listener to the ready signal may rely on the page already having its token templates, so the
// push has to come first.
TEST_F(BridgeTest, MapReadyPushesTheTemplatesBeforeItSignals) {
  TileServiceManager cat;
  MapBridge b;
  RecordingScriptSink sink;
  b.set_script_sink(sink.sink());
  b.set_source_catalog(&cat);
  int scripts_at_signal = -1;
  // Records how many scripts had been sent at the moment of the signal: 1 means the push came
  // first, 0 that it came too late, and -1 that no signal arrived.
  QObject::connect(&b, &MapBridge::map_ready, [&] { scripts_at_signal = sink.scripts.size(); });
  b.on_map_ready();
  ASSERT_EQ(sink.scripts.size(), 1);
  EXPECT_EQ(scripts_at_signal, 1);
  // Only the start is compared, as the rest depends on the catalogue. Object.assign merges the
  // entries into the page's table, so keys that are not sent keep their values.
  EXPECT_TRUE(sink.last().startsWith("try { Object.assign(_tokenizedUrls, JSON.parse(\""));

  // Without a catalogue nothing is pushed, and the page still hears of nothing else.
  MapBridge bare;
  RecordingScriptSink bare_sink;
  bare.set_script_sink(bare_sink.sink());
  QSignalSpy ready(&bare, &MapBridge::map_ready);
  bare.on_map_ready();
  EXPECT_EQ(ready.count(), 1);
  // A missing catalogue skips the push but not the signal, as the count above shows.
  EXPECT_TRUE(bare_sink.scripts.isEmpty());
}

// The flat map and the globe each have their own bridge, so cached state, signals and scripts must
// not cross from one to the other.
TEST_F(BridgeTest, TwoBridgesAreIndependent) {
  MapBridge flat, globe;
  RecordingScriptSink flat_sink, globe_sink;
  flat.set_script_sink(flat_sink.sink());
  globe.set_script_sink(globe_sink.sink());
  globe.set_3d_saved_layers("[\"a\"]");
  globe.save_3d_camera("{\"h\":1}");
  flat.save_3d_camera("{\"h\":2}");
  // The flat bridge saved last, so the globe's answer has to come from its own memory and not from
  // whatever was written most recently.
  EXPECT_EQ(globe.get_3d_camera(), "{\"h\":1}");
  EXPECT_EQ(flat.get_3d_camera(), "{\"h\":2}");
  EXPECT_EQ(flat.get_3d_saved_layers(), "[]");
  QSignalSpy flat_spy(&flat, &MapBridge::polygons_fetched);
  globe.on_polygons_fetched("[]");
  globe.clear_shapes_3d();
  EXPECT_EQ(flat_spy.count(), 0);
  EXPECT_TRUE(flat_sink.scripts.isEmpty());
  // The clear command sent exactly one script to the globe's own sink, and forwarding the fetched
  // polygons sent none.
  EXPECT_EQ(globe_sink.scripts, QStringList{"clear3dShapes();"});
}

// What the web channel publishes is what the page can call: the page slots, the queries, the
// four operations the page may start, and the signals. No command is among them.
TEST(BridgeSurface, OnlyThePageNamesAreReachableFromThePage) {
  const QMetaObject& mo = MapBridge::staticMetaObject;
  std::set<std::string> reachable;
  // Starts at the class's own methods, leaving out those inherited from QObject.
  for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
    const QMetaMethod m = mo.method(i);
    // What remains is the public slots and invokable methods. Names go into a set, so overloads
    // and the extra entries for default arguments count once.
    if (m.access() == QMetaMethod::Public && m.methodType() != QMetaMethod::Signal)
      reachable.insert(m.name().toStdString());
  }
  // Compared for equality, so both a name that disappears and a newly exposed one fail. Extend the
  // list only when the page is really meant to call the method.
  const std::set<std::string> expected = {"on_rectangle_selected",
                                          "on_polygon_selected",
                                          "on_area_double_clicked",
                                          "on_area_right_clicked",
                                          "on_map_ready",
                                          "on_map_type_changed",
                                          "on_multi_polygon_info",
                                          "on_measure_distance_result",
                                          "on_measure_area_result",
                                          "on_screen_extent_info",
                                          "on_open_job_hub",
                                          "on_polygon_vertices",
                                          "on_add_custom_map",
                                          "on_edit_custom_map",
                                          "on_delete_custom_map",
                                          "on_multi_layers_selected",
                                          "on_show_warning",
                                          "on_view_changed",
                                          "on_switch_to_3d",
                                          "on_switch_to_2d",
                                          "on_map_clicked",
                                          "on_enter_poi_add_mode",
                                          "on_exit_poi_add_mode",
                                          "on_coordinate_picked",
                                          "on_3d_multi_layers_selected",
                                          "on_network_status_reported",
                                          "on_tile_loaded",
                                          "on_service_issue",
                                          "on_polygons_fetched",
                                          "save_3d_camera",
                                          "js_set_center",
                                          "get_all_maps_json",
                                          "get_3d_saved_layers",
                                          "get_3d_camera",
                                          "get_tokenized_urls",
                                          "get_tianditu_token",
                                          "request_polygons_from_js",
                                          "request_3d_polygons_from_js",
                                          "start_add_poi_mode",
                                          "exit_add_poi_mode"};
  EXPECT_EQ(reachable, expected);
  // Properties would be published too.
  EXPECT_EQ(mo.propertyCount(), mo.propertyOffset());
}
