#pragma once
// "坐标定位": one typed coordinate pair in one of ten systems, turned into longitude/latitude,
// optionally adapted to the map's datum, then centred and marked on the map shown (the globe in
// 3-D mode). The last input is kept in the settings store (VelmarMap / CoordinateLocator).
// Created per use and run modally by the window. GUI thread only.
#include <QDialog>
#include <QStyledItemDelegate>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace velmar {
class TileServiceManager;
}

namespace velmar::ui {

class MapBridge;
class MapHost;

// The system list's rows: the selected row filled RGB(74, 134, 232) with white text, others
// white with black text; text left-aligned and vertically centred.
class HighlightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class CoordinateLocatorDialog : public QDialog {
  Q_OBJECT
 public:
  CoordinateLocatorDialog(MapBridge* page_bridge, TileServiceManager* catalog, MapHost* parent);

  // "WGS84" or "GCJ02": the current 2-D map's system, else the default map's, else "WGS84".
  QString map_datum() const;

 public slots:
  void on_locate();

 private:
  void init_ui();
  void connect_signals();
  void update_extra_rows();
  void restore_last_input();
  QString refresh_map_datum_label();
  void box(bool critical, const QString& title, const QString& text);

  MapBridge* page_bridge_;
  TileServiceManager* catalog_;
  MapHost* host_;
  QComboBox* crs_combo_ = nullptr;
  QLineEdit* lng_input_ = nullptr;
  QLineEdit* lat_input_ = nullptr;
  QLabel* utm_zone_label_ = nullptr;
  QSpinBox* utm_zone_spin_ = nullptr;
  QLabel* central_meridian_label_ = nullptr;
  QDoubleSpinBox* central_meridian_spin_ = nullptr;
  QCheckBox* auto_adapt_checkbox_ = nullptr;
  QLabel* map_crs_label_ = nullptr;
};

}  // namespace velmar::ui
