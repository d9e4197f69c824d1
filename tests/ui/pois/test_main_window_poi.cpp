// The window's point-of-interest handling against a fake host, real bridges with recording
// script sinks, the recording prompter and a store of the test's own.
#include "ui/pois/main_window_poi.h"

#include <QDialog>
#include <QLineEdit>
#include <QComboBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <SQLiteCpp/Database.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include "core/catalog/tile_service_manager.h"
#include "core/geo/datum_shift.h"
#include "support/ui/recording_prompter.h"
#include "support/ui/recording_script_sink.h"
#include "support/wait_for.h"
#include "ui/map/map_host.h"
#include "ui/pois/poi_importer.h"
#include "ui/pois/poi_tree_widget.h"
#include "utils/json_text.h"
#include "utils/settings.h"

using namespace velmar;
using velmar::ui::MainWindowPOI;
using velmar::ui::MapBridge;
using velmar::ui::POITreeWidget;

namespace {

const QString GCJ_MAP = QStringLiteral("高德地图");  // a built-in GCJ-02 map
const QString WGS_MAP = QStringLiteral("无此地图");  // unknown names draw in WGS84

// The fields are public so that a test can switch mode, map or layers between two calls; the
// window code sees the change when it next asks. The pointers are borrowed from the fixture.
class FakeHost : public ui::MapHost {
 public:
  bool three_d = false;
  QString map = WGS_MAP;
  TileServiceManager* catalog = nullptr;
  MapBridge* bridge_2d = nullptr;
  MapBridge* bridge_3d = nullptr;
  QStringList layers_3d;
  QStringList statuses;
  int poi_panel_opened = 0;

  void update_status(const QString& text) override { statuses << text; }
  bool is_3d_mode() const override { return three_d; }
  QString current_map_name() const override { return map; }
  TileServiceManager* source_catalog() const override { return catalog; }
  MapBridge* page_bridge() const override { return bridge_2d; }
  MapBridge* page_bridge_3d() const override { return bridge_3d; }
  QStringList saved_3d_layers() const override { return layers_3d; }
  void show_poi_panel() override { ++poi_panel_opened; }
};

// Writes a coordinate with float_text, so that it can be searched for as text in a recorded
// script.
QString num(double v) { return QString::fromStdString(float_text(v)); }

// Wires the real window object to a real store and two real bridges; only the host, the script
// sinks and the prompts are test doubles.
class MainWindowPOITest : public ::testing::Test {
 protected:
  // The sinks and the host's pointers are set before the window object is built, so no script can
  // be sent unrecorded and the host is complete from the start.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store = std::make_unique<POIStorage>(dir.filePath("poi.db"));
    ASSERT_TRUE(store->ready());
    host.catalog = &catalog;
    bridge_2d.set_script_sink(sink_2d.sink());
    bridge_3d.set_script_sink(sink_3d.sink());
    host.bridge_2d = &bridge_2d;
    host.bridge_3d = &bridge_3d;
    pois = std::make_unique<MainWindowPOI>(host, store.get(), &tree);
  }
  // Overrides are global settings, so a shortened interval would otherwise carry over into the
  // next test.
  void TearDown() override { settings::clear_overrides(); }

  // Scripts of the 2-D page that draw the named point.
  int draws_of(const QString& name) const {
    int n = 0;
    for (const QString& s : sink_2d.scripts)
      if (s.contains(name)) ++n;
    return n;
  }
  // Lets every timer started so far with an interval below `ms` fire first.
  static void let_timers_run(int ms) {
    bool done = false;
    // Qt fires a timer with a shorter interval, started earlier, before this one, so once done is
    // set those have run.
    QTimer::singleShot(ms, [&] { done = true; });
    ASSERT_TRUE(test::wait_for([&] { return done; }));
  }
  // Goes through a second connection to the same file, so the store under test does not know its
  // table is gone.
  void drop_table(const char* table) {
    SQLite::Database db(dir.filePath("poi.db").toStdString(), SQLite::OPEN_READWRITE);
    db.exec(std::string("DROP TABLE ") + table);
  }

