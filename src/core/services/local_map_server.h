#pragma once
// Serves one folder (the 3-D page root) over HTTP on 127.0.0.1, so the pages get a real origin,
// and beside it read-only folders mounted under a name of their own ("/cesium/": the
// installation's globe library, which the pages share without a copy).
// One request at a time on the server's own thread; nothing outside the root or a mounted folder
// is ever served (no "..", no links leading out), and only requests for our own origin
// ("127.0.0.1:<port>" or "localhost:<port>" in the Host header) are answered; any other host
// gets 403. A folder asked for without its final "/" is redirected to the cleaned path with it.
#include <QMap>
#include <QString>

#include <memory>
#include <thread>

namespace httplib {
class Server;
}

namespace velmar {

class LocalMapServer {
 public:
  explicit LocalMapServer(QString serve_dir, int port = 0);
  ~LocalMapServer();
  LocalMapServer(const LocalMapServer&) = delete;
  LocalMapServer& operator=(const LocalMapServer&) = delete;

  // Serves `dir` under "/<name>/" (one path segment), taking the place of any folder of that
  // name in the root. Takes effect at the next start.
  void mount(const QString& name, const QString& dir);

  // Binds 127.0.0.1:port (0: the system chooses) and serves on a new thread; false when the
  // bind fails. Does nothing when already running.
  bool start();
  // Ends the request loop, waiting at most 3 s for it; nothing when never started.
  void stop();
  QString base_url() const;

  const QString serve_dir;
  int port = 0;
  bool _is_running = false;

 private:
  struct Running;
  std::shared_ptr<Running> running_;
  QMap<QString, QString> mounts_;  // name -> folder
};

}  // namespace velmar
