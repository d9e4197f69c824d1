/*
 * Narrows a list of matching districts to one, asking the user only when there is a real choice.
 * An empty list gives null and a single entry is returned at once, in both cases without loading
 * the name mappings or opening a dialog. Otherwise a modal list shows the full names, and the row
 * accepted by button or double-click leads back to its entry.
 */
#include "ui/regions/district_chooser.h"

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/prompter.h"

namespace velmar::ui {

std::shared_ptr<AdministrativeDivision> select_district_dialog(const DivisionList& districts, QWidget* parent,
                                                               const QString& division_dir) {
  if (districts.empty()) return nullptr;
  if (districts.size() == 1) return districts.front();

  const DivisionMappings maps = load_division_mappings(division_dir);
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("district_chooser"));
  dialog.setWindowTitle(QStringLiteral("请选择行政区划"));
  dialog.setMinimumWidth(350);
  auto* layout = new QVBoxLayout(&dialog);
  auto* list = new QListWidget(&dialog);
  list->setObjectName(QStringLiteral("district_list"));
  for (size_t i = 0; i < districts.size(); ++i) {
    // Each entry is dereferenced here, so the list must not contain null pointers.
    auto* row = new QListWidgetItem(get_full_district_name(*districts[i], maps), list);
    // The row carries its index in districts, so two entries with identical full names still lead
    // back to the right one.
    row->setData(Qt::UserRole, static_cast<int>(i));
  }
  layout->addWidget(list);
  auto* ok = new QPushButton(QStringLiteral("确定"), &dialog);
  ok->setObjectName(QStringLiteral("ok_btn"));
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  layout->addWidget(ok);

  if (prompter().exec_dialog(dialog) != QDialog::Accepted) return nullptr;
  const QListWidgetItem* current = list->currentItem();
  // The button can be pressed with no row selected; that counts as cancelling.
  if (!current) return nullptr;
  return districts[static_cast<size_t>(current->data(Qt::UserRole).toInt())];
}

}  // namespace velmar::ui
