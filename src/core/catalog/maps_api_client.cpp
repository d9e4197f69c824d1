/*
 * Fetches the list of map sources from the configuration service and turns it into a SourceTable.
 * get_maps_config leads through fetch_maps_config and the endpoint loop to _make_request, which
 * signs the query with a time stamp taken from the network where possible. Failures are logged and
 * come back as an empty optional or false. The mutex guards the current endpoint name and the held
 * time stamp; it is released before a request is sent, so a slow server does not block other
 * threads on it.
 */
#include "core/catalog/maps_api_client.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <chrono>
#include <cmath>

#include "utils/json_read.h"
#include "utils/logging.h"

namespace velmar {

namespace {

Logger& lg() { return get_logger(QStringLiteral("source_feed_client")); }

const QString kConfigPath = QStringLiteral("/api/maps/config");
constexpr double kConfigTimeout = 10.0;
constexpr double kProbeTimeout = 5.0;
constexpr double kTimeServiceTimeout = 3.0;
// Far above any real source list; keeps a misbehaving service from filling memory.
constexpr std::int64_t kMaxAnswerBytes = 16 * 1024 * 1024;

// Has no fixed starting point, so only differences between two readings mean something. It does
// not jump when the system time is changed, which suits measuring the age of the held time stamp.
double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// indexOf gives -1 for an unknown name, so the result is 0 then and 1 to 12 otherwise: "Mar" is at
// index 2 and gives 3.
int month_number(const QString& name) {
  static const QStringList kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                      "jul", "aug", "sep", "oct", "nov", "dec"};
  return kMonths.indexOf(name.toLower()) + 1;
}

// The offset is how far the given time is ahead of UTC, so it is subtracted: 12:00 with +480
// minutes becomes 04:00 UTC. An impossible date or time, such as 30 February, gives no value.
std::optional<qint64> make_utc(int year, int month, int day, int h, int m, int s, int offset_minutes) {
  const QDate date(year, month, day);
  const QTime time(h, m, s);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  return QDateTime(date, time, Qt::UTC).toSecsSinceEpoch() - qint64(offset_minutes) * 60;
}

// A string is returned bare, without JSON quotes; other values are written as JSON.
QString json_brief(const ordered_json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  return QString::fromStdString(dump_json(v, JsonStyle{true, false}));
}

QString transport_text(const net::HttpResponse& r) {
  return r.error.isEmpty() ? QStringLiteral("no answer") : r.error;
}

// Sorts by words in the error text. It has to be asked before looks_like_connection_failure, since
// a text such as "SSL connect error" fits both.
bool looks_like_tls_failure(const QString& e) {
  const QString l = e.toLower();
  return l.contains("ssl") || l.contains("certificate") || l.contains("tls");
}

bool looks_like_connection_failure(const QString& e) {
  const QString l = e.toLower();
  return l.contains("connect") || l.contains("resolve") || l.contains("refused") || l.contains("reset") ||
         l.contains("unreachable");
}

}  // namespace

std::optional<qint64> parse_http_date(const QByteArray& value) {
  const QString text = QString::fromLatin1(value).trimmed();
  // IMF-fixdate and RFC 850 (and RFC 2822 with a numeric zone).
  static const QRegularExpression kRfc(QStringLiteral(
      R"(^(?:[A-Za-z]+,\s*)?(\d{1,2})[\s-]([A-Za-z]{3})[\s-](\d{2}|\d{4})\s+(\d{1,2}):(\d{2})(?::(\d{2}))?\s*(GMT|UTC|UT|Z|[+-]\d{4})?$)"));
  static const QRegularExpression kAsctime(
      QStringLiteral(R"(^[A-Za-z]{3}\s+([A-Za-z]{3})\s+(\d{1,2})\s+(\d{1,2}):(\d{2}):(\d{2})\s+(\d{4})$)"));
  if (const auto m = kRfc.match(text); m.hasMatch()) {
    const int month = month_number(m.captured(2));
    if (month == 0) return std::nullopt;
    int year = m.captured(3).toInt();
    // Two-digit years pivot at 50: "49" becomes 2049 and "50" becomes 1950.
    if (m.captured(3).size() == 2) year += year < 50 ? 2000 : 1900;
    int offset = 0;
    const QString zone = m.captured(7);
    // "+0530" gives 5 * 60 + 30 = 330 minutes, "-0500" gives -300. A named zone or none at all
    // leaves the offset at 0, which means UTC.
    if (zone.startsWith('+') || zone.startsWith('-')) {
      offset = zone.mid(1, 2).toInt() * 60 + zone.mid(3, 2).toInt();
      if (zone.startsWith('-')) offset = -offset;
    }
    return make_utc(year, month, m.captured(1).toInt(), m.captured(4).toInt(), m.captured(5).toInt(),
                    m.captured(6).isEmpty() ? 0 : m.captured(6).toInt(), offset);
  }
  // This form puts the month before the day and the year last, so the capture numbers differ from
  // those above. It carries no zone and is taken as UTC.
  if (const auto m = kAsctime.match(text); m.hasMatch()) {
    const int month = month_number(m.captured(1));
    if (month == 0) return std::nullopt;
    return make_utc(m.captured(6).toInt(), month, m.captured(2).toInt(), m.captured(3).toInt(),
                    m.captured(4).toInt(), m.captured(5).toInt(), 0);
  }
  return std::nullopt;
}

