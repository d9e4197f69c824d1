#pragma once
// Turns what the user draws and measures on the 2-D page into the current download area and
// into download requests. It listens to the 2-D bridge, keeps the current area record, and on
// a double click on the area asks the page for its drawn polygons, completes the record with
// them and hands it on (`open_download_settings`). It also shows measure results and forwards
// the window's drawing commands to the 2-D page.
//
// Polygon requests are matched to their answers: each double click asks through the bridge's
// fetch_drawn_polygons (the script's own result) under a request number, and only the answer to
// the newest request completes the pending area; polygons other requesters asked for never
// reach this handler. An answer that is empty or unreadable ends the pending area.
//
// Every value from the page goes through page_input first: a missing or non-numeric value ends
// in a status text, never in a record or a box.
//
// GUI thread only. `open_download_settings` is emitted inside the slots, so the launcher (and
// its modal dialog) runs before the slot returns.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>

#include "core/geo/polygon_list.h"
#include "core/tiles/area_info.h"
#include "ui/map/page_input.h"

namespace velmar {
class TileServiceManager;
}

namespace velmar::ui {

class MapBridge;
class MapHost;

class MapInteractionsHandler : public QObject {
  Q_OBJECT
 public:
  // `page_bridge` (2-D), `source_catalog` and `window` are not owned; `window` may be null in
  // which case boxes have no parent and the coordinate pick stays on the 2-D page.
  MapInteractionsHandler(MapBridge* page_bridge, TileServiceManager* source_catalog, MapHost* window,
                         QObject* parent = nullptr);

  // Connects the 2-D bridge's area, measure and vertex signals to the slots below. Called once.
  void setup_connections();

  const std::optional<AreaInfo>& get_current_area_info() const { return current_area_info_; }
  const std::optional<PolygonList>& get_current_polygons() const { return current_polygons_; }
  // The area waiting for the page's polygons after a double click.
  const std::optional<AreaInfo>& pending_area_info() const { return pending_area_info_; }

 signals:
  // The new current area, or nothing after a right click.
  void area_info_updated(const std::optional<velmar::AreaInfo>& info);
  void status_message(const QString& text);
  void map_status_message(const QString& text);
  void open_download_settings(const velmar::AreaInfo& info);

 public slots:
  void on_rectangle_selected(double min_lat, double max_lat, double min_lon, double max_lon);
  void on_polygon_selected(const QVariantList& ring);
  void on_area_double_clicked(const QString& json);
  void on_area_right_clicked();
  void on_multi_polygon_info(const QString& json);
  void on_polygon_vertices(const QVariantList& vertices);
  void on_measure_distance_result(double km);
  void on_measure_area_result(double km2);
  void on_screen_extent_info(double min_lat, double max_lat, double min_lon, double max_lon);

  void start_coordinate_pick();
  void start_rectangle_selection();
  void start_polygon_selection();
  void start_ellipse_selection();
  void start_measure_distance();
  void start_measure_area();
  void start_screen_range_download();
  void set_pan_mode(bool enable);
  void clear_shapes();

 private:
  // The page's answer to polygon request `request`.
  void on_polygons_fetched(quint64 request, const PageValue<PolygonList>& polygons);
  void set_current(const AreaInfo& info);
  void show_measure(const QString& text_format, double value, const char* what, const QString& done_status);
  void status(const QString& text);
  void map_status(const QString& text);

  MapBridge* page_bridge_;
  TileServiceManager* source_catalog_;  // kept for the window's sake; nothing here reads it
  MapHost* window_;

  std::optional<AreaInfo> current_area_info_;
  std::optional<AreaInfo> pending_area_info_;
  // The last ring drawn, or the vertices of the polygon being drawn.
  std::optional<PolygonList> current_polygons_;
  // The polygon request whose answer completes pending_area_info_ (0: none).
  quint64 awaited_request_ = 0;
  quint64 last_request_ = 0;
};

// The records the handler makes of page reports (flat-earth metrics of their box).
AreaInfo rectangle_area_info(const PageArea& box);
// Box over the ring's points; the one ring as the polygons. Nothing for an empty ring.
std::optional<AreaInfo> polygon_area_info(const PolygonRing& ring);
AreaInfo multi_polygon_area_info(const PageMultiPolygonInfo& stats);
AreaInfo screen_extent_area_info(const PageArea& box);
// The record of a double-clicked area text: metrics the page left out are computed from the box.
AreaInfo double_click_area_info(const PageArea& area);

}  // namespace velmar::ui
