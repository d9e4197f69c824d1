/*
 * Keeps the window's current area and polygons and imports boundary files into them. An import
 * goes from the file prompt through a background read to the checks in handle_read, and only a
 * result that passes them reaches the map and the stored state. Two coordinate systems are in
 * play: polygons to draw are in the map's datum, while area records are computed from the
 * unshifted rings. Boundaries handed to store_boundary_extent change the record alone.
 */
#include "ui/regions/area_handlers.h"

#include <QDir>
#include <QFileInfo>

#include "ui/common/background_call.h"
#include "ui/common/prompter.h"
#include "ui/map/map_host.h"
#include "ui/regions/boundary_file_reader.h"
#include "utils/json_text.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& logger() { return get_logger(QStringLiteral("ui.regions")); }

const QString kImportFilter = QStringLiteral(
    "范围文件 (*.json *.geojson *.shp);;GeoJSON文件 (*.json *.geojson);;Shapefile (*.shp);;所有文件 (*.*)");

}  // namespace

AreaHandlers::AreaHandlers(MapBridge* page_bridge, MapHost* parent, QObject* qt_parent)
    : QObject(qt_parent), page_bridge_(page_bridge), parent_(parent) {}

AreaHandlers::~AreaHandlers() = default;

void AreaHandlers::status(const QString& text) const {
  if (update_status) update_status(text);
}

void AreaHandlers::set_area_info(const std::optional<AreaInfo>& info) {
  current_area_info_ = info;
  if (info) current_polygons_ = info->polygons;
}

void AreaHandlers::set_current_polygons(const PolygonList& drawn) {
  current_polygons_ = drawn;
  // set_area_info leaves this copy alone, so it still holds the last drawn shape after a record
  // has brought its own polygons.
  last_polygon_vertices_ = drawn;
}

void AreaHandlers::import_range() {
  FilePrompt ask;
  ask.parent = parent_ ? parent_->host_widget() : nullptr;
  ask.title = QStringLiteral("导入范围文件");
  ask.dir = last_import_dir_.value_or(QDir::homePath());
  ask.filter = kImportFilter;
  const FileAnswer answer = prompter().open_file(ask);
  // Cancelling leaves before the folder is remembered, and import_finished is not emitted.
  if (answer.path.isEmpty()) return;
  const QString path = answer.path;
  last_import_dir_ = QFileInfo(path).absolutePath();
  // The read runs on a worker, so its lambda copies the path and touches no member; the second
  // lambda does the work on widgets and state.
  run_in_background<BoundaryFileRead>(
      this, [path](const StopToken&) { return read_boundary_file(path); },
      [this, path](BoundaryFileRead read) {
        // Any message box is finished inside this call, so the signal comes after the user has
        // answered.
        handle_read(path, read);
        emit import_finished();
      });
}

void AreaHandlers::handle_read(const QString& path, const BoundaryFileRead& read) {
  QWidget* box_parent = parent_ ? parent_->host_widget() : nullptr;
  using Kind = BoundaryFileRead::Kind;
  switch (read.kind) {
    case Kind::Failed:
      LOG_ERROR(logger(), QStringLiteral("导入范围文件失败: %1: %2").arg(path, read.error));
      prompter().critical(
          box_parent, QStringLiteral("错误"),
          (read.shapefile ? QStringLiteral("读取 Shapefile 失败: ") : QStringLiteral("导入范围文件失败: ")) +
              read.error);
      return;
    case Kind::UnknownFormat:
      prompter().critical(box_parent, QStringLiteral("错误"), QStringLiteral("无法识别的文件格式"));
      return;
    case Kind::NoPolygons:
      prompter().critical(box_parent, QStringLiteral("错误"), QStringLiteral("文件中未找到有效的多边形数据"));
      return;
    case Kind::UnsupportedGeometry:
      prompter().critical(box_parent, QStringLiteral("不支持的数据类型"),
                          QStringLiteral("仅支持面状（Polygon/MultiPolygon）区划数据，当前几何类型为：%1\n\n"
                                         "请选择行政区划面状 Shapefile 文件。")
                              .arg(read.geom_type));
      return;
    case Kind::Rings:
    // Passes on for now: the question about non-district data comes before the error for a file
    // without rings.
    case Kind::NoShapeRings:
      break;
  }
  // GeoJSON files skip this question whatever their attributes.
  if (read.shapefile && !read.district_like) {
    MessagePrompt confirm;
    confirm.parent = box_parent;
    confirm.icon = PromptIcon::None;
    confirm.title = QStringLiteral("数据确认");
    confirm.text = QStringLiteral(
        "该 Shapefile "
        "可能不是行政区划数据（缺少区划代码或名称字段）。\n\n继续导入可能导致非预期的绘制效果。是否仍要导入？");
    confirm.buttons = QStringList{QStringLiteral("确定"), QStringLiteral("取消")};
    confirm.default_index = 0;
    confirm.escape_index = 1;
    // Only index 0, the confirm button, goes on. Escape yields 1 and ends the import with map and
    // state unchanged.
    if (prompter().message(confirm) != 0) return;
  }
  if (read.kind == Kind::NoShapeRings) {
    prompter().critical(box_parent, QStringLiteral("错误"), QStringLiteral("Shapefile 中没有有效的多边形几何体"));
    return;
  }
  _finalize_import(read.rings, path);
}

// Without a host nothing is drawn and the rings are kept unshifted as the current polygons.
void AreaHandlers::_finalize_import(const PolygonList& rings, const QString& path) {
  // Files hold WGS84; the map shows its own datum, like district boundaries.
  const PolygonList drawn = parent_ ? parent_->convert_wgs84_polygons_to_current(rings) : rings;
  if (parent_) {
    // Clearing must come before drawing, or it would wipe the new outline too.
    parent_->clear_shapes_on_map();
    parent_->draw_polygons_on_map(drawn);
  }
  set_current_polygons(drawn);
  const QString name = QFileInfo(path).fileName();
  // Uses the original rings, not the shifted ones, so the record stays in WGS84.
  if (std::optional<AreaInfo> info = area_info_from_rings(rings)) {
    current_area_info_ = std::move(info);
    status(QStringLiteral("已导入范围: %1，包含 %2 个多边形").arg(name).arg(rings.size()));
  } else {
    status(QStringLiteral("已导入范围: %1，但无法计算外包矩形").arg(name));
  }
}

void AreaHandlers::store_boundary_extent(const PolygonList& polygons, const QString& name) {
  // The key is the JSON text of all coordinates, so the same boundary under another name hits the
  // cache; the name appears only in the status text.
  const QString key = QString::fromStdString(dump_json(polygon_list_to_json(polygons)));
  const QString ready = QStringLiteral("%1 已准备，双击地图任意区域可下载整体范围").arg(name);
  // A hit can skip the checks below, since a record is inserted only after passing them.
  if (extent_cache_.contains(key)) {
    current_area_info_ = extent_cache_.value(key);
    status(ready);
    return;
  }
  // A ring of one or two points rejects the whole boundary, while an empty ring is let through.
  for (const PolygonRing& ring : polygons)
    if (!ring.empty() && ring.size() < 3) {
      LOG_ERROR(logger(), QStringLiteral("存储范围失败: 多边形的环至少需要 3 个点"));
      return;
    }
  std::optional<AreaInfo> info = area_info_from_rings(polygons);
  if (!info) {
    status(QStringLiteral("%1 边界数据无效，无法计算范围").arg(name));
    return;
  }
  current_area_info_ = info;
  // Failed boundaries are not cached and are examined again on the next call.
  extent_cache_.insert(key, *info);
  status(ready);
}

}  // namespace velmar::ui
