/*
 * Checks reports from the 2-D page, turns them into area records and signals, and sends drawing
 * commands back to the page. Most report slots follow one path: validate the input, build a record
 * with a free function, store it through set_current, then emit a status text. A double click
 * takes two steps: on_area_double_clicked parks a pending area and asks for polygons, and
 * on_polygons_fetched completes it later. The slots share the current area, the current ring and
 * the request numbers, and page reports arrive only after setup_connections has run.
 */
#include "ui/map/map_interactions_handler.h"

#include <QPointer>

#include "core/tiles/tile_math.h"
#include "ui/common/prompter.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_host.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& logger() { return get_logger(QStringLiteral("ui.map_gestures")); }

// Fixed notation keeps large areas readable: 1234567.891 gives "1234567.89", not an exponent form.
QString two_decimals(double v) { return QString::number(v, 'f', 2); }

// The order is both latitudes, then both longitudes, as in the bridge signals and
// convert_to_metric. All four are doubles, so a swapped pair would still compile.
AreaInfo box_record(double min_lat, double max_lat, double min_lon, double max_lon) {
  AreaInfo info;
  info.min_lat = min_lat;
  info.max_lat = max_lat;
  info.min_lon = min_lon;
  info.max_lon = max_lon;
  info.set_metrics(convert_to_metric(min_lat, max_lat, min_lon, max_lon));
  return info;
}

}  // namespace

AreaInfo rectangle_area_info(const PageArea& box) {
  return box_record(box.min_lat, box.max_lat, box.min_lon, box.max_lon);
}

std::optional<AreaInfo> polygon_area_info(const PolygonRing& ring) {
  auto info = area_info_from_rings({ring});
  // A ring drawn by hand stands for itself: its count is not known to the page.
  if (info) info->polygon_count.reset();
  return info;
}

AreaInfo multi_polygon_area_info(const PageMultiPolygonInfo& stats) {
  AreaInfo info = box_record(stats.min_lat, stats.max_lat, stats.min_lon, stats.max_lon);
  // The page's own area replaces the one computed from the box, since polygons rarely fill their
  // box. A missing area becomes 0.0, so the field has a value for on_multi_polygon_info to read.
  info.area_km2 = stats.area_km2.value_or(0.0);
  // The stats bring a count but no rings: with 12 polygons loaded the list is still empty and
  // polygon_count is 12.
  info.polygons = PolygonList{};
  info.polygon_count = stats.polygon_count;
  return info;
}

// Same record as a drawn rectangle, except that the extent counts as one polygon.
AreaInfo screen_extent_area_info(const PageArea& box) {
  AreaInfo info = rectangle_area_info(box);
  info.polygon_count = 1;
  return info;
}

// Figures sent by the page win over computed ones. If the page gives an area of 12.5 but no width,
// the width, height and perimeter come from the box and 12.5 stays.
AreaInfo double_click_area_info(const PageArea& area) {
  AreaInfo info = area_record(area);
  if (!info.width_km) {
    const MetricExtent m = convert_to_metric(area.min_lat, area.max_lat, area.min_lon, area.max_lon);
    info.width_km = m.width_km;
    if (!info.height_km) info.height_km = m.height_km;
    if (!info.perimeter_km) info.perimeter_km = m.perimeter_km;
    if (!info.area_km2) info.area_km2 = m.area_km2;
  }
  return info;
}

MapInteractionsHandler::MapInteractionsHandler(MapBridge* page_bridge, TileServiceManager* source_catalog,
                                               MapHost* window, QObject* parent)
    : QObject(parent), page_bridge_(page_bridge), source_catalog_(source_catalog), window_(window) {}

// A second call would connect each signal again, and one gesture would then run its slot twice.
void MapInteractionsHandler::setup_connections() {
  if (!page_bridge_) return;
  MapBridge* b = page_bridge_;
  connect(b, &MapBridge::rectangle_selected, this, &MapInteractionsHandler::on_rectangle_selected);
  connect(b, &MapBridge::polygon_selected, this, &MapInteractionsHandler::on_polygon_selected);
  connect(b, &MapBridge::area_double_clicked, this, &MapInteractionsHandler::on_area_double_clicked);
  connect(b, &MapBridge::area_right_clicked, this, &MapInteractionsHandler::on_area_right_clicked);
  connect(b, &MapBridge::measure_distance_result, this, &MapInteractionsHandler::on_measure_distance_result);
  connect(b, &MapBridge::measure_area_result, this, &MapInteractionsHandler::on_measure_area_result);
  connect(b, &MapBridge::screen_extent_info, this, &MapInteractionsHandler::on_screen_extent_info);
  connect(b, &MapBridge::multi_polygon_info, this, &MapInteractionsHandler::on_multi_polygon_info);
  connect(b, &MapBridge::polygon_vertices, this, &MapInteractionsHandler::on_polygon_vertices);
  // Polygon answers come back through each request's own result (see on_area_double_clicked), so
  // polygons_fetched, which carries every requester's answers, is not listened to.
}

