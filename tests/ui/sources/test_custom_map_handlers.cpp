// The source handlers with a real catalogue on a temporary per-user folder and a fake window:
// add, edit and delete on the 2-D map and on the globe, refusals, logos shared by two sources,
// and the globe selection script run under node with a hostile name.
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "core/catalog/tile_service_manager.h"
#include "sources_fixture.h"
#include "support/ui/recording_prompter.h"
#include "support/ui/recording_script_sink.h"
#include "support/wait_for.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_host.h"
#include "ui/map/node_support.h"
#include "ui/sources/custom_map_dialog.h"
#include "ui/sources/custom_map_handlers.h"
#include "utils/json_text.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::RecordingPrompter;
using velmar::test::RecordingScriptSink;
using velmar::test::ScopedPrompter;

namespace {

// The main window as the handlers see it: what they asked for, in order.
struct FakeSourceHost : MapHost {
  // Tests set these fields directly. The fake does not change `globe` by itself: switch_to_3d()
  // only records that it was asked for.
  bool globe = false;
  bool server_runs = true;
  // This is also the map the handlers are expected to fall back to when the current source is
  // deleted, so the deletion tests look for the same name.
  QString current = QStringLiteral("腾讯地图");
  TileServiceManager* catalog = nullptr;
  MapBridge* bridge_2d = nullptr;
  // SetUp() leaves this null. A test that expects scripts on the globe has to point it at the
  // fixture's bridge_3d itself.
  MapBridge* bridge_3d = nullptr;
  QStringList layers;
  QStringList calls;
  QStringList statuses;
  // Kept apart from `layers`: saving does not feed back into saved_3d_layers(), so a test that
  // deletes twice must set `layers` again before the second delete.
  QStringList saved_layers;

  bool is_3d_mode() const override { return globe; }
  QString current_map_name() const override { return current; }
  TileServiceManager* source_catalog() const override { return catalog; }
  MapBridge* page_bridge() const override { return bridge_2d; }
  MapBridge* page_bridge_3d() const override { return bridge_3d; }
  QStringList saved_3d_layers() const override { return layers; }
  void update_status(const QString& text) override { statuses << text; }
  void load_map() override { calls << "load_map"; }
  void switch_to_3d() override { calls << "switch_to_3d"; }
  // Updates `current` like a real switch, so later handler calls see the new name.
  // set_current_map() does the same but is recorded differently, which lets tests tell a full
  // switch from a mere change of name.
  void switch_to_map(const QString& name) override {
    calls << "switch_to_map:" + name;
    current = name;
  }
  void set_current_map(const QString& name) override {
    calls << "set_current_map:" + name;
    current = name;
  }
  // Records the current map at the moment of the call. A refresh made before the name change would
  // therefore show the old name in `calls`, which is how the tests check the order of the two
  // steps.
  void refresh_2d_page() override { calls << "refresh_2d_page:" + current; }
  void forget_3d_page() override { calls << "forget_3d_page"; }
  bool prepare_3d_map() override {
    calls << "prepare_3d_map";
    return true;
  }
  // With `server_runs` false the attempt is still recorded but reported as failed, which sends the
  // handler to its other way of showing the globe.
  bool load_3d_page() override {
    calls << "load_3d_page";
    return server_runs;
  }
  void save_3d_layers(const QStringList& names) override {
    calls << "save_3d_layers";
    saved_layers = names;
  }
};

class HandlersTest : public velmar::test::SourcesTest {
 protected:
  void SetUp() override {
    SourcesTest::SetUp();
    // Both delays become zero, so the centring and globe selection steps run as soon as the event
    // loop turns instead of after a visible pause.
    settings::set_override("ui/custom_source_center_ms", 0);
    settings::set_override("ui/custom_source_select_3d_ms", 0);
    catalog = std::make_unique<TileServiceManager>();
    host.catalog = catalog.get();
    bridge_2d.set_script_sink(sink_2d.sink());
    bridge_3d.set_script_sink(sink_3d.sink());
    host.bridge_2d = &bridge_2d;
    // The handlers get raw pointers to the catalogue and the host, so both must exist first and
    // outlive them.
    handlers = std::make_unique<CustomMapHandlers>(catalog.get(), &host);
  }
  // Tears down in the reverse order of use: the handlers point to the catalogue, so they go first,
  // and the base fixture cleans up only after the catalogue is gone.
  void TearDown() override {
    handlers.reset();
    catalog.reset();
    SourcesTest::TearDown();
  }

