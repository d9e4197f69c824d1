#include "support/fake_http_service.h"
#include "utils/http_client.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

using namespace velmar::net;
using velmar::test::FakeAnswer;
using velmar::test::FakeHttpService;
using velmar::test::FakeRequest;

namespace {

// A request that records the waits the client chose before each retry.
struct Recorded {
  HttpRequest req;
  std::vector<double> waits;
  std::vector<QString> reasons;
  explicit Recorded(const QString& url) {
    req.url = url;
    req.timeout_s = 5;
    req.on_retry = [this](int, double wait, const QString& reason) {
      waits.push_back(wait);
      reasons.push_back(reason);
    };
  }
};

// A 127.0.0.1 port that refuses connections.
int dead_port() {
  FakeHttpService svc;
  const int port = svc.port();
  svc.stop();
  return port;
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  void set(const char* name, const QByteArray& value) {
    save(name);
    qputenv(name, value);
  }
  void unset(const char* name) {
    save(name);
    qunsetenv(name);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value.first) qputenv(name.constData(), value.second);
      else qunsetenv(name.constData());
    }
  }

 private:
  void save(const char* name) {
    if (!saved_.count(name)) saved_[name] = {qEnvironmentVariableIsSet(name), qgetenv(name)};
  }
  std::map<QByteArray, std::pair<bool, QByteArray>> saved_;
};

// A minimal SOCKS5 proxy on 127.0.0.1 (no authentication, CONNECT only) that records the
// address type of each request and relays every connection to 127.0.0.1:target_port.
class Socks5Relay {
 public:
  explicit Socks5Relay(int target_port) : target_port_(target_port) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listener_, 16);
    socklen_t len = sizeof(addr);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Socks5Relay() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  std::vector<int> address_types() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return types_;
  }

 private:
  static bool read_all(int fd, unsigned char* buf, size_t n) {
    while (n > 0) {
      const ssize_t r = recv(fd, buf, n, 0);
      if (r <= 0) return false;
      buf += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int client = accept(listener_, nullptr, nullptr);
      if (client >= 0) {
        handle(client);
        close(client);
      }
    }
  }
  void handle(int client) {
    unsigned char buf[512];
    if (!read_all(client, buf, 2) || buf[0] != 5 || !read_all(client, buf + 2, buf[1])) return;
    const unsigned char choice[2] = {5, 0};
    send(client, choice, 2, MSG_NOSIGNAL);
    if (!read_all(client, buf, 4) || buf[1] != 1) return;
    const int type = buf[3];
    size_t addr_len = type == 1 ? 4 : type == 4 ? 16 : 0;
    if (type == 3) {
      if (!read_all(client, buf + 4, 1)) return;
      addr_len = buf[4];
    }
    if (!read_all(client, buf + 5, addr_len + 2)) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      types_.push_back(type);
    }
    const int upstream = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(target_port_));
    const bool connected = connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    const unsigned char reply[10] = {5, static_cast<unsigned char>(connected ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
    send(client, reply, sizeof(reply), MSG_NOSIGNAL);
    while (connected && !stop_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      bool open = true;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = recv(fds[i].fd, buf, sizeof(buf), 0);
        open = n > 0 && send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
      }
      if (!open) break;
    }
    close(upstream);
  }

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<int> types_;
};

}  // namespace

TEST(HttpClient, RetryAfterIsHonouredThenTheAnswerArrives) {
  FakeHttpService svc;
  svc.on_sequence("/busy", {{503, {{"Retry-After", "1"}}, "busy"}, {200, {}, "ok"}});
  Recorded r(svc.url("/busy"));
  r.req.max_retries = 3;
  r.req.backoff_s = {0.01};

  const HttpResponse resp = HttpClient().request(r.req);
  EXPECT_TRUE(resp.success());
  EXPECT_EQ(resp.body, "ok");
  EXPECT_EQ(resp.attempts, 2);
  EXPECT_EQ(svc.count("/busy"), 2);
  EXPECT_EQ(r.waits, std::vector<double>({1.0}));
  EXPECT_EQ(r.reasons, std::vector<QString>({"status 503"}));
}

