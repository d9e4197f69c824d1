// Point-of-interest dialog: reading the coordinate text, the blank-name guard on "确定", the
// group list, group creation that outlives a cancelled dialog, and the button colours drawn
// under the main window's sheet.
#include "ui/pois/poi_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <cmath>

#include "platform/platform.h"
#include "support/ui/recording_prompter.h"
#include "ui/common/style_sheets.h"

using namespace velmar;
using velmar::ui::POIDialog;

namespace {

// Both coordinates have six decimals, the number the dialog shows, so its text parses back to the
// same doubles and the tests can compare with them directly.
POI stored_point() {
  POI p;
  p.id = 7;
  p.name = "故宫";
  p.lng = 116.397026;
  p.lat = 39.918058;
  p.description = "旧描述";
  p.group_id = 2;
  return p;
}

// Looks a widget up by object name at any depth. EXPECT_NE only records the failure, so for a name
// that is not found the caller still gets null and crashes on its next use of it.
template <class T>
T* child(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

}  // namespace

TEST(POIDialog, ModesFillTheFields) {
  // Passing a point and no POI selects add mode. Both inputs carry more than six decimals:
  // 116.3912345678 is shown as 116.391235 and 39.9076543 as 39.907654.
  POIDialog add(116.3912345678, 39.9076543, std::nullopt);
  EXPECT_EQ(add.windowTitle(), "添加兴趣点");
  EXPECT_FALSE(add.is_edit());
  EXPECT_EQ(child<QLineEdit>(add, "coord_edit")->text(), "116.391235, 39.907654");
  EXPECT_TRUE(child<QLineEdit>(add, "coord_edit")->isReadOnly());
  EXPECT_EQ(add.size(), QSize(400, 410));
  // No set operation yet: the group list is empty and no group is returned.
  EXPECT_EQ(child<QComboBox>(add, "group_combo")->count(), 0);
  // get_data trims the blanks around the name. With no name at all it would return nothing, and
  // the ASSERT below would end the test.
  child<QLineEdit>(add, "name_edit")->setText("  新点 ");
  const auto data = add.get_data();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->name, "新点");
  // The six decimals shown are what is stored.
  EXPECT_DOUBLE_EQ(data->lng, 116.391235);
  EXPECT_DOUBLE_EQ(data->lat, 39.907654);
  EXPECT_FALSE(data->group_id);

  POIDialog edit(std::nullopt, std::nullopt, stored_point());
  EXPECT_EQ(edit.windowTitle(), "编辑兴趣点");
  EXPECT_EQ(child<QLineEdit>(edit, "name_edit")->text(), "故宫");
  EXPECT_EQ(child<QLineEdit>(edit, "coord_edit")->text(), "116.397026, 39.918058");
  EXPECT_FALSE(child<QLineEdit>(edit, "coord_edit")->isReadOnly());
  EXPECT_EQ(child<QLineEdit>(edit, "coord_edit")->placeholderText(), "经度,纬度");
  EXPECT_EQ(child<QPlainTextEdit>(edit, "desc_edit")->toPlainText(), "旧描述");
}

TEST(POIDialog, GetDataReadsTheCoordinateText) {
  struct Case {
    const char* text;
    double lng;  // expected; the stored point when the text falls back
    double lat;
  };
  // The same values as in stored_point. They differ from the numbers in the parsed rows, so a
  // fallback cannot pass for a successful parse.
  const double sl = 116.397026;
  const double sa = 39.918058;
  const Case cases[] = {
      {"116.391234,39.907654", 116.391234, 39.907654},
      {"116.391234 39.907654", 116.391234, 39.907654},
      {"  116.391234 , 39.907654  ", 116.391234, 39.907654},
      {"116.391234,,39.907654", 116.391234, 39.907654},
      {"116.391234\t39.907654", 116.391234, 39.907654},
      {"116.391234，39.907654", sl, sa},  // a full-width comma separates nothing
      {"116.391234 北京", sl, sa},        // second part not a number: both fall back
      {"北京 39.9", sl, sa},
      {"116.391234", sl, sa},
      {"", sl, sa},
      {"1 2 3", 1, 2},  // a third number is ignored
      {"-73.5 +40.25", -73.5, 40.25},
      {"1e2 5", 100, 5},
      {"inf 5", sl, sa},  // no infinite coordinates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    POIDialog edit(std::nullopt, std::nullopt, stored_point());
    child<QLineEdit>(edit, "coord_edit")->setText(QString::fromUtf8(c.text));
    const auto data = edit.get_data();
    ASSERT_TRUE(data);
    EXPECT_DOUBLE_EQ(data->lng, c.lng);
    EXPECT_DOUBLE_EQ(data->lat, c.lat);
  }
  // In add mode the fallback is the point given.
  POIDialog add(10.5, 20.25, std::nullopt);
  child<QLineEdit>(add, "name_edit")->setText("点");
  // The field is read-only for typing in add mode, but setText still changes it, so get_data
  // really has "abc" to parse here.
  child<QLineEdit>(add, "coord_edit")->setText("abc");
  EXPECT_DOUBLE_EQ(add.get_data()->lng, 10.5);
  EXPECT_DOUBLE_EQ(add.get_data()->lat, 20.25);
}

