/*
 * Answers real HTTP requests on a loopback port from scripts set by a test, and keeps a copy of
 * each request for the test to inspect. The constructor binds the port and starts a listening
 * thread; its one handler records the request, wakes waiting tests, picks an answer in answer_for
 * and sends it through serve. Handlers run on pool threads while the test changes scripts, so
 * scripts, records and the stop flag share one mutex, which is not held while a script function
 * runs or a delay passes. Stopping wakes delayed answers first, then ends the server, idle
 * connections and thread.
 */
#include "support/fake_http_service.h"

#include <httplib.h>

#include <algorithm>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar::test {

// Names that differ only in case are equal keys: "retry-after" finds "Retry-After".
bool FakeNameLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// An absent value and an empty one both give ""; has_param tells them apart.
std::string FakeRequest::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string FakeRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

// Gives access to the listening socket.
class Server : public httplib::Server {
 public:
  // svr_sock_ is protected in the library's class, hence the subclass. The constructor's
  // static_cast relies on server_ having been created as this type.
  int listening_socket() const { return svr_sock_; }
};

}  // namespace

FakeHttpService::FakeHttpService(int threads) : server_(std::make_unique<Server>()) {
  // Zero or a negative count still gives one thread. A kept-alive connection occupies its thread
  // even while idle, so too few threads leave further clients waiting.
  const size_t n = static_cast<size_t>(std::max(1, threads));
  // The library takes ownership of the pool returned here and deletes it.
  server_->new_task_queue = [n] { return new httplib::ThreadPool(n); };
  server_->set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
  server_->set_tcp_nodelay(true);

  auto handler = [this](const httplib::Request& in, httplib::Response& out) {
    FakeRequest req;
    req.time = std::chrono::steady_clock::now();
    req.method = in.method;
    req.path = in.path;
    req.target = in.target;
    req.body = in.body;
    req.remote_port = in.remote_port;
    for (const auto& p : in.params) req.params.emplace(p.first, p.second);
    for (const auto& h : in.headers) req.headers.emplace(h.first, h.second);
    {
      // Recording comes before answering, so once a client has its answer, count() already
      // includes that request.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(req);
    }
    recorded_cv_.notify_all();
    serve(answer_for(req), &out);
  };
  // Each path reaches the one handler; choosing by path is left to answer_for.
  const std::string any = ".*";
  server_->Get(any, handler);  // HEAD too
  server_->Post(any, handler);
  server_->Put(any, handler);
  server_->Patch(any, handler);
  server_->Delete(any, handler);
  server_->Options(any, handler);

  // Binding happens before the thread starts, so port() is valid when the constructor returns. If
  // it fails, no thread is started and stop() has nothing to join.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ > 0) {
    // The library listens with a backlog of 5: more parallel clients would see dropped
    // connection attempts, retried by the kernel only after a second.
    ::listen(static_cast<Server*>(server_.get())->listening_socket(), 256);
    // The library's stop() acts only on a running server, so the constructor waits until it runs;
    // otherwise an early stop() could be lost and join() would hang.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running() && thread_.joinable()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Handlers and the listening thread use the members through this, so they must have finished
// before the members go.
FakeHttpService::~FakeHttpService() { stop(); }

void FakeHttpService::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so a wait_or_stop that has just checked the flag cannot miss the
    // wake-up.
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  // After the first call the thread is no longer joinable, so calling again, as the destructor
  // does, skips this part.
  if (thread_.joinable()) {
    server_->stop();
    close_idle_connections();
    thread_.join();
  }
}

// A service thread waits up to the keep-alive time-out on an idle connection before it looks at
// whether the service stopped. The clients live in this process, so the service's own ends of
// those connections are found among the process's sockets and shut down: stopping is quick.
void FakeHttpService::close_idle_connections() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  // Reading the folder needs a descriptor of its own, which shows up in the listing and must be
  // left alone.
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers.
    if (*end != '\0' || end == entry->d_name || fd == own) continue;
    struct stat st;
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof(local);
    // The local port tells the two ends apart: with the service on 40000 and a client on 50000,
    // the service's end has local port 40000 and the client's has 50000.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port_ ||
        local.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
      continue;
    len = sizeof(peer);
    // Fails for a socket without a peer, such as a listening one, which is skipped.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    // Shut down but not closed: the service thread still owns the descriptor and closes it. A
    // close here could free the number for reuse while that thread still uses it.
    shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  closedir(dir);
}

QString FakeHttpService::base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

QString FakeHttpService::url(const QString& path) const {
  return base_url() + (path.startsWith('/') ? path : "/" + path);
}

FakeHttpService& FakeHttpService::on(const std::string& path, FakeAnswer answer, const std::string& method) {
  return on_sequence(path, {std::move(answer)}, method);
}

FakeHttpService& FakeHttpService::on_sequence(const std::string& path, std::vector<FakeAnswer> answers,
                                              const std::string& method) {
  std::lock_guard<std::mutex> lock(mutex_);
  Script s;
  s.answers = std::move(answers);
  // Takes the default answer as it is now; a later set_default does not change this script. It
  // also keeps the list non-empty, which answer_for needs for its size() - 1.
  if (s.answers.empty()) s.answers.push_back(default_answer_);
  // Replacing the whole script also starts its sequence again from the first answer.
  scripts_[{path, method}] = std::move(s);
  return *this;
}

FakeHttpService& FakeHttpService::on_fn(const std::string& path, FakeHandler fn, const std::string& method) {
  std::lock_guard<std::mutex> lock(mutex_);
  Script s;
  s.fn = std::move(fn);
  scripts_[{path, method}] = std::move(s);
  return *this;
}

