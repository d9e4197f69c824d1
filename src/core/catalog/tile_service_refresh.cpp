// The catalogue's side of the configuration service: replacing the built-in table and
// fetching the logos it names.
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include "core/catalog/maps_api_client.h"
#include "core/catalog/tile_service_manager.h"
#include "platform/platform.h"
#include "utils/http_client.h"
#include "utils/logging.h"
#include "utils/settings.h"

namespace velmar {

namespace {

Logger& lg() { return get_logger(QStringLiteral("source_catalog")); }

constexpr double kLogoTimeout = 5.0;
// Anything this short is an error page, not an image.
constexpr int kMinLogoBytes = 100;

}  // namespace

void TileServiceManager::set_feed_client(MapsApiClient* client) { feed_client_ = client; }

bool TileServiceManager::refresh_maps_from_api() {
  MapsApiClient* injected = feed_client_.load();
  MapsApiClient& client = injected ? *injected : get_source_feed_client();
  auto [table, from_network] = client.get_maps_config();
  if (!table || !from_network) {
    LOG_INFO(lg(), QStringLiteral("从 API 刷新地图配置失败"));
    return false;
  }

  SourceTable next;
  for (const auto& e : *table) {
    MapSourceConfig c = e.second;
    // Local folders are for the user's own sources; a published entry may only point at a
    // web tile server.
    if (c.url) {
      const QString scheme = template_scheme(*c.url);
      if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        LOG_WARNING(lg(), QStringLiteral("配置服务的地图 %1 的地址不是 http/https（%2），已忽略")
                              .arg(e.first, scheme.isEmpty() ? QStringLiteral("无协议") : scheme));
        continue;
      }
    }
    if (!c.min_zoom) c.min_zoom = 0;
    if (!c.max_zoom) c.max_zoom = 22;
    c.user_entry = false;
    next.insert_or_assign(e.first, std::move(c));
  }
  if (next.empty()) {
    LOG_INFO(lg(), QStringLiteral("从 API 刷新地图配置失败"));
    return false;
  }
  const int count = next.size();
  {
    std::unique_lock lock(mutex_);
    stock_ = next;
  }
  _preload_builtin_icons(next);
  if (!_is_destroyed) emit stock_sources_updated();
  LOG_INFO(lg(), QStringLiteral("从 API 刷新地图配置: %1 个地图").arg(count));
  return true;
}

void TileServiceManager::start_background_api_update() {
  if (background_running_) return;
  if (background_.joinable()) background_.join();
  background_running_ = true;
  background_ = std::thread([this] {
    refresh_maps_from_api();
    background_running_ = false;
  });
}

bool TileServiceManager::check_api_health() {
  MapsApiClient* injected = feed_client_.load();
  return (injected ? *injected : get_source_feed_client()).health_check();
}

void TileServiceManager::clear_maps_cache() {
  MapsApiClient* injected = feed_client_.load();
  (injected ? *injected : get_source_feed_client()).clear_cache();
  LOG_INFO(lg(), QStringLiteral("地图配置缓存已清除"));
}

int TileServiceManager::_preload_builtin_icons(const SourceTable& table) {
  // Distinct names in list order; several entries usually share one logo.
  QStringList names;
  QSet<QString> seen;
  for (const auto& e : table) {
    if (!e.second.logo || e.second.logo->isEmpty()) continue;
    QString file = *e.second.logo;
    file = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
    if (!is_acceptable_service_logo_name(file)) {
      LOG_WARNING(lg(), QStringLiteral("图标文件名不安全，已忽略: %1").arg(file));
      continue;
    }
    if (!seen.contains(file)) {
      seen.insert(file);
      names << file;
    }
  }
  if (names.isEmpty()) return 0;

  // Downloads never go into the install folder: they land in the per-user cache, which the
  // logo lookup reads first.
  const QString folder = logo_cache_path();
  if (!platform::make_user_path(folder)) {
    LOG_WARNING(lg(), QStringLiteral("无法创建图标缓存目录 %1").arg(folder));
    return 0;
  }
  const qint64 max_bytes = settings::integer(QStringLiteral("catalog/logo_max_bytes"), 512 * 1024);
  const net::HttpClient http;
  int written = 0;
  for (const QString& file : names) {
    const auto fail = [&](const QString& why) {
      LOG_DEBUG(lg(), QStringLiteral("同步图标 %1 失败: %2").arg(file, why));
    };
    net::HttpRequest req;
    req.url = network_icon_base_url() + net::percent_encode(file);
    req.timeout_s = kLogoTimeout;
    req.max_body_bytes = max_bytes;
    const net::HttpResponse r = http.request(req);
    if (r.too_large) {
      fail(QStringLiteral("图标超过 %1 字节").arg(max_bytes));
      continue;
    }
    if (!r.ok) {
      fail(r.error);
      continue;
    }
    if (r.status != 200) {
      fail(QStringLiteral("HTTP %1").arg(r.status));
      continue;
    }
    if (r.body.size() <= kMinLogoBytes) {
      fail(QStringLiteral("应答只有 %1 字节").arg(r.body.size()));
      continue;
    }
    // Readers on the GUI thread see the old file or the new one, never half of it.
    QSaveFile out(QDir(folder).filePath(file));
    if (!out.open(QIODevice::WriteOnly) || out.write(r.body) != r.body.size() || !out.commit()) {
      fail(out.errorString());
      continue;
    }
    ++written;
  }
  if (written > 0)
    LOG_INFO(lg(), QStringLiteral("已同步 %1/%2 个图标到 %3").arg(written).arg(names.size()).arg(folder));
  return written;
}

}  // namespace velmar