TEST(POIDialog, BlankNameDisablesOkAndGivesNoData) {
  const char* const names[] = {"", "   ", "\t \u3000"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    POIDialog add(116.0, 39.0, std::nullopt);
    auto* ok = child<QPushButton>(add, "ok_btn");
    auto* edit = child<QLineEdit>(add, "name_edit");
    edit->setText(QString::fromUtf8(name));
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(add.get_data().has_value());
    edit->setText(QString::fromUtf8(name) + "天坛");
    EXPECT_TRUE(ok->isEnabled());
  }
  // An edit whose name is cleared cannot be confirmed either.
  POIDialog edit(std::nullopt, std::nullopt, stored_point());
  EXPECT_TRUE(child<QPushButton>(edit, "ok_btn")->isEnabled());
  child<QLineEdit>(edit, "name_edit")->clear();
  EXPECT_FALSE(child<QPushButton>(edit, "ok_btn")->isEnabled());
  EXPECT_EQ(child<QPushButton>(edit, "ok_btn")->text(), "确定");
  EXPECT_EQ(child<QPushButton>(edit, "cancel_btn")->text(), "取消");
}

TEST(POIDialog, GroupListAndSelection) {
  const QList<POIGroup> groups{{2, "景点", ""}, {5, "餐厅", ""}};
  struct Case {
    std::optional<qint64> selected;
    QString shown;
    std::optional<qint64> returned;
  };
  // No group has the id 99, so the dialog falls back to its first entry, and get_data then returns
  // no group rather than the unknown id.
  const Case cases[] = {{std::nullopt, "无分组", std::nullopt}, {5, "餐厅", 5}, {99, "无分组", std::nullopt}};
  for (const Case& c : cases) {
    POIDialog edit(std::nullopt, std::nullopt, stored_point());
    // stored_point has group_id 2, yet the row without a selection shows no group: the second
    // argument of set_groups decides, not the POI's own group.
    edit.set_groups(groups, c.selected);
    auto* combo = child<QComboBox>(edit, "group_combo");
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "无分组");
    EXPECT_EQ(combo->itemText(1), "景点");
    EXPECT_EQ(combo->currentText(), c.shown);
    EXPECT_EQ(edit.get_data()->group_id, c.returned);
  }
  // set_pin_store refills from the groups held, selecting nothing in particular.
  POIDialog d(1, 2, std::nullopt);
  d.set_groups(groups, 5);
  // The 5 selected just before is lost here, so a caller that wants a selection has to call
  // set_groups after set_pin_store.
  d.set_pin_store(nullptr);
  EXPECT_EQ(child<QComboBox>(d, "group_combo")->count(), 3);
  EXPECT_EQ(child<QComboBox>(d, "group_combo")->currentText(), "无分组");
}

TEST(POIDialog, GroupCreatedInTheDialogOutlivesCancel) {
  QTemporaryDir dir;
  POIStorage store(dir.filePath("poi.db"));
  ASSERT_TRUE(store.ready());
  ASSERT_TRUE(store.add_group("景点"));
  test::RecordingPrompter prompts;
  test::ScopedPrompter scope(prompts);

  POIDialog d(116.4, 39.9, std::nullopt);
  d.set_pin_store(&store);
  d.set_groups(store.get_all_groups());
  // Cancelled and blank inputs change nothing.
  prompts.answer_input(std::nullopt);
  prompts.answer_input(QStringLiteral("   "));
  // The queued answers are used in order: the first click gets the cancelled input, the second the
  // blank one.
  child<QPushButton>(d, "new_group_btn")->click();
  child<QPushButton>(d, "new_group_btn")->click();
  EXPECT_EQ(store.get_all_groups().size(), 1);

  prompts.answer_input(QStringLiteral(" 公园 "));
  child<QPushButton>(d, "new_group_btn")->click();
  auto* combo = child<QComboBox>(d, "group_combo");
  EXPECT_EQ(combo->currentText(), "公园");
  ASSERT_EQ(prompts.of_kind("input").size(), 3);
  EXPECT_EQ(prompts.of_kind("input")[0].title, "新建分组");
  EXPECT_EQ(prompts.of_kind("input")[0].text, "请输入分组名称：");
  // The group was stored by the click on the new-group button, not by confirming the dialog, so
  // rejecting does not take it back.
  d.reject();
  const auto groups = store.get_all_groups();
  ASSERT_EQ(groups.size(), 2);
  // Created second but listed first: get_all_groups does not return the groups in order of
  // creation.
  EXPECT_EQ(groups[0].name, "公园");
}

