#pragma once
// The main window's point-of-interest handling: keeps the store, the tree of the left column and
// the markers on the map shown (2-D or 3-D) in step. Points are stored in WGS84 and drawn in
// the display system of the current map (shifted to GCJ-02 on a GCJ-02 map); clicks on such a
// map are shifted back before a point is stored.
//
// The window owns one of these, hands it its MapHost, store and tree, and forwards to it: the
// ribbon and tool buttons ("添加兴趣点", "管理兴趣点", "导入POI"), each bridge's `map_clicked`,
// `area_right_clicked` and `map_ready` (attach_bridge connects those three), its 2-D map-ready
// handler's call of _reposition_located_poi, and its view switches (refresh_poi_tree). The
// tree's nine signals are connected by set_poi_tree. The bridge's own `exit_poi_add_mode` signal must not
// be routed back to _exit_poi_add_mode (that command emits it).
//
// Store failures are shown in a box (writes) or the status line (reads of a refresh) and never
// end the program. File imports read and store on a background thread with a store connection
// of their own. GUI thread only; log lines go to "shell_pins" with the tag "[POI]".
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <optional>

#include "core/store/poi_storage.h"
#include "ui/map/map_bridge.h"

namespace velmar::ui {

class MapHost;
class POITreeWidget;

class MainWindowPOI : public QObject {
  Q_OBJECT
 public:
  MainWindowPOI(MapHost& host, POIStorage* store, POITreeWidget* tree = nullptr, QObject* parent = nullptr);
  ~MainWindowPOI() override;

  // Hands the tree the store and connects its nine signals.
  void set_poi_tree(POITreeWidget* tree);
  POITreeWidget* poi_tree() const { return tree_; }
  // Connects a bridge's map clicks, right clicks and ready reports.
  void attach_bridge(MapBridge* bridge);

  bool is_add_mode_active() const { return poi_add_mode_active_; }
  QList<qint64> last_checked_poi_ids() const { return last_checked_poi_ids_; }

  // "WGS84" or "GCJ02": the datum the map shown draws in.
  QString _get_current_map_coord_sys() const;
  // The pending second 2-D drawing (300 ms after a non-empty one, `ui/poi_redraw_ms`).
  void _retry_2d_poi(const QList<PagePoi>& pois);

 public slots:
  void refresh_poi_tree();
  void _update_poi_display(const QList<qint64>& ids);
  void clear_pois();
  void _exit_poi_add_mode();
  void on_poi_display_changed(const QList<qint64>& ids);
  void on_poi_group_add();
  void on_poi_group_rename(qint64 group_id, const QString& old_name);
  void on_poi_group_delete(qint64 group_id, const QString& group_name);
  void on_poi_move_to_group(qint64 poi_id, std::optional<qint64> group_id);
  void on_poi_locate_from_tree(qint64 poi_id);
  void on_poi_edit_from_tree(qint64 poi_id);
  void on_poi_delete_from_tree(qint64 poi_id);
  void locate_to_poi(double lng, double lat, const QString& name);
  void _reposition_located_poi();
  void on_add_poi_mode();
  void switch_to_poi_tab();
  void _on_export_pois(const QList<velmar::POI>& pois, const QString& default_filename);
  void import_poi_from_file();
  void on_map_clicked_for_poi(double lng, double lat);
  void _on_right_click_exit_poi_mode();

 signals:
  // A file import has ended (stored, refused or failed); tests wait for it.
  void import_finished(int added);

 private:
  // Shows a failed store write; `what` names the operation.
  void report_store_failure(const QString& what);
  struct ImportOutcome;
  void finish_import(const ImportOutcome& outcome);

  MapHost& host_;
  POIStorage* pin_store_ = nullptr;
  QPointer<POITreeWidget> tree_;
  QList<qint64> last_checked_poi_ids_;
  bool poi_add_mode_active_ = false;
  bool add_dialog_open_ = false;
  QTimer retry_timer_;
  QList<PagePoi> retry_pois_;
  std::optional<std::pair<double, double>> last_located_wgs84_;
  QString last_located_name_;
};

}  // namespace velmar::ui
