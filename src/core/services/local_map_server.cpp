#include "core/services/local_map_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QUrl>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "utils/logging.h"

namespace velmar {
namespace {

Logger& logger() { return get_logger(QStringLiteral("loopback_server")); }

// Idle connections are dropped this fast, so a stalled client cannot hold the only request slot
// past the bound of stop().
constexpr int kReadTimeoutS = 2;
constexpr auto kStopWait = std::chrono::milliseconds(3000);

const char* content_type_for(const QString& path) {
  static const QHash<QString, const char*> types = {
      {"html", "text/html"}, {"htm", "text/html"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"}, {"json", "application/json"}, {"map", "application/json"},
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"svg", "image/svg+xml"}, {"webp", "image/webp"}, {"ico", "image/x-icon"}, {"bmp", "image/bmp"},
      {"wasm", "application/wasm"}, {"xml", "application/xml"}, {"txt", "text/plain"},
      {"glb", "model/gltf-binary"}, {"gltf", "model/gltf+json"}, {"ktx2", "image/ktx2"},
      {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"b3dm", "application/octet-stream"},
      {"terrain", "application/vnd.quantized-mesh"}, {"czml", "application/json"}, {"geojson", "application/geo+json"},
  };
  return types.value(QFileInfo(path).suffix().toLower(), "application/octet-stream");
}

// The body as stored, never compressed: the library would compress text for a browser that
// accepts it (brotli on the 4 MB globe library took seconds per page load), which buys nothing on
// the loopback connection. A body of known length from a provider is sent as it is.
void send_as_stored(httplib::Response& res, QByteArray body, const char* type) {
  const size_t length = size_t(body.size());
  if (length == 0) {
    res.set_content(std::string(), type);
    return;
  }
  res.set_content_provider(length, type,
                           [body = std::move(body)](size_t offset, size_t len, httplib::DataSink& sink) {
                             return sink.write(body.constData() + offset, std::min(len, size_t(body.size()) - offset));
                           });
}

}  // namespace

struct LocalMapServer::Running {
  httplib::Server server;
  std::thread thread;
  std::atomic<int> port{0};
};

namespace {

// Only our own origin: a page of another site whose name was rebound to 127.0.0.1 sends its own
// host name and must not read the page root.
bool own_host(const std::string& host, int port) {
  const QString h = QString::fromStdString(host).toLower();
  const QString suffix = QStringLiteral(":%1").arg(port);
  return port > 0 && (h == QStringLiteral("127.0.0.1") + suffix || h == QStringLiteral("localhost") + suffix);
}

struct Mount {
  QString name;
  QString dir;  // canonical; empty when it does not exist
};

void not_found(httplib::Response& res) {
  res.status = 404;
  res.set_content("Not Found", "text/plain");
}

// A file below `root` or below a mounted folder, a folder's "index.html", or a redirect of a
// folder asked for without its final "/".
void serve(const QString& root, const std::vector<Mount>& mounts, const httplib::Request& req, httplib::Response& res) {
  // req.path is already percent-decoded: "%2e%2e" arrives here as "..", "%00" as a NUL, which
  // must not cut the path short.
  const QString path = QString::fromUtf8(req.path.data(), int(req.path.size()));
  if (!path.startsWith('/') || path.contains('\\') || path.contains(QChar(0))) return not_found(res);
  const QStringList segments = path.split('/', Qt::SkipEmptyParts);
  for (const QString& s : segments)
    if (s == ".." || s == ".") return not_found(res);
  QString base = root;
  QStringList below = segments;
  for (const Mount& m : mounts) {
    if (segments.isEmpty() || segments.first() != m.name) continue;
    base = m.dir;
    below = segments.mid(1);
    break;
  }
  if (base.isEmpty()) return not_found(res);
  const QFileInfo info(below.isEmpty() ? base : base + '/' + below.join('/'));
  // Links are followed only where they stay inside the folder served.
  const QString real = info.canonicalFilePath();
  if (real.isEmpty() || (real != base && !real.startsWith(base + '/'))) return not_found(res);
  if (info.isDir()) {
    if (!path.endsWith('/')) {
      // From the cleaned path: "//page" must not send the protocol-relative "//page/".
      QByteArray target = "/";
      for (const QString& s : segments) target += QUrl::toPercentEncoding(s) + '/';
      res.status = 301;
      res.set_header("Location", target.toStdString());
      return;
    }
    const QFileInfo index(real + "/index.html");
    const QString index_real = index.canonicalFilePath();
    if (index_real.isEmpty() || !index_real.startsWith(base + '/') || !index.isFile()) return not_found(res);
    QFile f(index_real);
    if (!f.open(QIODevice::ReadOnly)) return not_found(res);
    send_as_stored(res, f.readAll(), "text/html");
    return;
  }
  QFile f(real);
  if (!info.isFile() || !f.open(QIODevice::ReadOnly)) return not_found(res);
  send_as_stored(res, f.readAll(), content_type_for(real));
}

}  // namespace

LocalMapServer::LocalMapServer(QString dir, int port_) : serve_dir(std::move(dir)), port(port_) {}

LocalMapServer::~LocalMapServer() { stop(); }

void LocalMapServer::mount(const QString& name, const QString& dir) { mounts_[name] = dir; }

QString LocalMapServer::base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

bool LocalMapServer::start() {
  if (_is_running) return true;
  auto run = std::make_shared<Running>();
  const QString root = QFileInfo(serve_dir).canonicalFilePath();
  httplib::Server& svr = run->server;
  svr.new_task_queue = [] { return new httplib::ThreadPool(1); };
  svr.set_read_timeout(kReadTimeoutS, 0);
  svr.set_write_timeout(kReadTimeoutS, 0);
  svr.set_keep_alive_timeout(kReadTimeoutS);
  // One request per connection: a page's idle kept-alive connection must not hold the only
  // request slot while its other requests wait.
  svr.set_keep_alive_max_count(1);
  svr.set_tcp_nodelay(true);

  Running* run_ptr = run.get();
  svr.set_pre_routing_handler([run_ptr](const httplib::Request& req, httplib::Response& res) {
    if (own_host(req.get_header_value("Host"), run_ptr->port.load()))
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("Forbidden", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });

  std::vector<Mount> mounts;
  for (auto it = mounts_.cbegin(); it != mounts_.cend(); ++it)
    mounts.push_back({it.key(), QFileInfo(it.value()).canonicalFilePath()});
  svr.Get(".*", [root, mounts](const httplib::Request& req, httplib::Response& res) { serve(root, mounts, req, res); });

  const int bound = port == 0 ? svr.bind_to_any_port("127.0.0.1")
                              : (svr.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    LOG_ERROR(logger(), QStringLiteral("本地地图服务器启动失败: 无法绑定端口 %1").arg(port));
    return false;
  }
  port = bound;
  run->port = bound;
  run->thread = std::thread([run_ptr] { run_ptr->server.listen_after_bind(); });
  running_ = run;
  _is_running = true;
  LOG_INFO(logger(), QStringLiteral("本地地图服务器已启动: http://127.0.0.1:%1").arg(port));
  return true;
}

void LocalMapServer::stop() {
  if (!running_) return;
  LOG_INFO(logger(), QStringLiteral("正在停止本地地图服务器..."));
  std::shared_ptr<Running> run = std::move(running_);
  run->server.stop();
  // The loop ends once the request in hand times out; past the bound it is left to end alone,
  // keeping its server alive until then.
  auto ended = std::async(std::launch::async, [run] {
    if (run->thread.joinable()) run->thread.join();
  });
  if (ended.wait_for(kStopWait) != std::future_status::ready) {
    LOG_WARNING(logger(), QStringLiteral("关闭服务器套接字异常: 请求循环未在 3 秒内结束"));
    std::thread([f = std::move(ended)]() mutable { f.wait(); }).detach();
  }
  _is_running = false;
  LOG_INFO(logger(), QStringLiteral("本地地图服务器已关闭"));
}

}  // namespace velmar
