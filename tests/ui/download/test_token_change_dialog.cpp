// The token dialog: the stored token masked with its reveal control, "(未设置)" without one,
// refusals that keep it open, a save that fails is reported and keeps it open, a save writes
// the private token file in the test's per-user folder and announces the change.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "download_fixture.h"
#include "ui/download/token_change_dialog.h"
#include "ui/download/token_prompt_dialog.h"
#include "ui/download/token_text.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::find;

namespace {

// Adds no members; it only gives these tests their own suite name while they use the base
// fixture's catalog and prompts.
class TokenDialog : public velmar::test::DownloadTest {};

TEST(TokenText, MaskAndSafeSet) {
  // The dots number eight whatever the length, so the mask does not give the length away. Sixteen
  // characters show the last four, "cdef"; eight or three show dots alone, as a tail would reveal
  // half or more of them.
  EXPECT_EQ(masked_token("0123456789abcdef"), QString(8, QChar(0x25CF)) + "cdef");
  EXPECT_EQ(masked_token("abcdefgh"), QString(8, QChar(0x25CF)));
  EXPECT_EQ(masked_token("abc"), QString(8, QChar(0x25CF)));
  EXPECT_EQ(masked_token(""), "");
  // The empty string passes this check, which looks at characters only. Refusing an empty entry is
  // therefore a separate step, with its own message in RefusalsKeepItOpen.
  for (const char* ok : {"abcDEF123", "a-b_c.d~e", ""}) EXPECT_TRUE(is_url_safe_token(ok)) << ok;
  for (const char* bad : {"a b", "a&b=c", "a/b", "a%20", "令牌", "a\"b", "a#b"})
    EXPECT_FALSE(is_url_safe_token(QString::fromUtf8(bad))) << bad;
}

TEST_F(TokenDialog, WithoutAStoredTokenShowsUnset) {
  TokenChangeDialog d(catalog.get());
  EXPECT_EQ(d.windowTitle(), "更换天地图token");
  EXPECT_GE(d.minimumWidth(), 500);
  EXPECT_EQ(find<QLabel>(&d, "current_token_label")->text(), "(未设置)");
  EXPECT_EQ(find<QLineEdit>(&d, "token_edit")->text(), "");
  EXPECT_EQ(find<QLineEdit>(&d, "token_edit")->placeholderText(), "请输入新的天地图token");
}

TEST_F(TokenDialog, StoredTokenIsMaskedUntilRevealed) {
  ASSERT_TRUE(catalog->save_user_tianditu_token("0123456789abcdef"));
  TokenChangeDialog d(catalog.get());
  auto* current = find<QLabel>(&d, "current_token_label");
  auto* edit = find<QLineEdit>(&d, "token_edit");
  EXPECT_EQ(current->text(), QString(8, QChar(0x25CF)) + "cdef");
  // A QLabel left on automatic format may read text as markup; plain text shows the stored
  // characters literally.
  EXPECT_EQ(current->textFormat(), Qt::PlainText);
  EXPECT_EQ(edit->text(), "0123456789abcdef");
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  // One checkbox must switch both widgets: the label from mask to full text, the edit from
  // Password to Normal.
  find<QCheckBox>(&d, "reveal_checkbox")->setChecked(true);
  EXPECT_EQ(current->text(), "0123456789abcdef");
  EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
}

TEST_F(TokenDialog, RefusalsKeepItOpen) {
  ASSERT_TRUE(catalog->save_user_tianditu_token("old-token"));
  TokenChangeDialog d(catalog.get());
  // Created after the save above, so that save cannot add to the count and zero at the end speaks
  // for the three refusals alone.
  QSignalSpy changed(catalog.get(), &TileServiceManager::tianditu_token_changed);
  const std::pair<const char*, const char*> cases[] = {
      {"   ", "token不能为空！"},
      {"new token", "Token 只能包含字母、数字和 - . _ ~，请检查后重新输入。"},
      {"a&b", "Token 只能包含字母、数字和 - . _ ~，请检查后重新输入。"},
  };
  for (const auto& [typed, message] : cases) {
    // Without this, messages of earlier cases would pile up and the one-element comparisons below
    // would fail from the second case on.
    prompts.records.clear();
    find<QLineEdit>(&d, "token_edit")->setText(QString::fromUtf8(typed));
    find<QPushButton>(&d, "ok_btn")->click();
    EXPECT_EQ(prompts.message_titles(), QStringList{"警告"}) << typed;
    EXPECT_EQ(prompts.message_texts(), QStringList{QString::fromUtf8(message)}) << typed;
    // Rejected is also the result of a dialog that was never closed, so this shows that the click
    // did not accept it.
    EXPECT_EQ(d.result(), QDialog::Rejected) << typed;
  }
  EXPECT_EQ(catalog->get_user_tianditu_token(), "old-token");
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(TokenDialog, SaveWritesThePrivateFileAndAnnounces) {
  TokenChangeDialog d(catalog.get());
  QSignalSpy changed(catalog.get(), &TileServiceManager::tianditu_token_changed);
  // Outer spaces are trimmed before the character check, which would otherwise refuse them like
  // the inner space of "new token". The stored value is "fresh-token_9".
  find<QLineEdit>(&d, "token_edit")->setText("  fresh-token_9  ");
  find<QPushButton>(&d, "ok_btn")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(catalog->get_user_tianditu_token(), "fresh-token_9");
  EXPECT_EQ(changed.count(), 1);
  const QString path = catalog->_get_token_config_path();
  EXPECT_TRUE(path.startsWith(qEnvironmentVariable("APPDATA")));
  // Masks out the owner's bits: only group and other access must be absent, so the check does not
  // depend on what the owner may do.
  EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
            QFile::Permissions());
  EXPECT_EQ(prompts.message_titles(), QStringList{"成功"});
  EXPECT_EQ(prompts.message_texts(),
            QStringList{"token已保存到:\n" + QDir::toNativeSeparators(path) + "\n\n请重新下载天地图以使新Token生效。"});
  // The token never appears in full on screen.
  EXPECT_EQ(find<QLabel>(&d, "current_token_label")->text(), QString(8, QChar(0x25CF)) + "en_9");
  // Saving the same token again is allowed and announced again.
  TokenChangeDialog again(catalog.get());
  // Nothing is typed here: the edit starts with the stored token, so the click saves
  // "fresh-token_9" again and the count goes from one to two.
  find<QPushButton>(&again, "ok_btn")->click();
  EXPECT_EQ(again.result(), QDialog::Accepted);
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(TokenDialog, AFailedSaveIsReportedAndTheDialogStaysOpen) {
  ASSERT_TRUE(QDir().mkpath(catalog->_get_token_config_path()));  // a folder where the file goes
  TokenChangeDialog d(catalog.get());
  find<QLineEdit>(&d, "token_edit")->setText("abc123");
  find<QPushButton>(&d, "ok_btn")->click();
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(prompts.message_titles(), QStringList{"保存失败"});
  EXPECT_EQ(find<QLabel>(&d, "current_token_label")->text(), "(未设置)");
}

TEST_F(TokenDialog, LinkOpensThroughTheDesktopOpener) {
  // Set before the dialog is built, because the link text checked at the end comes from this
  // setting. Its "&" has to appear as "&amp;" in the label's markup, while the opener gets the
  // plain address.
  settings::set_override("token/home_url", "http://127.0.0.1:9/home?a=1&b=2");
  QList<QUrl> opened;
  platform::set_desktop_opener([&](const QUrl& u) {
    opened << u;
    return true;
  });
  TokenChangeDialog d(catalog.get());
  auto* link = find<QLabel>(&d, "link_label");
  emit link->linkActivated("http://127.0.0.1:9/home?a=1&b=2");
  // The opener holds a reference to the local list, so it must be taken out before the test
  // returns; a later link would write to a dead object.
  platform::set_desktop_opener({});
  EXPECT_EQ(opened, QList<QUrl>{QUrl("http://127.0.0.1:9/home?a=1&b=2")});
  EXPECT_TRUE(link->text().contains("http://127.0.0.1:9/home?a=1&amp;b=2"));
}

TEST_F(TokenDialog, Pictures) {
  ASSERT_TRUE(catalog->save_user_tianditu_token("0123456789abcdef0123456789abcdef"));
  TokenChangeDialog d(catalog.get());
  d.setFont(QFont("Microsoft YaHei", 9));
  velmar::test::shot(d, "token_change_dialog",
                     "更换天地图用于下载相关影像和标注图层请输入您在官网申请的当前新点击这里获取访问开放平台注册后"
                     "确定取消显示");
  TokenPromptDialog prompt;
  prompt.setFont(QFont("Microsoft YaHei", 9));
  const QImage image = velmar::test::shot(prompt, "token_prompt_dialog",
                                          "天地图验证下载瓦片需要您自己的请访问以下网址注册并申请输入例如确定取消显示");
  // The size is in logical pixels and the image in device pixels: at a ratio of 2, 480 x 200
  // becomes 960 x 400.
  EXPECT_EQ(image.size(), QSize(480, 200) * prompt.devicePixelRatioF());
}

}  // namespace
