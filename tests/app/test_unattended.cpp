// Unattended runs: answers from a script file with every prompt logged, and a termination
// signal that ends the event loop the ordinary way.
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "app/quit_signal.h"
#include "app/scripted_prompter.h"
#include "support/env_guard.h"
#include "utils/logging.h"

using namespace velmar;

namespace {

// Uses EXPECT because a fatal gtest assertion cannot stand in a function that returns a value. The
// file is closed when f goes out of scope, so the text is on disk before the caller uses the path.
QString write_file(const QTemporaryDir& dir, const char* name, const QByteArray& text) {
  QFile f(dir.filePath(name));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
  return f.fileName();
}

// A file that cannot be opened reads as an empty string, so a missing log and an empty one look
// the same to the callers.
QString read_text(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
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
  // Index 1 is 取消, the answer given once the script has none left for this title.
  question.escape_index = 1;
  EXPECT_EQ(p.message(question), 1);  // 取消, the first answer for this title
  EXPECT_EQ(p.message(question), 0);  // then 确定
  EXPECT_EQ(p.message(question), 1);  // none left: the cancelling answer

  ui::MessagePrompt box;
  box.title = "无法恢复的任务";
  // A box without custom buttons returns the standard button's value, not an index as the question
  // above does.
  EXPECT_EQ(p.message(box), QMessageBox::Ok);
  ui::MessagePrompt yes_no;
  yes_no.title = "确认删除";
  yes_no.standard = QMessageBox::Yes | QMessageBox::No;
  EXPECT_EQ(p.message(yes_no), QMessageBox::Yes);
  // The script has one answer for this title, so the second call falls back to No, the cancelling
  // button of the pair.
  EXPECT_EQ(p.message(yes_no), QMessageBox::No);

  QDialog offer;
  offer.setWindowTitle("发现新版本");
  EXPECT_EQ(p.exec_dialog(offer), QDialog::Accepted);
  EXPECT_EQ(p.exec_dialog(offer), QDialog::Rejected);

  // Read while the prompter still exists, so each entry must reach the file when its prompt is
  // answered, not when the prompter is destroyed.
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  // Three questions, one plain box, two yes/no boxes and two dialogs make 8, which puts the first
  // dialog at index 6. Line breaks in a text are written as a backslash and an n, so a prompt
  // keeps to one line; a dialog has an empty text field but keeps its tab.
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(lines[0], "message\t恢复任务\t发现 1 个有效的未完成任务，是否恢复？\\n\\n第二行");
  EXPECT_EQ(lines[6], "dialog\t发现新版本\t");
}

// The prompt log is the program's own private file: created 0600 whatever the umask, never
// through a link, never another user's file or a FIFO (a file of ours is appended to as it is); a refused path is said
// in the log and the prompts are still answered.
TEST(ScriptedPrompter, LogIsPrivateAndNeverALinkOrAnotherUsersFile) {
  QTemporaryDir dir;
  const QString script = write_file(dir, "script.txt", "确认\tOk\n");
  const QString target = write_file(dir, "target.txt", "mine\n");
  QFile::remove(log_file_path());
  setup_logging(LogLevel::Warning, true);
  // With this mask a file created with the common mode 0666 would end as 0644, so finding 0600
  // shows that the mode was asked for explicitly.
  const mode_t old_mask = ::umask(022);
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    // Giving a file to another user takes root, so that case is skipped for an ordinary user.
    bool needs_root;
    std::function<void(const QString&)> plant;  // what stands at the path before
    bool accepted;
  };
  const Case cases[] = {
      {"new.log", false, [](const QString&) {}, true},
      {"open.log", false,
       [](const QString& at) {
         QFile f(at);
         f.open(QIODevice::WriteOnly);
         f.write("earlier\n");
         f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
       },
       true},
      {"link.log", false, [&](const QString& at) { QFile::link(target, at); }, false},
      {"dangling.log", false, [&](const QString& at) { QFile::link(dir.filePath("made_through_link.txt"), at); },
       false},
      {"fifo.log", false, [](const QString& at) { ::mkfifo(QFile::encodeName(at).constData(), 0600); }, false},
      {"others.log", true,
       [](const QString& at) {
         QFile f(at);
         f.open(QIODevice::WriteOnly);
         f.close();
         ::chown(QFile::encodeName(at).constData(), 65534, 65534);
       },
       false},
  };
  // Counted instead of fixed, since it depends on the user: the two links and the FIFO make 3, and
  // root adds the other user's file for 4.
  int refusals = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    const QString log = dir.filePath(c.name);
    c.plant(log);
    struct stat before {};
    // lstat looks at the link itself. With stat the dangling link would seem not to exist, and the
    // good link would show its target.
    const bool existed = ::lstat(QFile::encodeName(log).constData(), &before) == 0;
    {
      app::ScriptedPrompter p(script, log);
      EXPECT_EQ(p.logging(), c.accepted);
      ui::MessagePrompt box;
      box.title = "确认";
      box.text = "第一行";
      EXPECT_EQ(p.message(box), QMessageBox::Ok);  // answered either way
    }
    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(log).constData(), &after), 0);
    if (c.accepted) {
      EXPECT_TRUE(S_ISREG(after.st_mode));
      // new.log had no file before and must be 0600; open.log was planted as 0644 and must keep
      // that.
      EXPECT_EQ(after.st_mode & 0777, existed ? before.st_mode & 0777 : 0600u);
      EXPECT_TRUE(read_text(log).endsWith("message\t确认\t第一行\n"));
    } else {
      ++refusals;
      ASSERT_TRUE(existed);
      // st_mode includes the file type, so this also notices a link or FIFO that was replaced by a
      // regular file. Sizes are compared for regular files only.
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      if (S_ISREG(after.st_mode)) EXPECT_EQ(after.st_size, before.st_size);
    }
  }
  ::umask(old_mask);
  // Nothing written through the links; one warning naming each refused path.
  EXPECT_EQ(read_text(target), "mine\n");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("made_through_link.txt")));
  const QStringList refused =
      read_text(log_file_path()).split('\n').filter(" - WARNING - app - ").filter("[PROMPT] 拒绝应答记录文件");
  EXPECT_EQ(refused.size(), refusals);
  reset_logging();
}

