// The three update dialogs offscreen: what they show of a manifest, how they answer, and the
// download cards driven by a clock the test moves.
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "update/ui/download_progress_dialog.h"
#include "update/ui/force_update_dialog.h"
#include "update/ui/update_dialog.h"

using namespace velmar::ui;

namespace {

// Searches all levels below the root for a child with this object name and type. It returns null
// if there is none, which the tests also use to prove that a part was not built.
template <class T>
T* find(QWidget& root, const char* name) {
  return root.findChild<T*>(QString::fromLatin1(name));
}

// The folder lies beside the bin folder: with /build/bin it is /build/test-artifacts/update. It is
// created on demand.
QString artifact_dir() {
  const QString dir = QDir::cleanPath(qEnvironmentVariable("VELMAR_BIN_DIR") + "/../test-artifacts/update");
  QDir().mkpath(dir);
  return dir;
}

// The widget is shown first so that its layout is settled before the grab. The pictures are not
// compared with anything, and a failed save does not fail the test.
void shot(QWidget& w, const QString& name) {
  w.show();
  w.grab().toImage().save(artifact_dir() + "/" + name + ".png");
}

// Starts from a minimal manifest. insert replaces a value already there, so a latest_version
// passed in wins over 2.2.0.
QVariantMap manifest(std::initializer_list<std::pair<QString, QVariant>> fields) {
  QVariantMap m{{"latest_version", "2.2.0"}, {"sha256", "ab"}};
  for (const auto& [k, v] : fields) m.insert(k, v);
  return m;
}

}  // namespace