void FakeHttpService::set_default(FakeAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_answer_ = std::move(answer);
}

void FakeHttpService::clear_scripts() {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.clear();
}

std::vector<FakeRequest> FakeHttpService::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<FakeRequest> FakeHttpService::requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FakeRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

int FakeHttpService::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(requests_.size());
}

int FakeHttpService::count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const FakeRequest& r) { return r.path == path; }));
}

void FakeHttpService::clear_requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

// The count covers all requests since the start or the last clear_requests(), so it returns at
// once if enough have already arrived.
bool FakeHttpService::wait_for_count(const std::string& path, int n, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return recorded_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return std::count_if(requests_.begin(), requests_.end(), [&](const FakeRequest& r) { return r.path == path; }) >= n;
  });
}

FakeAnswer FakeHttpService::answer_for(const FakeRequest& req) {
  // The function is copied under the lock and called after its release, so it may itself call
  // count() or on() without a deadlock, and a slow one does not hold up other requests.
  FakeHandler fn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Exact path before prefix patterns, the longest prefix first; a script for the request's
    // method before one for any method.
    Script* best = nullptr;
    size_t best_len = 0;
    bool best_exact = false;
    bool best_method = false;
    for (auto& [key, script] : scripts_) {
      const std::string& pattern = key.first;
      const std::string& method = key.second;
      if (!method.empty() && method != req.method) continue;
      const bool exact = pattern == req.path;
      const bool prefix = !exact && !pattern.empty() && pattern.back() == '*' &&
                          req.path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
      if (!exact && !prefix) continue;
      const size_t len = exact ? pattern.size() : pattern.size() - 1;
      const bool for_method = !method.empty();
      const bool better = !best || (exact && !best_exact) ||
                          (exact == best_exact && (len > best_len || (len == best_len && for_method && !best_method)));
      if (better) {
        best = &script;
        best_len = len;
        best_exact = exact;
        best_method = for_method;
      }
    }
    if (!best) return default_answer_;
    if (!best->fn) {
      // With two answers next runs 0, 1, 2 and stays there, so the index runs 0, 1, 1 and the last
      // answer repeats.
      const size_t i = std::min(best->next, best->answers.size() - 1);
      if (best->next < best->answers.size()) ++best->next;
      return best->answers[i];
    }
    fn = best->fn;
  }
  return fn(req);
}

// True when the full time passed, false as soon as the service stops, or at once if it already
// has.
bool FakeHttpService::wait_or_stop(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !stopping_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// The untyped pointer keeps the library's response type out of the header.
void FakeHttpService::serve(const FakeAnswer& answer, void* response) {
  auto& out = *static_cast<httplib::Response*>(response);
  if (answer.delay_ms > 0 && !wait_or_stop(answer.delay_ms)) {
    out.status = 503;
    return;
  }
  out.status = answer.status;
  std::string content_type = "application/octet-stream";
  for (const auto& h : answer.headers) {
    // The type is handed over with the body below, and a scripted Content-Length is dropped
    // because the library sets its own.
    if (strcasecmp(h.first.c_str(), "Content-Type") == 0) content_type = h.second;
    else if (strcasecmp(h.first.c_str(), "Content-Length") != 0) out.set_header(h.first, h.second);
  }
  // A cut at or beyond the body's end has no effect, and the answer goes on to the cases below.
  if (answer.cut_after >= 0 && static_cast<size_t>(answer.cut_after) < answer.body.size()) {
    // The provider runs after serve has returned and the answer is gone, so it keeps its own copy.
    const std::string body = answer.body;
    const size_t cut = static_cast<size_t>(answer.cut_after);
    // Content-Length announces the whole body; returning false after `cut` bytes closes the
    // connection.
    out.set_content_provider(body.size(), content_type,
                             [body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (offset >= cut) return false;
                               // With a body of 10 bytes and a cut at 4, the first call sends 4
                               // bytes and the next, at offset 4, ends the connection.
                               const size_t n = std::min(length, cut - offset);
                               return sink.write(body.data() + offset, n);
                             });
    return;
  }
  if (answer.endless_pause_ms >= 0) {
    const std::string piece = answer.body.empty() ? std::string(1, 'x') : answer.body;
    const int pause = answer.endless_pause_ms;
    out.set_chunked_content_provider(content_type, [this, piece, pause](size_t offset, httplib::DataSink& sink) {
      // The first piece goes out without a pause. Stopping the service breaks the pause and ends
      // the stream.
      if (offset > 0 && pause > 0 && !wait_or_stop(pause)) return false;
      return sink.write(piece.data(), piece.size());
    });
    return;
  }
  if (answer.chunked) {
    const std::string body = answer.body;
    out.set_chunked_content_provider(content_type, [body](size_t offset, httplib::DataSink& sink) {
      // Sent in pieces of up to 16384 bytes: a body of 40000 goes out as 16384, 16384 and 7232.
      if (offset < body.size()) return sink.write(body.data() + offset, std::min<size_t>(body.size() - offset, 16384));
      sink.done();
      return true;
    });
    return;
  }
  // With neither a body nor a scripted type nothing is set, so a bare status goes out without the
  // default type.
  if (!answer.body.empty() || answer.headers.end() != std::find_if(answer.headers.begin(), answer.headers.end(),
                                                                  [](const auto& h) {
                                                                    return strcasecmp(h.first.c_str(), "Content-Type") == 0;
                                                                  }))
    out.set_content(answer.body, content_type);
}

}  // namespace velmar::test
