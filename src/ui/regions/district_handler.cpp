/*
 * Turns a tree node or a named area into a district fetched in the background, then centres the
 * map and draws the boundary. on_district_selected and _locate_to_area each take a number from
 * navigation_ and hand a code or name to lookup; the answer returns as a DistrictLookup and is
 * acted on only while that number is the newest. Fetched and caller-supplied rings alike reach the
 * map through show_boundary, which gives the map and the area handler the same converted set.
 * Widgets and callables come from set_ui_components, and most uses check for their absence. The
 * search workers listed in search_workers_ are interrupted and waited for here, too.
 */
#include "ui/regions/district_handler.h"

#include <QDeadlineTimer>
#include <QLineEdit>
#include <QTreeWidgetItem>

#include <exception>

#include "ui/common/background_call.h"
#include "ui/common/prompter.h"
#include "ui/common/worker_runner.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_host.h"
#include "ui/regions/area_handlers.h"
#include "ui/regions/district_chooser.h"
#include "ui/regions/district_handler_internal.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& logger() { return get_logger(QStringLiteral("ui.regions")); }

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

// Runs on the background thread and turns a std::exception into the error text instead of letting
// it out. An empty error with has_district_list false means that an answer came back without a
// usable list.
DistrictLookup district_lookup(const QString& keyword, const std::atomic<bool>* cancel) {
  DistrictLookup result;
  try {
    RegionApiCancelScope scope(cancel);
    const nlohmann::ordered_json answer = TiandituDistrictAPI::get_districts(keyword, 1);
    // answer.end() stands for a missing "data" both when the answer is no object and when the key
    // is absent. The tests below must keep their order: data may be dereferenced only after the
    // end check, and operator[] on a const json object needs a key that exists.
    const auto data = answer.is_object() ? answer.find("data") : answer.end();
    result.has_district_list =
        data != answer.end() && data->is_object() && data->contains("district") && (*data)["district"].is_array();
    // If parsing throws, has_district_list stays true while error is set, so callers have to look
    // at error first.
    if (result.has_district_list) result.districts = TiandituDistrictAPI::parse_district_data(answer);
  } catch (const std::exception& e) {
    result.error = error_text(e);
  }
  return result;
}

std::optional<std::pair<double, double>> parse_center(const QString& center) {
  const QStringList parts = center.split(QLatin1Char(','));
  if (parts.size() != 2) return std::nullopt;
  bool ok_lng = false, ok_lat = false;
  const double lng = parts[0].trimmed().toDouble(&ok_lng);
  const double lat = parts[1].trimmed().toDouble(&ok_lat);
  if (!ok_lng || !ok_lat || !std::isfinite(lng) || !std::isfinite(lat)) return std::nullopt;
  return std::make_pair(lng, lat);
}

DistrictHandler::DistrictHandler(MapHost* parent, QObject* qt_parent) : QObject(qt_parent), parent_(parent) {}

// Runners still running hand their threads over when they are destroyed with the handler.
DistrictHandler::~DistrictHandler() {
  // Only asks the runners to stop and does not wait, unlike stop_search_workers. A runner already
  // deleted shows up as a null QPointer.
  for (const QPointer<WorkerRunner>& runner : search_workers_)
    if (runner) runner->request_stop();
}

// The tree, the edit and the bridge are held in QPointers and turn null when deleted. area_handler
// is kept as a plain pointer, so it must stay alive for as long as boundaries are drawn. Empty
// callables are allowed: the map host then does their work.
void DistrictHandler::set_ui_components(DistrictTreeWidget* region_tree, QLineEdit* name_search, MapBridge* page_bridge,
                                        AreaHandlers* area_handler, StatusFn update_status,
                                        ConvertFn convert_wgs84_polygons_to_current) {
  region_tree_ = region_tree;
  name_search_ = name_search;
  page_bridge_ = page_bridge;
  area_handler_ = area_handler;
  update_status_ = std::move(update_status);
  convert_wgs84_polygons_to_current_ = std::move(convert_wgs84_polygons_to_current);
}

QWidget* DistrictHandler::dialog_parent() const { return parent_ ? parent_->host_widget() : nullptr; }

// The callable wins over the host; with neither, the text is dropped.
void DistrictHandler::status(const QString& text) {
  if (update_status_)
    update_status_(text);
  else if (parent_)
    parent_->update_status(text);
}

void DistrictHandler::map_status(const QString& text) {
  if (parent_) parent_->set_map_status(text);
}