TEST(UpdateDialog, ShowsTheManifest) {
  velmar::platform::install_font_substitutions();
  struct Case {
    const char* what;
    QVariantMap info;
    bool changelog_shown;
    QString changelog;
    QString info_text;
  };
  // Whether the changelog key is present decides if its view is built: without it there is none,
  // with an empty text there is an empty one. A missing size counts as 0, and 12345678 bytes
  // divided by 1048576 give 11.77.
  const Case cases[] = {
      {"no changelog, no size, no date", manifest({}), false, {}, "发布日期：未知\n文件大小：0.00 MB"},
      {"empty changelog", manifest({{"changelog", ""}}), true, "", "发布日期：未知\n文件大小：0.00 MB"},
      {"markup stays text",
       manifest({{"changelog", "<b>修复</b>\n第二行"}, {"size", 12345678}, {"release_date", "2024-05-01"}}), true,
       "<b>修复</b>\n第二行", "发布日期：2024-05-01\n文件大小：11.77 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateDialog d(c.info);
    EXPECT_EQ(d.windowTitle(), "发现新版本");
    EXPECT_EQ(d.minimumWidth(), 450);
    EXPECT_EQ(find<QLabel>(d, "title_label")->text(), "发现新版本 2.2.0");
    EXPECT_EQ(find<QLabel>(d, "title_label")->font().pointSize(), 14);
    EXPECT_TRUE(find<QLabel>(d, "title_label")->font().bold());
    // Compares presence in both directions, so a view that is built without need fails as well.
    EXPECT_EQ(find<QTextEdit>(d, "changelog_view") != nullptr, c.changelog_shown);
    EXPECT_EQ(find<QLabel>(d, "changelog_label") != nullptr, c.changelog_shown);
    if (c.changelog_shown) {
      EXPECT_EQ(find<QTextEdit>(d, "changelog_view")->toPlainText(), c.changelog);
      EXPECT_TRUE(find<QTextEdit>(d, "changelog_view")->isReadOnly());
      EXPECT_LE(find<QTextEdit>(d, "changelog_view")->maximumHeight(), 150);
    }
    EXPECT_EQ(find<QLabel>(d, "info_label")->text(), c.info_text);
    // A QLabel guesses the format by default and would render markup found in a manifest value.
    // Plain text shows it literally.
    EXPECT_EQ(find<QLabel>(d, "info_label")->textFormat(), Qt::PlainText);
    EXPECT_EQ(find<QLabel>(d, "title_label")->textFormat(), Qt::PlainText);
  }
  UpdateDialog d(
      manifest({{"changelog", "修复若干问题\n提升下载速度"}, {"size", 5242880}, {"release_date", "2024-05-01"}}));
  shot(d, "update_dialog");
}

TEST(UpdateDialog, Answers) {
  struct Case {
    const char* what;
    std::function<void(UpdateDialog&)> act;
    int result;
  };
  // Enter is sent to the dialog and not to a button, so it is accepted only because the update
  // button is the default one.
  const Case cases[] = {
      {"立即更新", [](UpdateDialog& d) { find<QPushButton>(d, "update_btn")->click(); }, QDialog::Accepted},
      {"稍后提醒", [](UpdateDialog& d) { find<QPushButton>(d, "later_btn")->click(); }, QDialog::Rejected},
      {"Escape", [](UpdateDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected},
      {"Enter", [](UpdateDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, QDialog::Accepted},
      {"close box", [](UpdateDialog& d) { d.close(); }, QDialog::Rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateDialog d(manifest({}));
    // Rejected is 0, which is also the result of a fresh dialog. Starting at -1 proves that the
    // dialog was really answered.
    d.setResult(-1);
    d.show();
    // The window has to be up before the action: QDialog turns a close into a rejection only while
    // it is visible.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    c.act(d);
    EXPECT_EQ(d.result(), c.result);
    EXPECT_FALSE(d.isVisible());
  }
  UpdateDialog d(manifest({}));
  EXPECT_EQ(find<QPushButton>(d, "update_btn")->text(), "立即更新");
  EXPECT_EQ(find<QPushButton>(d, "later_btn")->text(), "稍后提醒");
  EXPECT_TRUE(find<QPushButton>(d, "update_btn")->isDefault());
  EXPECT_EQ(find<QPushButton>(d, "update_btn")->property("styleName").toString(), "primaryBtn");
  EXPECT_EQ(find<QPushButton>(d, "later_btn")->property("styleName").toString(), "secondaryBtn");
}

TEST(ForceUpdateDialog, LookAndAnswers) {
  velmar::platform::install_font_substitutions();
  // An installation without the program icon: the lock stands in for it.
  QTemporaryDir bare;
  // The variable has to be set before the dialog is built, because the icon is looked up during
  // construction.
  qputenv("VELMAR_INSTALL_DIR", QFile::encodeName(bare.path()));
  ForceUpdateDialog d(manifest({{"latest_version", "<i>3.0</i>"}}));
  // Points back to the bin folder at once, so that the dialogs built further down find the program
  // icon.
  qputenv("VELMAR_INSTALL_DIR", qgetenv("VELMAR_BIN_DIR"));
  EXPECT_EQ(d.windowTitle(), "安全更新");
  EXPECT_EQ(d.size(), QSize(400, 270));
  // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  EXPECT_TRUE(d.isModal());
  EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(d.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(find<QLabel>(d, "title_label")->text(), "发现重要安全更新");
  EXPECT_EQ(find<QLabel>(d, "version_label")->text(), "v <i>3.0</i>");
  EXPECT_EQ(find<QLabel>(d, "version_label")->textFormat(), Qt::PlainText);
  EXPECT_EQ(find<QLabel>(d, "desc_label")->text(),
            "本次更新修复了重大安全漏洞，\n为保证安全漏洞及时修复，本次将采用强制更新。");
  EXPECT_EQ(find<QLabel>(d, "icon_label")->text(), "🔒");
  EXPECT_EQ(find<QPushButton>(d, "update_btn")->text(), "立即升级");
  EXPECT_EQ(find<QPushButton>(d, "exit_btn")->text(), "退出程序");
  shot(d, "force_update_dialog_without_icon");
  // The build's own installation ships the program icon.
  ForceUpdateDialog shipped(manifest({{"latest_version", "2.2.0"}}));
  EXPECT_FALSE(find<QLabel>(shipped, "icon_label")->pixmap(Qt::ReturnByValue).isNull());
  shot(shipped, "force_update_dialog");

  struct Case {
    const char* what;
    std::function<void(ForceUpdateDialog&)> act;
    int result;
  };
  const Case cases[] = {
      {"立即升级", [](ForceUpdateDialog& f) { find<QPushButton>(f, "update_btn")->click(); }, QDialog::Accepted},
      {"退出程序", [](ForceUpdateDialog& f) { find<QPushButton>(f, "exit_btn")->click(); }, QDialog::Rejected},
      {"Escape counts as 退出程序", [](ForceUpdateDialog& f) { QTest::keyClick(&f, Qt::Key_Escape); },
       QDialog::Rejected},
      {"close box", [](ForceUpdateDialog& f) { f.close(); }, QDialog::Rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForceUpdateDialog f(manifest({}));
    // As with the other dialog, -1 keeps an unanswered dialog from passing as a rejected one.
    f.setResult(-1);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    c.act(f);
    EXPECT_EQ(f.result(), c.result);
  }
}

TEST(ForceUpdateDialog, ProgramIconWhenInstalled) {
  QTemporaryDir install;
  qputenv("VELMAR_INSTALL_DIR", QFile::encodeName(install.path()));
  const QString icon = ForceUpdateDialog::program_icon_path();
  // Stops the test if the path lies outside the temporary folder, since the lines below write a
  // picture to it and later overwrite it.
  ASSERT_TRUE(icon.startsWith(install.path()));
  // The save does not create folders, so the icon's folder has to exist first.
  QDir().mkpath(QFileInfo(icon).path());
  QImage picture(64, 64, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(icon, "ICO"));
  ForceUpdateDialog d(manifest({}));
  const QLabel* label = find<QLabel>(d, "icon_label");
  EXPECT_TRUE(label->text().isEmpty());
  ASSERT_FALSE(label->pixmap(Qt::ReturnByValue).isNull());
  // The picture is 64 by 64 pixels, so this size shows that it was scaled down to the label's 32.
  EXPECT_EQ(label->pixmap(Qt::ReturnByValue).size(), QSize(32, 32));
  // A file that is no icon leaves the place empty.
  QFile bad(icon);
  // The file still exists but no longer decodes. This is a different case from a missing icon: the
  // lock stands in only when there is no file at all.
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
  bad.write("not an icon");
  bad.close();
  ForceUpdateDialog e(manifest({}));
  EXPECT_TRUE(find<QLabel>(e, "icon_label")->text().isEmpty());
  EXPECT_TRUE(find<QLabel>(e, "icon_label")->pixmap(Qt::ReturnByValue).isNull());
  qputenv("VELMAR_INSTALL_DIR", qgetenv("VELMAR_BIN_DIR"));
}

TEST(DownloadProgressDialog, CardsFollowProgressAndClock) {
  velmar::platform::install_font_substitutions();
  // The dialog's clock reads this variable by reference, so the test moves time by adding to it
  // and needs no real waiting.
  double now = 100.0;
  DownloadProgressDialog d(nullptr, [&] { return now; });
  EXPECT_EQ(d.windowTitle(), "正在下载更新");
  EXPECT_EQ(d.size(), QSize(470, 250));
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  EXPECT_TRUE(d.isModal());
  auto* percent = find<QLabel>(d, "progress_val");
  auto* speed = find<QLabel>(d, "speed_val");
  auto* done = find<QLabel>(d, "downloaded_val");
  auto* bar = find<QProgressBar>(d, "progress");
  for (const char* card : {"progress_card", "speed_card", "downloaded_card"})
    EXPECT_TRUE(find<QFrame>(d, card)) << card;
  EXPECT_EQ(find<QLabel>(d, "title_label")->text(), "正在下载更新包");
  EXPECT_FALSE(bar->isTextVisible());
  EXPECT_EQ(bar->maximum(), 100);

  struct Step {
    double advance;
    qint64 current, total;
    const char *percent, *speed, *done;
    int bar;
  };
  // Speed is the bytes gained since the last measuring point, divided by the time since then, once
  // at least a second has passed. The fourth step moves that point to 103.0 although no bytes
  // came. So the fifth, half a second later, still shows the old speed, and the sixth counts
  // 5242880 - 1048576 = 4194304 bytes over 2 seconds, which gives 2.00 MB/s.
  const Step steps[] = {
      {0.0, 5, 0, "0%", "-- MB/s", "0 MB", 0},                      // unknown total: nothing
      {0.5, 524288, 1048576, "50%", "-- MB/s", "0.5 MB", 50},       // under one second: no speed yet
      {0.5, 1048576, 1048576, "100%", "1.00 MB/s", "1.0 MB", 100},  // one second since the dialog was built
      {2.0, 1048576, 1048576, "100%", "1.00 MB/s", "1.0 MB", 100},  // no new bytes: the speed text stays
      {0.5, 3145728, 4194304, "75%", "1.00 MB/s", "3.0 MB", 75},    // window still open
      {1.5, 5242880, 10485760, "50%", "2.00 MB/s", "5.0 MB", 50},   // 4 MiB over two seconds
  };
  // The steps share one dialog and build on each other, so their order matters. The bar follows
  // the latest ratio and may go back, as from 75 to 50 when the total grows.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.current);
    // The clock moves before the call, because update_progress reads it to work out the speed.
    now += s.advance;
    d.update_progress(s.current, s.total);
    EXPECT_EQ(percent->text(), s.percent);
    EXPECT_EQ(speed->text(), s.speed);
    EXPECT_EQ(done->text(), s.done);
    EXPECT_EQ(bar->value(), s.bar);
  }
  shot(d, "download_progress_dialog");
}

TEST(DownloadProgressDialog, CancelRejects) {
  DownloadProgressDialog d;
  d.setResult(-1);
  // The result alone would not show a second rejection; the spy makes sure that one click sends
  // the signal exactly once.
  QSignalSpy rejected(&d, &QDialog::rejected);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(find<QPushButton>(d, "cancel_btn")->text(), "取消下载");
  EXPECT_EQ(find<QPushButton>(d, "cancel_btn")->size(), QSize(88, 30));
  find<QPushButton>(d, "cancel_btn")->click();
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(rejected.count(), 1);
}
