#include "core/jobs/tile_request.h"

#include "utils/settings.h"

#include <cstdint>

namespace velmar {

namespace {

constexpr const char* kBackoffKey = "download/retry_backoff_s";
constexpr int kMaxRetries = 3;
constexpr const char* kMaxTileBytesKey = "download/max_tile_bytes";
constexpr std::int64_t kMaxTileBytes = 16 * 1024 * 1024;

}  // namespace

net::HttpRequest tile_request(const QString& url, double timeout_s, const QByteArray& user_agent,
                              const std::atomic<bool>* cancel) {
  net::HttpRequest req;
  req.url = url;
  req.timeout_s = timeout_s;
  req.headers.append({QByteArrayLiteral("User-Agent"), user_agent});
  req.max_retries = kMaxRetries;
  const double step = settings::real(QString::fromLatin1(kBackoffKey), 1.0);
  req.backoff_s = {0.0, 2.0 * step, 4.0 * step};
  req.retry_statuses = true;
  req.honor_retry_after = true;
  req.cancel = cancel;
  // A tile is never larger than this; a server that sends more is cut off while it sends.
  const std::int64_t cap = settings::integer(QString::fromLatin1(kMaxTileBytesKey), int(kMaxTileBytes));
  req.max_body_bytes = cap > 0 ? cap : kMaxTileBytes;
  return req;
}

}  // namespace velmar
