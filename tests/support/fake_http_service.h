#pragma once
// A scripted HTTP service on 127.0.0.1 for tests (cpp-httplib, OS-chosen port). It starts in
// the constructor and stops in the destructor. #include "support/fake_http_service.h".
//
//   FakeHttpService svc;
//   svc.on("/tile/1/2/3.png", {200, {{"Content-Type", "image/png"}}, png_bytes});
//   svc.on_sequence("/busy", {{503, {{"Retry-After", "1"}}}, {200, {}, "ok"}});  // last repeats
//   svc.on_fn("/v2/search", [](const FakeRequest& r) { return FakeAnswer{200, {}, r.param("q")}; });
//   svc.on("/tiles/*", {200, {}, "x"});       // a trailing * matches every path with that prefix
//   svc.on("/api", {201}, "POST");             // only for POST; other methods fall through
//   svc.on("/stream", FakeAnswer(200, {}, "abc").endless(100));  // "abc" every 100 ms, never done
//   client.get(svc.url("/tile/1/2/3.png"));
//   EXPECT_EQ(svc.count("/tile/1/2/3.png"), 1);
//
// Paths are matched without the query: the exact path first, then the longest prefix pattern.
// Unscripted paths get the default answer (404). Every request is recorded before it is
// answered. Functions given to on_fn run on the service's threads. Connections are kept alive.
// The body type defaults to application/octet-stream; text and JSON bodies are sent compressed
// when the client asks for it (our HTTP client does and decodes them).
#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace velmar::test {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct FakeAnswer {
  int status = 200;
  FakeHeaders headers;       // a Content-Type here sets the body's type
  std::string body;
  int delay_ms = 0;          // wait before answering (ends early when the service stops)
  long cut_after = -1;       // >= 0: announce the whole body but send only this many bytes, then close
  bool chunked = false;      // send the body chunked, without a Content-Length
  int endless_pause_ms = -1;  // >= 0: send the body chunked over and over, pausing between, until the client leaves

  FakeAnswer(int status_ = 200, FakeHeaders headers_ = {}, std::string body_ = {})
      : status(status_), headers(std::move(headers_)), body(std::move(body_)) {}
  FakeAnswer(int status_, FakeHeaders headers_, const char* body_)
      : status(status_), headers(std::move(headers_)), body(body_) {}
  FakeAnswer(int status_, FakeHeaders headers_, const QByteArray& body_)
      : status(status_), headers(std::move(headers_)), body(body_.toStdString()) {}
  FakeAnswer(int status_, FakeHeaders headers_, const QString& body_)
      : status(status_), headers(std::move(headers_)), body(body_.toUtf8().toStdString()) {}

  FakeAnswer& delay(int ms) { delay_ms = ms; return *this; }
  FakeAnswer& cut(long bytes) { cut_after = bytes; return *this; }
  FakeAnswer& in_chunks() { chunked = true; return *this; }
  FakeAnswer& endless(int pause_ms) {
    endless_pause_ms = pause_ms;
    return *this;
  }
};

// Case-insensitive name order, for headers.
struct FakeNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct FakeRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query exactly as sent
  std::multimap<std::string, std::string> params;  // query (and form) values, decoded
  std::multimap<std::string, std::string, FakeNameLess> headers;
  std::string body;
  int remote_port = -1;  // the client's port: equal on requests over one kept-alive connection
  std::chrono::steady_clock::time_point time;  // arrival

  // First value, or "" when absent.
  std::string param(const std::string& name) const;
  std::string header(const std::string& name) const;
  bool has_param(const std::string& name) const { return params.count(name) > 0; }
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

using FakeHandler = std::function<FakeAnswer(const FakeRequest&)>;

class FakeHttpService {
 public:
  // `threads`: requests served at once (keep it above the number of parallel clients).
  explicit FakeHttpService(int threads = 32);
  ~FakeHttpService();
  FakeHttpService(const FakeHttpService&) = delete;
  FakeHttpService& operator=(const FakeHttpService&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  QString base_url() const;
  // base_url() + path ("/x" or "x").
  QString url(const QString& path) const;

  // Scripts replace what was set for the same path and method. `method` empty: any method.
  FakeHttpService& on(const std::string& path, FakeAnswer answer, const std::string& method = {});
  // Answers in turn; the last one repeats.
  FakeHttpService& on_sequence(const std::string& path, std::vector<FakeAnswer> answers,
                               const std::string& method = {});
  FakeHttpService& on_fn(const std::string& path, FakeHandler fn, const std::string& method = {});
  // For unscripted paths; 404 "not found" until set.
  void set_default(FakeAnswer answer);
  void clear_scripts();

  // Copies of the requests received so far, in arrival order; with a path, only those.
  std::vector<FakeRequest> requests() const;
  std::vector<FakeRequest> requests(const std::string& path) const;
  int count() const;
  int count(const std::string& path) const;
  void clear_requests();
  // Waits until at least `n` requests for `path` arrived (a client may give up before the
  // service has read its request); false when `timeout_ms` passed first.
  bool wait_for_count(const std::string& path, int n, int timeout_ms = 5000) const;

  // Stops serving (the destructor does it too); later connections are refused.
  void stop();

 private:
  struct Script {
    std::vector<FakeAnswer> answers;
    size_t next = 0;
    FakeHandler fn;
  };
  FakeAnswer answer_for(const FakeRequest& req);
  void serve(const FakeAnswer& answer, void* response);
  bool wait_or_stop(int ms);
  void close_idle_connections();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  mutable std::condition_variable recorded_cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Script> scripts_;  // (path, method)
  FakeAnswer default_answer_{404, {{"Content-Type", "text/plain"}}, "not found"};
  std::vector<FakeRequest> requests_;
};

}  // namespace velmar::test
