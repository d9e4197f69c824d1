// The point-of-interest manager on a temporary per-user store: the table, locating, editing
// through the point dialog, deleting, the warnings without a selection, and the module's
// exports.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "core/store/poi_storage.h"
#include "poi_manager_dialog.h"
#include "support/module_exports.h"
#include "support/ui/recording_prompter.h"

using namespace velmar;
using velmar::pin_manager::POIManagerDialog;
using velmar::test::RecordingPrompter;

namespace {

// The result is null when no child has this name and type, and callers use it unchecked.
template <class T>
T* find(QWidget& root, const char* name) {
  return root.findChild<T*>(QString::fromLatin1(name));
}

// The dialog is not handed a store. It works on the per-user one, which is why points added
// through store_ show up in its table and its changes can be read back through store_. Tests
// therefore must not run side by side on the same store.
class PinManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // The per-user store of this test program, emptied for each test.
    store_ = std::make_unique<POIStorage>();
    for (const POI& p : store_->get_all()) store_->delete_poi(p.id);
    for (const POIGroup& g : store_->get_all_groups()) store_->delete_group(g.id);
  }
  // Reads one column from top to bottom; every cell in it needs an item, since item() gives null
  // for an unset cell.
  QStringList column(QTableWidget* t, int c) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) out << t->item(r, c)->text();
    return out;
  }

  std::unique_ptr<POIStorage> store_;
  RecordingPrompter prompter_;
  // Declared after the recorder it refers to, so it is destroyed first.
  test::ScopedPrompter scope_{prompter_};
};

}  // namespace

TEST_F(PinManager, EmptyStoreWarnsForEveryAction) {
  POIManagerDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "兴趣点管理");
  EXPECT_EQ(dialog.minimumSize(), QSize(600, 400));
  EXPECT_EQ(find<QTableWidget>(dialog, "table")->rowCount(), 0);
  // With no row selected, each of the three buttons must end in the same warning.
  for (const char* b : {"locate_btn", "edit_btn", "delete_btn"}) find<QPushButton>(dialog, b)->click();
  EXPECT_EQ(prompter_.message_titles(), (QStringList{"提示", "提示", "提示"}));
  EXPECT_EQ(prompter_.message_texts(), (QStringList{"请先选择一个兴趣点", "请先选择一个兴趣点", "请先选择一个兴趣点"}));
}

TEST_F(PinManager, TableAndLocatingByDoubleClick) {
  // Longer than the 50 characters that the table shows, so the cut can be told apart from the
  // stored text.
  const QString long_text(80, QChar(0x4e2d));  // 80 characters
  store_->add("乙点", 116.4, 39.9, long_text);
  const qint64 a = *store_->add("甲点", 121.473701, 31.230416, "上海");
  POIManagerDialog dialog;
  auto* table = find<QTableWidget>(dialog, "table");
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "经度(WGS84)");
  const QStringList names = column(table, 0);
  EXPECT_EQ(names, (QStringList{store_->get_all()[0].name, store_->get_all()[1].name}));  // the store's order
  // Rows are looked up by name, because the store decides the order and it need not be the order
  // of adding.
  const int row_b = names.indexOf("乙点");
  EXPECT_EQ(table->item(row_b, 1)->text(), "116.400000");
  EXPECT_EQ(table->item(row_b, 2)->text(), "39.900000");
  EXPECT_EQ(table->item(row_b, 3)->text(), long_text.left(50));
  EXPECT_EQ(store_->get_all()[names.indexOf("乙点")].description, long_text);  // the store keeps all
  // With in-place editing on, a double click could open a cell editor instead of just locating the
  // point.
  EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);

  // A picture for a look, kept in build/test-artifacts/modules.
  const QString dir = QDir::cleanPath(qEnvironmentVariable("VELMAR_BIN_DIR") + "/../test-artifacts/modules");
  QDir().mkpath(dir);
  dialog.show();
  dialog.grab().save(dir + "/poi_manager_dialog.png");

  // The spy has to be attached before the double click, as it records just what is emitted
  // afterwards.
  QSignalSpy located(&dialog, &POIManagerDialog::locate_to_poi);
  const int row_a = names.indexOf("甲点");
  // Any column must do: the point is found by its row, not by a click on the name.
  table->setCurrentCell(row_a, 3);  // the description cell
  // -1 is neither Accepted nor Rejected, so the Accepted seen below can come from the double click
  // alone.
  dialog.setResult(-1);
  emit table->itemDoubleClicked(table->item(row_a, 3));
  ASSERT_EQ(located.count(), 1);
  EXPECT_DOUBLE_EQ(located[0][0].toDouble(), 121.473701);
  EXPECT_DOUBLE_EQ(located[0][1].toDouble(), 31.230416);
  EXPECT_EQ(located[0][2].toString(), "甲点");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The selected id must stay readable after the dialog has been accepted.
  EXPECT_EQ(dialog.get_selected_poi_id(), a);
}

