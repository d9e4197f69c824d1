/*
 * Runs blocking HTTP transfers over libcurl with streaming, size limits, cancellation and retries.
 * `request`, `get` and `stream` all end in `run`, which borrows a handle through HandleLease and
 * calls `perform_once` for each attempt. Meanwhile libcurl calls on_header, on_body and on_xfer,
 * which share one Transfer and record there why they stopped. `run` then judges the curl code or
 * HTTP status and may wait and try again. Options left on a handle point into the finished call's
 * stack, so the handle is reset before it is used again.
 */
#include "utils/http_client.h"

#include "utils/json_text.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <thread>

namespace velmar::net {

namespace {

// One easy handle per thread, reset (not recreated) between requests so that its connection
// cache keeps connections alive. A request made from inside a callback of another request on
// the same thread gets a handle of its own.
struct ThreadHandle {
  CURL* handle = nullptr;
  bool busy = false;
  // Runs at thread exit, which also closes the connections the handle kept open.
  ~ThreadHandle() {
    if (handle) curl_easy_cleanup(handle);
  }
};

// Borrows the thread's handle for one `run`, retries included. It must be destroyed on the thread
// that made it, because `slot_` points at a thread_local; copying is deleted so that the handle is
// released once.
class HandleLease {
 public:
  HandleLease() {
    thread_local ThreadHandle slot;
    if (!slot.busy) {
      if (!slot.handle) slot.handle = curl_easy_init();
      else curl_easy_reset(slot.handle);
      if (slot.handle) {
        slot.busy = true;
        slot_ = &slot;
        handle_ = slot.handle;
        return;
      }
    }
    // Reached when the thread's handle is in use, or could not be created. `slot_` stays null,
    // which tells the destructor that this handle is its own to free.
    handle_ = curl_easy_init();
  }
  ~HandleLease() {
    if (slot_) slot_->busy = false;
    else if (handle_) curl_easy_cleanup(handle_);
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;
  CURL* get() const { return handle_; }

 private:
  ThreadHandle* slot_ = nullptr;
  CURL* handle_ = nullptr;
};

// Owns the header list. libcurl does not copy the list itself, so the guard has to outlive
// curl_easy_perform.
struct SlistGuard {
  curl_slist* list = nullptr;
  ~SlistGuard() {
    if (list) curl_slist_free_all(list);
  }
  void add(const QByteArray& line) {
    // A failed append returns null and leaves the old list intact, so the result is tested before
    // it replaces `list`; otherwise the earlier lines would leak.
    if (curl_slist* next = curl_slist_append(list, line.constData())) list = next;
  }
};

bool cancel_requested(const HttpRequest& req) {
  // Relaxed order is enough because the flag is only a signal and no other data is read on the
  // strength of it. Without a flag the request cannot be cancelled this way.
  return req.cancel && req.cancel->load(std::memory_order_relaxed);
}

// State shared with the libcurl callbacks during one attempt.
struct Transfer {
  const HttpRequest* req = nullptr;
  CURL* handle = nullptr;
  HttpResponse* resp = nullptr;
  const BodySink* sink = nullptr;  // null: keep the body in resp->body
  const ProgressFn* progress = nullptr;
  std::int64_t received = 0;
  bool checked_length = false;
  bool aborted_cancel = false;
  bool aborted_too_large = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  QByteArray line(data, static_cast<int>(n));
  // A new status line starts a new answer (redirect, 100 Continue): keep only the last one.
  if (line.startsWith("HTTP/")) {
    t->resp->headers.clear();
    return n;
  }
  const int colon = line.indexOf(':');
  // Requiring a colon past position 0 drops the blank line that ends a header block. Repeated
  // names are kept as separate entries in order of arrival.
  if (colon > 0) t->resp->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  return n;
}

// Returning a count other than `n` makes libcurl end the transfer with a write error, so the flag
// set before each `return 0` is what lets `perform_once` tell cancellation from an oversized body.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (cancel_requested(*t->req)) {
    t->aborted_cancel = true;
    return 0;
  }
  const std::int64_t limit = t->req->max_body_bytes;
  curl_off_t announced = -1;
  if (!t->checked_length) {
    t->checked_length = true;
    curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // An announced length over the limit ends the transfer on the first chunk, before anything is
    // stored or passed to the sink.
    if (limit > 0 && announced > limit) {
      t->aborted_too_large = true;
      return 0;
    }
    if (!t->sink && announced > 0) {
      // The announced length is only the server's word, so the memory reserved up front is capped
      // by the limit, or by 64 << 20 = 67108864 bytes when there is none.
      const std::int64_t cap = limit > 0 ? limit : std::int64_t(64) << 20;
      t->resp->body.reserve(static_cast<int>(std::min<std::int64_t>(announced, cap)));
    }
  }
  // Counts the bytes as delivered, after decompression, so this also stops an answer with no
  // length or one that expands. With a limit of 1000 and 900 received, a chunk of 200 gives 1100
  // and is refused whole.
  if (limit > 0 && t->received + static_cast<std::int64_t>(n) > limit) {
    t->aborted_too_large = true;
    return 0;
  }
  t->received += static_cast<std::int64_t>(n);
  if (t->sink) {
    if (!(*t->sink)(data, n)) {
      t->aborted_cancel = true;
      return 0;
    }
  } else {
    t->resp->body.append(data, static_cast<int>(n));
  }
  if (t->progress && *t->progress) {
    curl_off_t total = -1;
    curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    (*t->progress)(t->received, total);
  }
  return n;
}

// libcurl calls this also while no body bytes arrive, so a cancel is noticed during connecting or
// a stalled read, where on_body would not run. A nonzero result aborts the transfer.
int on_xfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (cancel_requested(*t->req)) {
    t->aborted_cancel = true;
    return 1;
  }
  return 0;
}