void MapInteractionsHandler::status(const QString& text) { emit status_message(text); }
void MapInteractionsHandler::map_status(const QString& text) { emit map_status_message(text); }

// Stores before emitting, so a listener that calls get_current_area_info sees the new record. The
// ring is left alone: slots that replace or drop it do so before calling this.
void MapInteractionsHandler::set_current(const AreaInfo& info) {
  current_area_info_ = info;
  emit area_info_updated(current_area_info_);
}

void MapInteractionsHandler::on_rectangle_selected(double min_lat, double max_lat, double min_lon, double max_lon) {
  // A rejected box returns before any state changes, so the previous selection stays current.
  const auto box = checked_box(min_lat, max_lat, min_lon, max_lon);
  if (!box.ok()) {
    status(QStringLiteral("解析区域信息失败: %1").arg(box.error));
    return;
  }
  current_polygons_.reset();
  set_current(rectangle_area_info(*box));
  map_status(QStringLiteral("已选择矩形区域"));
}

void MapInteractionsHandler::on_polygon_selected(const QVariantList& ring) {
  const auto parsed = parse_vertex_list(ring);
  // Unreadable data and an empty ring both end with no record; the status text below tells them
  // apart.
  const auto info = parsed.ok() ? polygon_area_info(*parsed) : std::nullopt;
  if (!info) {
    status(QStringLiteral("解析多边形数据失败: %1")
               .arg(parsed.ok() ? QStringLiteral("页面数据无效: 多边形没有顶点") : parsed.error));
    return;
  }
  current_polygons_ = PolygonList{*parsed};
  set_current(*info);
  map_status(QStringLiteral("已选择多边形区域，包含%1个顶点").arg(parsed->size()));
}

void MapInteractionsHandler::on_area_double_clicked(const QString& json) {
  AreaInfo area;
  // An area already selected wins over the page's text, which is parsed only when there is none.
  if (current_area_info_) {
    area = *current_area_info_;
  } else {
    const auto parsed = parse_page_json(json);
    if (!parsed.ok()) {
      status(QStringLiteral("解析区域信息失败: %1").arg(parsed.error));
      return;
    }
    // A JSON null or {} is readable but holds no area, so it gets its own status text instead of
    // the parse failure.
    if (parsed->is_null() || (parsed->is_object() && parsed->empty())) {
      status(QStringLiteral("没有可用的区域信息"));
      return;
    }
    const auto page_area = parse_area_json(json);
    if (!page_area.ok()) {
      status(QStringLiteral("解析区域信息失败: %1").arg(page_area.error));
      return;
    }
    area = double_click_area_info(*page_area);
  }
  pending_area_info_ = area;
  if (!page_bridge_) return;
  // Counting starts at 1, which keeps 0 free to mean that nothing is awaited. After two quick
  // double clicks request 2 is awaited, and the answer to request 1 is dropped.
  const quint64 request = ++last_request_;
  awaited_request_ = request;
  // The callback may run after this handler is destroyed; QPointer is null by then and the answer
  // is ignored.
  QPointer<MapInteractionsHandler> self(this);
  page_bridge_->fetch_drawn_polygons([self, request](const PageValue<PolygonList>& polygons) {
    if (self) self->on_polygons_fetched(request, polygons);
  });
}

void MapInteractionsHandler::on_polygons_fetched(quint64 request, const PageValue<PolygonList>& polygons) {
  if (request != awaited_request_ || !pending_area_info_) {
    LOG_DEBUG(logger(), QStringLiteral("多边形应答已过期，忽略 (请求 %1)").arg(request));
    return;
  }
  // Whatever the answer, this double click is done: a later answer never opens the dialog.
  awaited_request_ = 0;
  // The pending area is copied out and cleared before any signal. A double click made while the
  // settings dialog is open can then park its own area without this slot wiping it afterwards.
  AreaInfo area = *pending_area_info_;
  pending_area_info_.reset();
  if (!polygons.ok()) {
    status(QStringLiteral("解析多边形数据失败: %1").arg(polygons.error));
    return;
  }
  if (polygons->empty()) {
    status(QStringLiteral("当前地图上没有绘制多边形，无法下载"));
    return;
  }
  area.polygons = *polygons;
  set_current(area);
  // Listeners get the local copy, so a selection change during the dialog does not alter the
  // record it was given.
  emit open_download_settings(area);
}

void MapInteractionsHandler::on_area_right_clicked() {
  current_area_info_.reset();
  current_polygons_.reset();
  emit area_info_updated(std::nullopt);
  status(QStringLiteral("已删除所有选择区域"));
}

