#pragma once
// A window listing every stored point of interest, to locate, edit or delete the selected
// one. It keeps a store of its own on the per-user point database and edits through the
// point-of-interest dialog; a located point leaves through locate_to_poi (WGS84 degrees).
//
// GUI thread only; boxes and the edit dialog go through the prompter.
#include <QDialog>
#include <QString>

#include <optional>

#include "core/store/poi_storage.h"

class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace velmar::pin_manager {

class Q_DECL_EXPORT POIManagerDialog : public QDialog {
  Q_OBJECT
 public:
  explicit POIManagerDialog(QWidget* parent = nullptr);

  POIStorage storage;

  std::optional<qint64> get_selected_poi_id() const;

 signals:
  void locate_to_poi(double lng, double lat, const QString& name);

 public slots:
  void refresh_list();
  void locate_selected();
  void edit_selected();
  void delete_selected();
  void on_item_double_clicked(QTableWidgetItem* item);

 private:
  void init_ui();
  void warn_no_selection();

  QTableWidget* table = nullptr;
  QPushButton* locate_btn = nullptr;
  QPushButton* edit_btn = nullptr;
  QPushButton* delete_btn = nullptr;
  QPushButton* close_btn = nullptr;
};

}  // namespace velmar::pin_manager
