// The place search of the district handler: the view's centre, extent and zoom from the 2-D
// page, then one SearchWorker per search, whose answer comes back to the GUI thread.
#include <QLineEdit>
#include <QRegularExpression>

#include <cmath>

#include "tools/proj_transform.h"
#include "ui/common/prompter.h"
#include "ui/common/worker_runner.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_host.h"
#include "ui/regions/district_chooser.h"
#include "ui/regions/district_handler.h"
#include "ui/regions/search_result_dialog.h"
#include "ui/regions/search_worker.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& logger() { return get_logger(QStringLiteral("ui.regions")); }

// Rejects NaN and infinity as well as text that is no number, so callers can convert or cast the
// result without testing again.
std::optional<double> finite_number(const QVariant& v) {
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

// EPSG:3857 metres -> EPSG:4326 degrees (lng, lat). Throws CoordError.
std::pair<double, double> to_lonlat(double x, double y) {
  // Works in place on the by-value parameters: x goes in as metres and comes out as longitude, y
  // as latitude. A result that is not finite becomes a CoordError, so callers have one exception
  // type to catch.
  proj::transform("EPSG:3857", "EPSG:4326", &x, &y, 1);
  if (!std::isfinite(x) || !std::isfinite(y)) throw CoordError(QStringLiteral("坐标转换结果无效"));
  return {x, y};
}

}  // namespace

// Only collects: the three replies may come in any order, each fills its part of _search_pending
// and calls _try_search, and the one that completes the set starts the worker.
void DistrictHandler::on_search_clicked() {
  const QString keyword = name_search_ ? name_search_->text().trimmed() : QString();
  if (keyword.isEmpty()) {
    prompter().warning(dialog_parent(), QStringLiteral("警告"), QStringLiteral("请输入搜索关键词"));
    return;
  }
  // Checked before _search_pending is set, so a refused click leaves no half-filled request
  // behind.
  if (!page_bridge_ || !page_bridge_->has_script_target()) {
    prompter().warning(dialog_parent(), QStringLiteral("错误"), QStringLiteral("地图未就绪"));
    return;
  }
  // Must be set before the scripts run, because a reply that finds no pending search is dropped.
  _search_pending = PendingSearch{keyword, std::nullopt, std::nullopt, std::nullopt};
  // The hidden 2-D view is asked also in 3-D mode: the search uses the view it last had.
  const QPointer<DistrictHandler> self(this);
  // The reply may arrive after the handler is gone; the QPointer is then null and the reply is
  // ignored.
  page_bridge_->run_script(QStringLiteral("map.getView().getCenter();"), [self](const QVariant& v) {
    if (self) self->_on_center_received(v);
  });
  page_bridge_->run_script(QStringLiteral("map.getView().calculateExtent(map.getSize());"), [self](const QVariant& v) {
    if (self) self->_on_extent_received(v);
  });
  page_bridge_->run_script(QStringLiteral("map.getView().getZoom();"), [self](const QVariant& v) {
    if (self) self->_on_zoom_received(v);
  });
}

void DistrictHandler::_on_center_received(const QVariant& value) {
  if (!_search_pending) return;
  _search_pending->center.reset();
  const QVariantList list = value.toList();
  if (value.type() == QVariant::List && list.size() >= 2) {
    const auto x = finite_number(list[0]);
    const auto y = finite_number(list[1]);
    try {
      // Thrown to share the warning below with a failed transform. The centre then stays empty and
      // _try_search keeps waiting.
      if (!x || !y) throw CoordError(QStringLiteral("中心点不是数字"));
      _search_pending->center = to_lonlat(*x, *y);
    } catch (const CoordError& e) {
      LOG_WARNING(logger(), QStringLiteral("获取地图中心点失败: %1").arg(e.message()));
    }
  }
  _try_search();
}

// Takes the extent as a list or as text with numbers in it: "1.5,-2,3,4" yields 1.5, -2, 3 and 4.
// At least four numbers are needed, and those after the fourth are ignored.
void DistrictHandler::_on_extent_received(const QVariant& value) {
  if (!_search_pending) return;
  _search_pending->extent.reset();
  std::vector<double> numbers;
  if (value.type() == QVariant::List) {
    for (const QVariant& v : value.toList()) {
      const auto d = finite_number(v);
      // Stops instead of skipping, so that later numbers can't slide into the wrong corner: 1,
      // "x", 3, 4, 5 keeps only the 1 and gives no extent.
      if (!d) break;
      numbers.push_back(*d);
    }
  } else if (value.type() == QVariant::String) {
    static const QRegularExpression number(QStringLiteral("-?\\d+(?:\\.\\d+)?"));
    for (auto it = number.globalMatch(value.toString()); it.hasNext();)
      numbers.push_back(it.next().captured().toDouble());
  }
  if (numbers.size() >= 4) {
    try {
      auto [lng1, lat1] = to_lonlat(numbers[0], numbers[1]);
      auto [lng2, lat2] = to_lonlat(numbers[2], numbers[3]);
      // Puts the smaller value of each axis first whatever the corner order: (120, 30) and (110,
      // 40) become "110.000000,30.000000,120.000000,40.000000".
      if (lng1 > lng2) std::swap(lng1, lng2);
      if (lat1 > lat2) std::swap(lat1, lat2);
      _search_pending->extent = QString::asprintf("%.6f,%.6f,%.6f,%.6f", lng1, lat1, lng2, lat2);
    } catch (const CoordError& e) {
      LOG_WARNING(logger(), QStringLiteral("解析视野范围失败: %1").arg(e.message()));
    }
  }
  _try_search();
}