  // Answers the next source dialog: `fill` sets its fields, then "确定".
  void answer_dialog(std::function<void(QDialog&)> fill) {
    // The answer is queued before the handler is called, because the handler opens its dialog
    // within that call. Returning d.result() passes on what accept() really left behind rather
    // than assuming success.
    prompts.answer_dialog([fill](QDialog& d) {
      fill(d);
      d.accept();
      return d.result();
    });
  }
  // `name` must be the object name of a QLineEdit somewhere below the dialog; findChild searches
  // all nested levels, so the tab it sits on does not matter.
  static void set(QDialog& d, const char* name, const QString& text) {
    d.findChild<QLineEdit*>(QString::fromLatin1(name))->setText(text);
  }
  // Captures by value because the function runs later, when the arguments are gone. All four
  // fields are written, so in an edit, leaving out `lon` and `lat` clears whatever coordinates the
  // dialog was filled with.
  static std::function<void(QDialog&)> online(const QString& name, const QString& url, const QString& lon = {},
                                              const QString& lat = {}) {
    return [=](QDialog& d) {
      set(d, "online_name_edit", name);
      set(d, "online_url_edit", url);
      set(d, "online_lon_edit", lon);
      set(d, "online_lat_edit", lat);
    };
  }
  static std::function<void(QDialog&)> local(const QString& name, const QString& folder) {
    return [=](QDialog& d) {
      auto* tabs = d.findChild<QTabWidget*>("tab_widget");
      // Selects the page by its widget rather than by index, so the order of the tabs can change
      // without breaking the tests.
      tabs->setCurrentWidget(d.findChild<QWidget*>("local_tab"));
      set(d, "local_name_edit", name);
      set(d, "local_path_edit", folder);
    };
  }
  // Lets zero-delay steps run: a zero timer started now fires after those started before.
  static void run_due_timers() {
    bool done = false;
    // This is enough only because SetUp() set the delays to 0. With a longer delay the step would
    // still be pending when `done` turns true, and a check that nothing was sent would prove
    // nothing.
    QTimer::singleShot(0, [&] { done = true; });
    ASSERT_TRUE(velmar::test::wait_for([&] { return done; }));
  }
  QString url_of(const QString& name) const {
    // The table stays in a local variable so that the pointer returned by find() remains usable
    // while the template is read. An unknown source and a source without a template both give an
    // empty string.
    const SourceTable t = catalog->custom_maps();
    const MapSourceConfig* c = t.find(name);
    return c ? c->url_template.value_or("") : QString();
  }

  RecordingPrompter prompts;
  // Declared after `prompts`, which it refers to: members are built in this order and destroyed in
  // reverse, so the scope ends before the recorder does.
  ScopedPrompter scoped{prompts};
  std::unique_ptr<TileServiceManager> catalog;
  FakeSourceHost host;
  RecordingScriptSink sink_2d, sink_3d;
  // The bridges come after the sinks for the same reason: they are destroyed first and do not
  // outlast the recorders they write to.
  MapBridge bridge_2d, bridge_3d;
  std::unique_ptr<CustomMapHandlers> handlers;
};

const QString kUrlA = QStringLiteral("https://a.example.org/{z}/{x}/{y}.png");
const QString kUrlB = QStringLiteral("https://b.example.org/{z}/{x}/{y}.png");

TEST_F(HandlersTest, AddingAnExistingNameIsRefusedAndChangesNothing) {
  // Adds straight to the catalogue, not through the handler, so nothing is recorded on the host
  // and the later check for empty calls concerns the refused add alone.
  ASSERT_TRUE(catalog->add_custom_map("甲", kUrlA));
  answer_dialog(online("甲", kUrlB));
  handlers->on_add_custom_map();
  EXPECT_EQ(prompts.message_texts(), QStringList{"添加失败，可能名称已存在"});
  EXPECT_EQ(prompts.message_titles(), QStringList{"提示"});
  EXPECT_EQ(url_of("甲"), kUrlA);
  EXPECT_TRUE(host.calls.isEmpty());

  // A cancelled dialog does nothing at all.
  prompts.records.clear();
  // No answer is queued this time, and the recording prompter then leaves the dialog cancelled.
  handlers->on_add_custom_map();
  EXPECT_TRUE(prompts.message_texts().isEmpty());
  EXPECT_EQ(catalog->custom_maps().size(), 1);
}

TEST_F(HandlersTest, OnlineAddSwitchesWithoutCentring) {
  // Coordinates are given on purpose: the missing centring is then due to the source being online,
  // not to a lack of a centre.
  answer_dialog(online("在线源", kUrlA, "104.06", "30.67"));
  handlers->on_add_custom_map("", "", "", "");
  EXPECT_EQ(url_of("在线源"), kUrlA);
  // The 2-D page is refreshed while the old map is still current, and only then does the handler
  // switch to the new source.
  EXPECT_EQ(host.calls, (QStringList{"forget_3d_page", "refresh_2d_page:腾讯地图", "switch_to_map:在线源"}));
  EXPECT_EQ(host.statuses, QStringList{"已添加自定义地图: 在线源"});
  // Gives a wrongly scheduled centring step the chance to run; without this the empty script list
  // would pass trivially.
  run_due_timers();
  EXPECT_TRUE(sink_2d.scripts.isEmpty());
}

TEST_F(HandlersTest, LocalAddSwitchesAndCentresOnTheSampleTile) {
  const QString root = tile_tree("local", 3, 12, 3370, 1552);
  answer_dialog(local("本地源", root));
  handlers->on_add_custom_map();
  const SourceTable t = catalog->custom_maps();
  const MapSourceConfig* c = t.find("本地源");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->url_template.value_or(""), "file://" + root + "/{z}/{x}/{y}.png");
  EXPECT_EQ(c->format.value_or(""), "png");
  ASSERT_TRUE(c->center_lon && c->center_lat);
  EXPECT_TRUE(host.calls.contains("switch_to_map:本地源"));

