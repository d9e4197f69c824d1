#pragma once
// The one object through which a generated map page and the program talk: one bridge per web
// view, registered on that view's web channel as "bridge".
//
// Page to program: every public slot below is callable from the page (QWebChannel publishes
// public slots and signals) and re-emits a Qt signal; the five JSON slots check their text
// first. Query slots answer the page from the catalogue. Program to page: the commands are
// plain methods (not slots, not invokable), so the page can never call them; each writes one
// script built only from JSON literals and hands it to the script sink (the view's
// runJavaScript, or a recorder in tests). A bridge without a view (and without a sink) runs
// nothing.
//
// What the commands expect of the pages: the names listed for the page scripts (map, ol,
// viewer, Cesium, _tokenizedUrls, currentPanMode, globalBridge and the page functions), and
// that the layers the commands make are window properties they own: window.poiLayer,
// window.temporaryPoiLayer, window.locatorMarkerLayer, window.locatorLabelOverlay and
// window.locatorContextHandler (a "contextmenu" listener on the map's viewport element).
//
// GUI thread only. Signals are emitted synchronously inside the page's slot calls.
#include <QObject>
#include <QPointer>
#include <QWebEngineView>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <optional>

#include "core/geo/polygon_list.h"
#include "ui/map/page_input.h"
#include "ui/map/script_sink.h"

namespace velmar {
class TileServiceManager;
}

namespace velmar::ui {

// One point of interest as the pages draw it: display-system coordinates, name, id.
struct PagePoi {
  double lng = 0;
  double lat = 0;
  QString name;
  qint64 id = 0;
};

// The answer to one polygon request: the page's drawn polygons (WGS84), or why there are none.
using PolygonAnswer = std::function<void(const PageValue<PolygonList>& polygons)>;

class MapBridge : public QObject {
  Q_OBJECT
 public:
  explicit MapBridge(QObject* parent = nullptr);
  ~MapBridge() override;

  // ---- set-up (program side) ----
  void set_map_view(QWebEngineView* view);
  QWebEngineView* web_view() const { return web_view_; }
  // Replaces where scripts go (tests: a recorder). A bridge with a sink counts as having a
  // view for the commands; set_map_view installs the view's own sink.
  void set_script_sink(ScriptSink sink);
  bool has_script_target() const;
  void set_source_catalog(TileServiceManager* catalog);
  TileServiceManager* source_catalog() const { return source_catalog_; }
  // The globe's saved layer names (JSON array text); absent until the window sets it.
  void set_3d_saved_layers(const QString& json_array);

  // Runs a script on the page (no-op without a view/sink). Other window parts that script the
  // page go through here, so tests see every script.
  void run_script(const QString& script, ScriptResultCallback callback = {});

  // ---- commands to the page (plain methods: not reachable from the page) ----
  void push_tokenized_urls_to_js();
  void draw_pois(const QList<PagePoi>& pois);
  void clear_pois();
  void draw_polygons_3d(const PolygonList& polygons);
  void clear_shapes_3d();
  void set_center_3d(double lat, double lon, double height = 17850000);
  void draw_rectangle(double min_lat, double max_lat, double min_lon, double max_lon);
  void clear_shapes();
  void set_center(double lat, double lon, int zoom = 10);
  void draw_polygon(const PolygonRing& ring);
  void draw_polygons(const PolygonList& polygons);
  void start_rectangle_selection();
  void start_polygon_selection();
  void start_circle_selection();
  void start_ellipse_selection();
  void clear_all_shapes();
  void set_pan_mode(bool enable);
  void start_screen_range_download();
  void start_measure_distance();
  void start_measure_area();
  void set_view_center_zoom(const QVariantList& center, int zoom);
  void draw_temporary_pois(const QList<PagePoi>& pois);
  void clear_temporary_pois();
  void add_2d_marker(double lng, double lat, const QString& label = QStringLiteral("定位点"));
  void add_3d_marker(double lng, double lat, const QString& label = QStringLiteral("定位点"));
  void clear_3d_marker();

