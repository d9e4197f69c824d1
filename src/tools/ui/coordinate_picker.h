#pragma once
// The map point picker: a point the user clicked on the 2-D or 3-D map in pick mode, shown in
// WGS84, GCJ-02 and BD-09 at once, each with a copy button.
//
// `CoordinatePicker` is created by the main window with the window as parent and sees it only
// through its MapHost (status label, the two page bridges, the parent for dialogs). The page
// bridges' `coordinate_picked` reaches `on_coordinate_picked`, which converts the point with the
// program's own datum shift and runs `CoordinateResultDialog` modally through the prompter.
// However the dialog closes, it ends pick mode on each page that exists, through the bridge's
// `run_script`. Logger "point_pick_tool". GUI thread only.
#include <QDialog>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QStringList>

class QPushButton;

namespace velmar::ui {

class MapHost;

// The script that ends pick mode on a page (pages without the function ignore it).
inline const QString END_PICK_SCRIPT =
    QStringLiteral("if (typeof disableCoordinatePickMode === 'function') disableCoordinatePickMode();");

class CoordinateResultDialog : public QDialog {
  Q_OBJECT
 public:
  // Row names in their order.
  static const QStringList& row_names();  // "WGS84(GPS)", "GCJ02(火星)", "BD09(百度)"
  // "WGS84" -> "WGS84(GPS)", "GCJ02" -> "GCJ02(火星)", any other name as it is.
  static QString display_name(const QString& coord_sys);

  CoordinateResultDialog(double wgs_lng, double wgs_lat, double gcj_lng, double gcj_lat, double bd_lng, double bd_lat,
                         const QString& coord_sys, MapHost* host, QWidget* parent = nullptr);

  // Coordinates by row name.
  const QMap<QString, QPair<double, double>>& coordinates() const { return coordinates_; }

 public slots:
  void on_copy_clicked();
  void done(int result) override;

 private:
  void init_ui();
  void apply_style();
  void restore_copy_button(QPushButton* button);

  QMap<QString, QPair<double, double>> coordinates_;
  QString current_name_;
  MapHost* host_;
  bool ended_ = false;
};

class CoordinatePicker : public QObject {
  Q_OBJECT
 public:
  explicit CoordinatePicker(MapHost& host, QObject* parent = nullptr);

 public slots:
  void on_coordinate_picked(double lng, double lat, const QString& coord_sys);

 private:
  MapHost& host_;
};

}  // namespace velmar::ui