TEST(HttpClient, RetryAfterAboveTheCapIsCappedAndUnreadableOneIgnored) {
  struct Case {
    const char* retry_after;
    double expected_wait;
  };
  const Case cases[] = {
      {"3600", 0.05},
      {"Wed, 21 Oct 2099 07:28:00 GMT", 0.05},  // the date form
      {"soon", 0.01},                           // unreadable: the back-off applies
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after);
    FakeHttpService svc;
    svc.on_sequence("/slow", {{429, {{"Retry-After", c.retry_after}}}, {200, {}, "ok"}});
    Recorded r(svc.url("/slow"));
    r.req.max_retries = 1;
    r.req.backoff_s = {0.01};
    r.req.max_retry_after_s = 0.05;

    const HttpResponse resp = HttpClient().request(r.req);
    EXPECT_TRUE(resp.success());
    EXPECT_EQ(r.waits, std::vector<double>({c.expected_wait}));
  }
}

TEST(HttpClient, RetriedStatusesFollowTheBackoffSchedule) {
  for (int status : {429, 500, 502, 503, 504}) {
    SCOPED_TRACE(status);
    FakeHttpService svc;
    svc.on_sequence("/x", {{status}, {status}, {status}, {200, {}, "done"}});
    Recorded r(svc.url("/x"));
    r.req.max_retries = 5;
    r.req.backoff_s = {0.01, 0.02};  // the last value repeats

    const HttpResponse resp = HttpClient().request(r.req);
    EXPECT_TRUE(resp.success());
    EXPECT_EQ(resp.body, "done");
    EXPECT_EQ(resp.attempts, 4);
    EXPECT_EQ(svc.count("/x"), 4);
    EXPECT_EQ(r.waits, std::vector<double>({0.01, 0.02, 0.02}));
  }
}

TEST(HttpClient, RetriesStopAtTheLimitOrWhenNotWanted) {
  struct Case {
    const char* name;
    int status;
    int max_retries;
    bool retry_statuses;
    int expected_attempts;
  };
  const Case cases[] = {
      {"limit reached", 503, 2, true, 3},
      {"status retries off", 503, 2, false, 1},
      {"404 is final", 404, 3, true, 1},
      {"400 is final", 400, 3, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpService svc;
    svc.on("/x", {c.status, {}, "answer"});
    Recorded r(svc.url("/x"));
    r.req.max_retries = c.max_retries;
    r.req.retry_statuses = c.retry_statuses;

    const HttpResponse resp = HttpClient().request(r.req);
    EXPECT_TRUE(resp.ok);  // an answer arrived
    EXPECT_FALSE(resp.success());
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(resp.body, "answer");
    EXPECT_TRUE(resp.error.isEmpty());
    EXPECT_EQ(resp.attempts, c.expected_attempts);
    EXPECT_EQ(svc.count("/x"), c.expected_attempts);
  }
}

TEST(HttpClient, TimeOutIsReportedAndRetried) {
  for (int retries : {0, 1}) {
    SCOPED_TRACE(retries);
    FakeHttpService svc;
    svc.on("/late", FakeAnswer(200, {}, "late").delay(5000));
    Recorded r(svc.url("/late"));
    r.req.timeout_s = 0.3;
    r.req.max_retries = retries;

    const HttpResponse resp = HttpClient().request(r.req);
    EXPECT_FALSE(resp.ok);
    EXPECT_TRUE(resp.timed_out);
    EXPECT_FALSE(resp.error.isEmpty());
    EXPECT_TRUE(resp.body.isEmpty());
    EXPECT_EQ(resp.attempts, retries + 1);
    EXPECT_EQ(r.reasons.size(), static_cast<size_t>(retries));
    // On a busy machine the service may read a request only after the client gave up on it.
    EXPECT_TRUE(svc.wait_for_count("/late", retries + 1));
    EXPECT_EQ(svc.count("/late"), retries + 1);
  }
}

TEST(HttpClient, BodySizeLimit) {
  const std::string body(100, 'b');
  struct Case {
    const char* name;
    std::int64_t limit;
    bool chunked;
    bool too_large;
  };
  const Case cases[] = {
      {"no limit", 0, false, false},
      {"exactly the limit", 100, false, false},
      {"announced length over the limit", 99, false, true},
      {"chunked body over the limit", 99, true, true},
      {"chunked body under the limit", 1000, true, false},
  };
  FakeHttpService svc;
  svc.on("/plain", {200, {}, body});
  svc.on("/chunked", FakeAnswer(200, {}, body).in_chunks());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded r(svc.url(c.chunked ? "/chunked" : "/plain"));
    r.req.max_body_bytes = c.limit;
    r.req.max_retries = 2;  // a body too large is not retried

    const HttpResponse resp = HttpClient().request(r.req);
    EXPECT_EQ(resp.too_large, c.too_large);
    EXPECT_EQ(resp.success(), !c.too_large);
    EXPECT_EQ(resp.attempts, 1);
    EXPECT_EQ(resp.body, c.too_large ? QByteArray() : QByteArray::fromStdString(body));
    EXPECT_EQ(resp.content_length, c.chunked ? -1 : 100);
  }
}

