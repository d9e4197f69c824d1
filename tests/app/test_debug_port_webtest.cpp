// VELMAR_DEBUG=1: the web engine's remote debugging port listens on the loopback address only,
// and the program says it is open in its log and its status bar.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "core/catalog/tile_service_manager.h"
#include "core/jobs/task_manager.h"
#include "core/store/poi_storage.h"
#include "support/fake_http_service.h"
#include "support/grid_tile.h"
#include "support/loopback_sources.h"
#include "support/ui/recording_prompter.h"
#include "support/ui/window_test_env.h"
#include "support/wait_for.h"
#include "ui/shell/main_window.h"
#include "utils/logging.h"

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

// The open port is said where the user and the log reader see it: one WARNING line in the log
// at start and the same text kept in the main window's status bar. Without VELMAR_DEBUG=1
// neither appears.
TEST(DebugPort, WarnsInTheLogAndTheStatusBarWhileOpen) {
  using namespace velmar;
  QTemporaryDir appdata;
  test::RecordingPrompter prompter;
  ASSERT_TRUE(test::prepare_window_test(appdata, &prompter));
  test::FakeHttpService svc;
  svc.on("/favicon.ico", test::FakeAnswer(200, {{"Content-Type", "image/png"}}, test::grid_tile_png()));
  svc.on("/*", test::FakeAnswer(200, {{"Content-Type", "image/png"}}, test::grid_tile_png()));
  test::point_builtin_sources_at(svc.port());
  settings::set_override(ui::page_settings::kProbeUrls, svc.url("/favicon.ico"));
  settings::set_override("promo/ad_list_url", svc.url("/ads"));
  QFile::remove(log_file_path());
  setup_logging(LogLevel::Warning, true);
  {
    TileServiceManager catalog;
    TaskManager jobs(appdata.filePath("tasks.db"));
    POIStorage pins(appdata.filePath("poi.db"));
    ui::AppContext context{&catalog, &jobs, &pins};
    ui::TileMapDownloader window(context);
    const auto warning_lines = [] {
      QFile f(log_file_path());
      if (!f.open(QIODevice::ReadOnly)) return QStringList();
      return QString::fromUtf8(f.readAll()).split('\n').filter(QString::fromUtf8(app::kDebugPortWarning));
    };
    for (const char* value : {"", "0", "true", " 1"}) {
      EXPECT_FALSE(app::announce_debug_port(value, window)) << value;
      EXPECT_EQ(window.findChild<QLabel*>("warning_label"), nullptr);
    }
    EXPECT_TRUE(warning_lines().isEmpty());

    ASSERT_TRUE(app::announce_debug_port("1", window));
    const QStringList lines = warning_lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(" - WARNING - app - ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" - 调试端口已打开：本机任何进程都可控制地图页面")) << lines[0].toStdString();
    window.show();
    auto* label = window.statusBar()->findChild<QLabel*>("warning_label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "调试端口已打开：本机任何进程都可控制地图页面");
    EXPECT_TRUE(label->isVisible());
    // Passing status messages do not cover it.
    window.update_status("已创建下载任务: x");
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), "调试端口已打开：本机任何进程都可控制地图页面");
    const QString dir = qEnvironmentVariable("VELMAR_BIN_DIR") + "/../test-artifacts";
    QDir().mkpath(dir);
    window.grab().save(dir + "/debug_port_status_bar.png");
  }
  reset_logging();
  settings::clear_overrides();
  ui::set_prompter(nullptr);
}