// Uses the real clocks. The other constructor takes them as arguments, so a caller can supply its
// own time.
MapsApiClient::MapsApiClient()
    : MapsApiClient(steady_seconds, [] { return QDateTime::currentSecsSinceEpoch(); }) {}

MapsApiClient::MapsApiClient(MonotonicClock monotonic, WallClock wall)
    : monotonic_(std::move(monotonic)), wall_(std::move(wall)) {
  // front() needs at least one endpoint, so API_ENDPOINTS must never return an empty list.
  // current_endpoint relies on the same rule.
  current_name_ = API_ENDPOINTS().front().name;
}

// Built again on every call, so a changed base address takes effect without a new client.
std::vector<ApiEndpoint> MapsApiClient::API_ENDPOINTS() const {
  return {ApiEndpoint{QStringLiteral("primary"), feed_settings::PRIMARY_API_BASE(), true}};
}

// Returns a copy, so the caller can use it after the lock is released. A remembered name that is
// no longer in the list falls back to the first endpoint.
ApiEndpoint MapsApiClient::current_endpoint() const {
  const auto endpoints = API_ENDPOINTS();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& e : endpoints)
    if (e.name == current_name_) return e;
  return endpoints.front();
}

QString MapsApiClient::current_endpoint_name() const { return current_endpoint().name; }
QString MapsApiClient::current_endpoint_url() const { return current_endpoint().base; }

// No source list is kept here, so this only logs. The held time stamp stays as it is.
void MapsApiClient::clear_cache() { LOG_DEBUG(lg(), QStringLiteral("无缓存，无需清除")); }

// --- time stamp ---------------------------------------------------------------

std::optional<qint64> MapsApiClient::timestamp_from_service(const ApiEndpoint& endpoint) const {
  net::HttpRequest req;
  // Only the Date header matters, so the status is not checked: an error page with a date serves
  // as well.
  req.url = endpoint.base + QStringLiteral("/");
  req.timeout_s = kProbeTimeout;
  req.verify_tls = endpoint.verify_ssl;
  req.max_body_bytes = kMaxAnswerBytes;
  const net::HttpResponse r = http_.request(req);
  if (!r.ok) {
    LOG_DEBUG(lg(), QStringLiteral("[NTP] 从服务端响应头获取时间失败: %1").arg(transport_text(r)));
    return std::nullopt;
  }
  const QByteArray date = r.header("Date");
  if (date.isEmpty()) return std::nullopt;
  const auto ts = parse_http_date(date);
  if (!ts) {
    LOG_DEBUG(lg(), QStringLiteral("[NTP] 从服务端响应头获取时间失败: %1").arg(QString::fromLatin1(date)));
    return std::nullopt;
  }
  LOG_DEBUG(lg(), QStringLiteral("[NTP] 从服务器响应头获取时间: %1").arg(*ts));
  return ts;
}

std::optional<qint64> MapsApiClient::timestamp_from_time_service() const {
  net::HttpRequest req;
  req.url = feed_settings::time_service_url();
  req.timeout_s = kTimeServiceTimeout;
  req.max_body_bytes = 1024 * 1024;
  const net::HttpResponse r = http_.request(req);
  const auto fail = [](const QString& why) {
    LOG_DEBUG(lg(), QStringLiteral("[NTP] 从淘宝 API 获取时间失败: %1").arg(why));
    return std::optional<qint64>();
  };
  if (!r.ok) return fail(transport_text(r));
  if (r.status != 200) return fail(QStringLiteral("HTTP %1").arg(r.status));
  // With exceptions turned off, malformed text gives a discarded value instead of a throw.
  const ordered_json doc = ordered_json::parse(r.body.constData(), r.body.constData() + r.body.size(), nullptr, false);
  const ordered_json* data = json_read::object_member(doc, "data");
  const ordered_json* found = data ? json_read::member(*data, "t") : nullptr;
  if (!found) return fail(QStringLiteral("应答中没有 data.t"));
  const ordered_json& t = *found;
  // Text, whole numbers and fractions are all brought to a digit string, so one conversion below
  // checks them all. Format 'f' with no decimals keeps a large double out of exponent form. A
  // value of another type leaves the string empty and is rejected.
  QString digits;
  if (t.is_string()) digits = QString::fromStdString(t.get<std::string>()).trimmed();
  else if (t.is_number_integer() || t.is_number_unsigned()) digits = QString::number(t.get<long long>());
  else if (t.is_number_float()) digits = QString::number(std::floor(t.get<double>()), 'f', 0);
  if (digits.isEmpty()) return fail(QStringLiteral("data.t 为空"));
  bool ok = false;
  const qint64 ms = digits.toLongLong(&ok);
  if (!ok || ms < 0) return fail(QStringLiteral("data.t 不是毫秒数"));
  // The service counts in milliseconds, signatures in seconds: 1700000000123 becomes 1700000000.
  const qint64 ts = ms / 1000;
  LOG_DEBUG(lg(), QStringLiteral("[NTP] 从淘宝 API 获取时间: %1").arg(ts));
  return ts;
}