  // Members are destroyed in reverse order. The window object holds the host, the store and the
  // tree, so it must stay below them; the folder comes first so that it is removed last, after the
  // database in it is closed.
  QTemporaryDir dir;
  std::unique_ptr<POIStorage> store;
  TileServiceManager catalog;
  FakeHost host;
  MapBridge bridge_2d;
  MapBridge bridge_3d;
  test::RecordingScriptSink sink_2d;
  test::RecordingScriptSink sink_3d;
  POITreeWidget tree;
  std::unique_ptr<MainWindowPOI> pois;
  test::RecordingPrompter prompts;
  // Declared after prompts, so it is gone before the prompter it refers to.
  test::ScopedPrompter scope{prompts};
};

}  // namespace

TEST_F(MainWindowPOITest, RefreshRebuildsTheTreeAndDrawsTheVisiblePoints) {
  // The store returns an optional id; dereferencing it relies on the insert having worked.
  const qint64 g = *store->add_group("景点");
  const qint64 a = *store->add("天坛", 116.41, 39.88, "", g);
  const qint64 b = *store->add("故宫", 116.39, 39.91);
  // Hidden but still stored: the point must appear in the tree without a tick and must not be
  // drawn.
  store->update_visible(b, false);
  pois->refresh_poi_tree();
  EXPECT_EQ(tree.topLevelItemCount(), 2);
  EXPECT_EQ(tree.get_checked_ids(), QList<qint64>{a});
  EXPECT_EQ(pois->last_checked_poi_ids(), QList<qint64>{a});
  EXPECT_EQ(draws_of("天坛"), 1);
  EXPECT_EQ(draws_of("故宫"), 0);
  // The bridge reports a new page: the tree and the drawing come again.
  pois->attach_bridge(&bridge_2d);
  // A page that has just loaded has no points on it, so the ready signal must lead to a full
  // redraw: the count goes from 1 to 2.
  bridge_2d.on_map_ready();
  EXPECT_EQ(draws_of("天坛"), 2);
}

// Shows that a change of ticks is stored as old list against new list, not by rewriting every
// flag.
TEST_F(MainWindowPOITest, TicksStoreOnlyTheDifference) {
  const qint64 a = *store->add("A点", 116.1, 39.1);
  const qint64 b = *store->add("B点", 116.2, 39.2);
  const qint64 c = *store->add("C点", 116.3, 39.3);
  store->update_visible(c, false);
  pois->refresh_poi_tree();  // ticked: a, b
  // Changed behind the tree's back: an id in neither list keeps its flag.
  store->update_visible(c, true);
  // Ticks go from {a, b} to {a}, so only b is written. c is in neither list and keeps the flag set
  // behind the tree's back.
  tree.poi_item(b)->setCheckState(0, Qt::Unchecked);  // a user click
  EXPECT_EQ(pois->last_checked_poi_ids(), QList<qint64>{a});
  QList<qint64> visible = store->get_visible_ids();
  // Sorted because the order in which the store returns ids is not what is being tested.
  std::sort(visible.begin(), visible.end());
  EXPECT_EQ(visible, QList<qint64>({a, c}));
  // From {a} to {b}: a is hidden, b is shown, and c is again left alone.
  pois->on_poi_display_changed({b});
  visible = store->get_visible_ids();
  std::sort(visible.begin(), visible.end());
  EXPECT_EQ(visible, QList<qint64>({b, c}));
  EXPECT_TRUE(sink_2d.last().contains("B点"));
  EXPECT_FALSE(sink_2d.last().contains("A点"));
}

