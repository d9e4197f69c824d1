#pragma once
// The program's one main window: toolbar, ribbon, fixed tools, the left panel (search, district
// tree, point-of-interest tree), the 2-D map and the 3-D globe (each web view with its own page
// bridge on its own web channel), the map status line and the status bar. It is the hub the
// handler objects report to; they see it as a MapHost.
//
// The class is split over files by concern: main_window.cpp (construction, signal wiring, the
// 2-D/3-D switch, the close sequence and the web-view tear-down), main_window_core.cpp (core
// objects, handler objects, connectivity, globe page, layers and downloads on the globe),
// main_window_components.cpp (layout and web views), main_window_handlers.cpp (toolbar, ribbon
// and page commands, job texts) and main_window_update.cpp (the manual update check).
//
// Construction order: core objects, handler objects, the interface, the signal wiring, the
// post-interface set-up (the first 2-D page 100 ms later, `ui/first_map_load_ms`; the start
// panel 200 ms later, `ui/start_menu_ms`; the district tree right after the window's first
// paint). The globe view gets its profile and page at the first switch to the globe and keeps
// them. Each signal reaches each receiver exactly once.
//
// Closing asks first ("退出确认"); only after "确定" are the automatic exports stopped (each
// waited for at most `ui/close_export_wait_ms`), the tool windows closed, running jobs paused
// (the next start recovers them), the loopback server stopped, the point-of-interest store
// closed and the web views torn down. "取消" changes nothing.
//
// Services come in through AppContext (not owned); a catalogue, job manager or point-of-interest
// store left out of it is made and owned by the window. GUI thread only; log lines go to
// "main_window" and "shell_handlers".
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "core/geo/polygon_list.h"
#include "core/tiles/area_info.h"
#include "ui/common/app_context.h"
#include "ui/download/download_host.h"
#include "ui/map/map_host.h"
#include "ui/shell/connectivity_reaction.h"
#include "ui/shell/map_commands.h"
#include "ui/shell/menu_manager.h"

class QCloseEvent;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QStatusBar;
class QToolButton;
class QVBoxLayout;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace velmar {
class LocalMapServer;
class POIStorage;
class TaskManager;
class TileServiceManager;
namespace update {
class UpdateChecker;
}
}  // namespace velmar

namespace velmar::ui {

class AreaHandlers;
class ClickableLabel;
class CustomMapHandlers;
class DownloadHandlers;
class DownloadSetup;
class MainWindowHelpers;
class MapInteractionsHandler;
class UpdateFlow;
class CoordinatePicker;
class DistrictHandler;
class DistrictTreeWidget;
class FilteredWebEnginePage;
class MainWindowPOI;
class MapBridge;
class MapCore;
class POITreeWidget;
class TaskProgress;
class ToolLauncher;
struct DistrictInfo;

class TileMapDownloader : public QMainWindow, public MapHost, public DownloadHost, public MenuCommands {
  Q_OBJECT
 public:
  explicit TileMapDownloader(const AppContext& context = {}, QWidget* parent = nullptr);
  ~TileMapDownloader() override;

