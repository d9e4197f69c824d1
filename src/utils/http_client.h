#pragma once
// One small HTTP client over libcurl. Safe to use from many threads at once: each thread
// keeps its own handle, so connections are reused per thread. Never throws; failures come
// back in HttpResponse with an error text whose URLs are redacted.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace velmar::net {

enum class ProxyMode {
  System,  // the environment's http_proxy/https_proxy/no_proxy
  None,    // direct, whatever the environment says
  Http,
  Socks5,  // host names resolved locally
};

struct ProxyConfig {
  ProxyMode mode = ProxyMode::System;
  QString host;
  int port = 0;
  QString user;
  QString password;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;
using Query = QList<QPair<QString, QString>>;

struct HttpRequest {
  QByteArray method = "GET";  // GET, POST, HEAD
  QString url;                // may already hold a query; `query` is appended, percent-encoded
  Query query;
  Headers headers;
  QByteArray body;            // sent with POST
  double timeout_s = 10.0;    // whole attempt; 0: no limit
  double connect_timeout_s = 0;  // 0: same as timeout_s
  // > 0: an attempt also ends (timed_out) when no byte arrives for this long; meant for long
  // streamed downloads with timeout_s = 0. Whole seconds, rounded up.
  double idle_timeout_s = 0;
  bool follow_redirects = true;
  // Retries after a failed connection or read, and after 429, 500, 502, 503, 504 when
  // retry_statuses is set. The wait before retry i is backoff_s[i] (the last value repeats;
  // empty means no wait); a Retry-After header (seconds) of such an answer replaces it,
  // capped at max_retry_after_s.
  int max_retries = 0;
  std::vector<double> backoff_s;
  bool retry_statuses = true;
  bool honor_retry_after = true;
  double max_retry_after_s = 60.0;
  // Called before each retry with the attempt that failed (1-based), the wait chosen and a
  // short reason ("status 503", or the redacted transport error); for logs.
  std::function<void(int attempt, double wait_s, const QString& reason)> on_retry;
  // 0: no limit. A larger body ends the transfer with too_large set.
  std::int64_t max_body_bytes = 0;
  ProxyConfig proxy;
  bool verify_tls = true;
  // Polled during the transfer and between retries; true aborts with cancelled set.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  bool ok = false;       // a complete answer arrived (any status); see status
  long status = 0;       // HTTP status, 0 when none arrived
  QByteArray body;       // empty when streamed
  Headers headers;       // of the final answer, names as sent
  QString error;         // transport error text, URLs redacted
  bool timed_out = false;
  bool cancelled = false;
  bool too_large = false;
  int attempts = 0;
  QString effective_url;  // redacted
  std::int64_t content_length = -1;  // announced length, -1 when none

  // Case-insensitive header lookup; empty when absent.
  QByteArray header(const QByteArray& name) const;
  bool success() const { return ok && status >= 200 && status < 300; }
};

// Receives streamed body bytes; returning false aborts (cancelled is set).
using BodySink = std::function<bool(const char* data, std::size_t size)>;
// Bytes received so far and the announced total (-1 when the server gave none).
using ProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

// HEAD answers carry no body; other methods than GET, POST and HEAD are sent as given,
// with `body` when it is not empty.
class HttpClient {
 public:
  HttpClient() = default;
  HttpResponse request(const HttpRequest& req) const;
  HttpResponse get(const QString& url, double timeout_s = 10.0) const;
  // Streams the body into `sink` instead of keeping it; retries only before the first byte.
  HttpResponse stream(const HttpRequest& req, const BodySink& sink, const ProgressFn& progress = {}) const;
};

// Percent-encodes everything but the unreserved characters (RFC 3986).
QString percent_encode(const QString& value);
// "k1=v1&k2=v2" with every key and value percent-encoded.
QString build_query(const Query& query);
// Appends `query` to `url` with "?" or "&".
QString with_query(const QString& url, const Query& query);

// Host that a request to `url` would reach, as libcurl itself reads the address (user info,
// backslashes and all), lower-cased and without a trailing dot; empty when libcurl cannot
// read it. Host checks use this so they never disagree with where a request goes.
QString url_host(const QString& url);

// Global libcurl set-up; called once, before threads use the client (the client calls it too).
void http_global_init();

}  // namespace velmar::net
