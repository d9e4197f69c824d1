/*
 * Works out one proxy configuration from the given texts and uses it for two GET requests, the
 * domestic site first and the foreign one second. Each probe reduces its response to true or false
 * and adds user-readable messages to a shared list, while details go to the log. The run ends with
 * one signal carrying both results and the joined messages. Once stopped, a tester stays stopped,
 * because nothing sets its flags back.
 */
#include "network/network_tester.h"

#include <exception>

#include "utils/logging.h"
#include "utils/settings.h"

namespace velmar::net {

namespace {

Logger& log() { return get_logger(QStringLiteral("proxy_probe")); }

// The client's text when libcurl cannot use the proxy's scheme.
bool is_scheme_failure(const HttpResponse& r) {
  // Lower-cased once, so the texts compared below must be in lower case too.
  const QString e = r.error.toLower();
  return e.contains(QLatin1String("unsupported proxy")) || e.contains(QLatin1String("proxy scheme")) ||
         e.contains(QLatin1String("not supported or disabled"));
}

}  // namespace

QStringList proxy_type_names() {
  return {proxy_types::SYSTEM, proxy_types::HTTP, proxy_types::SOCKS5, proxy_types::NONE};
}

QString domestic_probe_url() {
  return settings::text(QStringLiteral("network_test/domestic_url"), QStringLiteral("https://www.baidu.com"));
}

QString foreign_probe_url() {
  return settings::text(QStringLiteral("network_test/foreign_url"), QStringLiteral("https://www.google.com"));
}

NetworkTester::NetworkTester(QString proxy_type, QString proxy_host, QString proxy_port, QString proxy_user,
                             QString proxy_pass, QObject* parent)
    : QObject(parent),
      type_(std::move(proxy_type)),
      host_(std::move(proxy_host)),
      port_(std::move(proxy_port)),
      user_(std::move(proxy_user)),
      pass_(std::move(proxy_pass)) {}

ProxyConfig NetworkTester::proxy_config(QString* error) const {
  ProxyConfig p;
  if (type_ == proxy_types::NONE) {
    p.mode = ProxyMode::None;
    return p;
  }
  const bool explicit_proxy = type_ == proxy_types::HTTP || type_ == proxy_types::SOCKS5;
  // An HTTP or SOCKS5 type with an empty host or port does not fail here; it falls back to the
  // system settings.
  if (!explicit_proxy || host_.isEmpty() || port_.isEmpty()) {
    p.mode = ProxyMode::System;  // the environment's settings, as the client finds them
    return p;
  }
  bool ok = false;
  const qint64 port = port_.toLongLong(&ok);
  // Text such as "abc" or a number too large for 64 bits clears ok, while "70000" parses and fails
  // the range check.
  if (!ok || port < 1 || port > 65535) {
    // Never wrapped into another port: nothing is sent.
    if (error) *error = QStringLiteral("代理端口无效（应为 1-65535）");
    // This mode also stands for a wanted direct connection, so a caller must look at the error
    // text before sending anything.
    p.mode = ProxyMode::None;
    return p;
  }
  p.mode = type_ == proxy_types::HTTP ? ProxyMode::Http : ProxyMode::Socks5;
  p.host = host_;
  p.port = int(port);
  if (!user_.isEmpty() && !pass_.isEmpty()) {
    p.user = user_;
    p.password = pass_;
  }
  return p;
}

bool NetworkTester::probe(const QString& url, double timeout_s, const ProxyConfig& proxy, const QString& label,
                          QStringList& errors) {
  HttpRequest req;
  req.url = url;
  req.headers = {{"User-Agent", "Mozilla/5.0"}};
  req.follow_redirects = true;
  req.connect_timeout_s = timeout_s;
  req.idle_timeout_s = timeout_s;
  // With the default time-outs this allows 3 * 6 = 18 s for the domestic probe and 5 * 6 = 30 s
  // for the foreign one.
  req.timeout_s = timeout_s * 6;  // a server that trickles bytes still ends
  req.proxy = proxy;
  // The request holds a pointer to this object's flag, so the tester must outlive the transfer.
  req.cancel = &cancel_;
  // Only the status matters: the page itself is read and dropped.
  const HttpResponse r = HttpClient().stream(req, [](const char*, std::size_t) { return true; });
  if (r.ok) {
    // Other success codes, such as 204, count as failures.
    if (r.status == 200) return true;
    errors << QStringLiteral("%1网络测试失败(状态码异常)").arg(label);
    return false;
  }
  // A stop is not a network fault, so it leaves no message.
  if (r.cancelled) return false;
  if (is_scheme_failure(r)) {
    if (r.error.contains(QLatin1String("socks"), Qt::CaseInsensitive)) {
      errors << QStringLiteral("SOCKS5代理需要 HTTP 客户端的 SOCKS 支持，请安装带 SOCKS 支持的 libcurl（如 libcurl4）");
    } else {
      errors << QStringLiteral("代理协议解析失败");
    }
    LOG_ERROR(log(), QStringLiteral("代理协议异常: %1").arg(r.error));
    return false;
  }
  errors << QStringLiteral("%1网络测试失败").arg(label);
  LOG_ERROR(log(), QStringLiteral("%1网络测试异常: %2").arg(label, r.error));
  return false;
}

void NetworkTester::run() {
  emit test_started();
  QStringList errors;
  bool domestic = false, foreign = false;
  try {
    QString port_error;
    const ProxyConfig proxy = proxy_config(&port_error);
    if (!port_error.isEmpty()) {
      errors << port_error;
    } else {
      if (running_.load())
        domestic = probe(domestic_probe_url(), settings::real(QStringLiteral("network_test/domestic_timeout_s"), 3.0),
                         proxy, QStringLiteral("国内"), errors);
      // Checked again because a stop may have arrived during the first probe.
      if (running_.load())
        foreign = probe(foreign_probe_url(), settings::real(QStringLiteral("network_test/foreign_timeout_s"), 5.0),
                        proxy, QStringLiteral("国外"), errors);
    }
  } catch (const std::exception& e) {
    errors << QStringLiteral("网络测试过程发生异常");
    LOG_EXCEPTION(log(), QStringLiteral("网络测试线程发生未预期异常"), e);
  }
  // Both probes can report the same proxy fault; it is shown once.
  errors.removeDuplicates();
  if (running_.load()) emit test_finished(foreign, domestic, errors.join(QStringLiteral("; ")));
}

}  // namespace velmar::net
