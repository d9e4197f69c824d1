#pragma once
// The main window's small operations: the status line, the one task list window, the base-map
// change with its drawn polygons kept, the reloads after a catalogue refresh or a token change,
// the district forwarders, the token, proxy-test, about and help windows, and saving the
// polygons drawn on the map (GeoJSON, JSON, Shapefile; polygon_saving).
//
// It sees the window only through MapHost. Polygon requests (map switch, save) go through the
// bridges' fetch_drawn_polygons, so each answer reaches only its own requester: a save never
// completes the interaction handler's double click, and the newest save or switch request
// replaces an older one.
//
// A base-map change first asks the old page for its polygons and reloads only when they came
// back or after `ui/map_switch_polygon_wait_ms` (1000), so shapes drawn before a switch are
// drawn again after it. The centring on a user source follows `ui/map_center_delay_ms` (1000)
// after the switch.
//
// GUI thread only.
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include "core/geo/polygon_list.h"
#include "ui/map/page_input.h"

class QTreeWidgetItem;
class QWidget;

namespace velmar::ui {

class MapHost;

class MainWindowHelpers : public QObject {
  Q_OBJECT
 public:
  explicit MainWindowHelpers(MapHost* window, QObject* parent = nullptr);

  // The task list window once made (null before the first show_job_hub).
  QWidget* job_board_dialog() const { return job_board_dialog_; }
  // The newest proxy-test window (earlier ones stay open on their own).
  QWidget* proxy_probe_window() const { return proxy_probe_window_; }
  // True while a base-map change waits for the old page's polygons.
  bool map_switch_waiting() const { return switch_request_ != 0; }

 public slots:
  void on_map_type_changed(const QString& map_name);
  void on_stock_sources_updated();
  void on_tianditu_token_changed();
  void show_job_hub();
  // The window's status label, and its status bar for 5000 ms.
  void update_status(const QString& message);
  void load_districts();
  void on_district_selected(QTreeWidgetItem* item, int column);
  void on_search_clicked();
  void draw_district_boundary(const QString& name, const PolygonList& rings);
  void on_change_token_clicked();
  void on_save_clicked();
  void on_proxy_probe_clicked();
  void show_info_dialog();
  void show_help_dialog();

  // The page's answer to a save request: asks for a file and writes it.
  void save_polygons(const PageValue<PolygonList>& polygons);

 private:
  void on_polygons_fetched_for_switch(quint64 request, const std::optional<PageValue<PolygonList>>& answer);
  void finish_map_switch(const QString& map_name);
  void do_center(const QString& map_name, double lat, double lon, int zoom);
  QWidget* parent_widget() const;

  MapHost* window_;
  QPointer<QWidget> job_board_dialog_;
  QPointer<QWidget> proxy_probe_window_;
  // The switch waiting for the old page's answer (0: none) and the map it goes to.
  quint64 switch_request_ = 0;
  QString switch_target_;
  // The save request whose answer is written (0: none).
  quint64 save_request_ = 0;
  quint64 last_request_ = 0;
};

// The help box's rich text, with the link to help.html of the maker's site when
// `about/site_url` names one.
QString help_dialog_html();

}  // namespace velmar::ui