long to_ms(double seconds) {
  if (seconds <= 0) return 0;
  // Rounds up so that a tiny positive limit does not become 0, which libcurl takes as "no limit
  // set": 0.0004 s gives 1 ms, not 0.
  return static_cast<long>(std::ceil(seconds * 1000.0));
}

QByteArray proxy_host(const QString& host) {
  // An IPv6 address goes into brackets in the proxy URL.
  return host.contains(':') && !host.startsWith('[') ? "[" + host.toUtf8() + "]" : host.toUtf8();
}

void apply_proxy(CURL* h, const ProxyConfig& proxy) {
  switch (proxy.mode) {
    case ProxyMode::System:
      break;  // libcurl reads http_proxy, https_proxy, all_proxy and no_proxy itself
    case ProxyMode::None:
      // An empty proxy string turns off the environment's proxy variables, whereas leaving the
      // option unset would let libcurl read them.
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
      break;
    case ProxyMode::Http:
    case ProxyMode::Socks5: {
      // socks5:// (not socks5h://): host names are resolved here, not by the proxy.
      const QByteArray scheme = proxy.mode == ProxyMode::Http ? "http://" : "socks5://";
      const QByteArray url = scheme + proxy_host(proxy.host) + ":" + QByteArray::number(proxy.port);
      curl_easy_setopt(h, CURLOPT_PROXY, url.constData());
      // The chosen proxy carries everything, whatever no_proxy says.
      curl_easy_setopt(h, CURLOPT_NOPROXY, "");
      if (!proxy.user.isEmpty()) {
        // libcurl copies string options, so the temporary byte arrays here and the local `url` may
        // go away after the call.
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.user.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.password.toUtf8().constData());
      }
      break;
    }
  }
}

bool has_header(const Headers& headers, const char* name) {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Transport failures worth another attempt: the connection or the read failed.
bool retryable(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_PROXY:
      return true;
    // Other failures, such as a malformed address or a rejected certificate, would most likely
    // repeat, so they are reported at once.
    default:
      return false;
  }
}

bool retryable_status(long status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Retry-After in seconds (or as an HTTP date); negative when absent or unreadable.
double retry_after_seconds(const QByteArray& value) {
  const QByteArray v = value.trimmed();
  if (v.isEmpty()) return -1;
  bool ok = false;
  const double s = v.toDouble(&ok);
  if (ok) return s >= 0 && std::isfinite(s) ? s : -1;
  const time_t when = curl_getdate(v.constData(), nullptr);
  if (when < 0) return -1;
  // A date already past gives 0, meaning retry without waiting, and not the negative value that
  // stands for no header.
  return std::max(0.0, static_cast<double>(when - std::time(nullptr)));
}

// Sleeps `seconds` in short steps; false when cancelled meanwhile.
bool wait_unless_cancelled(double seconds, const HttpRequest& req) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
  while (clock::now() < end) {
    if (cancel_requested(req)) return false;
    const auto left = end - clock::now();
    // Steps of at most 20 ms bound how late a cancel is noticed; the last step is cut to the time
    // left.
    std::this_thread::sleep_for(std::min<clock::duration>(left, std::chrono::milliseconds(20)));
  }
  return !cancel_requested(req);
}

