// The threaded updater's window offscreen: bar and labels from the worker's reports, the
// green and red ends, the restart through a fake process starter, and closing while the
// worker writes.
#include <QLabel>
#include <QProgressBar>

#include <atomic>
#include <thread>

#include "support/wait_for.h"
#include "update_progress_dialog.h"
#include "updater/install_fixture.h"

using namespace velmar;
using namespace velmar::testing;
using velmar::test::wait_for;
using Window = velmar::updater_module::UpdateProgressDialog;

namespace {

// Ending the old program takes until the test lets it go.
struct HeldProcesses : FakeProcesses {
  // Set on the worker's thread and read by the test, hence atomic, like the flag below.
  std::atomic<bool> entered{false};
  // True at first, so tests that do not hold the worker pass straight through.
  std::atomic<bool> release{true};
  QStringList end_processes(const QString& dir, const QStringList& names, const QStringList& helpers, int ms) override {
    // Set before the wait, so a test that sees it knows that the worker is inside this call and
    // stays there until released.
    entered = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return FakeProcesses::end_processes(dir, names, helpers, ms);
  }
};

class ThreadedWindow : public InstallFolderTest {
 protected:
  void SetUp() override {
    InstallFolderTest::SetUp();
    for (const char* key : {"KILL_WAIT_MS", "THREADED_KILL_WAIT_MS", "TERM_GRACE_MS", "TOP_RETRY_MS", "TREE_RETRY_MS"})
      qputenv((QByteArray("VELMAR_SETTING_UPDATER_") + key).constData(), "0");
    // Short enough for tests that wait for the restart; those that need it to stay pending set ten
    // minutes instead.
    qputenv("VELMAR_SETTING_UPDATER_RESTART_DELAY_MS", "20");
    // Must come before start_update, or ending and starting programs would not go through the
    // fake.
    window_.set_process_control(&procs_);
  }
  void TearDown() override { qunsetenv("VELMAR_SETTING_UPDATER_RESTART_DELAY_MS"); }

  QString style_of(QWidget* w) const { return w->styleSheet(); }

  // Declared before the window, so it is destroyed after it and outlives the pointer handed over
  // in SetUp.
  HeldProcesses procs_;
  Window window_;
};

}  // namespace

TEST_F(ThreadedWindow, ProgressReports) {
  double now = 1000.0;
  // The estimate depends on elapsed time, so the test moves the clock by hand, in seconds, instead
  // of sleeping.
  window_.set_clock([&] { return now; });
  EXPECT_EQ(window_.windowTitle(), "墨舟地图助手 - 正在更新...");
  EXPECT_EQ(window_.size(), QSize(440, 200));
  EXPECT_FALSE(window_.refresh_timer->isActive());  // no pumping timer: the install is on its own thread

  window_._on_progress(0, 100);  // already 0..100: the range stays
  EXPECT_EQ(window_.progress->maximum(), 100);
  EXPECT_EQ(window_.progress->value(), 0);
  window_._on_progress(0, 250);
  EXPECT_EQ(window_.progress->maximum(), 250);
  EXPECT_EQ(window_.percent_label->text(), "0%");
  // Half of 250 is done after 10.5 seconds, so the other half needs another 10.5, which the label
  // shows as 10.
  now += 10.5;
  window_._on_progress(125, 250);
  EXPECT_EQ(window_.percent_label->text(), "50%");
  EXPECT_EQ(window_.eta_label->text(), "剩余约 10 秒");
  window_._on_progress(250, 250);
  EXPECT_EQ(window_.percent_label->text(), "100%");
  // The last report brings the percentage to 100 but leaves the previous estimate in place.
  EXPECT_EQ(window_.eta_label->text(), "剩余约 10 秒");

  // Total 0: a busy bar; later reports of total 0 change neither percent nor estimate.
  window_._on_progress(0, 0);
  // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator instead of a share.
  EXPECT_EQ(window_.progress->maximum(), 0);
  EXPECT_EQ(window_.percent_label->text(), "0%");
  window_._on_progress(3, 0);
  EXPECT_EQ(window_.percent_label->text(), "0%");

  window_.set_file_count(1234, 5678);
  EXPECT_EQ(window_.file_count_label->text(), "已处理 1,234 / 5,678 个文件");
}

TEST_F(ThreadedWindow, SuccessTurnsGreenAndRestartsTheProgram) {
  ASSERT_TRUE(build_zip(zip, {{"VelmarMap", "new main", S_IFREG | 0755}}));
  window_.start_update(zip, install, main_exe);
  ASSERT_TRUE(wait_for([&] { return window_.tip_text->text() == "更新成功！正在重启程序..."; }));
  EXPECT_EQ(window_.percent_label->text(), "100%");
  // Compared with the maximum and not with 100, since the range follows the totals that the worker
  // reports.
  EXPECT_EQ(window_.progress->value(), window_.progress->maximum());
  for (QWidget* w : {static_cast<QWidget*>(window_.tip_text), static_cast<QWidget*>(window_.percent_label),
                     static_cast<QWidget*>(window_.progress)})
    EXPECT_TRUE(style_of(w).contains("#34A853")) << style_of(w).toStdString();
  // The window goes only after the restart delay, so by then the start has been recorded.
  ASSERT_TRUE(wait_for([&] { return !window_.isVisible(); }));
  EXPECT_EQ(procs_.started, QStringList{main_exe});
  EXPECT_EQ(read("VelmarMap"), "new main");
}