TEST(HttpClient, BodyCutShortIsAFailedReadAndRetried) {
  const std::string body(1000, 'c');
  FakeHttpService svc;
  svc.on_sequence("/cut", {FakeAnswer(200, {}, body).cut(100), {200, {}, body}});
  Recorded r(svc.url("/cut"));
  r.req.max_retries = 2;
  const HttpResponse resp = HttpClient().request(r.req);
  EXPECT_TRUE(resp.success()) << resp.error.toStdString();
  EXPECT_EQ(resp.body.size(), 1000);
  EXPECT_EQ(resp.attempts, 2);
  ASSERT_EQ(r.reasons.size(), 1u);

  svc.on("/always-cut", FakeAnswer(200, {}, body).cut(100));
  const HttpResponse failed = HttpClient().get(svc.url("/always-cut"));
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.success());
  EXPECT_FALSE(failed.error.isEmpty());
  EXPECT_TRUE(failed.body.isEmpty());  // a partial body is no answer
}

TEST(HttpClient, StreamDeliversTheBodyWithProgress) {
  QByteArray body(300000, '\0');  // binary, with NULs, as images are
  for (int i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  FakeHttpService svc;
  svc.on("/big", {200, {{"Content-Type", "image/png"}}, body});

  HttpRequest req;
  req.url = svc.url("/big");
  QByteArray got;
  std::int64_t last_done = 0, last_total = 0;
  const HttpResponse resp = HttpClient().stream(
      req, [&](const char* d, size_t n) { got.append(d, n); return true; },
      [&](std::int64_t done, std::int64_t total) { last_done = done; last_total = total; });
  EXPECT_TRUE(resp.success());
  EXPECT_TRUE(resp.body.isEmpty());
  EXPECT_EQ(got, body);
  EXPECT_EQ(last_done, 300000);
  EXPECT_EQ(last_total, 300000);
}

TEST(HttpClient, StreamStopsWhenCancelled) {
  enum class How { FlagDuringTransfer, SinkRefuses, FlagBeforeStart };
  const std::string body(2 << 20, 's');
  for (How how : {How::FlagDuringTransfer, How::SinkRefuses, How::FlagBeforeStart}) {
    SCOPED_TRACE(static_cast<int>(how));
    FakeHttpService svc;
    svc.on("/big", {200, {}, body});
    std::atomic<bool> cancel{how == How::FlagBeforeStart};
    HttpRequest req;
    req.url = svc.url("/big");
    req.cancel = &cancel;
    req.max_retries = 3;
    std::int64_t received = 0;
    const HttpResponse resp = HttpClient().stream(req, [&](const char*, size_t n) {
      received += static_cast<std::int64_t>(n);
      if (how == How::SinkRefuses) return false;
      cancel = true;
      return true;
    });
    EXPECT_TRUE(resp.cancelled);
    EXPECT_FALSE(resp.ok);
    EXPECT_LT(received, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(svc.count("/big"), how == How::FlagBeforeStart ? 0 : 1);  // never retried
  }
}

TEST(HttpClient, CancelEndsWaitsForAnAnswerAndForARetry) {
  FakeHttpService svc;
  svc.on("/silent", FakeAnswer(200, {}, "late").delay(30000));
  svc.on("/busy", {503});
  for (const char* path : {"/silent", "/busy"}) {
    SCOPED_TRACE(path);
    std::atomic<bool> cancel{false};
    HttpRequest req;
    req.url = svc.url(path);
    req.timeout_s = 60;
    req.cancel = &cancel;
    req.max_retries = 1;
    req.backoff_s = {30};
    req.on_retry = [&](int, double, const QString&) { cancel = true; };
    std::thread canceller([&] {
      while (svc.count(path) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (std::string(path) == "/silent") cancel = true;
    });
    const HttpResponse resp = HttpClient().request(req);
    canceller.join();
    EXPECT_TRUE(resp.cancelled);
    EXPECT_FALSE(resp.success());
    EXPECT_EQ(svc.count(path), 1);
  }
}

TEST(HttpClient, StreamIsNotRetriedOnceBytesReachedTheSink) {
  const std::string body(1000, 'c');
  FakeHttpService svc;
  svc.on("/cut", FakeAnswer(200, {}, body).cut(500));
  HttpRequest req;
  req.url = svc.url("/cut");
  req.max_retries = 3;
  std::string got;
  const HttpResponse resp = HttpClient().stream(req, [&](const char* d, size_t n) { got.append(d, n); return true; });
  EXPECT_FALSE(resp.ok);
  EXPECT_EQ(resp.attempts, 1);
  EXPECT_EQ(got.size(), 500u);
}

TEST(HttpClient, ProxyNoneIgnoresTheEnvironment) {
  FakeHttpService svc;
  svc.on("/direct", {200, {}, "direct"});
  EnvGuard env;
  env.set("http_proxy", "http://127.0.0.1:" + QByteArray::number(dead_port()));
  env.unset("no_proxy");
  env.unset("NO_PROXY");

  HttpRequest req;
  req.url = svc.url("/direct");
  req.proxy.mode = ProxyMode::None;
  const HttpResponse direct = HttpClient().request(req);
  EXPECT_TRUE(direct.success()) << direct.error.toStdString();
  EXPECT_EQ(direct.body, "direct");

  req.proxy.mode = ProxyMode::System;
  const HttpResponse via_env = HttpClient().request(req);
  EXPECT_FALSE(via_env.ok);
  EXPECT_EQ(svc.count("/direct"), 1);
}

TEST(HttpClient, HttpProxyCarriesTheRequest) {
  FakeHttpService target;
  FakeHttpService proxy;
  proxy.on("*", {200, {}, "from proxy"});
  EnvGuard env;
  env.set("no_proxy", "127.0.0.1,localhost");  // an explicit proxy is used all the same

  HttpRequest req;
  req.url = target.url("/x");
  req.proxy.mode = ProxyMode::Http;
  req.proxy.host = "127.0.0.1";
  req.proxy.port = proxy.port();
  const HttpResponse resp = HttpClient().request(req);
  EXPECT_TRUE(resp.success()) << resp.error.toStdString();
  EXPECT_EQ(resp.body, "from proxy");
  ASSERT_EQ(proxy.count(), 1);
  EXPECT_EQ(proxy.requests()[0].target, target.url("/x").toStdString());  // absolute form, as proxies get it
  EXPECT_EQ(target.count(), 0);
}

TEST(HttpClient, Socks5ProxyGetsAddressesResolvedHere) {
  FakeHttpService svc;
  svc.on("/s", {200, {}, "through socks"});
  Socks5Relay relay(svc.port());
  HttpRequest req;
  req.url = QStringLiteral("http://localhost:%1/s").arg(svc.port());
  req.proxy.mode = ProxyMode::Socks5;
  req.proxy.host = "127.0.0.1";
  req.proxy.port = relay.port();
  const HttpResponse resp = HttpClient().request(req);
  EXPECT_TRUE(resp.success()) << resp.error.toStdString();
  EXPECT_EQ(resp.body, "through socks");
  // An IPv4 or IPv6 address (types 1 and 4), never the name (type 3).
  const std::vector<int> types = relay.address_types();
  ASSERT_EQ(types.size(), 1u);
  EXPECT_NE(types[0], 3);
  EXPECT_EQ(svc.count("/s"), 1);
}

TEST(HttpClient, PostSendsBodyAndHeaders) {
  FakeHttpService svc;
  svc.on("/api", {201, {{"X-Reply", "yes"}}, "created"}, "POST");
  const QByteArray body("{\"a\":1}\0tail", 12);
  HttpRequest req;
  req.method = "POST";
  req.url = svc.url("/api");
  req.body = body;
  req.headers = {{"Content-Type", "application/json"}, {"X-Token", "abc"}, {"User-Agent", "VelmarMap"}};

  const HttpResponse resp = HttpClient().request(req);
  EXPECT_EQ(resp.status, 201);
  EXPECT_EQ(resp.body, "created");
  EXPECT_EQ(resp.header("x-reply"), "yes");
  ASSERT_EQ(svc.count("/api"), 1);
  const FakeRequest got = svc.requests("/api")[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.body, body.toStdString());
  EXPECT_EQ(got.header("x-token"), "abc");
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.header("User-Agent"), "VelmarMap");
  EXPECT_FALSE(got.has_header("Expect"));

  // The script is for POST only: a GET falls through to the default answer.
  EXPECT_EQ(HttpClient().get(svc.url("/api")).status, 404);
}

TEST(HttpClient, HeadGivesHeadersAndAnnouncedLength) {
  FakeHttpService svc;
  svc.on("/file", {200, {{"ETag", "\"v1\""}}, std::string(4321, 'f')});
  HttpRequest req;
  req.method = "HEAD";
  req.url = svc.url("/file");
  const HttpResponse resp = HttpClient().request(req);
  EXPECT_TRUE(resp.success()) << resp.error.toStdString();
  EXPECT_TRUE(resp.body.isEmpty());
  EXPECT_EQ(resp.content_length, 4321);
  EXPECT_EQ(resp.header("etag"), "\"v1\"");
  EXPECT_EQ(svc.requests("/file")[0].method, "HEAD");
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenAsked) {
  FakeHttpService svc;
  svc.on("/old", {302, {{"Location", "/new?tk=secret"}}});
  svc.on("/new", {200, {{"X-Final", "1"}}, "new"});
  HttpRequest req;
  req.url = svc.url("/old");
  const HttpResponse followed = HttpClient().request(req);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "new");
  EXPECT_EQ(followed.header("X-Final"), "1");
  EXPECT_EQ(followed.header("Location"), "");  // headers of the final answer only
  EXPECT_EQ(followed.effective_url, svc.url("/new?tk=***"));

  req.follow_redirects = false;
  const HttpResponse kept = HttpClient().request(req);
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(kept.header("Location"), "/new?tk=secret");
}

TEST(HttpClient, QueryValuesArePercentEncoded) {
  FakeHttpService svc;
  svc.on("/search", {200});
  const Query query = {{"q", "a&b=c?d"}, {"name", "北京市"}, {"sp ace", "x y+z"}, {"empty", ""}};
  HttpRequest req;
  req.url = svc.url("/search?fixed=1");
  req.query = query;
  ASSERT_TRUE(HttpClient().request(req).success());

  const FakeRequest got = svc.requests("/search")[0];
  EXPECT_EQ(got.target,
            "/search?fixed=1&q=a%26b%3Dc%3Fd&name=%E5%8C%97%E4%BA%AC%E5%B8%82&sp%20ace=x%20y%2Bz&empty=");
  EXPECT_EQ(got.param("fixed"), "1");
  EXPECT_EQ(got.param("q"), "a&b=c?d");
  EXPECT_EQ(got.param("name"), "北京市");
  EXPECT_EQ(got.param("sp ace"), "x y+z");
  EXPECT_TRUE(got.has_param("empty"));
}

TEST(HttpClient, QueryTextTable) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("/:?#[]@!$&'()*+,;= %"), "%2F%3A%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%20%25");
  EXPECT_EQ(build_query({{"a", "1"}, {"b", "中"}}), "a=1&b=%E4%B8%AD");
  struct Case {
    QString url;
    QString expected;
  };
  const Case cases[] = {
      {"http://h/p", "http://h/p?k=v"},
      {"http://h/p?", "http://h/p?k=v"},
      {"http://h/p?a=1", "http://h/p?a=1&k=v"},
      {"http://h/p?a=1&", "http://h/p?a=1&k=v"},
      {"http://h/p#frag", "http://h/p?k=v#frag"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_query(c.url, {{"k", "v"}}), c.expected) << c.url.toStdString();
  EXPECT_EQ(with_query("http://h/p?a=1", {}), "http://h/p?a=1");
}

