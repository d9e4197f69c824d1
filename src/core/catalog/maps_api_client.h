#pragma once
// Client of the map-configuration service: fetches the published list of built-in map
// sources with a signed request (client key, time stamp, random number, MD5 signature).
// The time stamp comes from the service's Date header, else the public time service, else
// the local clock, and is held for 30 s.
#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/catalog/map_source.h"
#include "utils/http_client.h"
#include "utils/json_text.h"

namespace velmar {

struct ApiEndpoint {
  QString name;
  QString base;
  bool verify_ssl = true;
};

// Seconds since 1970-01-01 UTC of an HTTP date (IMF-fixdate, RFC 850 or asctime form).
std::optional<qint64> parse_http_date(const QByteArray& value);

class MapsApiClient {
 public:
  // Seconds on a clock that only moves forward (the 30 s hold), and the wall clock in whole
  // seconds since 1970 (the last resort of the time stamp). Tests hand in their own.
  using MonotonicClock = std::function<double()>;
  using WallClock = std::function<qint64()>;

  static constexpr double kTimestampHoldSeconds = 30.0;

  MapsApiClient();
  MapsApiClient(MonotonicClock monotonic, WallClock wall);

  // The endpoint list: one record, "primary", at the configured base address.
  std::vector<ApiEndpoint> API_ENDPOINTS() const;

  // (table, true) when the service gave a list, else (none, false).
  std::pair<std::optional<SourceTable>, bool> get_maps_config();
  std::optional<SourceTable> fetch_maps_config();
  bool health_check();
  void clear_cache();

  QString current_endpoint_name() const;
  QString current_endpoint_url() const;

  // --- one request at a time, exposed for tests ---
  qint64 _get_network_timestamp();
  struct Signature {
    QString ts;
    QString nonce;
    QString sign;
  };
  Signature _generate_signature();
  // The four signed values, in the order they are sent, then `extra`.
  net::Query signed_query(const net::Query& extra = {});
  std::optional<ordered_json> _make_request(const QString& path, const net::Query& extra = {},
                                            const std::optional<ApiEndpoint>& endpoint = std::nullopt);
  // (object, endpoint name) or (none, "none").
  std::pair<std::optional<ordered_json>, QString> _try_fetch_with_failover(const QString& path);

 private:
  ApiEndpoint current_endpoint() const;
  std::optional<qint64> timestamp_from_service(const ApiEndpoint& endpoint) const;
  std::optional<qint64> timestamp_from_time_service() const;

  MonotonicClock monotonic_;
  WallClock wall_;
  net::HttpClient http_;

  mutable std::mutex mutex_;
  QString current_name_;
  std::optional<qint64> _last_network_ts;
  double _last_network_fetch_time = 0;
};

// The process-wide client, created on first use (once, whichever thread asks first).
MapsApiClient& get_source_feed_client();

}  // namespace velmar