  // The switch happens within the handler call, but centring comes from a timer, so the script has
  // to be waited for.
  ASSERT_TRUE(velmar::test::wait_for([&] { return !sink_2d.scripts.isEmpty(); }));
  // A second bridge with its own sink produces the expected script, so the test does not depend on
  // the exact JavaScript text. set_center() takes latitude before longitude; the zoom is the 12
  // given to tile_tree().
  MapBridge expected;
  RecordingScriptSink want;
  expected.set_script_sink(want.sink());
  expected.set_center(*c->center_lat, *c->center_lon, 12);
  EXPECT_EQ(sink_2d.scripts, want.scripts);
  EXPECT_EQ(host.statuses.last(), "已自动定位到 本地源 的中心");
}

TEST_F(HandlersTest, AddOnTheGlobeRegeneratesAndSelects) {
  host.globe = true;
  host.bridge_3d = &bridge_3d;
  answer_dialog(online("球面源", kUrlA));
  handlers->on_add_custom_map();
  // There is no switch_to_map here: on the globe the 2-D map stays on its old source, and the new
  // one is only selected on the regenerated globe page.
  EXPECT_EQ(host.calls, (QStringList{"forget_3d_page", "refresh_2d_page:腾讯地图", "prepare_3d_map", "load_3d_page"}));
  ASSERT_TRUE(velmar::test::wait_for([&] { return !sink_3d.scripts.isEmpty(); }));
  EXPECT_EQ(sink_3d.scripts, QStringList{CustomMapHandlers::select_3d_source_script("球面源")});
  EXPECT_TRUE(sink_2d.scripts.isEmpty());

  // Without a running loopback server the globe is shown the ordinary way.
  host.calls.clear();
  // load_3d_page() now returns false, so the handler must fall back to switch_to_3d().
  host.server_runs = false;
  answer_dialog(online("球面源二", kUrlB));
  handlers->on_add_custom_map();
  EXPECT_TRUE(host.calls.contains("switch_to_3d"));
}

TEST_F(HandlersTest, FailedRenameLeavesBothSourcesAsTheyWere) {
  ASSERT_TRUE(catalog->add_custom_map("甲", kUrlA));
  ASSERT_TRUE(catalog->add_custom_map("乙", kUrlB));
  // Renames 甲 to the taken name 乙 with a third address, so a partial write to either source would
  // show up in the address checks below.
  answer_dialog(online("乙", "https://c.example.org/{z}/{x}/{y}.png"));
  handlers->on_edit_custom_map("甲", "", "", "", "");
  EXPECT_EQ(prompts.message_texts(), QStringList{"编辑失败，可能名称已存在"});
  EXPECT_EQ(url_of("甲"), kUrlA);
  EXPECT_EQ(url_of("乙"), kUrlB);
  EXPECT_EQ(catalog->custom_maps().names(), (QStringList{"甲", "乙"}));
  EXPECT_TRUE(host.calls.isEmpty());

  // After a restart the database holds the same.
  TileServiceManager again;
  EXPECT_EQ(again.custom_maps().names(), (QStringList{"甲", "乙"}));
}