TEST_F(MainWindowPOITest, Gcj02ShiftOnDisplayAndLocate) {
  const double lng = 116.397026;
  const double lat = 39.918058;
  store->add("故宫", lng, lat);
  const LngLat shifted = wgs84_to_gcj02(lng, lat);
  // Without a visible difference in the text, the cases below could not tell a shifted point from
  // an unshifted one.
  ASSERT_NE(num(shifted.lng), num(lng));

  struct Case {
    const char* what;
    bool three_d;
    QString map;
    QStringList layers;
    bool shift;
  };
  // In 2-D the current map decides. In 3-D the first saved layer decides and the current map's
  // name is ignored; with no saved layers nothing is shifted.
  const Case cases[] = {
      {"2-D WGS84 map", false, WGS_MAP, {}, false},
      {"2-D GCJ-02 map", false, GCJ_MAP, {}, true},
      {"3-D without saved layers", true, GCJ_MAP, {}, false},
      {"3-D first layer WGS84", true, GCJ_MAP, {WGS_MAP, GCJ_MAP}, false},
      {"3-D first layer GCJ-02", true, WGS_MAP, {GCJ_MAP}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.three_d = c.three_d;
    host.map = c.map;
    host.layers_3d = c.layers;
    // Emptied for each case, so that the last script cannot be one left from the case before.
    sink_2d.scripts.clear();
    sink_3d.scripts.clear();
    pois->refresh_poi_tree();
    const LngLat want = c.shift ? shifted : LngLat{lng, lat};
    const QString& drawn = c.three_d ? sink_3d.last() : sink_2d.last();
    EXPECT_TRUE(drawn.contains(num(want.lng)) && drawn.contains(num(want.lat))) << drawn.toStdString();
    if (c.three_d) {
      // The whole command: guarded call, names unescaped, the icon as a string literal.
      EXPECT_TRUE(drawn.startsWith("if (typeof draw3dPOIs === 'function') { draw3dPOIs([[" + num(want.lng) + ", " +
                                   num(want.lat) + ", \"故宫\", 1]], \""))
          << drawn.toStdString();
      // Only the page of the active mode is drawn on.
      EXPECT_TRUE(sink_2d.scripts.isEmpty());
    }
    // Locating centres on the same shifted point and marks it.
    sink_2d.scripts.clear();
    sink_3d.scripts.clear();
    pois->locate_to_poi(lng, lat, "故宫");
    const QStringList& scripts = c.three_d ? sink_3d.scripts : sink_2d.scripts;
    // Two scripts in a fixed order: the first moves the view, the second sets the marker and
    // therefore carries the name.
    ASSERT_EQ(scripts.size(), 2);
    for (const QString& s : scripts) EXPECT_TRUE(s.contains(num(want.lng))) << s.toStdString();
    EXPECT_TRUE(scripts[1].contains("故宫"));
    EXPECT_EQ(host.statuses.last(), "已定位到兴趣点: 故宫");
  }
}

TEST_F(MainWindowPOITest, RelocateAfterANewPageUsesTheRememberedPoint) {
  // Shortens the wait before repositioning to 1 ms.
  settings::set_override("ui/poi_relocate_ms", 1);
  pois->_reposition_located_poi();  // nothing remembered: nothing happens
  let_timers_run(20);
  EXPECT_TRUE(sink_2d.scripts.isEmpty());
  const qint64 id = *store->add("鼓楼", 116.3958, 39.9484);
  // Locating from the tree looks the point up by id and remembers it for later.
  pois->on_poi_locate_from_tree(id);
  host.map = GCJ_MAP;  // the user switched to a GCJ-02 map
  // Drops the scripts of the first locating, so the two counted below come from the repositioning
  // alone.
  sink_2d.scripts.clear();
  pois->_reposition_located_poi();
  ASSERT_TRUE(test::wait_for([&] { return sink_2d.scripts.size() == 2; }));
  // The expected longitude is shifted although the point was located on a WGS84 map. So the
  // unshifted point is what is remembered, and the shift follows the map in use at the time of
  // repositioning.
  EXPECT_TRUE(sink_2d.scripts[0].contains(num(wgs84_to_gcj02(116.3958, 39.9484).lng)));
}

// A list is drawn at once and once more after an interval. The test shows that a newer list, even
// an empty one, takes over that second drawing.
TEST_F(MainWindowPOITest, SecondDrawingIsCancelledByANewerList) {
  settings::set_override("ui/poi_redraw_ms", 10);
  const qint64 a = *store->add("天坛", 116.41, 39.88);
  // Without a newer list the drawing comes twice.
  pois->_update_poi_display({a});
  // 50 ms is well beyond the 10 ms interval, so a pending second drawing has had its turn.
  let_timers_run(50);
  EXPECT_EQ(draws_of("天坛"), 2);
  // Unticking everything within the interval: the pending drawing never brings it back.
  sink_2d.scripts.clear();
  pois->_update_poi_display({a});
  pois->_update_poi_display({});
  let_timers_run(50);
  EXPECT_EQ(draws_of("天坛"), 1);
  // One script for {a} and one for the empty list; an empty list gets no second drawing.
  ASSERT_EQ(sink_2d.scripts.size(), 2);
  // A newer non-empty list replaces the pending one.
  const qint64 b = *store->add("故宫", 116.39, 39.91);
  sink_2d.scripts.clear();
  pois->_update_poi_display({a});
  pois->_update_poi_display({b});
  let_timers_run(50);
  // a has its immediate drawing only, while b has both.
  EXPECT_EQ(draws_of("天坛"), 1);
  EXPECT_EQ(draws_of("故宫"), 2);
}

// Follows one click from the page through the dialog to the store, the tree and the status line,
// with the map in GCJ-02 so that the shift has to be undone on the way.
TEST_F(MainWindowPOITest, AddModeOneClickOnePoint) {
  host.map = GCJ_MAP;
  pois->attach_bridge(&bridge_2d);
  // The spies must exist before add mode starts, as they count only signals sent after their
  // creation.
  QSignalSpy entered(&bridge_2d, &MapBridge::enter_poi_add_mode);
  QSignalSpy left(&bridge_2d, &MapBridge::exit_poi_add_mode);
  const double lng = 121.499718;
  const double lat = 31.239703;
  // What the page would report: the clicked position in the map's own shifted coordinates.
  const LngLat clicked = wgs84_to_gcj02(lng, lat);

  // Clicks outside add mode open nothing.
  bridge_2d.on_map_clicked(clicked.lng, clicked.lat);
  EXPECT_TRUE(prompts.of_kind("dialog").isEmpty());

  pois->on_add_poi_mode();
  EXPECT_TRUE(pois->is_add_mode_active());
  EXPECT_EQ(entered.count(), 1);
  EXPECT_EQ(host.statuses.last(), "添加兴趣点模式：请在地图上点击要添加兴趣点的位置（右键取消）");
  QString shown;
  // The answer is queued before the click because the dialog opens and closes inside the click's
  // handler. It also copies out the text the dialog started with.
  prompts.answer_dialog([&](QDialog& d) {
    shown = d.findChild<QLineEdit*>("coord_edit")->text();
    // The blanks around the name must be trimmed before it is stored.
    d.findChild<QLineEdit*>("name_edit")->setText(" 东方明珠 ");
    return int(QDialog::Accepted);
  });
  bridge_2d.on_map_clicked(clicked.lng, clicked.lat);
  // The dialog got the WGS84 point back from the shifted click.
  EXPECT_EQ(shown, QStringLiteral("%1, %2").arg(lng, 0, 'f', 6).arg(lat, 0, 'f', 6));
  const QList<POI> all = store->get_all();
  ASSERT_EQ(all.size(), 1);
  EXPECT_EQ(all[0].name, "东方明珠");
  // The coordinates pass through the dialog's text with six decimals, so they are exact only to
  // about 1e-6.
  EXPECT_NEAR(all[0].lng, lng, 1e-6);
  EXPECT_NEAR(all[0].lat, lat, 1e-6);
  // A new point is visible from the start: flagged in the store and ticked in the tree.
  EXPECT_EQ(store->get_visible_ids(), QList<qint64>{all[0].id});
  EXPECT_EQ(tree.get_checked_ids(), QList<qint64>{all[0].id});
  EXPECT_EQ(host.poi_panel_opened, 1);
  // Searched for in the whole list, because leaving add mode puts a later message after it.
  EXPECT_TRUE(host.statuses.contains("已添加兴趣点: 东方明珠"));
  EXPECT_EQ(host.statuses.last(), "已退出添加兴趣点模式");
  EXPECT_FALSE(pois->is_add_mode_active());
  EXPECT_EQ(left.count(), 1);
  // A second click adds nothing.
  bridge_2d.on_map_clicked(clicked.lng, clicked.lat);
  // Add mode ended with the first point, so the second click opened no further dialog.
  EXPECT_EQ(prompts.of_kind("dialog").size(), 1);
  EXPECT_EQ(store->get_all().size(), 1);
}

TEST_F(MainWindowPOITest, AddModeCancelAndRightClick) {
  pois->attach_bridge(&bridge_2d);
  pois->on_add_poi_mode();
  host.statuses.clear();
  bridge_2d.on_map_clicked(116.4, 39.9);  // the dialog is rejected (unanswered)
  // Cancelling the dialog also ends add mode, and the two messages come in that order.
  EXPECT_EQ(host.statuses, QStringList({"已取消添加兴趣点", "已退出添加兴趣点模式"}));
  EXPECT_TRUE(store->get_all().isEmpty());
  bridge_2d.on_map_clicked(116.4, 39.9);
  // Still the one dialog from the first click, so the second was ignored.
  EXPECT_EQ(prompts.of_kind("dialog").size(), 1);

  // A right click ends add mode; outside add mode it does nothing.
  pois->on_add_poi_mode();
  bridge_2d.on_area_right_clicked();
  EXPECT_FALSE(pois->is_add_mode_active());
  host.statuses.clear();
  bridge_2d.on_area_right_clicked();
  EXPECT_TRUE(host.statuses.isEmpty());

  // On the globe the page's own functions are called.
  host.three_d = true;
  pois->on_add_poi_mode();
  pois->_on_right_click_exit_poi_mode();
  // In 3-D mode the start and the end of add mode reach the page as scripts.
  EXPECT_EQ(sink_3d.scripts, QStringList({"enablePoiAddMode();", "disablePoiAddMode();"}));
}

TEST_F(MainWindowPOITest, GroupOperations) {
  const qint64 g = *store->add_group("景点");
  const qint64 inside = *store->add("天坛", 116.41, 39.88, "", g);
  const qint64 other = *store->add("故宫", 116.39, 39.91);
  pois->refresh_poi_tree();

  // Delete answered "取消" (and closed) keeps everything.
  prompts.answer_button("取消");
  pois->on_poi_group_delete(g, "景点");
  // No answer is queued for this second call, which counts as closing the box and must keep the
  // group as well.
  pois->on_poi_group_delete(g, "景点");
  ASSERT_EQ(prompts.of_kind("message").size(), 2);
  const auto box = prompts.of_kind("message")[0];
  EXPECT_EQ(box.title, "确认删除");
  EXPECT_EQ(box.text, "确定要删除分组「景点」吗？\n分组内的所有兴趣点将被永久删除！");
  EXPECT_EQ(box.buttons, QStringList({"确认", "取消"}));
  EXPECT_EQ(store->get_all_groups().size(), 1);
  EXPECT_EQ(store->get_all().size(), 2);

  // Add, rename (names trimmed, blanks refused), move, then delete with its points.
  prompts.answer_input(QStringLiteral("  餐厅 "));
  // Answers are used in the order they are queued: the first goes to the tree's signal, the blank
  // one to the direct call below.
  prompts.answer_input(QStringLiteral("   "));
  tree.group_add_requested();  // through the tree's signal
  pois->on_poi_group_add();
  // 景点 and 餐厅: the blank name created no third group.
  ASSERT_EQ(store->get_all_groups().size(), 2);
  EXPECT_EQ(host.statuses.last(), "已添加分组: 餐厅");
  prompts.answer_input(QStringLiteral("名胜"));
  pois->on_poi_group_rename(g, "景点");
  // For an input prompt the recorder keeps the prefilled text in the dir field.
  EXPECT_EQ(prompts.of_kind("input").last().dir, "景点");  // prefilled
  EXPECT_EQ(host.statuses.last(), "分组已重命名为: 名胜");
  emit tree.move_poi_to_group(other, g);
  EXPECT_EQ(store->get_by_id(other)->group_id, std::optional<qint64>(g));
  // The tree was rebuilt after the move, so the item is looked up again and found under its new
  // group.
  EXPECT_EQ(tree.poi_item(other)->parent(), tree.group_item(g));
  prompts.answer_button("确认");
  pois->on_poi_group_delete(g, "名胜");
  EXPECT_FALSE(store->get_by_id(inside));
  // This point was moved into the group only a moment ago and goes with it.
  EXPECT_FALSE(store->get_by_id(other));
  EXPECT_EQ(host.statuses.last(), "已删除分组「名胜」及其所有兴趣点");
  // The store now holds only the group 餐厅 and no points, so the second top-level item is one the
  // tree keeps for itself.
  EXPECT_EQ(tree.topLevelItemCount(), 2);
}

TEST_F(MainWindowPOITest, EditAndDeleteFromTheTree) {
  const qint64 g = *store->add_group("景点");
  const qint64 id = *store->add("天坛", 116.41, 39.88, "祈年殿", g);
  pois->refresh_poi_tree();
  prompts.answer_dialog([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "编辑兴趣点");
    EXPECT_EQ(d.findChild<QComboBox*>("group_combo")->currentText(), "景点");
    d.findChild<QLineEdit*>("coord_edit")->setText("116.5, 39.5");
    // The first entry of the combo box stands for no group, which is why group_id is empty
    // afterwards.
    d.findChild<QComboBox*>("group_combo")->setCurrentIndex(0);
    return int(QDialog::Accepted);
  });
  emit tree.poi_edit(id);
  POI p = *store->get_by_id(id);
  EXPECT_EQ(p.name, "天坛");
  // Typed coordinates are stored as they are, whatever map is shown.
  EXPECT_DOUBLE_EQ(p.lng, 116.5);  // taken as WGS84, no shift
  EXPECT_FALSE(p.group_id);
  EXPECT_EQ(p.description, "祈年殿");
  EXPECT_EQ(host.statuses.last(), "已更新兴趣点: 天坛");
  // An unknown id must return before the dialog opens, so the dialog count stays at one.
  pois->on_poi_edit_from_tree(9999);  // absent: nothing
  EXPECT_EQ(prompts.of_kind("dialog").size(), 1);

  emit tree.poi_delete(id);  // unanswered: "取消"
  // The delete runs only after an explicit confirmation; without an answer the point stays.
  EXPECT_TRUE(store->get_by_id(id));
  EXPECT_EQ(prompts.of_kind("message").last().text, "确定要删除该兴趣点吗？");
  prompts.answer_button("确认");
  emit tree.poi_delete(id);
  EXPECT_FALSE(store->get_by_id(id));
  EXPECT_EQ(host.statuses.last(), "已删除兴趣点");
}