// Tries the held stamp, the Date header of the service, the public time service and last the local
// clock. The held value is returned as fetched, without adding the time passed since. Two threads
// that both find it expired may both fetch, and the later one to finish sets the value.
qint64 MapsApiClient::_get_network_timestamp() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (_last_network_ts && monotonic_() - _last_network_fetch_time < kTimestampHoldSeconds) return *_last_network_ts;
  }
  // The lock must be released by now: current_endpoint takes the same mutex, and locking it twice
  // in one thread would hang.
  std::optional<qint64> ts = timestamp_from_service(current_endpoint());
  if (!ts) ts = timestamp_from_time_service();
  if (!ts) {
    ts = wall_();
    LOG_DEBUG(lg(), QStringLiteral("[NTP] 所有网络时间获取方式失败，降级使用本地系统时间。"));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A stamp from the local clock is held as well, so while the network is down the time servers
  // are not asked again for each request.
  _last_network_ts = ts;
  _last_network_fetch_time = monotonic_();
  return *ts;
}

// --- signed requests ------------------------------------------------------------

MapsApiClient::Signature MapsApiClient::_generate_signature() {
  Signature s;
  s.ts = QString::number(_get_network_timestamp());
  // The upper bound is exclusive, so the number has four digits, 1000 to 9999.
  s.nonce = QString::number(QRandomGenerator::global()->bounded(1000, 10000));
  // Key, time stamp and nonce are joined in this order with nothing between them, and the hash is
  // sent as lower-case hex. The query must carry the same ts and nonce, which is why all three
  // values are returned together.
  const QByteArray text = (feed_settings::API_KEY() + s.ts + s.nonce).toUtf8();
  s.sign = QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
  return s;
}

// Each call makes a new nonce, so a query should be built per request and not kept. The caller's
// own parameters follow the signed ones and are not part of the signature.
net::Query MapsApiClient::signed_query(const net::Query& extra) {
  const Signature s = _generate_signature();
  net::Query q;
  q << qMakePair(QStringLiteral("key"), feed_settings::API_KEY()) << qMakePair(QStringLiteral("ts"), s.ts)
    << qMakePair(QStringLiteral("nonce"), s.nonce) << qMakePair(QStringLiteral("sign"), s.sign);
  q << extra;
  return q;
}

std::optional<ordered_json> MapsApiClient::_make_request(const QString& path, const net::Query& extra,
                                                         const std::optional<ApiEndpoint>& endpoint) {
  // A given endpoint is used as it is, which lets the failover loop try one without making it
  // current first.
  const ApiEndpoint ep = endpoint ? *endpoint : current_endpoint();
  net::HttpRequest req;
  req.url = ep.base + path;
  req.query = signed_query(extra);
  req.timeout_s = kConfigTimeout;
  req.verify_tls = ep.verify_ssl;
  req.follow_redirects = true;
  req.max_body_bytes = kMaxAnswerBytes;
  const net::HttpResponse r = http_.request(req);

  if (!r.ok) {
    const QString e = transport_text(r);
    if (r.timed_out)
      LOG_INFO(lg(), QStringLiteral("地图配置 API 请求超时"));
    else if (looks_like_tls_failure(e))
      LOG_ERROR(lg(), QStringLiteral("SSL 证书验证失败: %1").arg(e));
    else if (looks_like_connection_failure(e))
      LOG_ERROR(lg(), QStringLiteral("连接错误: %1").arg(e));
    else
      LOG_ERROR(lg(), QStringLiteral("请求失败: %1").arg(e));
    return std::nullopt;
  }
  // A finished exchange can still carry an error status. The address is redacted for the log
  // because its query holds the key and signature.
  if (r.status >= 400) {
    LOG_ERROR(lg(), QStringLiteral("请求失败: HTTP %1 (%2)").arg(r.status).arg(redact_url(r.effective_url)));
    return std::nullopt;
  }
  ordered_json doc;
  try {
    // This parse throws on bad text, unlike the others here, so that the reason can be logged.
    doc = ordered_json::parse(r.body.constData(), r.body.constData() + r.body.size());
  } catch (const std::exception& e) {
    LOG_ERROR(lg(), QStringLiteral("响应解析失败: %1").arg(QString::fromUtf8(e.what())));
    return std::nullopt;
  }
  if (!doc.is_object()) {
    LOG_ERROR(lg(), QStringLiteral("未预期的异常: %1").arg(QStringLiteral("应答不是 JSON 对象")));
    return std::nullopt;
  }
  const ordered_json* success = json_read::member(doc, "success");
  const ordered_json* error = json_read::member(doc, "error");
  // A missing or null "success" does not count as failure; only a value that is present and not
  // truthy does. A truthy "error" fails the answer even when "success" is true.
  const bool failed = success && !success->is_null() && !json_read::truthy(*success);
  const bool has_error = error && json_read::truthy(*error);
  if (failed || has_error) {
    LOG_WARNING(lg(), QStringLiteral("API 返回错误: %1").arg(has_error ? json_brief(*error) : QStringLiteral("unknown")));
    return std::nullopt;
  }
  return doc;
}

