#pragma once
// The HTTP request of one tile, shared by the download job and the folder tile fetcher: the
// time-out, the User-Agent, three retries after failed connections and reads and after 429,
// 500, 502, 503 and 504, with waits of 0, 2 and 4 steps of `download/retry_backoff_s` (1 s by
// default) or as a Retry-After header says. An answer larger than `download/max_tile_bytes`
// (16 MiB by default) fails while it streams in.
#include <QByteArray>
#include <QString>

#include <atomic>

#include "utils/http_client.h"

namespace velmar {

net::HttpRequest tile_request(const QString& url, double timeout_s, const QByteArray& user_agent,
                              const std::atomic<bool>* cancel);

}  // namespace velmar
