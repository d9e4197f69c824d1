#pragma once
// The window's current area and the import of boundary files as download areas. An imported
// boundary is drawn after clearing the map, shifted into the current map's datum like a
// district boundary, and becomes the current area record (in WGS84, with its flat-earth size).
// The district handler stores the boundary it draws here too.
//
// GUI thread only; files are read off the GUI thread and the result comes back to it.
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "core/geo/polygon_list.h"
#include "core/tiles/area_info.h"

namespace velmar::ui {

class MapBridge;
class MapHost;
struct BoundaryFileRead;

class AreaHandlers : public QObject {
  Q_OBJECT
 public:
  AreaHandlers(MapBridge* page_bridge, MapHost* parent, QObject* qt_parent = nullptr);
  ~AreaHandlers() override;

  // The window's status line; every status message is skipped while it is empty.
  std::function<void(const QString&)> update_status;

  // Stores the record; a given record also replaces the current polygons by its own (none
  // when it has none). An empty argument keeps the polygons.
  void set_area_info(const std::optional<AreaInfo>& info);
  const std::optional<AreaInfo>& get_area_info() const { return current_area_info_; }

  // Asks for a boundary file and imports it.
  void import_range();

  // Builds, caches and stores the record of a boundary; "{name} 已准备，双击地图任意区域可下载整体范围".
  void store_boundary_extent(const PolygonList& polygons, const QString& name);

  // The polygons drawn last (in the map's datum), set by imports and district draws.
  void set_current_polygons(const PolygonList& drawn);
  const std::optional<PolygonList>& current_polygons() const { return current_polygons_; }
  const std::optional<PolygonList>& last_polygon_vertices() const { return last_polygon_vertices_; }
  const std::optional<QString>& last_import_dir() const { return last_import_dir_; }

 signals:
  // An import has ended, whatever its outcome (after any box it showed).
  void import_finished();

 private:
  void handle_read(const QString& path, const BoundaryFileRead& read);
  void _finalize_import(const PolygonList& rings, const QString& path);
  void status(const QString& text) const;

  MapBridge* page_bridge_;
  MapHost* parent_;
  std::optional<AreaInfo> current_area_info_;
  std::optional<PolygonList> current_polygons_;
  std::optional<PolygonList> last_polygon_vertices_;
  QHash<QString, AreaInfo> extent_cache_;
  std::optional<QString> last_import_dir_;
};

}  // namespace velmar::ui