  // ---- MapHost ----
  QWidget* host_widget() override { return this; }
  void update_status(const QString& text) override;
  void set_map_status(const QString& text) override;
  void set_status_label(const QString& text) override;
  void show_status_bar_message(const QString& text, int timeout_ms) override;
  // A warning that stays in the status bar (label `warning_label`) for the rest of the run; a
  // second call replaces its text.
  void show_lasting_warning(const QString& text);
  void clear_selected_map_sources() override { selected_map_sources_.clear(); }
  void set_pending_restore_polygons(const std::optional<PolygonList>& polygons) override {
    pending_restore_polygons_ = polygons;
  }
  DistrictHandler* district_handler() const override { return region_ops_; }
  QWidget* make_job_board_dialog() override;
  QDialog* make_token_dialog() override;
  // The proxy test window, tracked by the tool launcher so the close sequence closes it.
  QWidget* make_proxy_probe_window() override;
  bool is_3d_mode() const override { return is_3d_mode_; }
  bool check_3d_restricted(const QString& feature_name) override { return _check_3d_restricted(feature_name); }
  QWebEngineView* map_view() const override { return map_view_; }
  QString current_map_name() const override { return current_map_name_; }
  TileServiceManager* source_catalog() const override { return source_catalog_; }
  MapBridge* page_bridge() const override { return page_bridge_; }
  MapBridge* page_bridge_3d() const override { return page_bridge_3d_; }
  QStringList saved_3d_layers() const override { return saved_3d_layers_; }
  void clear_shapes_on_map() override;
  void draw_polygons_on_map(const PolygonList& polygons) override;
  PolygonList convert_wgs84_polygons_to_current(const PolygonList& polygons) override;
  void locate_to_poi(double lng, double lat, const QString& name) override;
  void load_map() override;
  void switch_to_2d() override;
  void switch_to_3d() override;
  void show_poi_panel() override;
  void switch_to_map(const QString& map_name) override;
  void set_current_map(const QString& map_name) override;
  void refresh_2d_page() override;
  void forget_3d_page() override { html_3d_path_.clear(); }
  bool prepare_3d_map() override { return _prepare_3d_map(); }
  bool load_3d_page() override;
  void save_3d_layers(const QStringList& names) override { _save_3d_layers(names); }

  // ---- DownloadHost (host_widget and current_map_name above serve both) ----
  QStringList selected_map_sources() const override { return selected_map_sources_; }
  void show_job_hub() override;

  // ---- what tests and the quit hook read ----
  QWebEngineView* map_view_3d() const { return map_view_3d_; }
  TaskManager* job_hub() const { return job_hub_; }
  POIStorage* pin_store() const { return pin_store_; }
  MenuManager* menu_builder() const { return menu_builder_.get(); }
  ToolLauncher* tool_hub() const { return tool_hub_.get(); }
  TaskProgress* job_progress() const { return job_progress_.get(); }
  MapCore* map_page_core() const { return map_page_core_; }
  MainWindowPOI* poi_handler() const { return poi_handler_; }
  DistrictHandler* region_ops() const { return region_ops_; }
  AreaHandlers* area_handler() const { return area_handler_; }
  DownloadHandlers* download_handler() const { return download_handler_; }
  DownloadSetup* fetch_launch() const { return fetch_launch_.get(); }
  // The update hooks of start-up and the manual check share it (one offer at a time).
  UpdateFlow* update_flow() const { return update_flow_; }
  LocalMapServer* map_server() const { return map_server_.get(); }
  update::UpdateChecker* release_probe() const;
  QString html_3d_path() const { return html_3d_path_; }
  DisplayMode current_display_mode() const { return current_display_mode_; }
  int last_network_status() const { return connectivity_.last(); }
  MainWindowHelpers* helpers() const { return helpers_; }
  // The loopback server's port, 0 while none runs (the views' navigation lock asks it).
  int loopback_port() const;

  // What the quit hook asks of the window: the update check, the loopback server, the web views
  // and the search workers, each stopped with a bound of `wait_ms`.
  void shutdown_for_quit(int wait_ms);

  // ---- the window class itself ----
 public slots:
  void _on_district_header_clicked(bool pressed);
  void _on_poi_header_clicked(bool pressed);
  void on_area_info_updated(const std::optional<velmar::AreaInfo>& area);
  void on_stock_sources_updated();
  void on_tianditu_token_changed();
  void on_point_finder_clicked();
  void on_single_coord_batch_tool_clicked();
  void on_locate_coord_clicked();
  void _cleanup_webengine();

  // ---- core ----
 public slots:
  void _on_network_status_changed(int status);
  void _on_network_restored();
  void _on_3d_measure_distance(double distance_km);
  void _on_3d_measure_area(double area_km2);
  void _on_3d_screen_extent(double min_lat, double max_lat, double min_lon, double max_lon);
  void _on_view_changed(const QVariantList& center, int zoom);
  void _restore_view_after_map_load();
  void _on_map_ready();
  void _on_3d_area_double_clicked(const QString& json);
  void _on_export_boundary_requested(const velmar::ui::DistrictInfo& info, const QString& format);
  void _on_3d_layers_selected(const QString& json);
  // The globe's warnings; a globe the engine could not create also sends the user back to 2-D.
  void _on_globe_warning(const QString& message);