void DistrictHandler::_on_zoom_received(const QVariant& value) {
  if (!_search_pending) return;
  const auto zoom = value.isValid() && !value.isNull() ? finite_number(value) : std::nullopt;
  // Fractions are cut off, not rounded: 11.8 gives 11. An unusable reply gives 12, so the zoom
  // alone never holds a search back, while centre and extent have no fallback.
  _search_pending->zoom = zoom ? static_cast<int>(std::trunc(*zoom)) : 12;
  _try_search();
}

void DistrictHandler::_try_search() {
  if (!_search_pending || !_search_pending->extent || !_search_pending->zoom || !_search_pending->center) return;
  const PendingSearch request = *_search_pending;
  // Emptied before the worker is made, so a late reply returns early and can't start the same
  // search twice.
  _search_pending.reset();
  map_status(QStringLiteral("正在搜索: %1...").arg(request.keyword));

  auto* worker =
      new SearchWorker(request.keyword, *request.extent, *request.zoom, request.center->first, request.center->second);
  // Connected before the runner starts, so that no answer can be missed. Searches take no number
  // from navigation_: when several run, each answer is shown.
  connect(worker, &SearchWorker::finished, this, &DistrictHandler::_on_search_finished);
  connect(worker, &SearchWorker::error, this, &DistrictHandler::_on_search_error);
  connect(worker, &SearchWorker::district_list_signal, this, &DistrictHandler::_on_district_list);
  auto* runner = new WorkerRunner(this);
  // Listed until its finished signal, which is what lets stop_search_workers and the destructor
  // reach it. deleteLater is used there because the runner is still inside its own signal.
  search_workers_.append(runner);
  connect(runner, &WorkerRunner::finished, this, [this, runner] {
    search_workers_.removeAll(runner);
    runner->deleteLater();
  });
  // The interrupt callable holds the flag instead of the worker, so stopping sets an atomic and
  // calls nothing on the object in the other thread.
  runner->start(worker, [flag = worker->stop_flag()] { flag->store(true); });
}

void DistrictHandler::_on_search_finished(const PlaceSearchResult& result) {
  if (result.count == 0) {
    map_status(QStringLiteral("未找到相关结果"));
    prompter().information(dialog_parent(), QStringLiteral("未找到"),
                           QStringLiteral("未找到相关地点，请尝试其他关键词或扩大搜索范围。"));
  } else if (result.result_type == 3 && !result.area.empty() && !result.area.front().name.isEmpty()) {
    // Goes straight to the first area without a result dialog. The "搜索完成" that follows means the
    // locate was started; its boundary arrives later.
    _locate_to_area(result.area.front().name, result.area.front().admin_code);
    map_status(QStringLiteral("搜索完成"));
  } else {
    // Lives on the stack, so its connections end with it. The title text is read from the edit now
    // and can differ from the keyword that was searched.
    SearchResultDialog dialog(name_search_ ? name_search_->text() : QString(), result, dialog_parent());
    connect(&dialog, &SearchResultDialog::locate_to_poi, this, &DistrictHandler::_locate_to_poi);
    connect(&dialog, &SearchResultDialog::locate_to_area, this, &DistrictHandler::_locate_to_area);
    connect(&dialog, &SearchResultDialog::locate_to_line, this, &DistrictHandler::_locate_to_line);
    prompter().exec_dialog(dialog);
    map_status(QStringLiteral("搜索完成"));
  }
  emit search_handled();
}

void DistrictHandler::_on_search_error(const QString& message) {
  map_status(QStringLiteral("搜索出错: %1").arg(message));
  prompter().critical(dialog_parent(), QStringLiteral("搜索错误"), QStringLiteral("搜索失败: %1").arg(message));
  emit search_handled();
}

void DistrictHandler::_on_district_list(const DivisionList& districts) {
  // A list of one is picked without a dialog. The pick is looked up again by its code, or by name
  // if it has none, instead of being drawn from the list.
  if (const auto pick = select_district_dialog(districts, dialog_parent())) {
    _locate_to_area(pick->name, pick->adcode);
    map_status(QStringLiteral("搜索完成"));
  } else {
    map_status(QStringLiteral("未选择行政区划"));
  }
  emit search_handled();
}

}  // namespace velmar::ui
