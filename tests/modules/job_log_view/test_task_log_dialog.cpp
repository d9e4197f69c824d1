// The task log window on a job that reports from its own thread: the stored log of at most
// 500 entries, the bar, colours and escaping, clearing, the status line, and the module's
// exports.
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include "support/module_exports.h"
#include "support/wait_for.h"
#include "task_log_dialog.h"

using namespace velmar;
using velmar::job_log_view::TaskLogDialog;
using velmar::test::wait_for;

namespace {

// A job that sends `messages` log lines and progress from its own thread, then waits until
// stopped (pausing when asked).
class ChattyTask : public BaseTask {
 public:
  // The angle brackets in the name let the tests see whether it reaches the title and label
  // unchanged.
  explicit ChattyTask(int messages)
      : BaseTask(QString(), QStringLiteral("任务<甲>"), TaskType::DOWNLOAD), n_(messages) {}
  // The job's thread uses n_ and sent, so it has to end here, before these members are destroyed;
  // the base destructor would run too late.
  ~ChattyTask() override { halt_and_wait(); }
  // Raised after the last log line and the progress update; atomic because the test's thread reads
  // it while the job runs.
  std::atomic<bool> sent{false};

 protected:
  void _run() override {
    set_status_and_emit(TaskStatus::RUNNING);
    for (int i = 1; i <= n_; ++i) add_log(QStringLiteral("INFO"), QStringLiteral("消息 %1").arg(i));
    update_progress(3, 8);
    sent = true;
    // Staying in this loop keeps the job in the running state, so a test can look at it and then
    // pause it.
    while (!check_stopped()) {
      check_pause();
      QThread::msleep(2);
    }
  }

 private:
  int n_;
};

// findChild gives null when no child has this name and type, and callers use the result at once,
// so the names must match the dialog's.
template <class T>
T* find(QWidget& root, const char* name) {
  return root.findChild<T*>(QString::fromLatin1(name));
}

// Skipping empty parts makes an empty view an empty list rather than a list with one empty text.
QStringList view_lines(QWidget& d) {
  return find<QTextEdit>(d, "log_text")->toPlainText().split('\n', Qt::SkipEmptyParts);
}

}  // namespace

TEST(TaskLogDialog, FiveHundredAndOneMessagesFromTheJobsThread) {
  ChattyTask task(501);
  // Declared after the job, so it is destroyed first and the job it was given outlives it.
  TaskLogDialog dialog(task);
  EXPECT_EQ(dialog.windowTitle(), "任务日志 - 任务<甲>");
  EXPECT_EQ(dialog.minimumSize(), QSize(700, 500));
  EXPECT_EQ(find<QLabel>(dialog, "name_label")->text(), "任务名称: 任务<甲>");
  EXPECT_EQ(find<QLabel>(dialog, "type_label")->text(), "类型: 下载");
  EXPECT_EQ(find<QLabel>(dialog, "status_label")->text(), "状态: pending");
  EXPECT_FALSE(task.progress_data().contains("logs"));
  EXPECT_TRUE(view_lines(dialog).isEmpty());
  EXPECT_EQ(find<QProgressBar>(dialog, "progress_bar")->text(), "等待中");

  task.start();
  // The flag alone says that the job's thread has finished sending; the line count shows that the
  // window has caught up.
  ASSERT_TRUE(wait_for([&] { return task.sent.load() && view_lines(dialog).size() == 501; }));
  // 3 of 8 is 37.5 percent, which the bar cuts to 37.
  ASSERT_TRUE(wait_for([&] { return find<QProgressBar>(dialog, "progress_bar")->value() == 37; }));
  EXPECT_EQ(find<QProgressBar>(dialog, "progress_bar")->text(), "3/8 (37%)");
  EXPECT_EQ(find<QLabel>(dialog, "status_label")->text(), "状态: running");

  // With 501 messages and room for 500, the oldest is dropped from the stored log, while the view
  // still shows it. A stored entry is level, message, time.
  const ordered_json logs = task.progress_data().value("logs");
  ASSERT_EQ(logs.size(), 500u);
  EXPECT_EQ(logs.front()[1], "消息 2");
  EXPECT_EQ(logs.back()[1], "消息 501");
  EXPECT_EQ(logs.back()[0], "INFO");
  EXPECT_TRUE(QTime::fromString(QString::fromStdString(logs.back()[2].get<std::string>()), "HH:mm:ss").isValid());
  EXPECT_TRUE(view_lines(dialog).first().endsWith("[INFO] 消息 1"));

  // Refreshing rebuilds the view from the stored log, so message 1 disappears here too.
  find<QPushButton>(dialog, "refresh_btn")->click();
  EXPECT_EQ(view_lines(dialog).size(), 500);
  EXPECT_TRUE(view_lines(dialog).first().endsWith("[INFO] 消息 2"));

  task.pause();
  ASSERT_TRUE(wait_for([&] { return find<QLabel>(dialog, "status_label")->text() == "状态: paused"; }));
  task.stop();
}