TEST_F(PinManager, EditKeepsTheGroupAndReportsSuccess) {
  const qint64 group = *store_->add_group("景点");
  // A second group gives the combo box another entry to choose wrongly.
  store_->add_group("另一组");
  const qint64 id = *store_->add("塔", 120.1, 30.2, "旧描述", group);
  POIManagerDialog dialog;
  auto* table = find<QTableWidget>(dialog, "table");
  table->setCurrentCell(0, 0);
  // The answer must be set before edit_selected(), which opens the point dialog; the function then
  // fills in the fields and returns the result code in the user's place.
  prompter_.answer_dialog([](QDialog& d) {
    EXPECT_EQ(find<QComboBox>(d, "group_combo")->currentText(), "景点");
    find<QLineEdit>(d, "name_edit")->setText("新塔");
    find<QLineEdit>(d, "coord_edit")->setText("不是坐标");  // unreadable: the stored point stays
    return int(QDialog::Accepted);
  });
  dialog.edit_selected();
  // Read back from the store, since the table could show the new name without it having been
  // saved.
  const auto poi = store_->get_by_id(id);
  ASSERT_TRUE(poi);
  EXPECT_EQ(poi->name, "新塔");
  EXPECT_DOUBLE_EQ(poi->lng, 120.1);
  EXPECT_DOUBLE_EQ(poi->lat, 30.2);
  EXPECT_EQ(poi->group_id, group);
  EXPECT_EQ(table->item(0, 0)->text(), "新塔");
  EXPECT_EQ(prompter_.message_titles(), QStringList{"成功"});
  EXPECT_EQ(prompter_.message_texts(), QStringList{"兴趣点已更新"});

  // Cancelled: nothing changes, nothing is shown.
  prompter_.records.clear();
  // Selected again, so this part does not depend on the selection surviving the save.
  table->setCurrentCell(0, 0);
  dialog.edit_selected();  // unanswered dialogs are rejected
  EXPECT_EQ(store_->get_by_id(id)->name, "新塔");
  EXPECT_TRUE(prompter_.message_texts().isEmpty());
}

TEST_F(PinManager, DeleteAsksFirst) {
  store_->add("甲", 1, 2);
  store_->add("乙", 3, 4);
  POIManagerDialog dialog;
  auto* table = find<QTableWidget>(dialog, "table");
  table->setCurrentCell(0, 0);
  // The reply is set up first, because delete_selected() asks its question before it returns.
  prompter_.answer_message(QMessageBox::No);
  dialog.delete_selected();
  EXPECT_EQ(table->rowCount(), 2);
  EXPECT_EQ(store_->get_all().size(), 2);
  EXPECT_EQ(prompter_.message_titles(), QStringList{"确认删除"});
  EXPECT_EQ(prompter_.message_texts(), QStringList{"确定要删除该兴趣点吗？"});

  prompter_.answer_message(QMessageBox::Yes);
  // Taken before deleting, while the row still exists.
  const QString first = table->item(0, 0)->text();
  // No row is selected again: declining has to leave the selection in place, or this call would
  // delete nothing.
  dialog.delete_selected();
  EXPECT_EQ(table->rowCount(), 1);
  ASSERT_EQ(store_->get_all().size(), 1);
  EXPECT_NE(store_->get_all()[0].name, first);
}

TEST_F(PinManager, PointDeletedElsewhereIsNotLocatedOrEdited) {
  const qint64 id = *store_->add("甲", 1, 2);
  POIManagerDialog dialog;
  find<QTableWidget>(dialog, "table")->setCurrentCell(0, 0);
  // Deleted behind the dialog's back: its table still shows the row, and the row is still
  // selected.
  store_->delete_poi(id);
  QSignalSpy located(&dialog, &POIManagerDialog::locate_to_poi);
  dialog.locate_selected();
  dialog.edit_selected();
  EXPECT_EQ(located.count(), 0);
  // A point that is gone ends both actions silently, without even the warning for a missing
  // selection.
  EXPECT_TRUE(prompter_.records.isEmpty());
}

TEST_F(PinManager, ModuleExportsItsClassAndIsNotLoadedByTheProgram) {
  velmar::test::expect_module_beside_program(
      "libpin_manager.so", {"velmar::pin_manager::POIManagerDialog::POIManagerDialog(QWidget*)",
                            "velmar::pin_manager::POIManagerDialog::locate_to_poi(double, double, QString const&)"});
}

TEST_F(PinManager, FailedSaveIsReportedNotPraised) {
  store_->add("甲", 1, 2);
  POIManagerDialog dialog;
  find<QTableWidget>(dialog, "table")->setCurrentCell(0, 0);
  // This runs while the point dialog is open, thus after the point was found and before it is
  // saved.
  prompter_.answer_dialog([](QDialog& d) {
    find<QLineEdit>(d, "name_edit")->setText("乙");
    // The table goes away under the dialog: the save fails.
    SQLite::Database db(POIStorage::default_db_path().toStdString(), SQLite::OPEN_READWRITE);
    // Done over a second connection to the same database file, so the dialog's own store meets the
    // missing table when it writes.
    db.exec("DROP TABLE pois");
    return int(QDialog::Accepted);
  });
  dialog.edit_selected();
  // One message in all: the error must not be followed by the success text.
  EXPECT_EQ(prompter_.message_titles(), QStringList{"错误"});
  ASSERT_EQ(prompter_.message_texts().size(), 1);
  // The wording after the prefix is left open.
  EXPECT_TRUE(prompter_.message_texts()[0].startsWith("更新兴趣点失败: "));
}
