// The real main window on a machine whose engine gives no page WebGL (a virtual machine, a remote
// desktop, an old driver): switching to the globe shows one box that names the cause and takes
// the user back to the 2-D map, and the globe page's own buttons still report. Every view of
// this program runs without WebGL.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "support/page_script.h"
#include "support/ui/main_window_web_fixture.h"
#include "support/wait_for.h"
#include "ui/map/map_bridge.h"
#include "ui/map/page_markup.h"
#include "ui/shell/main_window.h"
#include "utils/network_status.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::wait_for;

namespace {

// The engine reads its flags when it starts, after this and before any test: the test main keeps
// flags it finds set.
[[maybe_unused]] const bool kWebglOff = [] {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags.isEmpty()) flags = "--no-sandbox --ignore-gpu-blocklist --disable-gpu-compositing";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --disable-webgl");
  return true;
}();

constexpr int kLimitMs = 60000;

class GlobeUnavailableWebTest : public velmar::test::MainWindowWebFixture {
 protected:
  QVariant globe_js(const QString& script) {
    bool answered = false;
    const QVariant value = velmar::test::run_page_script(*window_->map_view_3d()->page(), script, &answered, kLimitMs);
    EXPECT_TRUE(answered) << script.toStdString();
    return value;
  }
};

}  // namespace

TEST_F(GlobeUnavailableWebTest, OneBoxNamesTheCauseAndTheMapComesBack) {
  QSignalSpy ready(window_->page_bridge(), &MapBridge::map_ready);
  ASSERT_TRUE(wait_for([&] { return ready.count() > 0; }, kLimitMs));
  const QString cause = QStringLiteral("三维地图无法显示：此计算机不支持 WebGL");

  // Each switch to the globe: one box, and the 2-D map shown again.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    prompter_.records.clear();
    window_->switch_to_3d();
    ASSERT_TRUE(wait_for([&] { return !prompter_.records.isEmpty(); }, kLimitMs));
    ASSERT_EQ(prompter_.records.size(), 1);
    EXPECT_EQ(prompter_.records[0].kind, QStringLiteral("message"));
    EXPECT_EQ(prompter_.records[0].title, QStringLiteral("提示"));
    EXPECT_EQ(prompter_.records[0].text, cause);
    EXPECT_FALSE(window_->is_3d_mode());
    EXPECT_TRUE(window_->map_view()->isVisible());
    EXPECT_FALSE(window_->map_view_3d()->isVisible());
  }
  // What the engine gave the page: no WebGL, and so no globe.
  EXPECT_TRUE(globe_js("!document.createElement('canvas').getContext('webgl') && viewer === null").toBool());

  // The globe page's own buttons still reach the program.
  QSignalSpy to_2d(window_->page_bridge_3d(), &MapBridge::switch_to_2d_mode);
  QSignalSpy hub(window_->page_bridge_3d(), &MapBridge::open_job_hub);
  globe_js("document.getElementById('btn2d').click(); document.getElementById('btnTask').click();");
  ASSERT_TRUE(wait_for([&] { return to_2d.count() == 1 && hub.count() == 1; }, kLimitMs));
  EXPECT_FALSE(window_->is_3d_mode());
  EXPECT_EQ(prompter_.records.size(), 1);
  // The user is back on a working map: its tiles on the screen (the light blue of the fake).
  EXPECT_TRUE(wait_for(
      [&] {
        const QImage shot = window_->map_view()->grab().toImage();
        return QColor(shot.pixel(shot.width() / 2, shot.height() / 2)) == QColor("#e8f1fb");
      },
      kLimitMs));
  QDir().mkpath(QStringLiteral(VELMAR_BUILD_DIR "/test-artifacts"));
  window_->grab().save(QStringLiteral(VELMAR_BUILD_DIR "/test-artifacts/globe_unavailable.png"));
}