// Tries the endpoints in list order and stops at the first usable answer. The second part of the
// result names that endpoint, or is "none" when all failed.
std::pair<std::optional<ordered_json>, QString> MapsApiClient::_try_fetch_with_failover(const QString& path) {
  for (const ApiEndpoint& ep : API_ENDPOINTS()) {
    LOG_DEBUG(lg(), QStringLiteral("尝试 API 端点 [%1]: %2").arg(ep.name, ep.base));
    if (auto doc = _make_request(path, {}, ep)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Later calls that name no endpoint, such as health_check, now start from the one that
        // worked.
        current_name_ = ep.name;
      }
      LOG_INFO(lg(), QStringLiteral("成功使用 [%1]").arg(ep.name));
      return {std::move(doc), ep.name};
    }
  }
  LOG_WARNING(lg(), QStringLiteral("所有 API 端点均失败"));
  return {std::nullopt, QStringLiteral("none")};
}

std::optional<SourceTable> MapsApiClient::fetch_maps_config() {
  const auto [doc, endpoint] = _try_fetch_with_failover(kConfigPath);
  if (!doc) return std::nullopt;
  const ordered_json* data = json_read::object_member(*doc, "data");
  const ordered_json* list = data ? json_read::member(*data, "maps") : nullptr;
  // The list may sit under "data" or at the top level; the nested one is preferred.
  if (!list) list = json_read::member(*doc, "maps");
  if (!list || !list->is_array() || list->empty()) return std::nullopt;

  SourceTable table;
  for (const ordered_json& item : *list) {
    const QString name = json_read::text_or(item, "name");
    if (name.isEmpty()) continue;
    // A name sent twice keeps its first position but takes the later record. Items without a name
    // were skipped above, as they would have no key.
    table.insert_or_assign(name, MapSourceConfig::from_json(item));
  }
  // Callers get either a table with at least one source or nothing, so an empty list cannot pass
  // for a valid configuration.
  if (table.empty()) return std::nullopt;
  return table;
}

// The flag is true exactly when the table is present.
std::pair<std::optional<SourceTable>, bool> MapsApiClient::get_maps_config() {
  auto table = fetch_maps_config();
  if (table) return {std::move(table), true};
  return {std::nullopt, false};
}

// Sends a plain unsigned request, so it says whether the service is up but not whether it accepts
// the key. The status text must be exactly "healthy".
bool MapsApiClient::health_check() {
  const ApiEndpoint ep = current_endpoint();
  net::HttpRequest req;
  req.url = ep.base + QStringLiteral("/health");
  req.timeout_s = kProbeTimeout;
  req.verify_tls = ep.verify_ssl;
  req.max_body_bytes = 1024 * 1024;
  const net::HttpResponse r = http_.request(req);
  if (!r.ok) {
    LOG_DEBUG(lg(), QStringLiteral("健康检查失败: %1").arg(transport_text(r)));
    return false;
  }
  if (r.status != 200) return false;
  const ordered_json doc = ordered_json::parse(r.body.constData(), r.body.constData() + r.body.size(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    LOG_DEBUG(lg(), QStringLiteral("健康检查异常: %1").arg(QStringLiteral("应答不是 JSON 对象")));
    return false;
  }
  return json_read::text(doc, "status") == QStringLiteral("healthy");
}

MapsApiClient& get_source_feed_client() {
  // One client for the whole program, so all users share the current endpoint and the held time
  // stamp.
  static MapsApiClient client;  // thread-safe first construction
  return client;
}

}  // namespace velmar
