/*
 * Turns the current network state into a page file and shows it in the 2-D view. load_map,
 * reload_map and reload_black_screen all end in show_page, which swaps the file, records what is
 * shown and then loads it. The recorded state shown_ drives recovery: the offline page starts a
 * single-shot timer, the timer or the page's reconnect fragment starts a background probe, and the
 * result either brings the map back or starts the timer again. The flag probing_ keeps two probes
 * from overlapping.
 */
#include "ui/map/map_core.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QWebEngineView>

#include "core/catalog/tile_service_manager.h"
#include "core/geo/datum_shift.h"
#include "platform/platform.h"
#include "ui/common/background_call.h"
#include "ui/common/ui_timings.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_host.h"
#include "ui/map/map_page_template.h"
#include "utils/http_client.h"
#include "utils/logging.h"
#include "utils/network_status.h"

namespace velmar::ui {
namespace {

Logger& logger() { return get_logger(QStringLiteral("map_page_core")); }

constexpr int kBuiltinOfflineProbeMs = 10000;
// Applies to each address, and they are tried one after another, so three silent addresses can
// hold a probe for about 15 seconds.
constexpr double kProbeTimeoutS = 5.0;

// bounded(36) yields 0 to 35, which matches the 26 letters and 10 digits; a change to the alphabet
// must change that number too.
QString random_tag(int n) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  QString tag;
  for (int i = 0; i < n; ++i) tag += QChar(kAlphabet[QRandomGenerator::global()->bounded(36)]);
  return tag;
}

// True when any address answers with a success status; stops early on the stop token.
bool probe_addresses(const QStringList& urls, const StopToken& stop) {
  net::HttpClient http;
  for (const QString& url : urls) {
    // Checked before each address, while req.cancel hands the same flag to the request that is
    // running.
    if (stop && stop->load()) return false;
    net::HttpRequest req;
    req.url = url;
    req.timeout_s = kProbeTimeoutS;
    // Caps the body at 1048576 bytes, since only the success status matters.
    req.max_body_bytes = 1 << 20;
    req.cancel = stop.get();
    if (http.request(req).success()) return true;
  }
  return false;
}

}  // namespace

MapCore::MapCore(MapHost* host, QObject* parent) : QObject(parent), host_(host) {
  // Single-shot, because the next round is started by on_probe_result; a slow probe therefore
  // delays the next one instead of overlapping it.
  recovery_timer_.setSingleShot(true);
  connect(&recovery_timer_, &QTimer::timeout, this, &MapCore::probe_now);
}

MapCore::~MapCore() {
  if (!current_html_file_.isEmpty()) QFile::remove(current_html_file_);
}

// mkpath also succeeds for a folder that already exists, so the owner-only permissions are applied
// again on every call.
QString MapCore::page_folder() {
  const QString base = platform::private_temp_dir();
  if (base.isEmpty()) return {};
  const QString dir = QDir(base).filePath(QStringLiteral("map_pages"));
  if (!QDir().mkpath(dir)) return {};
  QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return dir;
}

void MapCore::load_map() {
  const int status = get_network_status();
  LOG_DEBUG(logger(), QStringLiteral("[MAP_PAGE_CORE] load_map 网络状态: %1").arg(status));
  bool written = false;
  if (status == NETWORK_STATUS_OFFLINE) {
    LOG_INFO(logger(), QStringLiteral("[MAP_PAGE_CORE] 真实离线，加载离线黑屏"));
    written = show_page(get_black_screen_html(QStringLiteral("offline")), Shown::Offline, true);
  } else {
    LOG_DEBUG(logger(), QStringLiteral("[MAP_PAGE_CORE] 网络状态正常或未知，生成正常地图 HTML"));
    written = show_page(create_map_html(), Shown::Map, true);
  }
  if (written) LOG_DEBUG(logger(), QStringLiteral("[MAP_PAGE_CORE] 临时 HTML 已写入: %1").arg(current_html_file_));
}