TEST_F(HandlersTest, EditsFollowTheCurrentMap) {
  ASSERT_TRUE(catalog->add_custom_map("甲", kUrlA));
  ASSERT_TRUE(catalog->add_custom_map("乙", kUrlB));

  // Editing another source reloads the current map.
  answer_dialog(online("乙", kUrlB));
  handlers->on_edit_custom_map("乙");
  EXPECT_EQ(host.calls.last(), "load_map");
  EXPECT_EQ(host.current, "腾讯地图");

  // Renaming the current map on the 2-D page switches to the new name, in its old place.
  host.current = "甲";
  host.calls.clear();
  answer_dialog(online("甲二", kUrlA));
  handlers->on_edit_custom_map("甲");
  EXPECT_EQ(host.calls.last(), "switch_to_map:甲二");
  // The renamed source keeps first place; removing it and adding it again would have put it after
  // 乙.
  EXPECT_EQ(catalog->custom_maps().names(), (QStringList{"甲二", "乙"}));
  EXPECT_EQ(host.statuses.last(), "已编辑自定义地图: 甲 -> 甲二");

  // On the globe the 2-D map follows the rename before its page is rewritten.
  host.globe = true;
  host.calls.clear();
  answer_dialog(online("甲三", kUrlA));
  handlers->on_edit_custom_map("甲二");
  // The refresh carries 甲三, which proves the name was set first. Refreshing too early would have
  // recorded 甲二, a source that no longer exists.
  EXPECT_EQ(host.calls, (QStringList{"forget_3d_page", "set_current_map:甲三", "refresh_2d_page:甲三", "prepare_3d_map",
                                     "load_3d_page"}));

  // An unknown name opens no dialog.
  host.calls.clear();
  handlers->on_edit_custom_map("无此源");
  // The three dialogs are those of the earlier edits, so the count must not grow.
  EXPECT_EQ(prompts.of_kind("dialog").size(), 3);
  EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(HandlersTest, EditKeepsTheStoredValuesTheDialogShows) {
  ASSERT_TRUE(catalog->add_custom_map("甲", kUrlA, "", "GCJ02", false, "01", 2, 9, 110.5, 30.25));
  // Reads the widgets but changes nothing before the dialog is accepted. Whatever is stored
  // afterwards has therefore made the trip from catalogue to dialog and back.
  answer_dialog([](QDialog& d) {
    EXPECT_EQ(d.findChild<QSpinBox*>("online_min_zoom_spin")->value(), 2);
    EXPECT_EQ(d.findChild<QLineEdit*>("online_lon_edit")->text(), "110.5");
  });
  handlers->on_edit_custom_map("甲");
  const SourceTable t = catalog->custom_maps();
  const MapSourceConfig* c = t.find("甲");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->coordinate_system.value_or(""), "GCJ02");
  EXPECT_EQ(c->turn.value_or(""), "01");
  // The -1 default makes a lost value fail the check instead of passing as a plausible zoom level.
  EXPECT_EQ(c->min_zoom.value_or(-1), 2);
  EXPECT_EQ(c->max_zoom.value_or(-1), 9);
  EXPECT_DOUBLE_EQ(c->center_lat.value_or(0), 30.25);
}