 public:
  bool _check_3d_restricted(const QString& feature_name);
  // Makes a new globe page; false (with a status text) when it could not be made.
  bool _prepare_3d_map();
  // Starts the loopback server for the globe pages; false (with a status text) on failure.
  bool _start_loopback_server();
  void _update_3d_bridge_layers();
  std::optional<QString> get_map_logo_base64(const QString& map_name,
                                             const QString& layer_type = QStringLiteral("builtin")) const;
  QString _get_3d_layers_config_path() const;
  QStringList _load_3d_saved_layers() const;
  void _save_3d_layers(const QStringList& names);

  // ---- components ----
 public slots:
  void _on_network_status_changed_for_map(int status);
  void toggle_left_panel();

  // ---- command handlers ----
 public slots:
  void show_start_menu();
  void show_tools_menu();
  void show_proxy_menu();
  void show_download_menu();
  void show_about_menu();
  void hide_all_menus();
  void on_start_btn_clicked();
  void on_tools_btn_clicked();
  void on_network_btn_clicked();
  void on_download_btn_clicked();
  void on_about_btn_clicked();
  void on_add_custom_map(const QString& name, const QString& url, const QString& logo,
                         const QString& coordinate_system);
  void on_edit_custom_map(const QString& old_name, const QString& new_name, const QString& new_url,
                          const QString& new_logo, const QString& new_coord);
  void on_delete_custom_map(const QString& name);
  void on_multi_layers_selected(const QString& json);
  void on_show_web_warning(const QString& message);
  // Manual update check: one at a time; a second press while one runs only says so.
  void on_check_update_clicked() override;
  // The accepted offer: download with progress, then the hand-off (the update flow's).
  void start_download_update(const QVariantMap& info);

 public:
  // MenuCommands: the ribbon buttons.
  void on_select_mode_clicked() override;
  void on_pan_mode_clicked() override;
  void on_save_clicked() override;
  void on_import_range_clicked() override;
  void import_poi_from_file() override;
  void on_rectangle_select_clicked() override;
  void on_polygon_select_clicked() override;
  void on_ellipse_select_clicked() override;
  void on_screen_range_download_clicked() override;
  void on_measure_distance_clicked() override;
  void on_measure_area_clicked() override;
  void on_coordinate_pick_clicked() override;
  void on_image_convert_clicked() override;
  void on_vector_recast_clicked() override;
  void on_coord_batch_tool_clicked() override;
  void on_tilepacker_clicked() override;
  void on_tile_stitch_clicked() override;
  void on_zone_calc_clicked() override;
  void on_proxy_probe_clicked() override;
  void show_info_dialog() override;

  // ---- job display ----
 public slots:
  void on_task_list_changed();
  void on_download_progress_updated(const QString& task_id, qint64 current, qint64 total);

 signals:
  // Each connectivity value the window reacts to; nothing in the program listens.
  void network_status_changed(int status);
  // The close sequence has run its question (tests): `accepted` after "确定".
  void close_answered(bool accepted);
  // The globe's profile was made, at the first switch to the globe, before it loads anything
  // (tests watch its requests).
  void globe_profile_created(QWebEngineProfile* profile);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // construction steps
  void _init_core_components(const AppContext& context);
  void _ensure_config_directory();
  void _migrate_old_config_files();
  void _init_handlers();
  void _init_ui();
  void _init_signals();
  void _init_post_ui();
  // layout
  void create_toolbar();
  void create_main_content(QVBoxLayout* layout);
  void create_statusbar();
  QToolButton* _create_fixed_tool_button(const QString& icon_path, const QString& text, std::function<void()> callable);
  QWidget* _create_fixed_tools_panel();
  QWidget* create_left_panel();
  QWidget* create_map_column();
  void create_globe_page();
  void set_section(QPushButton* header, QWidget* container, bool open);
  // helpers
  void select_panel_button(QPushButton* selected);
  void run_map_command(MapCommand command);
  void load_globe_page();
  void start_globe_download(const AreaInfo& area);
  void stop_auto_exports();
  int pause_running_jobs();

