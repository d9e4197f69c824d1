// The proxy test's probes against loopback services only: direct, through the environment's
// proxy, through an HTTP proxy with Basic authorisation and a SOCKS5 proxy with a password,
// a port out of range, time-outs on a socket that never answers, and secrets kept out of every
// text.
#include <QFile>

#include <gtest/gtest.h>

#include "fake_proxies.h"
#include "network/network_tester.h"
#include "support/env_guard.h"
#include "support/fake_http_service.h"
#include "utils/logging.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::net;
using velmar::test::FakeProxy;

namespace {

const char* const PROXY_VARS[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                  "all_proxy",  "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

// The flags start false, so a run that never emits test_finished leaves finished false and can be
// told from one that ended with both probes failed.
struct Result {
  bool started = false, finished = false;
  bool foreign = false, domestic = false;
  QString errors;
};

// Calls run() on the test's own thread. The connections name no receiver object, so each lambda
// runs directly inside the emit and the result is filled in by the time run() returns.
Result run_tester(const QString& type, const QString& host = {}, const QString& port = {}, const QString& user = {},
                  const QString& pass = {}) {
  NetworkTester tester(type, host, port, user, pass);
  Result r;
  QObject::connect(&tester, &NetworkTester::test_started, [&] { r.started = true; });
  // The foreign result comes before the domestic one. Both are bool, so a swapped pair would
  // compile and show only in the cases where the two differ.
  QObject::connect(&tester, &NetworkTester::test_finished, [&](bool f, bool d, const QString& e) {
    r.finished = true;
    r.foreign = f;
    r.domestic = d;
    r.errors = e;
  });
  tester.run();
  return r;
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : PROXY_VARS) {
      // The guard is made while the inherited value is still set, and guards_ holds it until the
      // fixture is destroyed, after the test body and TearDown.
      guards_.push_back(std::make_unique<test::EnvGuard>(v));
      qunsetenv(v);
    }
    svc.on("/domestic", {200, {}, "国内"});
    svc.on("/foreign", {200, {}, "foreign"});
    settings::set_override("network_test/domestic_url", svc.url("/domestic"));
    settings::set_override("network_test/foreign_url", svc.url("/foreign"));
    // One second is ample for a loopback answer and keeps the case with the silent socket short.
    settings::set_override("network_test/domestic_timeout_s", 1.0);
    settings::set_override("network_test/foreign_timeout_s", 1.0);
  }
  // The overrides do not belong to the fixture object, so without this they would carry over into
  // the next test of the same process.
  void TearDown() override { settings::clear_overrides(); }
  QString port_of(const FakeProxy& p) const { return QString::number(p.port()); }

  test::FakeHttpService svc;
  std::vector<std::unique_ptr<test::EnvGuard>> guards_;
};

}  // namespace

TEST_F(ProbeTest, NoProxyGoesDirectWhateverTheEnvironmentSaysAndSystemFollowsIt) {
  FakeProxy env_proxy(FakeProxy::Kind::Http);
  const QByteArray address = "http://127.0.0.1:" + QByteArray::number(env_proxy.port());
  // The no_proxy pair stays unset from SetUp, so nothing exempts the loopback address from the
  // proxy.
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"}) qputenv(v, address);

  // The direct run has to come first: env_proxy counts connections over its whole life, and the
  // zero below could not be checked once the system run had used it.
  const Result direct = run_tester(proxy_types::NONE);
  EXPECT_TRUE(direct.started && direct.finished);
  EXPECT_TRUE(direct.domestic && direct.foreign) << direct.errors.toStdString();
  EXPECT_EQ(direct.errors, "");
  EXPECT_EQ(env_proxy.connections(), 0);
  EXPECT_EQ(svc.count("/domestic"), 1);
  EXPECT_EQ(svc.count("/foreign"), 1);

  const Result system = run_tester(proxy_types::SYSTEM);
  EXPECT_TRUE(system.domestic && system.foreign) << system.errors.toStdString();
  EXPECT_GE(env_proxy.served(), 1);
  // The service's counts add up over the test: one request from the direct run and one from the
  // system run make two.
  EXPECT_EQ(svc.count("/domestic"), 2);
}

TEST_F(ProbeTest, CredentialsReachTheRightProxyWhatTheyHold) {
  // The user name needs UTF-8, and the password holds the characters that separate the parts of a
  // URL (@ : / #), so credentials pasted unescaped into a proxy URL would be cut in the wrong
  // place.
  const QString user = "用户", pass = "p@ss:w/rd#1";
  FakeProxy http(FakeProxy::Kind::Http, user.toStdString(), pass.toStdString());
  FakeProxy socks(FakeProxy::Kind::Socks5, user.toStdString(), pass.toStdString());
  struct Case {
    QString type;
    FakeProxy* proxy;
  };
  for (const Case& c : {Case{proxy_types::HTTP, &http}, Case{proxy_types::SOCKS5, &socks}}) {
    SCOPED_TRACE(c.type.toStdString());
    const Result r = run_tester(c.type, "127.0.0.1", port_of(*c.proxy), user, pass);
    EXPECT_TRUE(r.domestic && r.foreign) << r.errors.toStdString();
    // Without this check the loop below would pass on an empty list, having compared nothing.
    ASSERT_FALSE(c.proxy->credentials().isEmpty());
    for (const QByteArray& cred : c.proxy->credentials()) EXPECT_EQ(QString::fromUtf8(cred), user + ":" + pass);
    EXPECT_GE(c.proxy->served(), 1);
  }
  EXPECT_EQ(svc.count("/domestic"), 2);
}