void MapInteractionsHandler::on_multi_polygon_info(const QString& json) {
  const auto stats = parse_multi_polygon_info(json);
  if (!stats.ok()) {
    status(QStringLiteral("解析多边形容器信息失败: %1").arg(stats.error));
    return;
  }
  const AreaInfo info = multi_polygon_area_info(*stats);
  set_current(info);
  // Reading area_km2 without a test relies on multi_polygon_area_info having set it.
  status(QStringLiteral("已加载 %1 个多边形，面积 %2 km²").arg(stats->polygon_count).arg(two_decimals(*info.area_km2)));
}

// Updates only the ring; the area record stays and no area signal goes out. A report of two
// vertices encloses nothing, so the earlier ring is kept.
void MapInteractionsHandler::on_polygon_vertices(const QVariantList& vertices) {
  const auto parsed = parse_vertex_list(vertices);
  if (!parsed.ok()) {
    status(QStringLiteral("解析多边形数据失败: %1").arg(parsed.error));
    return;
  }
  if (parsed->size() < 3) {
    status(QStringLiteral("多边形顶点不足3个，已忽略"));
    return;
  }
  current_polygons_ = PolygonList{*parsed};
}

// `text_format` needs one %1 for the value: 12.3456 km is shown as "总长度: 12.35 公里". A rejected
// value ends in a status text, with neither a box nor the done status.
void MapInteractionsHandler::show_measure(const QString& text_format, double value, const char* what,
                                          const QString& done_status) {
  const auto checked = finite_number(value, what);
  if (!checked.ok()) {
    status(QStringLiteral("测量结果无效: %1").arg(checked.error));
    return;
  }
  MessagePrompt box;
  box.parent = window_ ? window_->host_widget() : nullptr;
  box.icon = PromptIcon::Information;
  box.title = QStringLiteral("测量结果");
  box.text = text_format.arg(two_decimals(*checked));
  box.buttons = QStringList{QStringLiteral("确定")};
  // Index 0 is the only button, so Escape acts like confirming.
  box.escape_index = 0;
  prompter().message(box);
  map_status(done_status);
}

void MapInteractionsHandler::on_measure_distance_result(double km) {
  show_measure(QStringLiteral("总长度: %1 公里"), km, "距离", QStringLiteral("测距完成"));
}

void MapInteractionsHandler::on_measure_area_result(double km2) {
  show_measure(QStringLiteral("总面积: %1 平方公里"), km2, "面积", QStringLiteral("测面积完成"));
}

void MapInteractionsHandler::on_screen_extent_info(double min_lat, double max_lat, double min_lon, double max_lon) {
  const auto box = checked_box(min_lat, max_lat, min_lon, max_lon);
  if (!box.ok()) {
    status(QStringLiteral("解析区域信息失败: %1").arg(box.error));
    return;
  }
  const AreaInfo info = screen_extent_area_info(*box);
  current_polygons_.reset();
  set_current(info);
  // The download opens at once, without a double click or a polygon request. The map status below
  // follows only when directly connected listeners have returned.
  emit open_download_settings(info);
  map_status(QStringLiteral("屏幕范围下载已启动"));
}

void MapInteractionsHandler::start_coordinate_pick() {
  const QString script = QStringLiteral("enableCoordinatePickMode();");
  // In 3-D mode the pick runs on the 3-D page, provided that page has a bridge. Otherwise the
  // window's restriction check decides whether the 2-D page may be used.
  if (window_ && window_->is_3d_mode() && window_->page_bridge_3d()) {
    window_->page_bridge_3d()->run_script(script);
    status(QStringLiteral("坐标拾取模式已启动，单击地图拾取坐标（三维）"));
    return;
  }
  if (window_ && !window_->check_3d_restricted(QStringLiteral("坐标拾取"))) return;
  if (page_bridge_) page_bridge_->run_script(script);
  status(QStringLiteral("坐标拾取模式已启动，单击地图拾取坐标"));
}

// This and the commands below only forward to the bridge and do nothing without one. They change
// no selection here; what the user then draws comes back through the connected slots.
void MapInteractionsHandler::start_rectangle_selection() {
  if (page_bridge_) page_bridge_->start_rectangle_selection();
}
void MapInteractionsHandler::start_polygon_selection() {
  if (page_bridge_) page_bridge_->start_polygon_selection();
}
void MapInteractionsHandler::start_ellipse_selection() {
  if (page_bridge_) page_bridge_->start_ellipse_selection();
}
void MapInteractionsHandler::start_measure_distance() {
  if (page_bridge_) page_bridge_->start_measure_distance();
}
void MapInteractionsHandler::start_measure_area() {
  if (page_bridge_) page_bridge_->start_measure_area();
}
void MapInteractionsHandler::start_screen_range_download() {
  if (page_bridge_) page_bridge_->start_screen_range_download();
}
void MapInteractionsHandler::set_pan_mode(bool enable) {
  if (page_bridge_) page_bridge_->set_pan_mode(enable);
}
void MapInteractionsHandler::clear_shapes() {
  if (page_bridge_) page_bridge_->clear_shapes();
}

}  // namespace velmar::ui