// The shipped program honours the seam, so its log says when the seam is active, once.
TEST(ScriptedPrompter, ActiveSeamIsOneWarningInTheProgramLog) {
  QTemporaryDir dir;
  velmar::test::EnvGuard script_var("VELMAR_PROMPT_SCRIPT"), log_var("VELMAR_PROMPT_LOG");
  QFile::remove(log_file_path());
  setup_logging(LogLevel::Warning, true);
  qunsetenv("VELMAR_PROMPT_SCRIPT");
  EXPECT_FALSE(app::install_scripted_prompter_from_environment());
  // Without the script variable nothing is installed and nothing is logged, so the single line
  // expected later comes from the second call.
  EXPECT_EQ(read_text(log_file_path()), "");

  const QString script = write_file(dir, "answers.txt", "恢复任务\t确定\n");
  qputenv("VELMAR_PROMPT_SCRIPT", QFile::encodeName(script));
  qputenv("VELMAR_PROMPT_LOG", QFile::encodeName(dir.filePath("prompts.log")));
  ASSERT_TRUE(app::install_scripted_prompter_from_environment());
  const QStringList lines = read_text(log_file_path()).split('\n', Qt::SkipEmptyParts);
  // Also shows that the prompt log was accepted, as a refused path would have added a warning of
  // its own.
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains(" - WARNING - app - ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains("无人值守应答已启用") && lines[0].contains(script)) << lines[0].toStdString();
  ui::MessagePrompt question;
  question.title = "恢复任务";
  question.buttons = QStringList{"确定", "取消"};
  question.escape_index = 1;
  // Index 0 is the scripted 确定. The fallback would be 1, so the answer proves that the installed
  // prompter read the script.
  EXPECT_EQ(ui::prompter().message(question), 0);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("prompts.log")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The prompter is shared by the whole process, so it is taken out before later tests run.
  ui::set_prompter(nullptr);
  reset_logging();
}

TEST(QuitSignal, TerminationEndsTheEventLoopNormally) {
  // Must come before the signal is raised: the default action of SIGTERM would end the test
  // process itself.
  ASSERT_TRUE(app::quit_on_termination_signals());
  bool about_to_quit = false;
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [&] { about_to_quit = true; });
  // A zero timer fires only once the event loop is running, so the signal arrives inside exec(). A
  // quit requested before exec() would have no effect and the loop would not end.
  QTimer::singleShot(0, [] { ::raise(SIGTERM); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(about_to_quit);
}