TEST(TaskLogDialog, LinesColouredAndShownLiterally) {
  ChattyTask task(0);
  TaskLogDialog dialog(task);
  struct Case {
    const char *level, *message, *colour;
  };
  // The lower-case level expects black: levels are matched by exact case. Tags, ampersands and
  // quotes must come out as typed.
  const Case cases[] = {
      {"ERROR", "失败 <b>粗</b> & \"引号\"", "red"},
      {"WARNING", "a<b", "orange"},
      {"error", "小写不着色", "black"},
      {"INFO", "普通", "black"},
  };
  for (const Case& c : cases) {
    // The slot is called directly and the job is never started, so the lines arrive in order with
    // no waiting.
    dialog.on_log_message(task.task_id(), c.level, c.message);
    EXPECT_TRUE(view_lines(dialog).last().endsWith(QString("[%1] %2").arg(c.level, c.message)))
        << view_lines(dialog).last().toStdString();
    QTextCursor end(find<QTextEdit>(dialog, "log_text")->document());
    end.movePosition(QTextCursor::End);
    // charFormat() describes the character before the cursor, so after this step it still reads a
    // character of the message just added.
    end.movePosition(QTextCursor::PreviousCharacter);
    EXPECT_EQ(end.charFormat().foreground().color(), QColor(c.colour)) << c.level;
  }
  EXPECT_EQ(view_lines(dialog).size(), 4);
  // A picture for a look, kept in build/test-artifacts/modules.
  const QString dir = QDir::cleanPath(qEnvironmentVariable("VELMAR_BIN_DIR") + "/../test-artifacts/modules");
  QDir().mkpath(dir);
  dialog.show();
  dialog.grab().save(dir + "/task_log_dialog.png");

  // Clearing also empties the stored log, leaving an empty array under its key, so a later refresh
  // has nothing to bring back.
  find<QPushButton>(dialog, "clear_btn")->click();
  EXPECT_TRUE(view_lines(dialog).isEmpty());
  EXPECT_EQ(task.progress_data().value("logs"), ordered_json::array());
  find<QPushButton>(dialog, "refresh_btn")->click();
  EXPECT_TRUE(view_lines(dialog).isEmpty());
}

TEST(TaskLogDialog, LogsSavedWithTheJobComeBack) {
  ChattyTask task(0);
  // As the job list gives it back after a restart: arrays of three texts, then a damaged entry.
  task.set_progress_data(ordered_json::parse(
      R"({"current":0,"total":0,"logs":[["INFO","第一条","08:00:01"],["ERROR","第二条","08:00:02"],["INFO","坏"],["INFO","后面","08:00:03"]]})"));
  TaskLogDialog dialog(task);
  // Loading stops at the entry with two texts: the well-formed one after it is not shown, and the
  // two before it stay.
  EXPECT_EQ(view_lines(dialog), (QStringList{"[08:00:01] [INFO] 第一条", "[08:00:02] [ERROR] 第二条"}));
  EXPECT_EQ(find<QProgressBar>(dialog, "progress_bar")->value(), 0);
  // A total of 0 gives the waiting text, not a percentage.
  EXPECT_EQ(find<QProgressBar>(dialog, "progress_bar")->text(), "等待中");
}

TEST(TaskLogDialog, ClosingEndsTheConnectionsEvenTwice) {
  ChattyTask task(0);
  TaskLogDialog dialog(task);
  dialog.show();
  dialog.close();
  emit task.log_message(task.task_id(), "INFO", "关闭后");
  // Gives a queued delivery its chance to arrive, so the empty view really shows that the
  // connection is gone.
  QCoreApplication::processEvents();
  EXPECT_TRUE(view_lines(dialog).isEmpty());
  dialog.show();
  dialog.close();
  EXPECT_FALSE(dialog.isVisible());
  // 关闭 only hides: the connections stay.
  TaskLogDialog hidden(task);
  hidden.show();
  find<QPushButton>(hidden, "close_btn")->click();
  EXPECT_FALSE(hidden.isVisible());
  emit task.log_message(task.task_id(), "INFO", "隐藏时");
  // No events are processed in between, so the line must be in the view by the time the emit
  // returns.
  EXPECT_EQ(view_lines(hidden).size(), 1);
}

TEST(TaskLogDialog, ModuleExportsItsClassAndIsNotLoadedByTheProgram) {
  velmar::test::expect_module_beside_program(
      "libjob_log_view.so", {"velmar::job_log_view::TaskLogDialog::TaskLogDialog(velmar::BaseTask&, QWidget*)",
                             "velmar::job_log_view::TaskLogDialog::load_logs()"});
}
