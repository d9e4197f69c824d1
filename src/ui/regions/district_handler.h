#pragma once
// The window's object for districts and places: loads the district tree, turns a tree click
// into a fetched, centred and drawn district boundary, runs the place search (three ways, on a
// SearchWorker), locates search hits and exports district boundaries as GeoJSON or Shapefile.
//
// GUI thread only. Every request to the state map service runs off the GUI thread (district
// look-ups through run_in_background, searches on their workers) and comes back to it; only
// the newest selection or locate is drawn when several answers arrive out of order. Search
// workers are interrupted and waited for by `stop_search_workers` (quit); a handler destroyed
// earlier hands running workers over to end on their own.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

#include "core/geo/polygon_list.h"
#include "core/services/region_api.h"
#include "ui/regions/district_tree_widget.h"

class QLineEdit;
class QTreeWidgetItem;
class QWidget;

namespace velmar::ui {

class AreaHandlers;
struct DistrictLookup;
class MapBridge;
class MapHost;
class WorkerRunner;

class DistrictHandler : public QObject {
  Q_OBJECT
 public:
  using StatusFn = std::function<void(const QString&)>;
  using ConvertFn = std::function<PolygonList(const PolygonList&)>;

  explicit DistrictHandler(MapHost* parent, QObject* qt_parent = nullptr);
  ~DistrictHandler() override;

  // The window's widgets and callables; called once after they exist.
  void set_ui_components(DistrictTreeWidget* region_tree, QLineEdit* name_search, MapBridge* page_bridge,
                         AreaHandlers* area_handler, StatusFn update_status,
                         ConvertFn convert_wgs84_polygons_to_current);

  // Fills the tree at start-up; failures in a "提示" box and on the map status label.
  void load_districts(const QString& division_dir = DEFAULT_DIVISION_DIR);

  // Draws a boundary given as rings or as MULTIPOLYGON text.
  void draw_district_boundary(const QString& name, const PolygonList& rings);
  void draw_district_boundary(const QString& name, const QString& wkt);

  // Quit: interrupts every running search worker and waits up to `ms` for all of them; true
  // when none is left running.
  bool stop_search_workers(int ms);
  int running_search_workers() const;

  const std::optional<QString>& last_export_dir() const { return _last_export_dir; }

 public slots:
  void on_district_selected(QTreeWidgetItem* item, int column);
  void on_search_clicked();
  void export_boundary(const velmar::ui::DistrictInfo& info, const QString& export_format);

  void _locate_to_poi(double lng, double lat, int zoom, const QString& name);
  void _locate_to_area(const QString& area_name, const QString& admin_code);
  void _locate_to_line(const QString& line_name, const QString& line_uuid);

  void _on_center_received(const QVariant& value);
  void _on_extent_received(const QVariant& value);
  void _on_zoom_received(const QVariant& value);

 signals:
  // A district look-up (selection, locate, export) has been handled, whatever its outcome.
  void district_request_done();
  // A search answer (result, error or district list) has been handled.
  void search_handled();

 private slots:
  void _on_search_finished(const velmar::PlaceSearchResult& result);
  void _on_search_error(const QString& message);
  void _on_district_list(const velmar::DivisionList& districts);

 private:
  struct PendingSearch {
    QString keyword;
    std::optional<QString> extent;
    std::optional<int> zoom;
    std::optional<std::pair<double, double>> center;  // (lng, lat)
  };
  void _try_search();
  // Shows WGS84 rings on the map shown, in its datum, and hands them to the area handler.
  void show_boundary(const PolygonList& wgs84);
  void lookup(const QString& keyword, std::function<void(const DistrictLookup&)> done);
  void selection_answer(const DistrictInfo& info, bool by_code, const DistrictLookup& answer);
  void locate_answer(const QString& area_name, const DistrictLookup& answer);
  void export_answer(const DistrictInfo& info, const QString& export_format, const DistrictLookup& answer);
  void status(const QString& text);
  void map_status(const QString& text);
  QWidget* dialog_parent() const;

  MapHost* parent_;
  QPointer<DistrictTreeWidget> region_tree_;
  QPointer<QLineEdit> name_search_;
  QPointer<MapBridge> page_bridge_;
  AreaHandlers* area_handler_ = nullptr;
  StatusFn update_status_;
  ConvertFn convert_wgs84_polygons_to_current_;
  std::optional<QString> _last_export_dir;
  std::optional<PendingSearch> _search_pending;
  QList<QPointer<WorkerRunner>> search_workers_;
  // Bumped by every selection and locate; older answers are not drawn.
  quint64 navigation_ = 0;
};

}  // namespace velmar::ui