// One attempt. Returns the libcurl result; fills `resp` (status, headers, body, flags).
CURLcode perform_once(CURL* h, const HttpRequest& req, const QByteArray& url, HttpResponse& resp,
                      const BodySink* sink, const ProgressFn* progress, bool& body_started,
                      QString& transport_error) {
  Transfer t;
  t.req = &req;
  t.handle = h;
  t.resp = &resp;
  t.sink = sink;
  t.progress = progress;

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, url.constData());
  // Keeps libcurl from using signals for time-outs, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects get the same restriction as the first address, so a server cannot send the client on
  // to another scheme.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, req.verify_tls ? 1L : 0L);
  // 2 demands that the certificate matches the host name; 0 turns the check off together with the
  // chain check above.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, req.verify_tls ? 2L : 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, to_ms(req.timeout_s));
  const double connect_s = req.connect_timeout_s > 0 ? req.connect_timeout_s : req.timeout_s;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, to_ms(connect_s));
  if (req.idle_timeout_s > 0) {
    // Fewer than 1 byte per second over the whole period counts as idle and ends the attempt as a
    // time-out, which `retryable` accepts.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(req.idle_timeout_s)));
  }

  const QByteArray method = req.method.toUpper();
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size lets a body contain zero bytes. libcurl keeps only the pointer set below,
    // so `req.body` must stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.constData());
  } else if (method != "GET" && !method.isEmpty()) {
    // This replaces just the method word; setting the post fields below is what makes libcurl send
    // a body, for example with PUT.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
    if (!req.body.isEmpty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.constData());
    }
  }

  SlistGuard headers;
  for (const auto& hd : req.headers) {
    // "Name;" is how libcurl sends a header with an empty value.
    headers.add(hd.second.isEmpty() ? hd.first + ";" : hd.first + ": " + hd.second);
  }
  // A name with nothing after the colon removes the header, so libcurl does not hold back a larger
  // POST body to wait for "100 Continue".
  if (!has_header(req.headers, "Expect")) headers.add("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  // Compressed answers are decoded unless the caller asked for a particular encoding.
  if (!has_header(req.headers, "Accept-Encoding")) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

  apply_proxy(h, req.proxy);

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Despite its name this must be 0 for on_xfer to be called at all.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_xfer);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = curl_easy_perform(h);
  body_started = t.received > 0;

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  resp.status = status;
  curl_off_t length = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) resp.content_length = length;
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    resp.effective_url = redact_url(QString::fromUtf8(effective));

  resp.cancelled = t.aborted_cancel || code == CURLE_ABORTED_BY_CALLBACK;
  resp.too_large = t.aborted_too_large;
  resp.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  // `ok` speaks of the transfer alone: a complete 404 answer still sets it, and success() is what
  // adds the status test.
  resp.ok = code == CURLE_OK;

  transport_error.clear();
  if (code != CURLE_OK) {
    QString detail;
    if (resp.cancelled) detail = QStringLiteral("cancelled");
    else if (resp.too_large) detail = QStringLiteral("body larger than %1 bytes").arg(req.max_body_bytes);
    else detail = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(code)).trimmed();
    transport_error = redact_url(detail);
  }
  // `errbuf` lives on this stack frame while the handle lives on, so the pointer is withdrawn
  // before returning.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  return code;
}

