#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/services/local_map_server.h"
#include "support/wait_for.h"

using namespace velmar;

namespace {

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` as written and reads the answer until the server closes.
std::string send_raw(int port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), 0);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
  ::close(fd);
  return out;
}

// A raw request: the path goes out exactly as written (clients would normalise ".."). The Host
// header names the server's own origin unless one is given.
std::string raw_get(int port, const std::string& path, const std::string& extra_headers = {},
                    const std::string& host = {}) {
  const std::string host_line = "Host: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) + "\r\n";
  return send_raw(port, "GET " + path + " HTTP/1.1\r\n" + host_line + "Connection: close\r\n" + extra_headers + "\r\n");
}

int status_of(const std::string& response) {
  return response.size() > 12 ? std::atoi(response.substr(9, 3).c_str()) : 0;
}

// Connections waiting in the listening socket's queue (not yet taken by the server), from the
// kernel's table; -1 when no socket listens on the port.
int accept_queue(int port) {
  QFile f("/proc/net/tcp");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray local = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    // sl local_address rem_address st tx_queue:rx_queue ...; a listening socket has st 0A.
    if (f.size() > 4 && f[1] == local && f[3] == "0A") return f[4].split(':').value(1).toInt(nullptr, 16);
  }
  return -1;
}

// The addresses of this process's sockets bound to `port`, through getsockname.
std::vector<std::string> bound_addresses(int port) {
  std::vector<std::string> out;
  for (const QString& fd_name : QDir("/proc/self/fd").entryList(QDir::System | QDir::Files)) {
    const int fd = fd_name.toInt();
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int listening = 0;
    socklen_t opt_len = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &opt_len) != 0 || !listening) continue;
    char text[INET6_ADDRSTRLEN] = {0};
    if (addr.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
      if (ntohs(in->sin_port) != port) continue;
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
      if (ntohs(in6->sin6_port) != port) continue;
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    out.push_back(text);
  }
  return out;
}

class LoopbackServer : public ::testing::Test {
 protected:
  void SetUp() override {
    root = outer.path() + "/root";
    QDir().mkpath(root + "/page1/cesium");
    write(root + "/page1/index.html", "<html>globe</html>");
    write(root + "/page1/cesium/Cesium.js", "var Cesium={};");
    write(root + "/page1/style.css", "body{}");
    write(root + "/page1/data.json", "{}");
    write(root + "/page1/a b.png", "png");
    write(outer.path() + "/secret.txt", "secret");
    QDir().mkpath(root + "/empty");
    QDir().mkpath(root + "/page1/sub dir");
    QFile::link(outer.path() + "/secret.txt", root + "/page1/leak.txt");
    QFile::link(outer.path(), root + "/up");
    QFile::link(root + "/page1/style.css", root + "/page1/inside.css");
    // A read-only library beside the root, with links that lead out of it (into the root too),
    // and a folder of the root with the mount's name that the mount hides.
    library = outer.path() + "/library";
    QDir().mkpath(library + "/Widgets");
    write(library + "/Cesium.js", "var Cesium={};");
    write(library + "/Widgets/widgets.css", ".w{}");
    QFile::link(outer.path() + "/secret.txt", library + "/leak.js");
    QFile::link(root + "/page1", library + "/pages");
    QDir().mkpath(root + "/cesium");
    write(root + "/cesium/decoy.txt", "decoy");
  }
  static void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  QTemporaryDir outer;
  QString root;
  QString library;
};

std::string location_of(const std::string& response) {
  const size_t at = response.find("\r\nLocation: ");
  if (at == std::string::npos) return {};
  const size_t from = at + 12;
  return response.substr(from, response.find("\r\n", from) - from);
}

TEST_F(LoopbackServer, ServesPagesWithRedirectIndexAndTypes) {
  LocalMapServer server(root);
  EXPECT_EQ(server.base_url(), "http://127.0.0.1:0");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server._is_running);
  EXPECT_NE(server.port, 0);
  EXPECT_EQ(server.base_url(), QString("http://127.0.0.1:%1").arg(server.port));

  const std::string redirect = raw_get(server.port, "/page1");
  EXPECT_EQ(status_of(redirect), 301);
  EXPECT_NE(redirect.find("Location: /page1/"), std::string::npos);

  struct Case { const char* path; int status; const char* type; const char* body; };
  const Case cases[] = {
      {"/page1/", 200, "text/html", "<html>globe</html>"},
      {"/page1/cesium/Cesium.js", 200, "text/javascript", "var Cesium={};"},
      {"/page1/style.css", 200, "text/css", "body{}"},
      {"/page1/data.json", 200, "application/json", "{}"},
      {"/page1/a%20b.png", 200, "image/png", "png"},
      {"/page1/inside.css", 200, "text/css", "body{}"},  // a link that stays inside
      {"/page1/missing.js", 404, nullptr, nullptr},
      {"/empty/", 404, nullptr, nullptr},
      // Nothing outside the root, however it is asked for.
      {"/../secret.txt", 404, nullptr, nullptr},
      {"/page1/../../secret.txt", 404, nullptr, nullptr},
      {"/%2e%2e/secret.txt", 404, nullptr, nullptr},
      {"/page1/%2E%2E/%2e%2e/secret.txt", 404, nullptr, nullptr},
      {"//etc/passwd", 404, nullptr, nullptr},
      {"/page1/leak.txt", 404, nullptr, nullptr},
      {"/up/secret.txt", 404, nullptr, nullptr},
      {"/page1/..%2f..%2fsecret.txt", 404, nullptr, nullptr},
      // A NUL does not cut the path short (the rest would be served as "index.html").
      {"/page1/index.html%00.js", 404, nullptr, nullptr},
      {"/page1/data.json%00", 404, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::string resp = raw_get(server.port, c.path);
    EXPECT_EQ(status_of(resp), c.status) << c.path;
    EXPECT_EQ(resp.find("secret"), std::string::npos) << c.path;
    if (c.type) {
      EXPECT_NE(resp.find(std::string("Content-Type: ") + c.type), std::string::npos) << c.path;
      EXPECT_EQ(resp.substr(resp.size() - std::strlen(c.body)), c.body) << c.path;
    }
  }
  server.stop();
  EXPECT_FALSE(server._is_running);
  EXPECT_EQ(connect_to(server.port), -1);
}

// The redirect of a folder asked for without its final "/" goes to the cleaned path: a path
// that begins with "//" must never give a protocol-relative Location (another host).
TEST_F(LoopbackServer, RedirectsToTheCleanedPath) {
  LocalMapServer server(root);
  server.mount("cesium", library);
  ASSERT_TRUE(server.start());
  const std::pair<const char*, const char*> cases[] = {
      {"/page1", "/page1/"},
      {"//page1", "/page1/"},
      {"///page1", "/page1/"},
      {"//page1//sub%20dir", "/page1/sub%20dir/"},
      {"/page1/sub%20dir", "/page1/sub%20dir/"},
      {"//cesium", "/cesium/"},
      {"/cesium//Widgets", "/cesium/Widgets/"},
  };
  for (const auto& [path, location] : cases) {
    const std::string resp = raw_get(server.port, path);
    EXPECT_EQ(status_of(resp), 301) << path;
    EXPECT_EQ(location_of(resp), location) << path;
  }
}

// The installation's library is served beside the page root without a copy, read-only, with the
// root's rules: nothing outside it, no link leading out of it, only our own origin.
TEST_F(LoopbackServer, ServesAMountedFolderBesideTheRootAndNothingOutsideIt) {
  LocalMapServer server(root);
  server.mount("cesium", library);
  ASSERT_TRUE(server.start());
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  };
  const Case cases[] = {
      {"/cesium/Cesium.js", 200, "text/javascript", "var Cesium={};"},
      {"/cesium/Widgets/widgets.css", 200, "text/css", ".w{}"},
      {"/page1/cesium/Cesium.js", 200, "text/javascript", "var Cesium={};"},  // the root as before
      {"/cesium/decoy.txt", 404, nullptr, nullptr},                           // hidden by the mount
      {"/cesium/", 404, nullptr, nullptr},                                    // no listing
      {"/cesium/../secret.txt", 404, nullptr, nullptr},
      {"/cesium/%2e%2e/secret.txt", 404, nullptr, nullptr},
      {"/cesium/..%2fsecret.txt", 404, nullptr, nullptr},
      {"/cesium/leak.js", 404, nullptr, nullptr},
      {"/cesium/pages/index.html", 404, nullptr, nullptr},  // a link out of the mount into the root
      {"/cesium/Cesium.js%00.css", 404, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::string resp = raw_get(server.port, c.path);
    EXPECT_EQ(status_of(resp), c.status) << c.path;
    EXPECT_EQ(resp.find("secret"), std::string::npos) << c.path;
    EXPECT_EQ(resp.find("decoy"), std::string::npos) << c.path;
    if (c.type) {
      EXPECT_NE(resp.find(std::string("Content-Type: ") + c.type), std::string::npos) << c.path;
      EXPECT_EQ(resp.substr(resp.size() - std::strlen(c.body)), c.body) << c.path;
    }
  }
  EXPECT_EQ(status_of(raw_get(server.port, "/cesium/Cesium.js", {}, "evil.example:" + std::to_string(server.port))),
            403);
  // Read-only: nothing a request sends changes a file.
  const std::string body = "var Cesium='changed';";
  for (const char* method : {"PUT", "POST", "DELETE"}) {
    const std::string resp =
        send_raw(server.port,
                 std::string(method) + " /cesium/Cesium.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_NE(status_of(resp), 200) << method;
  }
  QFile js(library + "/Cesium.js");
  ASSERT_TRUE(js.open(QIODevice::ReadOnly));
  EXPECT_EQ(js.readAll(), "var Cesium={};");
}

// Browsers offer gzip and brotli; compressing the 4 MB globe library on every page load took
// seconds on the loopback connection, so files go out as stored.
TEST_F(LoopbackServer, SendsFilesUncompressedWhateverTheBrowserAccepts) {
  QByteArray script;
  for (int i = 0; i < 20000; ++i) script += "var value" + QByteArray::number(i) + " = " + QByteArray::number(i) + ";\n";
  write(root + "/page1/cesium/Big.js", script);
  LocalMapServer server(root);
  ASSERT_TRUE(server.start());
  for (const char* path : {"/page1/cesium/Big.js", "/page1/"}) {
    const std::string resp = raw_get(server.port, path, "Accept-Encoding: gzip, deflate, br\r\n");
    EXPECT_EQ(status_of(resp), 200) << path;
    EXPECT_EQ(resp.find("Content-Encoding"), std::string::npos) << path;
  }
  const std::string big = raw_get(server.port, "/page1/cesium/Big.js", "Accept-Encoding: br\r\n");
  EXPECT_EQ(big.substr(big.size() - size_t(script.size())), script.toStdString());
}

TEST_F(LoopbackServer, StartTwiceStopBeforeStartAndRestart) {
  LocalMapServer never(root);
  never.stop();  // nothing happens
  EXPECT_FALSE(never._is_running);

  LocalMapServer server(root);
  ASSERT_TRUE(server.start());
  const int port = server.port;
  ASSERT_TRUE(server.start());
  EXPECT_EQ(server.port, port);
  EXPECT_EQ(status_of(raw_get(port, "/page1/")), 200);
  server.stop();
  server.stop();
  ASSERT_TRUE(server.start());
  EXPECT_EQ(status_of(raw_get(server.port, "/page1/")), 200);
}

TEST_F(LoopbackServer, ListensOnLoopbackOnly) {
  LocalMapServer server(root);
  ASSERT_TRUE(server.start());
  EXPECT_EQ(bound_addresses(server.port), std::vector<std::string>{"127.0.0.1"});
}

// A page of another site whose name was rebound to 127.0.0.1 sends its own Host: refused.
TEST_F(LoopbackServer, AnswersOnlyItsOwnOrigin) {
  LocalMapServer server(root);
  ASSERT_TRUE(server.start());
  const std::string port = std::to_string(server.port);
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LOCALHOST:" + port, 200},
      {"evil.example:" + port, 403},
      {"evil.example", 403},
      {"127.0.0.1", 403},
      {"localhost", 403},
      {"127.0.0.1:1" + port, 403},
      {"127.0.0.1:" + port + ".evil.example", 403},
      {"[::1]:" + port, 403},
  };
  for (const Case& c : cases) {
    const std::string resp = raw_get(server.port, "/page1/", {}, c.host);
    EXPECT_EQ(status_of(resp), c.status) << c.host;
    if (c.status == 403) EXPECT_EQ(resp.find("globe"), std::string::npos) << c.host;
  }
  // No Host header at all.
  EXPECT_EQ(status_of(send_raw(server.port, "GET /page1/ HTTP/1.0\r\n\r\n")), 403);
}

TEST_F(LoopbackServer, StopWithAStalledClientReturnsWithinTheBound) {
  LocalMapServer server(root);
  ASSERT_TRUE(server.start());
  // A client that connects and sends half a request holds the only request slot.
  const int fd = connect_to(server.port);
  ASSERT_GE(fd, 0);
  const std::string half = "GET /page1/ HTTP/1.1\r\nHost: x\r\n";
  ::send(fd, half.data(), half.size(), 0);
  // The server has taken the connection off its queue and is reading it.
  ASSERT_TRUE(velmar::test::wait_for([&] { return accept_queue(server.port) == 0; }));
  QElapsedTimer t;
  t.start();
  server.stop();
  // Generous: the contract is "about 3 s"; this only catches a stop that hangs.
  EXPECT_LT(t.elapsed(), 10000);
  EXPECT_FALSE(server._is_running);
  ::close(fd);
}

}  // namespace
