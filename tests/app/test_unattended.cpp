// Unattended runs: answers from a script file with every prompt logged, and a termination
// signal that ends the event loop the ordinary way.
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

#include "app/quit_signal.h"
#include "app/scripted_prompter.h"

using namespace velmar;

namespace {

QString write_file(const QTemporaryDir& dir, const char* name, const QByteArray& text) {
  QFile f(dir.filePath(name));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
  return f.fileName();
}

}  // namespace

TEST(ScriptedPrompter, AnswersByTitleInOrderAndLogsEveryPrompt) {
  QTemporaryDir dir;
  const QString script = write_file(
      dir, "script.txt", "恢复任务\t取消\n恢复任务\t确定\n无法恢复的任务\tOk\n发现新版本\taccept\n确认删除\tYes\n");
  const QString log = dir.filePath("prompts.log");
  app::ScriptedPrompter p(script, log);

  ui::MessagePrompt question;
  question.title = "恢复任务";
  question.text = "发现 1 个有效的未完成任务，是否恢复？\n\n第二行";
  question.buttons = QStringList{"确定", "取消"};
  question.escape_index = 1;
  EXPECT_EQ(p.message(question), 1);  // 取消, the first answer for this title
  EXPECT_EQ(p.message(question), 0);  // then 确定
  EXPECT_EQ(p.message(question), 1);  // none left: the cancelling answer

  ui::MessagePrompt box;
  box.title = "无法恢复的任务";
  EXPECT_EQ(p.message(box), QMessageBox::Ok);
  ui::MessagePrompt yes_no;
  yes_no.title = "确认删除";
  yes_no.standard = QMessageBox::Yes | QMessageBox::No;
  EXPECT_EQ(p.message(yes_no), QMessageBox::Yes);
  EXPECT_EQ(p.message(yes_no), QMessageBox::No);

  QDialog offer;
  offer.setWindowTitle("发现新版本");
  EXPECT_EQ(p.exec_dialog(offer), QDialog::Accepted);
  EXPECT_EQ(p.exec_dialog(offer), QDialog::Rejected);

  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(lines[0], "message\t恢复任务\t发现 1 个有效的未完成任务，是否恢复？\\n\\n第二行");
  EXPECT_EQ(lines[6], "dialog\t发现新版本\t");
}

TEST(QuitSignal, TerminationEndsTheEventLoopNormally) {
  ASSERT_TRUE(app::quit_on_termination_signals());
  bool about_to_quit = false;
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [&] { about_to_quit = true; });
  QTimer::singleShot(0, [] { ::raise(SIGTERM); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(about_to_quit);
}