TEST_F(MainWindowPOITest, StoreFailuresAreShownNotFatal) {
  const qint64 id = *store->add("天坛", 116.41, 39.88);
  // Fills the tree while the table still exists, so there is something to keep when reading fails
  // later.
  pois->refresh_poi_tree();
  drop_table("pois");
  // Writes: a box each.
  prompts.answer_button("确认");
  pois->on_poi_delete_from_tree(id);
  pois->on_poi_move_to_group(id, std::nullopt);
  // The last list was {id}, so an empty one is a real difference and forces a write to the missing
  // table.
  pois->on_poi_display_changed({});
  pois->on_add_poi_mode();
  prompts.answer_dialog([](QDialog& d) {
    d.findChild<QLineEdit*>("name_edit")->setText("新点");
    return int(QDialog::Accepted);
  });
  // Calls the click handler directly, without a bridge; add mode has to be on for it to open the
  // dialog.
  pois->on_map_clicked_for_poi(116.4, 39.9);
  QStringList errors;
  for (const auto& r : prompts.of_kind("message"))
    if (r.title == "错误") errors << r.text.section(':', 0, 0);
  // Only the part before the first colon is compared, as the rest is the database's own wording.
  // The order is that of the four calls above.
  EXPECT_EQ(errors, QStringList({"删除兴趣点失败", "移动兴趣点失败", "保存兴趣点显示状态失败", "添加兴趣点失败"}));
  // A failed insert still ends add mode, so the next click on the map does not open the dialog
  // again.
  EXPECT_FALSE(pois->is_add_mode_active());
  // Reads of a refresh: the status line, the tree stays as it was.
  pois->refresh_poi_tree();
  EXPECT_TRUE(host.statuses.last().startsWith("读取兴趣点失败: ")) << host.statuses.last().toStdString();
  // A failed read must not clear the tree: the old item is still there.
  EXPECT_NE(tree.poi_item(id), nullptr);
}