HttpResponse run(const HttpRequest& req, const BodySink* sink, const ProgressFn* progress) {
  http_global_init();
  HttpResponse resp;
  const QString full_url = with_query(req.url, req.query);
  const QString shown_url = redact_url(full_url);
  const QByteArray url = full_url.toUtf8();

  HandleLease lease;
  if (!lease.get()) {
    resp.error = QStringLiteral("%1: could not create a transfer handle").arg(shown_url);
    return resp;
  }

  // max_retries = 2 allows three attempts; a negative value still allows one.
  const int max_attempts = 1 + std::max(0, req.max_retries);
  for (int attempt = 1; attempt <= max_attempts; ++attempt) {
    if (cancel_requested(req)) {
      resp.cancelled = true;
      resp.ok = false;
      resp.error = QStringLiteral("%1: cancelled").arg(shown_url);
      return resp;
    }
    if (attempt > 1) curl_easy_reset(lease.get());

    // Each attempt fills a fresh response, so headers or body bytes of a failed one do not mix
    // with the next.
    HttpResponse current;
    current.attempts = attempt;
    bool body_started = false;
    QString transport_error;
    const CURLcode code = perform_once(lease.get(), req, url, current, sink, progress, body_started, transport_error);
    if (code != CURLE_OK) {
      current.error = QStringLiteral("%1: %2").arg(shown_url, transport_error);
      current.body.clear();  // a partial body is no answer
    }
    resp = std::move(current);

    // The last answer is returned as it stands: a 503 that used up its retries comes back with
    // `ok` true and status 503.
    if (attempt == max_attempts || resp.cancelled || resp.too_large) break;

    QString reason;
    double wait_s = 0;
    if (code != CURLE_OK) {
      // A streamed body that reached the sink cannot be taken back.
      if (!retryable(code) || (sink && body_started)) break;
      reason = transport_error;
    } else {
      if (!req.retry_statuses || !retryable_status(resp.status)) break;
      reason = QStringLiteral("status %1").arg(resp.status);
    }
    if (!req.backoff_s.empty()) {
      // Past the end, the last value repeats: with waits {1, 2, 4}, attempt 5 takes index min(4,
      // 2) = 2 and waits 4 s.
      const size_t i = std::min(static_cast<size_t>(attempt - 1), req.backoff_s.size() - 1);
      wait_s = std::max(0.0, req.backoff_s[i]);
    }
    if (code == CURLE_OK && req.honor_retry_after) {
      const double after = retry_after_seconds(resp.header("Retry-After"));
      // Replaces the backoff wait even when shorter. With a cap of 60, "120" waits 60 s and "0"
      // retries at once.
      if (after >= 0) wait_s = std::min(after, std::max(0.0, req.max_retry_after_s));
    }
    if (req.on_retry) req.on_retry(attempt, wait_s, reason);
    if (!wait_unless_cancelled(wait_s, req)) {
      // `resp` still holds the status and headers of the attempt before the wait; only the outcome
      // fields are changed to cancelled.
      resp.cancelled = true;
      resp.ok = false;
      resp.error = QStringLiteral("%1: cancelled").arg(shown_url);
      return resp;
    }
  }
  return resp;
}

}  // namespace

QByteArray HttpResponse::header(const QByteArray& name) const {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return {};
}

HttpResponse HttpClient::request(const HttpRequest& req) const {
  return run(req, nullptr, nullptr);
}

HttpResponse HttpClient::get(const QString& url, double timeout_s) const {
  HttpRequest req;
  req.url = url;
  req.timeout_s = timeout_s;
  return request(req);
}

HttpResponse HttpClient::stream(const HttpRequest& req, const BodySink& sink, const ProgressFn& progress) const {
  // An empty sink would throw when called, so the body is kept in the response instead, with
  // progress still reported.
  if (!sink) return run(req, nullptr, &progress);
  return run(req, &sink, &progress);
}

QString percent_encode(const QString& value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Keeps the order of the pairs and any repeated keys. The key "a b" with value "c&d" becomes
// "a%20b=c%26d", so a separator inside a value cannot split it.
QString build_query(const Query& query) {
  QString out;
  for (const auto& kv : query) {
    if (!out.isEmpty()) out += '&';
    out += percent_encode(kv.first) + '=' + percent_encode(kv.second);
  }
  return out;
}

QString with_query(const QString& url, const Query& query) {
  if (query.isEmpty()) return url;
  QString base = url;
  QString fragment;
  // The fragment is cut off first and put back last, since a query placed after "#" would belong
  // to the fragment: "/p?x=1#top" with y=2 gives "/p?x=1&y=2#top".
  const int hash = base.indexOf('#');
  if (hash >= 0) {
    fragment = base.mid(hash);
    base.truncate(hash);
  }
  const int q = base.indexOf('?');
  if (q < 0) base += '?';
  else if (!base.endsWith('?') && !base.endsWith('&')) base += '&';
  return base + build_query(query) + fragment;
}

QString url_host(const QString& url) {
  http_global_init();
  CURLU* parsed = curl_url();
  if (!parsed) return {};
  QString host;
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.toUtf8().constData(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
    host = QString::fromUtf8(part).toLower();
    while (host.endsWith(QLatin1Char('.'))) host.chop(1);
  }
  // `part` is allocated by libcurl and needs curl_free; it is still null when parsing failed,
  // which curl_free accepts.
  curl_free(part);
  curl_url_cleanup(parsed);
  return host;
}

void http_global_init() {
  // call_once makes threads that arrive together wait until the set-up has finished, so none goes
  // on with libcurl half initialised.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace velmar::net