// Reads the catalogue afresh on each call. Without a host or catalogue the page is still built,
// with empty source lists and WGS84.
QString MapCore::create_map_html() const {
  TileServiceManager* catalog = host_ ? host_->source_catalog() : nullptr;
  const QString current = host_ ? host_->current_map_name() : QString();
  auto stock = ordered_json::array();
  auto custom = ordered_json::array();
  if (catalog) {
    stock = catalog->get_stock_sources_list();
    custom = catalog->get_custom_maps_list();
    const auto prepare = [catalog](ordered_json& list, bool user_list) {
      for (auto& record : list) {
        const QString name = QString::fromStdString(record.value("name", std::string()));
        QString url;
        if (catalog->is_tianditu_map(name)) {
          // The page is written to disk, so Tianditu templates pass through tokenless_template
          // first; the bridge's push_tokenized_urls_to_js fills the page's _tokenizedUrls
          // separately, by script.
          url = tokenless_template(catalog->get_map_url_template(name));
        } else {
          const auto text = [&record](const char* key) {
            const auto it = record.find(key);
            return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
          };
          // With both keys present, a user source takes url_template and a stock source takes url;
          // the other key is the fallback. A value that is missing or not a string counts as
          // empty, and if both are empty the record gets an empty url.
          const QString first = user_list ? text("url_template") : text("url");
          url = !first.isEmpty() ? first : (user_list ? text("url") : text("url_template"));
        }
        record["url"] = url.toStdString();
        const auto turn = record.find("turn");
        // A missing, non-string or empty turn is replaced, so the page template finds a non-empty
        // string in every record.
        if (turn == record.end() || !turn->is_string() || turn->get<std::string>().empty()) record["turn"] = "08";
      }
    };
    prepare(stock, false);
    prepare(custom, true);
  }
  const QString system = get_current_coordinate_system();
  const MapCore* self = this;
  return get_page_template(
      current, stock, custom, system, system == QLatin1String("GCJ02"),
      [self](const QString& name, const QString& type) { return self->get_map_logo_base64(name, type); });
}

std::optional<QString> MapCore::get_map_logo_base64(const QString& map_name, const QString& layer_type) const {
  TileServiceManager* catalog = host_ ? host_->source_catalog() : nullptr;
  if (!catalog) return std::nullopt;
  return catalog->get_map_logo_base64(map_name, layer_type);
}

QString MapCore::get_current_coordinate_system() const {
  TileServiceManager* catalog = host_ ? host_->source_catalog() : nullptr;
  if (!catalog) return QStringLiteral("WGS84");
  // host_ needs no test here, because a catalogue can only have come from a host.
  return catalog->get_map_coordinate_system(host_->current_map_name());
}

bool MapCore::is_current_map_gcj02() const { return get_current_coordinate_system() == QLatin1String("GCJ02"); }

// Expects WGS84 input. Passing a result back in on a GCJ-02 map would shift it twice.
PolygonList MapCore::convert_wgs84_polygons_to_current(const PolygonList& polygons) const {
  if (!is_current_map_gcj02()) return polygons;
  return convert_polygons_wgs84_to_gcj02(polygons);
}

void MapCore::reload_map() {
  LOG_INFO(logger(), QStringLiteral("[MAP_PAGE_CORE] 强制重新加载地图"));
  if (!current_html_file_.isEmpty() && QFile::exists(current_html_file_)) {
    // The path is forgotten only when the deletion worked; otherwise it is kept and show_page
    // tries to delete the file again.
    if (QFile::remove(current_html_file_))
      current_html_file_.clear();
    else
      LOG_WARNING(logger(), QStringLiteral("[MAP_PAGE_CORE] 删除旧临时文件失败: %1").arg(current_html_file_));
  }
  load_map();
}

// Showing the loading page also stops the recovery timer, through show_page.
void MapCore::reload_black_screen(int status) {
  LOG_INFO(logger(), QStringLiteral("[MAP_PAGE_CORE] 刷新黑屏，状态: %1").arg(status));
  if (status == NETWORK_STATUS_OFFLINE)
    show_page(get_black_screen_html(QStringLiteral("offline")), Shown::Offline, false);
  else
    show_page(get_black_screen_html(QStringLiteral("loading")), Shown::Loading, false);
}