TEST_F(ThreadedWindow, ReportsQueuedBehindAReportEndInTheirOrder) {
  // The worker's last reports wait in the queue while the first is handled: a setter that ran
  // them inside itself would finish afterwards and put the bar back to 0%.
  qputenv("VELMAR_SETTING_UPDATER_RESTART_DELAY_MS", "600000");
  // Both reports are posted before the direct call below, so they are already waiting when it
  // runs.
  QMetaObject::invokeMethod(&window_, [this] { window_._on_progress(1, 1); }, Qt::QueuedConnection);
  QMetaObject::invokeMethod(&window_, [this] { window_._on_finished(true, "更新完成"); }, Qt::QueuedConnection);
  window_._on_progress(0, 1);
  // Delivers the two in the order they were posted: first the progress, then the end, whose state
  // must remain.
  QCoreApplication::processEvents();
  EXPECT_EQ(window_.tip_text->text(), "更新成功！正在重启程序...");
  EXPECT_EQ(window_.percent_label->text(), "100%");
  EXPECT_EQ(window_.progress->value(), window_.progress->maximum());
}

TEST_F(ThreadedWindow, FailureTurnsRedAndStartsNothing) {
  window_.start_update(tmp.path() + "/missing.zip", install, main_exe);
  ASSERT_TRUE(wait_for([&] { return window_.tip_text->text().startsWith("更新失败"); }));
  EXPECT_EQ(window_.tip_text->text(), "更新失败: 解压更新包失败");
  EXPECT_TRUE(style_of(window_.tip_text).contains("#EA4335"));
  EXPECT_TRUE(style_of(window_.percent_label).contains("#EA4335"));
  // The red text can appear while the thread is still ending, so its end is awaited separately.
  ASSERT_TRUE(wait_for([&] { return !window_.worker_running(); }));
  EXPECT_FALSE(window_.restart_pending());
  // After a failure the window stays open, so the user can read the reason.
  EXPECT_TRUE(window_.isVisible());
  EXPECT_TRUE(procs_.started.isEmpty());
}

TEST_F(ThreadedWindow, StagedFilesMeanNoRestart) {
  ASSERT_TRUE(build_zip(zip, {{"VelmarMap", "new main", S_IFREG | 0755}, {"data.bin", "new data"}}));
  FakeFileOps files;
  // Replacing this one file is refused while the main program goes through, which makes the update
  // complete only in part.
  files.refused = {"data.bin"};
  window_.set_file_ops(&files);
  window_.start_update(zip, install, main_exe);
  ASSERT_TRUE(wait_for([&] { return !window_.worker_running(); }));
  // The worker's last report may still be queued when its thread has ended; the tip text is right
  // only once it is delivered.
  QCoreApplication::processEvents();
  EXPECT_EQ(window_.tip_text->text(), "更新完成，但部分文件需要重启电脑才能替换。");
  EXPECT_FALSE(window_.restart_pending());
  EXPECT_TRUE(procs_.started.isEmpty());
}

TEST_F(ThreadedWindow, CloseWhileTheWorkerWritesWaitsForIt) {
  ASSERT_TRUE(build_zip(zip, {{"VelmarMap", "new main", S_IFREG | 0755}}));
  // Has to be set before the start, or the worker could run past the holding point.
  procs_.release = false;
  window_.start_update(zip, install, main_exe);
  ASSERT_TRUE(wait_for([&] { return procs_.entered.load(); }));
  window_.close();
  // Refused while the worker runs: it is asked to stop, the window stays.
  EXPECT_TRUE(window_.isVisible());
  EXPECT_TRUE(window_.close_pending());
  procs_.release = true;
  // The refused close is remembered: the window goes by itself once the worker has ended, without
  // a second close().
  ASSERT_TRUE(wait_for([&] { return !window_.isVisible(); }));
  EXPECT_FALSE(window_.worker_running());
  EXPECT_TRUE(procs_.started.isEmpty());
  // The stop request is noticed after the old program was ended but before its file is replaced.
  EXPECT_EQ(read("VelmarMap"), "old main");  // stopped at the first archive entry
}

TEST_F(ThreadedWindow, CloseDuringTheWaitBeforeTheRestart) {
  qputenv("VELMAR_SETTING_UPDATER_RESTART_DELAY_MS", "600000");
  ASSERT_TRUE(build_zip(zip, {{"VelmarMap", "new main", S_IFREG | 0755}}));
  window_.start_update(zip, install, main_exe);
  ASSERT_TRUE(wait_for([&] { return window_.restart_pending(); }));
  // With the worker still running, close() would be refused, and the test would not reach the wait
  // before the restart.
  ASSERT_TRUE(wait_for([&] { return !window_.worker_running(); }));
  window_.close();
  EXPECT_FALSE(window_.isVisible());
  // Closing cancels the pending restart, so the program is not started after the window has gone.
  EXPECT_FALSE(window_.restart_pending());
  EXPECT_TRUE(procs_.started.isEmpty());
}

TEST_F(ThreadedWindow, MissingProgramAtRestartIsLogged) {
  ASSERT_TRUE(build_zip(zip, {{"VelmarMap", "new main", S_IFREG | 0755}}));
  procs_.start_ok = false;
  window_.start_update(zip, install, main_exe);
  // A failed start does not keep the window open; the log entry checked below is what tells of it.
  ASSERT_TRUE(wait_for([&] { return !window_.isVisible(); }));
  EXPECT_TRUE(log_has_prefix("ERROR 启动主程序失败: "));
}