TEST_F(ProbeTest, FailuresAsTheResultShowsThem) {
  FakeProxy http(FakeProxy::Kind::Http, "u", "secret");
  FakeProxy socks(FakeProxy::Kind::Socks5, "u", "secret");
  test::SilentListener silent;
  svc.on("/missing", {404});
  struct Case {
    const char* what;
    QString type, host, port, user, pass;
    QString domestic_url;
    bool domestic, foreign;
    QString errors;
  };
  // With the proxy on port 40000 this is 105536, whose low 16 bits are 40000 again.
  const QString wrapped = QString::number(65536 + http.port());  // wraps onto the proxy if truncated
  // The texts of the two probes are joined with "; ". The suffix about the status code appears
  // when an HTTP answer came back with the wrong status; a refused SOCKS5 login or a time-out
  // yields no status and so no suffix. A bad port is reported once for the whole run. The last two
  // cases change the domestic address alone, so their foreign probe still succeeds.
  const Case cases[] = {
      {"user without password sends nothing",
       proxy_types::HTTP,
       "127.0.0.1",
       port_of(http),
       "u",
       "",
       {},
       false,
       false,
       "国内网络测试失败(状态码异常); 国外网络测试失败(状态码异常)"},
      {"wrong SOCKS5 password",
       proxy_types::SOCKS5,
       "127.0.0.1",
       port_of(socks),
       "u",
       "bad",
       {},
       false,
       false,
       "国内网络测试失败; 国外网络测试失败"},
      {"port above 65535",
       proxy_types::HTTP,
       "127.0.0.1",
       wrapped,
       "u",
       "secret",
       {},
       false,
       false,
       "代理端口无效（应为 1-65535）"},
      {"a socket that never answers", proxy_types::NONE, "", "", "", "",
       QString("http://127.0.0.1:%1/").arg(silent.port()), false, true, "国内网络测试失败"},
      {"a status other than 200", proxy_types::NONE, "", "", "", "", svc.url("/missing"), false, true,
       "国内网络测试失败(状态码异常)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.domestic_url.isEmpty()) settings::set_override("network_test/domestic_url", c.domestic_url);
    const Result r = run_tester(c.type, c.host, c.port, c.user, c.pass);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.domestic, c.domestic);
    EXPECT_EQ(r.foreign, c.foreign);
    EXPECT_EQ(r.errors, c.errors);
    // Put back after each case, because a case with an empty domestic_url relies on the fixture's
    // address being in force.
    settings::set_override("network_test/domestic_url", svc.url("/domestic"));
  }
  // No credentials went out without a password, and nothing reached the proxy through a
  // wrapped port.
  for (const QByteArray& cred : http.credentials()) EXPECT_NE(cred, "u:");
  // The first three cases stop at the proxy or the port check, and the last two ask other
  // addresses, so /domestic is never requested.
  EXPECT_EQ(svc.count("/domestic"), 0);
}

TEST_F(ProbeTest, SecretsStayOutOfMessagesAndLogs) {
  // Debug level lets the detailed messages reach the file too, where a leaked secret would be most
  // likely.
  setup_logging(LogLevel::Debug, true);
  // Nothing listens on the proxy's port: every probe fails and is logged.
  int closed_port = 0;
  ::close(test::proxy_detail::listen_loopback(&closed_port));
  for (const QString& type : {proxy_types::HTTP, proxy_types::SOCKS5}) {
    const Result r = run_tester(type, "127.0.0.1", QString::number(closed_port), "someone", "Sup3rSecret");
    EXPECT_FALSE(r.domestic || r.foreign);
    EXPECT_FALSE(r.errors.contains("Sup3rSecret"));
    EXPECT_FALSE(r.errors.contains("someone"));
  }
  QFile log(log_file_path());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray text = log.readAll();
  // Shows that the failures really were logged; an empty log would satisfy the two checks after
  // it.
  EXPECT_TRUE(text.contains("国内网络测试异常"));
  EXPECT_FALSE(text.contains("Sup3rSecret"));
  EXPECT_FALSE(text.contains("someone"));
  reset_logging();
}

TEST_F(ProbeTest, AStoppedTesterReportsNothing) {
  NetworkTester tester(proxy_types::NONE, {}, {}, {}, {});
  bool finished = false;
  QObject::connect(&tester, &NetworkTester::test_finished, [&] { finished = true; });
  // Stopping before run() on the same thread makes the outcome independent of timing: run()
  // returns without a request and without test_finished.
  tester.stop();
  tester.run();
  EXPECT_FALSE(finished);
  EXPECT_EQ(svc.count("/domestic"), 0);
}