// On failure nothing is loaded, and shown_ and the stored path keep their earlier values although
// the old file may already be gone; the exists tests allow for that.
bool MapCore::show_page(const QString& html, Shown kind, bool log_delete_failure) {
  if (!current_html_file_.isEmpty() && QFile::exists(current_html_file_) && !QFile::remove(current_html_file_) &&
      log_delete_failure)
    LOG_WARNING(logger(), QStringLiteral("[MAP_PAGE_CORE] 删除旧临时文件失败: %1").arg(current_html_file_));

  const auto fail = [this](const QString& why) {
    LOG_ERROR(logger(), QStringLiteral("[MAP_PAGE_CORE] 地图页面写入失败: %1").arg(why));
    if (host_) host_->update_status(QStringLiteral("地图页面写入失败: %1").arg(why));
    return false;
  };
  const QString dir = page_folder();
  if (dir.isEmpty()) return fail(QStringLiteral("无法创建私有临时目录"));
  const QString path = platform::create_exclusive_file(dir, QStringLiteral("map_%1.html").arg(random_tag(12)));
  if (path.isEmpty()) return fail(dir);
  QFile file(path);
  const QByteArray bytes = html.toUtf8();
  // A short write, for example on a full disk, counts as failure, and the partial file is removed
  // so that it is never loaded.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
    file.close();
    QFile::remove(path);
    return fail(path);
  }
  file.close();
  // Path and state are set before loading, because on_page_url_changed compares the new address
  // with both.
  current_html_file_ = path;
  shown_ = kind;
  if (kind == Shown::Offline) {
    // While a probe is running the timer stays off; on_probe_result starts it if the offline page
    // is still shown.
    if (!probing_) recovery_timer_.start(ui_timing_ms(QStringLiteral("offline_probe_ms"), kBuiltinOfflineProbeMs));
  } else {
    recovery_timer_.stop();
  }
  load_url(QUrl::fromLocalFile(path));
  return true;
}

void MapCore::load_url(const QUrl& url) {
  if (loader_) {
    loader_(url);
    return;
  }
  QWebEngineView* view = host_ ? host_->map_view() : nullptr;
  if (!view) return;
  // Connects once per view, since a second connection would run the handler twice for each address
  // change. The old view is disconnected first.
  if (watched_view_ != view) {
    if (watched_view_) disconnect(watched_view_, nullptr, this, nullptr);
    watched_view_ = view;
    connect(view, &QWebEngineView::urlChanged, this, &MapCore::on_page_url_changed);
  }
  view->load(url);
}

void MapCore::on_page_url_changed(const QUrl& url) {
  if (shown_ != Shown::Offline || !url.isLocalFile()) return;
  // toLocalFile leaves the fragment out, so the same file with #reconnect-2 added still matches
  // the stored path.
  if (url.toLocalFile() != current_html_file_) return;
  if (!url.fragment().startsWith(QLatin1String(kReconnectFragment))) return;
  LOG_INFO(logger(), QStringLiteral("[MAP_PAGE_CORE] 重新连接：立即检测网络"));
  probe_now();
}

void MapCore::probe_now() {
  if (probing_ || shown_ != Shown::Offline) return;
  probing_ = true;
  // Stops a pending round, so a press of the reconnect button replaces it instead of adding to it.
  recovery_timer_.stop();
  // The addresses are read here and copied into the worker, which touches no member of this
  // object.
  const QStringList urls = probe_urls();
  run_in_background<bool>(
      this, [urls](const StopToken& stop) { return probe_addresses(urls, stop); },
      [this](bool online) { on_probe_result(online); });
}

void MapCore::on_probe_result(bool online) {
  probing_ = false;
  LOG_INFO(logger(), online ? QStringLiteral("[MAP_PAGE_CORE] 离线检测: 网络已恢复")
                            : QStringLiteral("[MAP_PAGE_CORE] 离线检测: 网络仍不可用"));
  if (online && shown_ == Shown::Offline) {
    // Reported like a page's probe, so the window's connectivity handling sees the change.
    if (MapBridge* bridge = host_ ? host_->page_bridge() : nullptr)
      bridge->on_network_status_reported(QStringLiteral("online"));
    else
      set_network_status(NETWORK_STATUS_ONLINE);
    // The bridge's handling may already have loaded the map; shown_ is then no longer Offline and
    // a second load is skipped.
    if (shown_ == Shown::Offline && get_network_status() == NETWORK_STATUS_ONLINE) load_map();
  } else if (shown_ == Shown::Offline) {
    recovery_timer_.start(ui_timing_ms(QStringLiteral("offline_probe_ms"), kBuiltinOfflineProbeMs));
  }
  // Sent last, and also when another page replaced the offline one during the probe.
  emit recovery_probe_finished(online);
}

}  // namespace velmar::ui