void DistrictHandler::load_districts(const QString& division_dir) {
  try {
    map_status(QStringLiteral("正在加载行政区划数据..."));
    // Caught below, so a missing tree is logged and shown on the map label, but without the box
    // that a failed read gets.
    if (!region_tree_) throw std::runtime_error("no district tree");
    // message holds the reason on failure and the loaded counts on success.
    const auto [ok, message] = region_tree_->load_districts_from_txt(division_dir);
    if (!ok) {
      prompter().warning(dialog_parent(), QStringLiteral("提示"), message);
      map_status(QStringLiteral("行政区划数据加载失败"));
      return;
    }
    map_status(message);
  } catch (const std::exception& e) {
    LOG_ERROR(logger(), QStringLiteral("load_districts error: %1").arg(error_text(e)));
    map_status(QStringLiteral("行政区划数据加载失败"));
  }
}

// The worker captures just the keyword and passes the stop flag on as the cancel flag of
// district_lookup. done is called on the GUI thread and may use the handler.
void DistrictHandler::lookup(const QString& keyword, std::function<void(const DistrictLookup&)> done) {
  run_in_background<DistrictLookup>(
      this, [keyword](const StopToken& stop) { return district_lookup(keyword, stop.get()); },
      [done = std::move(done)](DistrictLookup answer) { done(answer); });
}

void DistrictHandler::on_district_selected(QTreeWidgetItem* item, int /*column*/) {
  const std::optional<DistrictInfo> info = DistrictTreeWidget::district_info(item);
  // An item without a district record starts nothing: no number is taken and no signal follows.
  if (!info) return;
  const bool by_code = !info->code.isEmpty();
  // Click A takes 1 and click B takes 2; if A's answer comes last, 1 no longer equals navigation_
  // and A is not drawn. The signal is sent for both, so a listener can count requests.
  const quint64 turn = ++navigation_;
  lookup(by_code ? info->code : info->name, [this, info = *info, by_code, turn](const DistrictLookup& answer) {
    if (turn == navigation_) selection_answer(info, by_code, answer);
    emit district_request_done();
  });
}

void DistrictHandler::selection_answer(const DistrictInfo& info, bool by_code, const DistrictLookup& answer) {
  try {
    // Thrown so that a failed look-up takes the same log and status path as a failure while
    // centring or drawing.
    if (!answer.error.isEmpty()) throw std::runtime_error(answer.error.toStdString());
    if (!answer.has_district_list) {
      status(QStringLiteral("获取 %1 边界失败").arg(info.name));
      return;
    }
    if (answer.districts.empty()) {
      status(QStringLiteral("未找到 %1 的区划数据").arg(info.name));
      return;
    }
    // A code names one district: never a chooser, whatever came back.
    const std::shared_ptr<AdministrativeDivision> district =
        by_code ? answer.districts.front() : select_district_dialog(answer.districts, dialog_parent());
    // The chooser was dismissed: the view and the boundary already on the map stay as they are.
    if (!district) return;
    if (!district->center.isEmpty()) {
      if (const auto center = parse_center(district->center)) {
        // parse_center returns (lng, lat) but the latitude is passed first: "116.4,39.9" becomes
        // set_center(39.9, 116.4, 10).
        if (page_bridge_) page_bridge_->set_center(center->second, center->first, 10);
        status(QStringLiteral("已定位到 %1").arg(district->name));
      } else {
        // A centre that can't be read costs only the centring; the boundary below is still drawn.
        status(QStringLiteral("中心点坐标格式不正确: %1").arg(district->center));
      }
    }
    if (district->boundary && !district->boundary->empty())
      show_boundary(*district->boundary);
    else
      status(QStringLiteral("%1 暂无边界数据").arg(district->name));
  } catch (const std::exception& e) {
    LOG_ERROR(logger(), QStringLiteral("获取行政区划详情失败: %1").arg(error_text(e)));
    status(QStringLiteral("获取行政区划详情失败: %1").arg(error_text(e)));
  }
}

// The callable is preferred for the conversion, then the host; with neither, the rings are used
// unchanged.
void DistrictHandler::show_boundary(const PolygonList& wgs84) {
  PolygonList shown = wgs84;
  if (convert_wgs84_polygons_to_current_)
    shown = convert_wgs84_polygons_to_current_(wgs84);
  else if (parent_)
    shown = parent_->convert_wgs84_polygons_to_current(wgs84);
  if (parent_) {
    // Cleared before drawing, so that the previous district's shapes do not stay under the new
    // ones.
    parent_->clear_shapes_on_map();
    parent_->draw_polygons_on_map(shown);
  }
  // Gets the converted rings, the same coordinates the map draws, and gets them even without a
  // host.
  if (area_handler_) area_handler_->set_current_polygons(shown);
}

