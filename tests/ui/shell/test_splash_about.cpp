// The splash screen draws its message where start-up puts it (found in the grabbed picture),
// and the about dialog shows its texts and opens links with the desktop's handler.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/env_guard.h"
#include "ui/shell/about_dialog.h"
#include "ui/shell/app_info.h"
#include "ui/shell/splash_screen.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

// Fills the test images and is also the colour ink() compares against, so a message drawn in this
// very colour would go unseen.
const QColor kBackground(0x20, 0x30, 0x50);

QPixmap plain_image(int w, int h) {
  QPixmap p(w, h);
  // A QPixmap made from a size holds undefined pixels until it is filled, and ink() would take
  // them for text.
  p.fill(kBackground);
  return p;
}

// Bounding box of the pixels that differ from the background colour.
QRect ink(const QImage& image) {
  // Starts null, and uniting with a null rectangle yields the other one, so the first differing
  // pixel becomes the box. Pixels at (3,4) and (7,5) give left 3, top 4, right 7 and bottom 5, as
  // QRect's edges are inclusive. With no differing pixel the box stays empty.
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (QColor(image.pixel(x, y)) != kBackground) box |= QRect(x, y, 1, 1);
  return box;
}

QImage grab_of(SplashScreen& splash) {
  splash.show();
  // On a high-density screen a grab has more pixels than the splash has units (1200x720 for
  // 600x360 at ratio 2). Scaling back lets the tests use image coordinates.
  return splash.grab().toImage().scaled(splash.pixmap().size());
}

TEST(Splash, TheMessageIsDrawnAtStartUpsOrigin) {
  SplashScreen splash(plain_image(600, 360));
  splash.set_message_pos(15, 360 - 25);
  // The flags ask for horizontal centring while the bounds below want the text near x = 15, so the
  // test also shows that the set origin wins over the alignment.
  splash.showMessage(QStringLiteral("正在加载程序..."), Qt::AlignBottom | Qt::AlignHCenter, Qt::white);
  const QImage image = grab_of(splash);
  const QRect box = ink(image);
  ASSERT_FALSE(box.isEmpty()) << "no message pixels";
  // The text starts about 15 px from the left and sits on the line 25 px above the bottom.
  EXPECT_GE(box.left(), 15);
  EXPECT_LE(box.left(), 22);
  EXPECT_LE(box.bottom(), 360 - 25 + 5);  // only descenders reach below the base line
  // With the base line at y = 335, the ink has to lie between y = 315 and y = 340.
  EXPECT_GE(box.top(), 360 - 25 - 20);
  EXPECT_GT(box.width(), 60);
  // White text: the brightest pixel is (nearly) white.
  int brightest = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) brightest = qMax(brightest, qGray(image.pixel(x, y)));
  EXPECT_GE(brightest, 240);

  // A later message replaces it, in its own colour.
  splash.showMessage(QStringLiteral("正在更新地图配置..."), 0, QColor(255, 0, 0));
  const QImage red = grab_of(splash);
  bool any_red = false, any_white = false;
  for (int y = 300; y < 360; ++y)
    for (int x = 0; x < 300; ++x) {
      const QColor c(red.pixel(x, y));
      // The background's green is 48, so red text blended into it at the glyph edges stays under
      // 60. The red limit of 200 is what leaves out the fainter edge pixels.
      any_red |= c.red() > 200 && c.green() < 60;
      any_white |= c.red() > 200 && c.green() > 200 && c.blue() > 200;
    }
  EXPECT_TRUE(any_red);
  EXPECT_FALSE(any_white);
}

TEST(Splash, NothingVisibleBeforeTheOriginLiesInside) {
  SplashScreen splash(plain_image(300, 200));
  // The default y of -20 lies above the top edge, so a message shown before set_message_pos falls
  // outside the image.
  EXPECT_EQ(splash.message_pos(), QPoint(10, -20));
  splash.showMessage(QStringLiteral("正在加载程序..."));
  EXPECT_TRUE(ink(grab_of(splash)).isEmpty());
  // Only the origin changes here: the message given earlier is kept and shows up without another
  // showMessage.
  splash.set_message_pos(15, 175);
  EXPECT_FALSE(ink(grab_of(splash)).isEmpty());
}

TEST(Splash, AnEmptyMessageDrawsOnlyTheImage) {
  SplashScreen splash(plain_image(300, 200));
  // The origin is moved inside first, so that a blank picture can only come from the empty text.
  splash.set_message_pos(15, 175);
  splash.showMessage(QString());
  EXPECT_TRUE(ink(grab_of(splash)).isEmpty());
}