// Writes the store refuses (its tables stay readable): group add, rename and delete and a point's
// edit each show their box and change nothing.
TEST_F(MainWindowPOITest, GroupWritesAndEditsTheStoreRefusesAreShown) {
  const qint64 g = *store->add_group("景点");
  const qint64 id = *store->add("天坛", 116.41, 39.88, "", g);
  pois->refresh_poi_tree();
  {
    // The extra connection lives in its own block, so it is closed before the store tries to
    // write.
    SQLite::Database db(dir.filePath("poi.db").toStdString(), SQLite::OPEN_READWRITE);
    // A BEFORE trigger that raises ABORT makes the statement fail and undoes it, while SELECT
    // still works. One trigger is needed for each kind of write.
    for (const char* when : {"INSERT", "UPDATE", "DELETE"})
      db.exec(std::string("CREATE TRIGGER refuse_group_") + when + " BEFORE " + when +
              " ON poi_groups BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Only updates of points are refused, which is enough for the edit.
    db.exec("CREATE TRIGGER refuse_poi_update BEFORE UPDATE ON pois BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  prompts.answer_input(QStringLiteral("餐厅"));
  pois->on_poi_group_add();
  prompts.answer_input(QStringLiteral("名胜"));
  pois->on_poi_group_rename(g, "景点");
  prompts.answer_button("确认");
  pois->on_poi_group_delete(g, "景点");
  prompts.answer_dialog([](QDialog& d) {
    d.findChild<QLineEdit*>("coord_edit")->setText("116.5, 39.5");
    return int(QDialog::Accepted);
  });
  pois->on_poi_edit_from_tree(id);
  QStringList errors;
  for (const auto& r : prompts.of_kind("message"))
    if (r.title == "错误") errors << r.text.section(':', 0, 0);
  // One box for each refused write, in the order of the calls.
  EXPECT_EQ(errors, QStringList({"添加分组失败", "重命名分组失败", "删除分组失败", "更新兴趣点失败"}));
  const QList<POIGroup> groups = store->get_all_groups();
  ASSERT_EQ(groups.size(), 1);
  EXPECT_EQ(groups[0].name, "景点");
  ASSERT_TRUE(store->get_by_id(id));
  // The dialog asked for 116.5; the stored point still has its old longitude.
  EXPECT_DOUBLE_EQ(store->get_by_id(id)->lng, 116.41);
  EXPECT_NE(tree.poi_item(id), nullptr);
}

TEST_F(MainWindowPOITest, ImportDispatchByExtension) {
  QSignalSpy finished(pois.get(), &MainWindowPOI::import_finished);
  // The import ends later, through a signal, so the helper notes the count beforehand and waits
  // for it to grow. Refused and failed files must send the signal too, or the wait would fail.
  auto import = [&](const QString& path) {
    const int before = finished.count();
    prompts.answer_file(path);
    pois->import_poi_from_file();
    EXPECT_TRUE(test::wait_for([&] { return finished.count() > before; })) << path.toStdString();
  };
  // The local QFile is closed when the lambda returns, so the content is on disk before the import
  // opens it.
  auto write = [](const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };

  // An upper-case .XLSX goes to the workbook reader.
  const QString xlsx = dir.filePath("points.XLSX");
  {
    GDALAllRegister();
    // A dataset without a raster: width, height and bands are 0, and the table is added as a
    // layer.
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("XLSX")->Create(QFile::encodeName(xlsx).constData(), 0, 0,
                                                                              0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr);
    OGRLayer* layer = ds->CreateLayer("Sheet1", nullptr, wkbNone, nullptr);
    for (const char* name : {"名称", "经度", "纬度"}) {
      // The columns hold text, so the importer must turn "116.41" into a number itself.
      OGRFieldDefn f(name, OFTString);
      layer->CreateField(&f);
    }
    const char* rows[][3] = {{"天坛", "116.41", "39.88"}, {"故宫", "116.39", "39.91"}};
    for (auto& row : rows) {
      OGRFeature* f = OGRFeature::CreateFeature(layer->GetLayerDefn());
      for (int i = 0; i < 3; ++i) f->SetField(i, row[i]);
      layer->CreateFeature(f);
      // CreateFeature does not take over the feature, so it is freed here.
      OGRFeature::DestroyFeature(f);
    }
    // Closing writes the workbook to disk; without it the import would have no complete file to
    // read.
    GDALClose(ds);
  }
  import(xlsx);
  EXPECT_EQ(prompts.of_kind("open_file")[0].title, "导入兴趣点");
  EXPECT_EQ(prompts.of_kind("open_file")[0].text,
            "支持的文件 (*.shp *.geojson *.json *.xlsx);;Shapefile (*.shp);;GeoJSON (*.geojson);;JSON (*.json);;Excel "
            "(*.xlsx)");
  QList<POI> all = store->get_all();
  ASSERT_EQ(all.size(), 2);
  // Imported points arrive without a group, with an empty description and visible.
  for (const POI& p : all) {
    EXPECT_FALSE(p.group_id);
    EXPECT_EQ(p.description, "");
    EXPECT_EQ(p.visible, 1);
  }
  EXPECT_EQ(host.statuses.last(), "成功导入 2 个兴趣点");
  EXPECT_EQ(tree.get_checked_ids().size(), 2);
  EXPECT_EQ(host.poi_panel_opened, 1);

  // Refused extension, empty file, unreadable file: a box each, nothing stored.
  import(dir.filePath("points.kml"));
  write(dir.filePath("empty.geojson"), R"({"type":"FeatureCollection","features":[]})");
  import(dir.filePath("empty.geojson"));
  // The longitude is not a number, so reading must fail as a whole; no point may be stored with a
  // made-up value.
  write(dir.filePath("bad.json"), R"([{"lng":"abc","lat":1}])");
  import(dir.filePath("bad.json"));
  const auto boxes = prompts.of_kind("message");
  ASSERT_EQ(boxes.size(), 3);
  EXPECT_EQ(boxes[0].title, "不支持");
  EXPECT_EQ(boxes[0].text, "文件格式 .kml 不支持");
  EXPECT_EQ(boxes[1].title, "提示");
  EXPECT_EQ(boxes[1].text, "未找到有效的兴趣点数据");
  EXPECT_EQ(boxes[2].title, "导入失败");
  EXPECT_TRUE(boxes[2].text.startsWith("解析文件失败: ")) << boxes[2].text.toStdString();
  // Still the two points from the workbook.
  EXPECT_EQ(store->get_all().size(), 2);

  // A cancelled chooser reads nothing.
  pois->import_poi_from_file();
  // One signal each for the workbook, the refused extension, the empty file and the unreadable
  // one. The cancelled chooser sends none.
  EXPECT_EQ(finished.count(), 4);
}

TEST_F(MainWindowPOITest, TemporaryPointsAreDrawnNotStored) {
  const QString path = dir.filePath("tmp.geojson");
  {
    // The block closes the file, which writes out its buffer, before the import reads it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"type":"FeatureCollection","features":[
      {"type":"Feature","geometry":{"type":"Point","coordinates":[116.4,39.9]},"properties":{"name":"临时点"}}]})");
  }
  prompts.answer_file(path);
  ui::POIImporter::import_temporary(nullptr, &bridge_2d);
  // The points are read in the background, so the test waits for the closing message before it
  // looks at the results.
  ASSERT_TRUE(test::wait_for([&] { return !prompts.of_kind("message").isEmpty(); }));
  EXPECT_EQ(prompts.of_kind("open_file")[0].title, "导入临时兴趣点");
  EXPECT_EQ(prompts.of_kind("message")[0].title, "导入成功");
  EXPECT_EQ(prompts.of_kind("message")[0].text, "已临时显示 1 个兴趣点\n（关闭程序后不会保存）");
  EXPECT_TRUE(sink_2d.last().contains("临时点"));
  // The point went straight to the page through the bridge and never reached the store.
  EXPECT_TRUE(store->get_all().isEmpty());
  sink_2d.scripts.clear();
  ui::POIImporter::clear_temporary(&bridge_2d);
  // Clearing takes a single script, however many points were shown.
  EXPECT_EQ(sink_2d.scripts.size(), 1);
  // Another extension is refused before anything is read.
  prompts.answer_file(dir.filePath("a.kml"));
  ui::POIImporter::import_temporary(nullptr, &bridge_2d);
  // Read without waiting: the refusal must be shown before the call returns.
  EXPECT_EQ(prompts.of_kind("message").last().text, "文件格式 .kml 不支持");
}
