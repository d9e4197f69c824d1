#pragma once
// The proxy test's probes: one GET of a domestic and one of a foreign web site (addresses and
// time-outs are settings), directly, through the environment's proxy settings, or through a
// given HTTP or SOCKS5 proxy, on the program's HTTP client.
//
// Proxy credentials go to the client as separate values (never into a URL, a log line or a
// message); they are sent only when both user name and password are given. "不使用代理" is a
// direct connection whatever the environment holds. A port outside 1..65535 fails both probes.
//
// A QObject worker (ui::WorkerRunner's shape): `run` does both probes on the worker's thread,
// `stop` (any thread) aborts a transfer in progress and keeps `test_finished` from being sent.
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

#include "utils/http_client.h"

namespace velmar::net {

namespace proxy_types {
inline const QString SYSTEM = QStringLiteral("系统代理");
inline const QString HTTP = QStringLiteral("HTTP代理");
inline const QString SOCKS5 = QStringLiteral("SOCKS5代理");
inline const QString NONE = QStringLiteral("不使用代理");
}  // namespace proxy_types

// The four types in drop-down order.
QStringList proxy_type_names();

// Probe settings: network_test/domestic_url, network_test/foreign_url and their time-outs in
// seconds (network_test/domestic_timeout_s, network_test/foreign_timeout_s).
QString domestic_probe_url();
QString foreign_probe_url();

class NetworkTester : public QObject {
  Q_OBJECT
 public:
  NetworkTester(QString proxy_type, QString proxy_host, QString proxy_port, QString proxy_user, QString proxy_pass,
                QObject* parent = nullptr);

  void stop() {
    running_.store(false);
    cancel_.store(true);
  }
  bool is_running() const { return running_.load(); }

  // The proxy the probes use; `error` is set (and the mode is None) when the port is unusable.
  ProxyConfig proxy_config(QString* error = nullptr) const;

 public slots:
  void run();

 signals:
  void test_started();
  void test_finished(bool foreign_ok, bool domestic_ok, const QString& errors);

 private:
  // One probe; false with its messages added to `errors`.
  bool probe(const QString& url, double timeout_s, const ProxyConfig& proxy, const QString& label, QStringList& errors);

  const QString type_, host_, port_, user_, pass_;
  std::atomic<bool> running_{true};
  std::atomic<bool> cancel_{false};
};

}  // namespace velmar::net