  // ---- services ----
  std::unique_ptr<TileServiceManager> owned_catalog_;
  std::unique_ptr<TaskManager> owned_jobs_;
  std::unique_ptr<POIStorage> owned_pins_;
  TileServiceManager* source_catalog_ = nullptr;
  TaskManager* job_hub_ = nullptr;
  POIStorage* pin_store_ = nullptr;

  // ---- window state ----
  MapBridge* page_bridge_ = nullptr;
  MapBridge* page_bridge_3d_ = nullptr;
  QString current_map_name_;
  QStringList selected_map_sources_;
  std::optional<QVariantList> last_center_;
  std::optional<int> last_zoom_;
  QPointer<update::UpdateChecker> release_probe_;
  // The manual check's offer is open.
  bool update_in_progress_ = false;
  UpdateFlow* update_flow_ = nullptr;
  bool is_3d_mode_ = false;
  std::unique_ptr<LocalMapServer> map_server_;
  QString html_3d_path_;
  QStringList saved_3d_layers_;
  std::optional<PolygonList> pending_restore_polygons_;
  ConnectivityReaction connectivity_{0};
  DisplayMode current_display_mode_ = DisplayMode::Loading;

  // ---- handler objects ----
  CoordinatePicker* point_pick_tool_ = nullptr;
  MapInteractionsHandler* map_gestures_ = nullptr;
  DownloadHandlers* download_handler_ = nullptr;
  std::unique_ptr<CustomMapHandlers> custom_map_handler_;
  AreaHandlers* area_handler_ = nullptr;
  std::unique_ptr<ToolLauncher> tool_hub_;
  MainWindowHelpers* helpers_ = nullptr;
  MapCore* map_page_core_ = nullptr;
  std::unique_ptr<DownloadSetup> fetch_launch_;
  std::unique_ptr<TaskProgress> job_progress_;
  DistrictHandler* region_ops_ = nullptr;
  MainWindowPOI* poi_handler_ = nullptr;

  // ---- widgets ----
  QPushButton* start_btn_ = nullptr;
  QPushButton* download_btn_ = nullptr;
  QPushButton* tools_btn_ = nullptr;
  QPushButton* network_btn_ = nullptr;
  QPushButton* about_btn_ = nullptr;
  QPushButton* help_btn_ = nullptr;
  QPushButton* token_btn_ = nullptr;
  QWidget* menu_area_ = nullptr;
  std::unique_ptr<MenuManager> menu_builder_;
  QWidget* fixed_tools_widget_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QWidget* left_content_ = nullptr;
  QLineEdit* name_search_ = nullptr;
  DistrictTreeWidget* region_tree_ = nullptr;
  POITreeWidget* poi_tree_ = nullptr;
  QPushButton* district_header_btn_ = nullptr;
  QWidget* district_container_ = nullptr;
  QPushButton* poi_header_btn_ = nullptr;
  QWidget* poi_container_ = nullptr;
  QToolButton* collapse_btn_ = nullptr;
  QWebEngineView* map_view_ = nullptr;
  QString initial_black_screen_file_;
  QWebChannel* channel_ = nullptr;
  QWebEngineView* map_view_3d_ = nullptr;
  QWebChannel* channel_3d_ = nullptr;
  bool globe_page_made_ = false;
  QLabel* map_status_ = nullptr;
  QStatusBar* status_bar_ = nullptr;
  ClickableLabel* status_label_ = nullptr;
  ClickableLabel* progress_label_ = nullptr;
  QLabel* warning_label_ = nullptr;
};

}  // namespace velmar::ui
