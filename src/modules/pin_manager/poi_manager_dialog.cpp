/*
 * Shows the stored points as a table and acts on its current row. A row carries the point's id, so
 * locating and editing look the record up afresh in storage instead of trusting the displayed
 * text. Edits and deletions go to storage first, and refresh_list then fills the table from it
 * again. Locating emits the position and closes the window.
 */
#include "poi_manager_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/common/prompter.h"
#include "ui/pois/poi_dialog.h"
#include "utils/folders.h"

namespace velmar::pin_manager {

POIManagerDialog::POIManagerDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("兴趣点管理"));
  setMinimumSize(600, 400);
  resize(700, 500);
  const QString icon = QDir(get_base_path()).filePath(QStringLiteral("resources/icons/Program_icon/MainIcon.ico"));
  if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));
  // Has to come before refresh_list, which writes into the table created here.
  init_ui();
  refresh_list();
}

void POIManagerDialog::init_ui() {
  auto* layout = new QVBoxLayout(this);
  table = new QTableWidget(0, 4, this);
  table->setObjectName(QStringLiteral("table"));
  table->setHorizontalHeaderLabels(
      {QStringLiteral("名称"), QStringLiteral("经度(WGS84)"), QStringLiteral("纬度(WGS84)"), QStringLiteral("描述")});
  QHeaderView* header = table->horizontalHeader();
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(3, QHeaderView::Stretch);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Text typed into a cell would not reach storage, so changes go through edit_selected.
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setAlternatingRowColors(true);
  layout->addWidget(table);

  auto* row = new QHBoxLayout;
  const auto button = [&](QPushButton*& b, const char* name, const QString& text) {
    b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
  };
  button(locate_btn, "locate_btn", QStringLiteral("定位"));
  button(edit_btn, "edit_btn", QStringLiteral("编辑"));
  button(delete_btn, "delete_btn", QStringLiteral("删除"));
  button(close_btn, "close_btn", QStringLiteral("关闭"));
  row->addWidget(locate_btn);
  row->addWidget(edit_btn);
  row->addWidget(delete_btn);
  row->addStretch();
  row->addWidget(close_btn);
  layout->addLayout(row);

  connect(locate_btn, &QPushButton::clicked, this, &POIManagerDialog::locate_selected);
  connect(edit_btn, &QPushButton::clicked, this, &POIManagerDialog::edit_selected);
  connect(delete_btn, &QPushButton::clicked, this, &POIManagerDialog::delete_selected);
  connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
  connect(table, &QTableWidget::itemDoubleClicked, this, &POIManagerDialog::on_item_double_clicked);
}

void POIManagerDialog::refresh_list() {
  const QList<POI> pois = storage.get_all();
  // Surplus rows are dropped here, and setItem deletes the item it replaces, so the table needs no
  // clearing first. With no points it ends up with zero rows.
  table->setRowCount(pois.size());
  for (int i = 0; i < pois.size(); ++i) {
    const POI& p = pois[i];
    auto* name = new QTableWidgetItem(p.name);
    // get_selected_poi_id reads the id back from column 0, so it must stay on this item if the
    // columns are rearranged.
    name->setData(Qt::UserRole, p.id);
    table->setItem(i, 0, name);
    // Six decimals of a degree of latitude are about 0.1 m. QString::number ignores the locale, so
    // the decimal sign is a dot.
    table->setItem(i, 1, new QTableWidgetItem(QString::number(p.lng, 'f', 6)));
    table->setItem(i, 2, new QTableWidgetItem(QString::number(p.lat, 'f', 6)));
    // Cut for display only; edit_selected loads the full description from storage.
    table->setItem(i, 3, new QTableWidgetItem(p.description.left(50)));
  }
}

std::optional<qint64> POIManagerDialog::get_selected_poi_id() const {
  // The row is -1 while no cell is current.
  const int row = table->currentRow();
  if (row < 0) return std::nullopt;
  const QTableWidgetItem* name = table->item(row, 0);
  if (!name) return std::nullopt;
  return name->data(Qt::UserRole).toLongLong();
}

void POIManagerDialog::warn_no_selection() {
  ui::prompter().warning(this, QStringLiteral("提示"), QStringLiteral("请先选择一个兴趣点"));
}

void POIManagerDialog::locate_selected() {
  const auto id = get_selected_poi_id();
  if (!id) return warn_no_selection();
  const auto poi = storage.get_by_id(*id);
  // The point may have left the store since the list was filled; nothing is emitted and the window
  // stays open.
  if (!poi) return;
  emit locate_to_poi(poi->lng, poi->lat, poi->name);
  // Closing comes after the signal, so directly connected receivers have already run.
  accept();
}

void POIManagerDialog::edit_selected() {
  const auto id = get_selected_poi_id();
  if (!id) return warn_no_selection();
  const auto poi = storage.get_by_id(*id);
  if (!poi) return;
  ui::POIDialog dialog(std::nullopt, std::nullopt, poi, this);
  dialog.set_pin_store(&storage);
  dialog.set_groups(storage.get_all_groups(), poi->group_id);
  // Cancelling leaves the store untouched.
  if (ui::prompter().exec_dialog(dialog) != QDialog::Accepted) return;
  const auto data = dialog.get_data();
  if (!data) return;
  if (!storage.update(*id, data->name, data->lng, data->lat, data->description, data->group_id)) {
    ui::prompter().critical(this, QStringLiteral("错误"), QStringLiteral("更新兴趣点失败: ") + storage.last_error());
    return;
  }
  // Refreshing before the message lets the list behind the box already show the new values.
  refresh_list();
  ui::prompter().information(this, QStringLiteral("成功"), QStringLiteral("兴趣点已更新"));
}

void POIManagerDialog::delete_selected() {
  const auto id = get_selected_poi_id();
  if (!id) return warn_no_selection();
  ui::MessagePrompt question;
  question.parent = this;
  question.icon = ui::PromptIcon::Question;
  question.title = QStringLiteral("确认删除");
  question.text = QStringLiteral("确定要删除该兴趣点吗？");
  question.standard = QMessageBox::Yes | QMessageBox::No;
  // Any answer other than Yes keeps the point.
  if (ui::prompter().message(question) != QMessageBox::Yes) return;
  if (!storage.delete_poi(*id)) {
    ui::prompter().critical(this, QStringLiteral("错误"), QStringLiteral("删除兴趣点失败: ") + storage.last_error());
    return;
  }
  refresh_list();
}

// A double click makes the clicked cell current first, so the current row already identifies the
// point and the item is not needed.
void POIManagerDialog::on_item_double_clicked(QTableWidgetItem*) { locate_selected(); }

}  // namespace velmar::pin_manager
