// The tool window frame: one window per class, minimise hides, close asks only while a job
// runs, a confirmed close stops the job within its bound and shows no completion dialog.
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/platform.h"
#include "support/ui/recording_prompter.h"
#include "support/wait_for.h"
#include "tools/ui/completion_dialog.h"
#include "tools/ui/tool_window_frame.h"
#include "ui/common/worker_runner.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

// A job that runs until told to stop (or, when it ignores stops, until released), then
// reports success with the folder it was given.
class GateWorker : public QObject {
  Q_OBJECT
 public:
  explicit GateWorker(QString folder, bool ignore_stop) : folder_(std::move(folder)), ignore_stop_(ignore_stop) {}
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    wake_.notify_all();
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }
 public slots:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return released_ || (stopped_ && !ignore_stop_); });
    lock.unlock();
    emit finished(true, folder_);
  }
 signals:
  void finished(bool ok, const QString& info);

 private:
  QString folder_;
  bool ignore_stop_;
  bool stopped_ = false, released_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
};

class TestToolWindow : public ToolWindowFrame, public SingleInstance<TestToolWindow> {
 public:
  TestToolWindow()
      : ToolWindowFrame(
            FrameSpec{QStringLiteral("测试工具"), QSize(400, 300), false, QStringLiteral("test_tool"), 2000}) {}

  GateWorker* start_job(const QString& folder, bool ignore_stop = false) {
    auto* worker = new GateWorker(folder, ignore_stop);
    connect(worker, &GateWorker::finished, this, [this](bool ok, const QString& info) {
      ++ends;
      if (ok) run_completion_dialog(CompletionDialog::for_batch_converter(info, this), info);
    });
    runner()->start(worker, [worker] { worker->stop(); });
    return worker;
  }
  int ends = 0;
};

void delete_deferred() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_desktop_opener([this](const QUrl& url) {
      opened << url.toLocalFile();
      return true;
    });
  }
  void TearDown() override {
    platform::set_desktop_opener({});
    settings::clear_overrides();
    if (auto* w = TestToolWindow::existing_instance()) delete w;
  }
  test::RecordingPrompter prompter_;
  test::ScopedPrompter scope_{prompter_};
  QStringList opened;
  QTemporaryDir dir_;
};

}  // namespace

TEST_F(FrameTest, OneWindowPerClassAndANewOneAfterClose) {
  TestToolWindow* a = TestToolWindow::get_instance();
  EXPECT_EQ(TestToolWindow::get_instance(), a);
  EXPECT_TRUE(a->isHidden());  // built, never shown by get_instance
  EXPECT_EQ(a->windowTitle(), "测试工具");
  EXPECT_EQ(a->minimumSize(), QSize(400, 300));
  EXPECT_EQ(a->maximumSize(), QSize(400, 300));
  EXPECT_FALSE(a->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(a->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(QApplication::font().family(), "Microsoft YaHei");
  EXPECT_EQ(QApplication::font().pointSize(), 9);

  QPointer<TestToolWindow> old = a;
  a->show();
  EXPECT_TRUE(a->close());  // idle: asks nothing
  EXPECT_TRUE(prompter_.records.isEmpty());
  TestToolWindow* b = TestToolWindow::get_instance();  // the closing window is not handed out
  EXPECT_NE(b, a);
  delete_deferred();
  EXPECT_TRUE(old.isNull());
  EXPECT_EQ(TestToolWindow::get_instance(), b);
}

TEST_F(FrameTest, MinimiseHidesAndTheLauncherRestores) {
  TestToolWindow* w = TestToolWindow::get_instance();
  show_tool_window(w);
  EXPECT_TRUE(w->isVisible());
  w->showMinimized();
  EXPECT_TRUE(test::wait_for([&] { return w->isHidden(); }, 5000)) << int(w->windowState());
  EXPECT_TRUE(w->hidden_by_minimize());
  show_tool_window(w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isMinimized());
  EXPECT_FALSE(w->hidden_by_minimize());
}

TEST_F(FrameTest, CancelKeepsTheWindowAndItsJob) {
  TestToolWindow* w = TestToolWindow::get_instance();
  w->show();
  GateWorker* job = w->start_job(dir_.path());
  ASSERT_TRUE(w->job_running());
  prompter_.answer_button("取消");
  EXPECT_FALSE(w->close());
  ASSERT_EQ(prompter_.records.size(), 1);
  EXPECT_EQ(prompter_.records[0].title, "确认退出");
  EXPECT_EQ(prompter_.records[0].text, "转换任务正在进行中，确定要停止并关闭窗口吗？");
  EXPECT_EQ(prompter_.records[0].buttons, QStringList({"确定", "取消"}));
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->job_running());
  EXPECT_FALSE(w->user_aborted());
  EXPECT_EQ(TestToolWindow::get_instance(), w);

  // Left alone, the job's success shows the completion dialog; accepting opens the folder.
  prompter_.answer_dialog([](QDialog&) { return int(QDialog::Accepted); });
  job->release();
  ASSERT_TRUE(test::wait_for([&] { return w->ends == 1 && !w->job_running(); }));
  ASSERT_EQ(prompter_.of_kind("dialog").size(), 1);
  EXPECT_EQ(prompter_.of_kind("dialog")[0].title, "转换完成");
  EXPECT_EQ(opened, QStringList{dir_.path()});
}

TEST_F(FrameTest, ConfirmStopsTheJobWithinTheBoundAndShowsNoCompletionDialog) {
  TestToolWindow* w = TestToolWindow::get_instance();
  QPointer<TestToolWindow> guard = w;
  w->show();
  w->start_job(dir_.path());
  prompter_.answer_button("确定");
  EXPECT_TRUE(w->close());
  EXPECT_TRUE(w->user_aborted());
  EXPECT_FALSE(w->job_running());  // stopped before close returned
  // The job's end (a success) reaches the window before its deletion: no completion dialog.
  ASSERT_TRUE(test::wait_for([&] { return guard.isNull() || w->ends == 1; }));
  delete_deferred();
  EXPECT_TRUE(guard.isNull());
  EXPECT_TRUE(prompter_.of_kind("dialog").isEmpty());
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(FrameTest, AJobPastTheBoundIsLeftToEndOnItsOwn) {
  settings::set_override("ui/test_tool_close_wait_ms", 20);
  TestToolWindow* w = TestToolWindow::get_instance();
  QPointer<TestToolWindow> guard = w;
  w->show();
  QPointer<GateWorker> job = w->start_job(dir_.path(), /*ignore_stop=*/true);
  prompter_.answer_button("确定");
  EXPECT_TRUE(w->close());
  delete_deferred();
  EXPECT_TRUE(guard.isNull());  // the window went; its worker still runs
  ASSERT_FALSE(job.isNull());
  job->release();
  // Its thread ends on its own and the worker is released; its success reaches nothing.
  ASSERT_TRUE(test::wait_for([&] {
    delete_deferred();
    return job.isNull();
  }));
  EXPECT_TRUE(prompter_.of_kind("dialog").isEmpty());
}

#include "test_tool_window_frame.moc"
