#pragma once
// What handler objects and dialogs may ask of the main window: the small interface they see
// instead of the window itself, so each one tests against a fake host.
//
// Every operation has a harmless default, so a fake overrides only what its test needs; the
// main window overrides them all. GUI thread only.
#include <QString>
#include <QStringList>

#include <optional>

#include "core/geo/polygon_list.h"

class QDialog;
class QWidget;
class QWebEngineView;

namespace velmar {
class TileServiceManager;
}

namespace velmar::ui {

class DistrictHandler;
class MapBridge;

class MapHost {
 public:
  virtual ~MapHost() = default;

  // Parent for dialogs and boxes.
  virtual QWidget* host_widget() { return nullptr; }

  // Status line: the status label, and the status bar for 5000 ms.
  virtual void update_status(const QString& /*text*/) {}
  // The one line of guidance under the map views.
  virtual void set_map_status(const QString& /*text*/) {}
  // The left label of the status bar, set directly.
  virtual void set_status_label(const QString& /*text*/) {}
  // A passing message in the status bar, for `timeout_ms`.
  virtual void show_status_bar_message(const QString& /*text*/, int /*timeout_ms*/) {}

  virtual bool is_3d_mode() const { return false; }
  // The 2-D-only guard: in 3-D mode the window warns and answers false.
  virtual bool check_3d_restricted(const QString& /*feature_name*/) { return !is_3d_mode(); }
  // The 2-D web view; null until the window has built it.
  virtual QWebEngineView* map_view() const { return nullptr; }
  virtual QString current_map_name() const { return {}; }
  // Forgets the layers ticked together on the 2-D page.
  virtual void clear_selected_map_sources() {}
  // Polygons (WGS84) to draw when the next 2-D page has loaded; nothing: none.
  virtual void set_pending_restore_polygons(const std::optional<PolygonList>& /*polygons*/) {}
  virtual TileServiceManager* source_catalog() const { return nullptr; }
  virtual MapBridge* page_bridge() const { return nullptr; }
  // Null until the 3-D view exists.
  virtual MapBridge* page_bridge_3d() const { return nullptr; }
  // Names of the layers saved for the globe, first one on top (empty when none are saved).
  virtual QStringList saved_3d_layers() const { return {}; }

  // Shapes on the map shown (globe in 3-D mode, else the 2-D page); coordinates in its datum.
  virtual void clear_shapes_on_map() {}
  virtual void draw_polygons_on_map(const PolygonList& /*polygons*/) {}
  // WGS84 -> the current 2-D map's datum (GCJ-02 maps shift; others return the list as is).
  virtual PolygonList convert_wgs84_polygons_to_current(const PolygonList& polygons) { return polygons; }

  // Centres the map shown on a WGS84 point and marks it with its name.
  virtual void locate_to_poi(double /*lng*/, double /*lat*/, const QString& /*name*/) {}

  // Reloads the 2-D page of the current map (switching to 2-D first).
  virtual void load_map() {}
  virtual void switch_to_2d() {}
  virtual void switch_to_3d() {}

  virtual DistrictHandler* district_handler() const { return nullptr; }
  // New windows of other areas, with the window as parent; null when there is none to make.
  virtual QWidget* make_job_board_dialog() { return nullptr; }
  virtual QDialog* make_token_dialog() { return nullptr; }
  virtual QWidget* make_proxy_probe_window() { return nullptr; }

  // Opens the point-of-interest panel of the left column (closing the district panel) when it
  // is closed; nothing when it is open.
  virtual void show_poi_panel() {}

  // ---- after a user source was added, edited or deleted ----
  // Makes a known source the current 2-D map and loads it (switching to 2-D); reports
  // "已切换到地图: {name}". An unknown name only logs.
  virtual void switch_to_map(const QString& /*map_name*/) {}
  // Makes a known source the current 2-D map without loading a page or switching views.
  virtual void set_current_map(const QString& /*map_name*/) {}
  // Rewrites and reloads the 2-D page of the current map into the 2-D view without switching
  // views (while the globe is shown, the hidden 2-D view is refreshed).
  virtual void refresh_2d_page() {}
  // Forgets the current globe page, so the next switch to the globe builds a new one.
  virtual void forget_3d_page() {}
  // Generates a new globe page from the catalogue and makes it current; false when that failed.
  virtual bool prepare_3d_map() { return false; }
  // Loads the current globe page from the running loopback server into the 3-D view; false
  // when no server runs or there is no page.
  virtual bool load_3d_page() { return false; }
  // Keeps these as the globe's saved layers (config/3d_layers.json and the 3-D bridge).
  virtual void save_3d_layers(const QStringList& /*names*/) {}
};

}  // namespace velmar::ui
