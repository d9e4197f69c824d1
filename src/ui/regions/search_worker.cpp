/*
 * Runs one keyword search as a chain of blocking requests and reports the outcome by signal. run
 * installs the stop flag for the API calls and turns exceptions into `error`; search tries the
 * sources in turn and returns at the first that has hits. After each request the flag is checked,
 * so a stopped search stays silent.
 */
#include "ui/regions/search_worker.h"

#include <exception>

#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& logger() { return get_logger(QStringLiteral("ui.regions")); }

// Queued connections can carry these types across threads only once they are registered. The
// static makes it happen once, even with several workers created at the same time.
void register_types() {
  static const bool done = [] {
    qRegisterMetaType<velmar::PlaceSearchResult>("velmar::PlaceSearchResult");
    qRegisterMetaType<velmar::DivisionList>("velmar::DivisionList");
    return true;
  }();
  (void)done;
}

}  // namespace

PlaceSearchResult single_district_result(const AdministrativeDivision& district) {
  PlaceSearchResult r;
  r.result_type = 3;
  r.count = 1;
  PlaceArea area;
  area.name = district.name;
  area.admin_code = district.adcode;
  area.lonlat = district.center;
  r.area.push_back(area);
  return r;
}

SearchWorker::SearchWorker(QString keyword, QString map_bound, int level, double center_lng, double center_lat)
    : keyword_(std::move(keyword)),
      map_bound_(std::move(map_bound)),
      level_(level),
      center_lng_(center_lng),
      center_lat_(center_lat) {
  register_types();
}

void SearchWorker::run() {
  LOG_INFO(logger(), QStringLiteral("搜索线程开始: keyword=%1").arg(keyword_));
  try {
    // The scope holds a bare pointer to the flag, which stop_ keeps alive for longer than the
    // scope.
    RegionApiCancelScope cancel(stop_.get());
    search();
  } catch (const std::exception& e) {
    LOG_ERROR(logger(), QStringLiteral("搜索异常: %1").arg(QString::fromUtf8(e.what())));
    // A cancelled request may end in an exception, which is not reported to a user who has stopped
    // the search.
    if (!stop_requested()) emit error(QString::fromUtf8(e.what()));
  }
}

void SearchWorker::search() {
  // 1. The keyword as a district name.
  const auto answer = TiandituDistrictAPI::get_districts(keyword_, 0);
  if (stop_requested()) return;
  // value() throws on anything but an object, so the type is tested first. A missing status
  // becomes null, which is not equal to 200.
  if (answer.is_object() && answer.value("status", nlohmann::ordered_json()) == 200) {
    const DivisionList districts = TiandituDistrictAPI::parse_district_data(answer);
    // Several districts are handed over for a choice, one counts as the result, and none falls
    // through to the place search.
    if (districts.size() > 1) {
      emit district_list_signal(districts);
      return;
    }
    if (districts.size() == 1) {
      emit finished(single_district_result(*districts.front()));
      return;
    }
  }
  // 2. A place inside the view.
  const auto in_view = TiandituSearchAPI::search_poi(keyword_, map_bound_, level_, 0, 30);
  if (stop_requested()) return;
  if (in_view && in_view->count > 0) {
    LOG_INFO(logger(), QStringLiteral("视野内搜索成功，%1条结果").arg(in_view->count));
    emit finished(*in_view);
    return;
  }
  // 3. A place anywhere in the country.
  LOG_INFO(logger(), QStringLiteral("视野内无结果，尝试全国范围搜索"));
  const auto national = TiandituSearchAPI::search_in_district(keyword_, QStringLiteral("156000000"), 0, 30);
  if (stop_requested()) return;
  if (national && national->count > 0) {
    LOG_INFO(logger(), QStringLiteral("全国搜索成功，%1条结果").arg(national->count));
    emit finished(*national);
    return;
  }
  // Nothing found. When a place search could not be asked at all, "no result" would be a lie.
  if (!in_view || !national) {
    LOG_WARNING(logger(), QStringLiteral("搜索服务请求失败: keyword=%1").arg(keyword_));
    emit error(SEARCH_SERVICE_FAILED);
    return;
  }
  LOG_INFO(logger(), QStringLiteral("所有搜索方式均无结果"));
  emit finished(PlaceSearchResult());
}

}  // namespace velmar::ui
