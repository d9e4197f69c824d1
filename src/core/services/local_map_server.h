#pragma once
// Serves one folder (the 3-D page root) over HTTP on 127.0.0.1, so the pages get a real origin.
// One request at a time on the server's own thread; nothing outside the folder is ever served,
// and only requests for our own origin ("127.0.0.1:<port>" or "localhost:<port>" in the Host
// header) are answered; any other host gets 403.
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
};

}  // namespace velmar