void DistrictHandler::draw_district_boundary(const QString& name, const PolygonList& rings) {
  try {
    // Also the end of the text overload when its WKT gave no rings.
    if (rings.empty()) {
      status(QStringLiteral("无法解析 %1 的边界数据").arg(name));
      return;
    }
    show_boundary(rings);
    status(QStringLiteral("已绘制 %1 的边界，包含 %2 个区域").arg(name, QString::number(rings.size())));
  } catch (const std::exception& e) {
    status(QStringLiteral("绘制边界失败: %1").arg(error_text(e)));
  }
}

// Only text starting with upper-case MULTIPOLYGON is parsed. Other text, or a parse without
// result, passes an empty list on and ends in the "无法解析" status.
void DistrictHandler::draw_district_boundary(const QString& name, const QString& wkt) {
  std::optional<PolygonList> rings;
  if (wkt.startsWith(QLatin1String("MULTIPOLYGON"))) rings = TiandituDistrictAPI::parse_multipolygon_wkt(wkt);
  draw_district_boundary(name, rings.value_or(PolygonList()));
}

void DistrictHandler::_locate_to_poi(double lng, double lat, int /*zoom*/, const QString& name) {
  if (parent_) parent_->locate_to_poi(lng, lat, name);
}

void DistrictHandler::_locate_to_area(const QString& area_name, const QString& admin_code) {
  const bool by_code = !admin_code.isEmpty();
  if (by_code)
    LOG_INFO(logger(), QStringLiteral("使用 admin_code 查询行政区划: %1 (%2)").arg(area_name, admin_code));
  else
    LOG_INFO(logger(), QStringLiteral("使用名称查询行政区划: %1").arg(area_name));
  // The counter is shared with tree clicks, so a locate outdates a pending click and a click
  // outdates a pending locate.
  const quint64 turn = ++navigation_;
  lookup(by_code ? admin_code : area_name, [this, area_name, turn](const DistrictLookup& answer) {
    if (turn == navigation_) locate_answer(area_name, answer);
    emit district_request_done();
  });
}

// Unlike selection_answer it opens no chooser and takes the first district, even for a look-up by
// name. A district without rings returns before anything on the map changes.
void DistrictHandler::locate_answer(const QString& area_name, const DistrictLookup& answer) {
  try {
    if (!answer.error.isEmpty()) throw std::runtime_error(answer.error.toStdString());
    if (!answer.has_district_list) {
      status(QStringLiteral("获取 %1 边界失败").arg(area_name));
      return;
    }
    if (answer.districts.empty()) {
      status(QStringLiteral("未找到 %1 的边界数据").arg(area_name));
      return;
    }
    const auto& district = answer.districts.front();
    if (!district->boundary || district->boundary->empty()) {
      status(QStringLiteral("%1 暂无边界数据").arg(district->name));
      return;
    }
    show_boundary(*district->boundary);
    status(QStringLiteral("已绘制 %1 的边界").arg(district->name));
    // Centring comes after drawing here and is skipped silently when the centre can't be read; the
    // status already tells of the drawn boundary.
    if (const auto center = parse_center(district->center); center && page_bridge_)
      page_bridge_->set_center(center->second, center->first, 12);
  } catch (const std::exception& e) {
    LOG_ERROR(logger(), QStringLiteral("获取行政区划边界失败: %1").arg(error_text(e)));
    status(QStringLiteral("获取行政区划边界失败: %1").arg(error_text(e)));
  }
}

void DistrictHandler::_locate_to_line(const QString& line_name, const QString& line_uuid) {
  prompter().information(dialog_parent(), QStringLiteral("线路信息"),
                         QStringLiteral("线路: %1\nUUID: %2\n详细功能开发中。").arg(line_name, line_uuid));
  status(QStringLiteral("已定位到线路: %1").arg(line_name));
}

// All runners are asked to stop before the first wait, so they wind down side by side. The waits
// share one deadline: with ms = 3000 and a first runner that takes 1000, the second gets about
// 2000. Once the time is used up, the rest are waited for with 0, and a runner that does not end
// makes the result false without ending the loop.
bool DistrictHandler::stop_search_workers(int ms) {
  for (const QPointer<WorkerRunner>& runner : search_workers_)
    if (runner) runner->request_stop();
  QDeadlineTimer deadline(ms);
  bool all = true;
  for (const QPointer<WorkerRunner>& runner : search_workers_)
    if (runner && !runner->stop_and_wait(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())))) all = false;
  return all;
}

int DistrictHandler::running_search_workers() const {
  int n = 0;
  for (const QPointer<WorkerRunner>& runner : search_workers_)
    if (runner && runner->is_running()) ++n;
  return n;
}

}  // namespace velmar::ui
