#pragma once
// The hits of a place search, grouped as places, districts and transit lines; a double click on
// a hit emits where to go and closes the dialog as accepted. One page only: the paging buttons
// show a hint. Created per result and run modally by the district handler.
// GUI thread only.
#include <QDialog>
#include <QString>

#include "core/services/region_api.h"

class QListWidget;
class QListWidgetItem;

namespace velmar::ui {

class SearchResultDialog : public QDialog {
  Q_OBJECT
 public:
  SearchResultDialog(const QString& keyword, const PlaceSearchResult& result, QWidget* parent = nullptr);

 signals:
  void locate_to_poi(double lng, double lat, int zoom, const QString& name);
  void locate_to_area(const QString& name, const QString& admin_code);
  void locate_to_line(const QString& name, const QString& uuid);

 public slots:
  void on_item_double_clicked(QListWidgetItem* item);

 private:
  void init_ui();
  void connect_signals();
  void populate_list();
  void show_paging_hint();

  QString keyword_;
  PlaceSearchResult result_;
  QListWidget* result_list_ = nullptr;
};

}  // namespace velmar::ui