class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records the address instead of starting a browser. The lambda holds the fixture's pointer,
    // so TearDown has to replace it before the fixture goes.
    platform::set_desktop_opener([this](const QUrl& url) {
      opened_ << url;
      return true;
    });
  }
  void TearDown() override {
    platform::set_desktop_opener({});
    settings::clear_override("about/site_url");
  }
  static QString text_of(const QDialog& d, const char* name) {
    auto* l = d.findChild<QLabel*>(name);
    // A label that is not found gives a text no expectation matches, so the check fails readably
    // instead of following a null pointer.
    return l ? l->text() : QStringLiteral("<missing>");
  }
  QList<QUrl> opened_;
};

TEST_F(AboutTest, ShowsNameVersionDeveloperDisclaimerAndCloses) {
  AboutDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "关于");
  EXPECT_EQ(dialog.minimumSize(), QSize(400, 300));
  EXPECT_EQ(dialog.maximumSize(), QSize(400, 300));
  EXPECT_EQ(text_of(dialog, "title_label"), "墨舟地图助手");
  EXPECT_EQ(text_of(dialog, "version_label"), QString("版本 ") + CURRENT_VERSION);
  // Pins the number itself, so a change of CURRENT_VERSION has to be made here as well.
  EXPECT_EQ(text_of(dialog, "version_label"), "版本 2.1.1");
  EXPECT_EQ(text_of(dialog, "developer_label"), "开发者：墨舟地图助手");
  auto* disclaimer = dialog.findChild<QLabel*>("disclaimer_label");
  ASSERT_NE(disclaimer, nullptr);
  EXPECT_EQ(disclaimer->textFormat(), Qt::RichText);
  EXPECT_TRUE(disclaimer->wordWrap());
  EXPECT_TRUE(disclaimer->text().startsWith(
      "免责申明：\n本软件所提供的下载数据仅供个人研究学习之用，不能用于商业用途。\n其数据版权归原提供商所有"));
  EXPECT_FALSE(disclaimer->text().contains("<a"));  // no site is built in

  dialog.show();
  auto* close = dialog.findChild<QPushButton*>("close_btn");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), "关闭");
  close->click();
  // Accepted sets the button apart from closing by the window frame, which QDialog reports as
  // Rejected.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(AboutTest, TheSiteLinkOpensWithTheDesktopHandler) {
  settings::set_override("about/site_url", "https://example.org/velmar?a=1&b=2");
  AboutDialog dialog;
  auto* disclaimer = dialog.findChild<QLabel*>("disclaimer_label");
  ASSERT_TRUE(disclaimer->text().contains("<a href=\"https://example.org/velmar?a=1&amp;b=2\">访问官网</a>"))
      << disclaimer->text().toStdString();
  // Stands for a click on the link. The signal carries the plain address, while the HTML above
  // needs its ampersand written as an entity.
  emit disclaimer->linkActivated("https://example.org/velmar?a=1&b=2");
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_EQ(opened_[0], QUrl("https://example.org/velmar?a=1&b=2"));
}

TEST_F(AboutTest, OnlyWebAddressesBecomeALink) {
  // In turn: a script scheme, a local file, a web scheme without a host, markup that would end the
  // href attribute, and text without a scheme.
  for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "https://", "\"><b>x</b>", "not a url"}) {
    settings::set_override("about/site_url", bad);
    EXPECT_FALSE(AboutDialog::disclaimer_html().contains("<a")) << bad;
  }
}

TEST_F(AboutTest, TheProgramIconWhenItIsInstalled) {
  velmar::test::EnvGuard guard("VELMAR_INSTALL_DIR");
  QTemporaryDir install;
  qputenv("VELMAR_INSTALL_DIR", QFile::encodeName(install.path()));
  {
    AboutDialog without;
    EXPECT_TRUE(without.windowIcon().isNull());
  }
  QDir().mkpath(install.path() + "/resources/icons/Program_icon");
  QImage icon(32, 32, QImage::Format_ARGB32);
  icon.fill(Qt::darkCyan);
  ASSERT_TRUE(icon.save(install.path() + "/resources/icons/Program_icon/MainIcon.ico", "ICO"));
  // The icon was written after the first dialog was built, so this one passes only if the file is
  // looked up anew for each dialog.
  AboutDialog with;
  EXPECT_FALSE(with.windowIcon().isNull());
}

}  // namespace
