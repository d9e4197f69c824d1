// VELMAR_DEBUG=1: the web engine's remote debugging port listens on the loopback address only.
#include <QFile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "support/wait_for.h"

namespace {

// Local addresses (hex, as /proc shows them) of the TCP sockets listening on `port`.
QStringList listeners(int port) {
  QStringList out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile f(QString::fromLatin1(table));
    if (!f.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : f.readAll().split('\n')) {
      const QList<QByteArray> cols = line.simplified().split(' ');
      if (cols.size() < 4 || cols[3] != "0A") continue;  // LISTEN
      const QList<QByteArray> local = cols[1].split(':');
      if (local.size() == 2 && local[1].toInt(nullptr, 16) == port) out << QString::fromLatin1(local[0]);
    }
  }
  return out;
}

}  // namespace

TEST(DebugPort, ListensOnLoopbackOnly) {
  // Read when the first view starts the web engine.
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", velmar::app::chromium_flags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), "1"));
  QWebEngineView view;
  view.setHtml("<p>debug</p>");
  view.show();
  ASSERT_TRUE(velmar::test::wait_for([] { return !listeners(9222).isEmpty(); }, 30000));
  // 127.0.0.1 is 0100007F in /proc's byte order; IPv6 loopback is ::1.
  for (const QString& address : listeners(9222))
    EXPECT_TRUE(address == "0100007F" || address == "00000000000000000000000001000000") << address.toStdString();
}