TEST(HttpClient, ErrorTextsCarryOnlyRedactedUrls) {
  FakeHttpService svc;
  svc.on("/late", FakeAnswer(200).delay(5000));
  const QString refused = QStringLiteral("http://127.0.0.1:%1/t?tk=secret&x=1").arg(dead_port());
  const QString late = svc.url("/late?key=secret&token=secret");
  for (const QString& url : {refused, late}) {
    SCOPED_TRACE(url.toStdString());
    Recorded r(url);
    r.req.timeout_s = 0.3;
    r.req.max_retries = 1;
    r.req.query = {{"password", "secret"}};
    const HttpResponse resp = HttpClient().request(r.req);
    EXPECT_FALSE(resp.ok);
    EXPECT_FALSE(resp.error.isEmpty());
    EXPECT_FALSE(resp.error.contains("secret")) << resp.error.toStdString();
    EXPECT_TRUE(resp.error.contains("=***")) << resp.error.toStdString();
    EXPECT_FALSE(resp.effective_url.contains("secret"));
    ASSERT_EQ(r.reasons.size(), 1u);
    EXPECT_FALSE(r.reasons[0].contains("secret"));
  }
}

TEST(HttpClient, ManyThreadsAtOnceKeepTheirConnections) {
  FakeHttpService svc(32);
  svc.on_fn("/n/*", [](const FakeRequest& r) { return FakeAnswer(200, {}, r.path); });
  const int threads = 16, per_thread = 25;
  std::atomic<int> good{0};
  std::mutex mutex;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      HttpClient client;
      for (int i = 0; i < per_thread; ++i) {
        const QString path = QStringLiteral("/n/%1/%2").arg(t).arg(i);
        HttpRequest req;
        req.url = svc.url(path);
        req.max_retries = 2;
        const HttpResponse resp = client.request(req);
        if (resp.success() && resp.body == path.toUtf8()) ++good;
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(good.load(), threads * per_thread);
  EXPECT_EQ(svc.count(), threads * per_thread);

  // One thread's requests travel over one kept-alive connection.
  svc.clear_requests();
  HttpClient client;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.get(svc.url("/n/seq")).success());
  const auto seq = svc.requests("/n/seq");
  ASSERT_EQ(seq.size(), 5u);
  for (const auto& r : seq) EXPECT_EQ(r.remote_port, seq[0].remote_port);
}

// The host a request reaches, read by libcurl's own parser.
TEST(UrlHost, AsLibcurlReadsIt) {
  struct Case {
    const char* url;
    const char* host;
  };
  const Case cases[] = {
      {"http://T0.Example.TEST:8080/x?y=1", "t0.example.test"},
      {"http://user:pw@h.example/x", "h.example"},
      {"http://a.example\\@b.example/x", "b.example"},
      {"http://a.example./x", "a.example"},
      {"http://[::1]:80/x", "[::1]"},
      {"http://a@b@c.example/x", ""},
      {"no address", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(velmar::net::url_host(c.url), c.host) << c.url;
}