TEST_F(HandlersTest, DeletingTheCurrentMapFallsBackToTheDefault) {
  ASSERT_TRUE(catalog->add_custom_map("甲", kUrlA));
  host.current = "甲";
  prompts.answer_button("确定");
  handlers->on_delete_custom_map("甲");
  ASSERT_EQ(prompts.records.size(), 1);
  EXPECT_EQ(prompts.records[0].title, "确认删除");
  EXPECT_EQ(prompts.records[0].text, "确定要删除自定义地图 '甲' 吗？");
  EXPECT_EQ(prompts.records[0].buttons, (QStringList{"确定", "取消"}));
  EXPECT_FALSE(catalog->custom_maps().contains("甲"));
  EXPECT_EQ(host.calls.last(), "switch_to_map:腾讯地图");
  EXPECT_EQ(host.statuses.last(), "已删除自定义地图: 甲");

  // "取消" (the escape answer) keeps it.
  ASSERT_TRUE(catalog->add_custom_map("乙", kUrlB));
  host.calls.clear();
  // No button is queued, so the prompt returns its escape answer.
  handlers->on_delete_custom_map("乙");
  EXPECT_TRUE(catalog->custom_maps().contains("乙"));
  EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(HandlersTest, DeletingOnTheGlobeKeepsTheGlobeAndThe2DMapConsistent) {
  ASSERT_TRUE(catalog->add_custom_map("甲", kUrlA));
  host.globe = true;
  host.current = "甲";
  host.layers = QStringList{"甲"};
  prompts.answer_button("确定");
  handlers->on_delete_custom_map("甲");
  // The deleted source was the only saved layer. An empty list would leave the globe bare, so the
  // two default imagery layers are saved instead.
  EXPECT_EQ(host.saved_layers, (QStringList{"影像底图", "影像标注"}));
  // The current map is replaced before the 2-D page is rewritten, and the layers are saved before
  // the globe page is prepared, so neither step still works with the deleted name.
  EXPECT_EQ(host.calls, (QStringList{"forget_3d_page", "set_current_map:腾讯地图", "refresh_2d_page:腾讯地图",
                                     "save_3d_layers", "prepare_3d_map", "load_3d_page"}));

  // Other saved layers stay, in order.
  ASSERT_TRUE(catalog->add_custom_map("乙", kUrlB));
  // Here 乙 sits between two other layers. Two remain after it is taken out, so the defaults are
  // not brought in.
  host.layers = QStringList{"影像标注", "乙", "矢量底图"};
  prompts.answer_button("确定");
  handlers->on_delete_custom_map("乙");
  EXPECT_EQ(host.saved_layers, (QStringList{"影像标注", "矢量底图"}));
}

TEST_F(HandlersTest, ASharedLogoStaysUntilItsLastSourceGoes) {
  write_file(logo_dir() + "/shared.png", "logo");
  ASSERT_TRUE(catalog->add_custom_map("甲", kUrlA, "shared.png"));
  ASSERT_TRUE(catalog->add_custom_map("乙", kUrlB, "shared.png"));
  prompts.answer_button("确定");
  // 乙 still refers to the same file, so removing it now would leave that source without its logo.
  handlers->on_delete_custom_map("甲");
  EXPECT_TRUE(QFile::exists(logo_dir() + "/shared.png"));
  prompts.answer_button("确定");
  handlers->on_delete_custom_map("乙");
  EXPECT_FALSE(QFile::exists(logo_dir() + "/shared.png"));
  EXPECT_TRUE(host.statuses.contains("已删除图标文件: shared.png"));

  // A stored name that would leave the logo folder is never used as a path.
  write_file(appdata() + "/custom_map/outside.png", "keep");
  ASSERT_TRUE(catalog->add_custom_map("丙", kUrlA, "../outside.png"));
  prompts.answer_button("确定");
  handlers->on_delete_custom_map("丙");
  // Only the file step is skipped: the source itself is still deleted, so an unusable logo name
  // does not block its removal.
  EXPECT_FALSE(catalog->custom_maps().contains("丙"));
  EXPECT_TRUE(QFile::exists(appdata() + "/custom_map/outside.png"));
}

TEST_F(HandlersTest, AFailedRemovalIsReportedAndKeepsTheLogo) {
  write_file(logo_dir() + "/own.png", "logo");
  ASSERT_TRUE(catalog->add_custom_map("甲", kUrlA, "own.png"));
  // The database becomes unusable (a folder in its place).
  const QString db = catalog->db_path();
  ASSERT_TRUE(QFile::remove(db));
  // The SQLite side files may or may not exist, so their removal is not asserted, unlike that of
  // the database itself.
  QFile::remove(db + "-wal");
  QFile::remove(db + "-shm");
  // A folder at the database path cannot be opened as a file, so the next write fails while the
  // manager still has its sources in memory.
  ASSERT_TRUE(QDir().mkpath(db));
  prompts.answer_button("确定");
  handlers->on_delete_custom_map("甲");
  EXPECT_EQ(prompts.message_texts().last(), "删除自定义地图失败: 甲");
  EXPECT_TRUE(catalog->custom_maps().contains("甲"));
  // The source is still listed, so its logo must survive too; deleting the file before the removal
  // has succeeded would break this.
  EXPECT_TRUE(QFile::exists(logo_dir() + "/own.png"));
  EXPECT_FALSE(host.statuses.contains("已删除自定义地图: 甲"));
  EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(HandlersTest, StateMapTokenOnlyForStateMapHosts) {
  CustomSourceResult r;
  // The name stays the same in all three cases, so the different results come from the address
  // alone.
  r.name = "天地图影像";
  r.url = "https://t0.tianditu.gov.cn/img_w/wmts?x={x}&y={y}&l={z}&tk={tk}";
  EXPECT_TRUE(CustomMapHandlers::catalogue_input(r).is_tianditu);
  // The official host name appears here only as the start of a longer one. The host has to be
  // matched at its end; a search for the text would accept this address.
  r.url = "https://tianditu.gov.cn.evil.example/{z}/{x}/{y}.png?tk={tk}";
  EXPECT_FALSE(CustomMapHandlers::catalogue_input(r).is_tianditu);
  // The host is right but the address has no {tk}, so there is no place to put a token.
  r.url = "https://t0.tianditu.gov.cn/img_w/wmts?x={x}&y={y}&l={z}";
  EXPECT_FALSE(CustomMapHandlers::catalogue_input(r).is_tianditu);
}

TEST(GlobeSelection, AHostileNameIsComparedAsTextAndRunsNoCode) {
  if (!velmar::test::have_node()) GTEST_SKIP() << "node not found";
  // Each part could break naive quoting in its own way: both quote marks, a backslash, a closing
  // script tag, the line separator U+2028, and finally text that closes a call and runs a
  // statement of its own.
  const QString hostile =
      QStringLiteral("引号\"单'反斜杠\\ <b> </script> ") + QChar(0x2028) + QStringLiteral("');window.pwned=1;//");
  const QString script = CustomMapHandlers::select_3d_source_script(hostile);
  // A literal closing tag would end the surrounding script element when the text is embedded in
  // HTML, even inside a JavaScript string.
  EXPECT_FALSE(script.contains("</script>"));
  // Before ES2019, U+2028 counted as a line end inside a string literal and made the script a
  // syntax error.
  EXPECT_FALSE(script.contains(QChar(0x2028)));
  // A DOM of three boxes: a look-alike, the source (in a custom item) and another one.
  const QString harness = QStringLiteral(R"JS(
'use strict';
const calls = [];
function box(name, checked, item) {
  return { attrs: { 'data-map': name }, classList: { contains: (c) => c === 'checked' && checked },
           getAttribute(k) { return this.attrs[k]; }, closest: (sel) => (sel === '.map-item' ? item : null) };
}
const item = { getAttribute: (k) => ({ 'data-group': 'custom', 'data-coord': 'WGS84' })[k] };
const boxes = [box(NAME.slice(0, 3), false, item), box(NAME, false, item), box('other', false, item)];
const document = {
  getElementById(id) {
    if (id === 'tabCustom3d') return { click: () => calls.push(['tab']) };
    if (id === 'mapSelector3d') return { getElementsByClassName: (c) => (c === 'map-checkbox' ? boxes : []) };
    return null;
  },
};
const window = {};
function clearAll3dMapLayers() { calls.push(['clear']); }
function toggle3dCheckbox(b, name, group, coord) { calls.push(['toggle', boxes.indexOf(b), name, group, coord]); }
SCRIPT
console.log(JSON.stringify({ calls, pwned: window.pwned === 1, same: calls.length > 2 && calls[2][2] === NAME }));
)JS");
  QString code = harness;
  // NAME is replaced before SCRIPT goes in, so the replacement cannot alter the generated script,
  // which must run exactly as produced. The match is case-sensitive, so "script" within the
  // hostile name is left alone.
  code.replace("NAME", js_string_literal(hostile));
  code.replace("SCRIPT", script);
  QString out;
  const ordered_json r = velmar::test::node_json(code, &out);
  ASSERT_TRUE(r.is_object()) << out.toStdString();
  EXPECT_FALSE(r["pwned"].get<bool>());
  EXPECT_TRUE(r["same"].get<bool>());
  ASSERT_EQ(r["calls"].size(), 3u) << out.toStdString();
  EXPECT_EQ(r["calls"][0][0], "tab");
  // Clearing has to come before the toggle, or it would remove the layer just selected.
  EXPECT_EQ(r["calls"][1][0], "clear");
  // Index 1 is the box with the full name. Index 0, whose name is only its first three characters,
  // would mean that a prefix had matched.
  EXPECT_EQ(r["calls"][2][1], 1);
  EXPECT_EQ(r["calls"][2][3], "custom");
  EXPECT_EQ(r["calls"][2][4], "WGS84");
}

}  // namespace