  // Ask the page for its drawn polygons (2-D: getDrawnPolygons, 3-D: get3dDrawnPolygons). The
  // answer is the script's own result, handed to `done` only: it never goes out on
  // polygons_fetched, so requesters never see each other's answers. `done` is not called when
  // the page never answers (replaced meanwhile, or no view); callers that must go on bound
  // their wait.
  void fetch_drawn_polygons(PolygonAnswer done);
  void fetch_3d_drawn_polygons(PolygonAnswer done);

  // The marker icon data URL (annotation.png, else an inline SVG pin), made once per bridge.
  QString poi_icon_data_url();

 signals:
  void map_ready();
  void rectangle_selected(double min_lat, double max_lat, double min_lon, double max_lon);
  void polygon_selected(const QVariantList& ring);
  void area_double_clicked(const QString& json);
  void area_right_clicked();
  void map_type_changed(const QString& map_name);
  void multi_polygon_info(const QString& json);
  void measure_distance_result(double km);
  void measure_area_result(double km2);
  void screen_extent_info(double min_lat, double max_lat, double min_lon, double max_lon);
  void open_job_hub();
  void polygon_vertices(const QVariantList& vertices);
  void add_custom_map_request(const QString& a, const QString& b, const QString& c, const QString& d);
  void edit_custom_map_request(const QString& map_name, const QString& a, const QString& b, const QString& c,
                               const QString& d);
  void delete_custom_map_request(const QString& map_name);
  void multi_layers_selected(const QString& json);
  void show_warning(const QString& message);
  void view_changed(const QVariantList& center, int zoom);
  void switch_to_3d_mode();
  void switch_to_2d_mode();
  void polygons_fetched(const QString& json);
  void map_clicked(double lng, double lat);
  void enter_poi_add_mode();
  void exit_poi_add_mode();
  void coordinate_picked(double lng, double lat, const QString& coord_sys);
  void layers_3d_selected(const QString& json);
  void network_status_changed(int status);

 public slots:
  // ---- page calls ----
  void on_rectangle_selected(double min_lat, double max_lat, double min_lon, double max_lon);
  void on_polygon_selected(const QVariantList& ring);
  void on_area_double_clicked(const QString& json);
  void on_area_right_clicked();
  void on_map_ready();
  void on_map_type_changed(const QString& map_name);
  void on_multi_polygon_info(const QString& json);
  void on_measure_distance_result(double km);
  void on_measure_area_result(double km2);
  void on_screen_extent_info(double min_lat, double max_lat, double min_lon, double max_lon);
  void on_open_job_hub();
  void on_polygon_vertices(const QVariantList& vertices);
  void on_add_custom_map();
  void on_edit_custom_map(const QString& map_name);
  void on_delete_custom_map(const QString& map_name);
  void on_multi_layers_selected(const QString& json);
  void on_show_warning(const QString& message);
  void on_view_changed(const QVariantList& center, int zoom);
  void on_switch_to_3d();
  void on_switch_to_2d();
  void on_map_clicked(double lng, double lat);
  void on_enter_poi_add_mode();
  void on_exit_poi_add_mode();
  void on_coordinate_picked(double lng, double lat, const QString& coord_sys);
  void on_3d_multi_layers_selected(const QString& json);
  void on_network_status_reported(const QString& status);
  void on_tile_loaded();
  void on_service_issue(const QString& message);
  void on_polygons_fetched(const QString& json);
  void save_3d_camera(const QString& json);
  void js_set_center(double lat, double lon, int zoom);

  // ---- queries (the page receives the returned text) ----
  QString get_all_maps_json();
  QString get_3d_saved_layers();
  QString get_3d_camera();
  QString get_tokenized_urls();
  QString get_tianditu_token();

  // ---- program operations the page may also call ----
  void request_polygons_from_js();
  void request_3d_polygons_from_js();
  void start_add_poi_mode();
  void exit_add_poi_mode();

 private:
  bool json_ok(const QString& text, const char* slot_name) const;

  QPointer<QWebEngineView> web_view_;
  ScriptSink sink_;
  TileServiceManager* source_catalog_ = nullptr;
  std::optional<QString> poi_icon_base64_;
  std::optional<QString> saved_3d_layers_;
  std::optional<QString> saved_3d_camera_;
};

}  // namespace velmar::ui
