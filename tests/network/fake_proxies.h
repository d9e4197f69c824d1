/*
 * Each proxy has one thread that accepts connections and starts a handler thread for each. A
 * handler reads the client's opening request, checks the credentials, connects to the target and
 * then copies bytes both ways until one side closes. Waits for incoming data poll in slices of 50
 * ms and look at a shared stop flag, which lets the destructor join the threads. Handlers share
 * the credentials list under a mutex, and the counters are atomic, so a test can read both while
 * the proxy runs.
 */
#pragma once
// Loopback proxies for the proxy test: an HTTP proxy (absolute-form requests and CONNECT
// tunnels) and a SOCKS5 proxy, each optionally asking for a user name and password (Basic
// proxy authorisation, RFC 1929), recording the credentials they were sent; and a listener that
// accepts connections and never answers. All on 127.0.0.1 with OS-chosen ports, served on
// threads of their own until destroyed.
#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmar::test {

namespace proxy_detail {

// The zeroed address asks for port 0, which makes the system choose a free one; getsockname() then
// reads it back. On failure the result is -1 and *port is left alone. The caller closes the
// descriptor.
inline int listen_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Takes a dotted IPv4 address or "localhost"; any other name fails in inet_pton(), as no lookup is
// done. The caller owns the returned descriptor, and -1 means failure.
inline int connect_to(const std::string& host_ipv4, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  if (fd < 0 || ::inet_pton(AF_INET, host_ipv4 == "localhost" ? "127.0.0.1" : host_ipv4.c_str(), &a.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Waits for bytes while `stop` is down; false when the peer closed or on stop.
inline bool wait_readable(int fd, const std::atomic<bool>& stop) {
  // poll() also reports a hang-up or an error as an event, so true does not promise bytes: the
  // recv() that follows returns 0 or less in that case.
  pollfd p{fd, POLLIN, 0};
  while (!stop) {
    // The timeout bounds how long a raised stop flag can go unnoticed.
    const int n = ::poll(&p, 1, 50);
    if (n < 0) return false;
    if (n > 0) return true;
  }
  return false;
}

// A message may arrive in pieces, so this keeps reading until n bytes are in. With n = 0, as for
// an empty password, it returns true without waiting.
inline bool read_exact(int fd, void* buf, size_t n, const std::atomic<bool>& stop) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    if (!wait_readable(fd, stop)) return false;
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

inline bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send() may take part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error instead of a SIGPIPE that would end the test program.
    const ssize_t w = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

// Copies bytes both ways until either side closes or `stop` is raised.
inline void pipe_both(int a, int b, const std::atomic<bool>& stop) {
  char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (!stop) {
    const int n = ::poll(fds, 2, 50);
    if (n < 0) return;
    if (n == 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors go on to recv() as well; its result then ends the loop, which would
      // otherwise spin on the same event.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t r = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (r <= 0) return;
      // 1 - i is the other side: bytes read from a go to b and the reverse.
      if (!write_all(fds[1 - i].fd, std::string(buf, size_t(r)))) return;
    }
  }
}

}  // namespace proxy_detail

class FakeProxy {
 public:
  enum class Kind { Http, Socks5 };

  // Empty user: no credentials asked for.
  FakeProxy(Kind kind, std::string user = {}, std::string pass = {})
      : kind_(kind), user_(std::move(user)), pass_(std::move(pass)) {
    // Listening starts before the thread does, so port_ is settled when the constructor returns
    // and clients can connect at once.
    listen_fd_ = proxy_detail::listen_loopback(&port_);
    accept_thread_ = std::thread([this] { serve(); });
  }
  ~FakeProxy() {
    // The order matters: the flag ends the loops, and joining the accept thread first means
    // handlers_ can no longer grow while it is walked. The listening socket closes last because
    // serve() polls it.
    stopping_ = true;
    accept_thread_.join();
    for (std::thread& t : handlers_) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;

  int port() const { return port_; }
  // Counts accepted connections, those refused for their credentials included.
  int connections() const { return connections_.load(); }
  int served() const { return served_.load(); }  // requests passed on upstream
  // "user:pass" of every request that sent credentials, in order.
  QList<QByteArray> credentials() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return credentials_;
  }

 private:
  void serve() {
    while (!stopping_) {
      // If listening failed the descriptor is -1, which poll() ignores, so the loop idles until it
      // is stopped.
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      // A new handler that reaches record() early waits for this lock. Nothing here waits for the
      // handler, so the two cannot block each other.
      std::lock_guard<std::mutex> lock(mutex_);
      handlers_.emplace_back([this, fd] {
        kind_ == Kind::Http ? handle_http(fd) : handle_socks(fd);
        ::close(fd);
      });
    }
  }

  void record(const std::string& cred) {
    std::lock_guard<std::mutex> lock(mutex_);
    credentials_ << QByteArray::fromStdString(cred);
  }

  void handle_http(int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
      // Reading byte by byte stops exactly at the blank line; whatever the client sends after it
      // stays in the socket for pipe_both().
      if (!proxy_detail::wait_readable(fd, stopping_) || ::recv(fd, &c, 1, 0) != 1) return;
      head += c;
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    const std::string method = line.substr(0, line.find(' '));
    // The text between the first and the last space of the request line.
    const std::string target = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
    std::string cred;
    // The leading line break ties the match to the start of a header line. The value runs to the
    // end of that line: "dTpw" decodes to "u:p".
    const std::string key = "\r\nProxy-Authorization: Basic ";
    if (const size_t at = head.find(key); at != std::string::npos) {
      const size_t start = at + key.size();
      cred = QByteArray::fromBase64(QByteArray::fromStdString(head.substr(start, head.find("\r\n", start) - start)))
                 .toStdString();
      record(cred);
    }
    // Credentials are recorded before this check, so refused ones are listed too. Without a user
    // set, any request passes.
    if (!user_.empty() && cred != user_ + ":" + pass_) {
      // The connection ends after this answer, so a client that retries with credentials is
      // counted twice in connections().
      proxy_detail::write_all(fd,
                              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"t\"\r\n"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    std::string host_port, rest_of_request;
    if (method == "CONNECT") {
      host_port = target;
    } else {
      // http://host:port/path -> /path, to the host, with the proxy's own header left out.
      const size_t host_at = target.find("://") + 3;
      const size_t path_at = target.find('/', host_at);
      host_port = target.substr(host_at, path_at - host_at);
      // One request per connection: the host closes after its answer, and so do we.
      std::string headers;
      std::string rest = head.substr(head.find("\r\n") + 2);
      for (size_t at = 0; at < rest.size();) {
        const size_t end = rest.find("\r\n", at);
        const std::string line = rest.substr(at, end - at);
        at = end + 2;
        std::string lower = line;
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        // Names were lowered first, so any spelling matches. The client's Connection header is
        // dropped because a close is added below, and the empty line marks the end of the headers.
        if (line.empty() || lower.rfind("proxy-", 0) == 0 || lower.rfind("connection:", 0) == 0) continue;
        headers += line + "\r\n";
      }
      rest_of_request = method + " " + target.substr(path_at) + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
    }
    // The port has to be present in both request forms, as no default is filled in.
    const size_t colon = host_port.rfind(':');
    const int up = proxy_detail::connect_to(host_port.substr(0, colon), std::stoi(host_port.substr(colon + 1)));
    if (up < 0) {
      proxy_detail::write_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    ++served_;
    // A tunnel is confirmed to the client and then carries raw bytes; a plain request is sent on
    // to the host in its rewritten form.
    if (method == "CONNECT") {
      proxy_detail::write_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    } else {
      proxy_detail::write_all(up, rest_of_request);
    }
    proxy_detail::pipe_both(fd, up, stopping_);
    ::close(up);
  }

  void handle_socks(int fd) {
    unsigned char hello[2];
    // The second byte tells how many login methods follow.
    if (!proxy_detail::read_exact(fd, hello, 2, stopping_) || hello[0] != 5) return;
    std::vector<unsigned char> methods(hello[1]);
    if (!proxy_detail::read_exact(fd, methods.data(), methods.size(), stopping_)) return;
    // 0x00 is no login, 0x02 user name and password. The client must offer the one this proxy
    // wants, or it is turned away.
    const unsigned char want = user_.empty() ? 0x00 : 0x02;
    bool offered = false;
    for (unsigned char m : methods) offered = offered || m == want;
    if (!offered) {
      proxy_detail::write_all(fd, std::string("\x05\xff", 2));
      return;
    }
    // Built from a list of characters, because a zero byte would end a C string.
    proxy_detail::write_all(fd, std::string{'\x05', char(want)});
    if (want == 0x02) {
      unsigned char ver_len[2];
      if (!proxy_detail::read_exact(fd, ver_len, 2, stopping_)) return;
      std::string user(ver_len[1], '\0');
      unsigned char plen = 0;
      if (!proxy_detail::read_exact(fd, user.data(), user.size(), stopping_) ||
          !proxy_detail::read_exact(fd, &plen, 1, stopping_))
        return;
      std::string pass(plen, '\0');
      if (!proxy_detail::read_exact(fd, pass.data(), pass.size(), stopping_)) return;
      // Recorded before the comparison, so wrong credentials can be seen as well.
      record(user + ":" + pass);
      const bool ok = user == user_ && pass == pass_;
      proxy_detail::write_all(fd, std::string{'\x01', ok ? '\x00' : '\x01'});
      if (!ok) return;
    }
    unsigned char req[4];
    // Command 1, connect, is served; others are dropped without a reply.
    if (!proxy_detail::read_exact(fd, req, 4, stopping_) || req[1] != 1) return;
    std::string host;
    // Type 1 is four raw address bytes, type 3 a name with its length in front. A name still has
    // to be one that connect_to() accepts.
    if (req[3] == 1) {
      unsigned char ip[4];
      if (!proxy_detail::read_exact(fd, ip, 4, stopping_)) return;
      host = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
             std::to_string(ip[3]);
    } else if (req[3] == 3) {
      unsigned char n = 0;
      if (!proxy_detail::read_exact(fd, &n, 1, stopping_)) return;
      host.resize(n);
      if (!proxy_detail::read_exact(fd, host.data(), n, stopping_)) return;
    } else {
      return;
    }
    unsigned char port_bytes[2];
    if (!proxy_detail::read_exact(fd, port_bytes, 2, stopping_)) return;
    // The port comes high byte first: 0x1F, 0x90 is 31 * 256 + 144 = 8080.
    const int up = proxy_detail::connect_to(host, port_bytes[0] << 8 | port_bytes[1]);
    const char reply_code = up < 0 ? '\x05' : '\x00';
    // The client gets a reply even when connecting failed, with code 5. The bound address and port
    // are sent as zeros.
    proxy_detail::write_all(fd, std::string{'\x05', reply_code, '\x00', '\x01', 0, 0, 0, 0, 0, 0});
    if (up < 0) return;
    ++served_;
    proxy_detail::pipe_both(fd, up, stopping_);
    ::close(up);
  }

  const Kind kind_;
  const std::string user_, pass_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0}, served_{0};
  // Mutable so that the const credentials() can lock it.
  mutable std::mutex mutex_;
  QList<QByteArray> credentials_;
  std::vector<std::thread> handlers_;
  std::thread accept_thread_;
};

// A port whose connections are accepted by the system and never answered.
class SilentListener {
 public:
  // Nothing calls accept(): the system completes connections into the backlog, so a client
  // connects and then waits for data.
  SilentListener() { fd_ = proxy_detail::listen_loopback(&port_); }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace velmar::test