TEST(POIDialog, GroupCreationWithoutStoreOrWithAFailingStore) {
  test::RecordingPrompter prompts;
  test::ScopedPrompter scope(prompts);
  POIDialog d(116.4, 39.9, std::nullopt);
  child<QPushButton>(d, "new_group_btn")->click();
  ASSERT_EQ(prompts.message_titles(), QStringList{"提示"});
  EXPECT_EQ(prompts.message_texts(), QStringList{"无法创建分组，请确保程序已正常初始化。"});

  // A store whose tables are gone: the failure is shown, the dialog carries on.
  QTemporaryDir dir;
  POIStorage broken(dir.filePath("poi.db"));
  ASSERT_TRUE(broken.ready());
  {
    // A second connection drops the table after ready() has succeeded, so the failure arises only
    // when the dialog adds a group. The block closes this connection before the click.
    SQLite::Database db(dir.filePath("poi.db").toStdString(), SQLite::OPEN_READWRITE);
    db.exec("DROP TABLE poi_groups");
  }
  d.set_pin_store(&broken);
  prompts.answer_input(QStringLiteral("公园"));
  child<QPushButton>(d, "new_group_btn")->click();
  ASSERT_EQ(prompts.message_titles().size(), 2);
  EXPECT_EQ(prompts.message_titles()[1], "错误");
  EXPECT_TRUE(prompts.message_texts()[1].startsWith("创建分组失败: ")) << prompts.message_texts()[1].toStdString();
}

// Opened from the main window, whose sheet gives every button its blue: the dialog's own colours
// must still be the ones drawn, read from the rendered dialog.
TEST(POIDialog, ButtonColoursHoldUnderTheMainWindowsSheet) {
  platform::install_font_substitutions();
  QWidget main_window;
  main_window.setStyleSheet(ui::style::main_window());
  main_window.resize(600, 500);
  main_window.show();
  // The parent lets the main window's sheet reach the dialog, as Qt passes style sheets down to
  // child widgets. d is declared after main_window and so is destroyed first; in the other order
  // the parent would try to delete a stack object.
  POIDialog d(116.397026, 39.918058, std::nullopt, &main_window);
  // Without a name the OK button would be disabled, and the loop's ASSERT on isEnabled would fail.
  child<QLineEdit>(d, "name_edit")->setText("故宫博物院");
  d.show();
  // The lookups below use widget coordinates as image coordinates, which agree while the device
  // pixel ratio is 1.
  const QImage shot = d.grab().toImage();
  const QString out = qEnvironmentVariable("VELMAR_BIN_DIR") + "/../test-artifacts";
  QDir().mkpath(out);
  shot.save(out + "/poi_dialog_in_main_window.png");

  struct Case {
    const char* button;
    const char* background;
    const char* text;
  };
  const Case cases[] = {
      {"ok_btn", "#4caf50", "#ffffff"},
      {"cancel_btn", "#f5f5f5", "#333333"},
      {"new_group_btn", "#1890ff", "#ffffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    QPushButton* b = child<QPushButton>(d, c.button);
    ASSERT_TRUE(b->isEnabled());
    // Inside the border, above the text, clear of the rounded corners.
    const QPoint inside = b->mapTo(&d, QPoint(b->width() / 2, 3));
    EXPECT_EQ(shot.pixelColor(inside).name().toStdString(), c.background);
    // The text colour comes from the palette, because pixels at the edge of a smoothed letter are
    // blended with the background.
    EXPECT_EQ(b->palette().color(QPalette::ButtonText).name().toStdString(), c.text);
  }
  const QPushButton* cancel = child<QPushButton>(d, "cancel_btn");
  // Row 0 of the button is its border, while row 3, read in the loop, is its fill: #cccccc against
  // #f5f5f5.
  EXPECT_EQ(shot.pixelColor(cancel->mapTo(&d, QPoint(cancel->width() / 2, 0))).name().toStdString(), "#cccccc");
}

// Checks only that the pictures can be saved. The second dialog has no name, so its picture shows
// the OK button disabled.
TEST(POIDialog, Screenshot) {
  platform::install_font_substitutions();
  POIDialog d(116.397026, 39.918058, std::nullopt);
  d.set_groups({{2, "景点", ""}, {5, "餐厅", ""}}, 2);
  child<QLineEdit>(d, "name_edit")->setText("故宫博物院");
  child<QPlainTextEdit>(d, "desc_edit")->setPlainText("明清两代的皇家宫殿");
  d.show();
  const QString out = qEnvironmentVariable("VELMAR_BIN_DIR") + "/../test-artifacts";
  QDir().mkpath(out);
  EXPECT_TRUE(d.grab().save(out + "/poi_dialog.png"));
  POIDialog blank(116.397026, 39.918058, std::nullopt);
  blank.show();
  EXPECT_TRUE(blank.grab().save(out + "/poi_dialog_blank.png"));
}
