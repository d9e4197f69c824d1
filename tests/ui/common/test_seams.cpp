// The window layer's seams: prompter recording and answers, background calls delivered to a
// living receiver only, worker threads stopped without destroying a running thread.
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

#include "support/ui/recording_prompter.h"
#include "support/wait_for.h"
#include "ui/common/background_call.h"
#include "ui/common/ui_timings.h"
#include "ui/common/worker_runner.h"
#include "utils/settings.h"

using namespace velmar;

TEST(Prompter, RecordsAndAnswersFromItsQueues) {
  test::RecordingPrompter p;
  test::ScopedPrompter scope(p);
  // Unanswered questions take their cancelling button.
  EXPECT_FALSE(ui::prompter().confirm(nullptr, "确认", "删除吗？"));
  // One queued answer serves one question. The same question gave false just before, with the
  // queue empty.
  p.answer_button("确定");
  EXPECT_TRUE(ui::prompter().confirm(nullptr, "确认", "删除吗？"));
  ui::InputPrompt ask;
  ask.title = "新建分组";
  ask.label = "请输入分组名称：";
  p.answer_input(QStringLiteral("新分组"));
  EXPECT_EQ(ui::prompter().input(ask).value(), "新分组");
  // The only input answer was used up by the line before, so this prompt ends like a cancelled
  // one, with no value.
  EXPECT_FALSE(ui::prompter().input(ask).has_value());
  p.answer_file("/tmp/a.shp", "Shapefile (*.shp)");
  ui::FilePrompt save;
  save.title = "导出";
  save.dir = "/tmp";
  save.filter = "Shapefile (*.shp)";
  const auto f = ui::prompter().save_file(save);
  EXPECT_EQ(f.path, "/tmp/a.shp");
  // Only the two confirmations count as messages; the input and file prompts are recorded under
  // kinds of their own.
  ASSERT_EQ(p.message_titles(), QStringList({"确认", "确认"}));
  EXPECT_EQ(p.records[0].buttons, QStringList({"确定", "取消"}));
  EXPECT_EQ(p.of_kind("save_file").size(), 1);
}

TEST(Prompter, CustomDialogsAreFilledByTheTest) {
  test::RecordingPrompter p;
  test::ScopedPrompter scope(p);
  QDialog dialog;
  dialog.setWindowTitle("设置");
  auto* edit = new QLineEdit(&dialog);
  edit->setObjectName("name_edit");
  // The callback runs inside exec_dialog on the real dialog and its return value becomes the
  // result. It is used once, so the second exec_dialog below is rejected.
  p.answer_dialog([](QDialog& d) {
    d.findChild<QLineEdit*>("name_edit")->setText("任务");
    return int(QDialog::Accepted);
  });
  EXPECT_EQ(ui::prompter().exec_dialog(dialog), QDialog::Accepted);
  EXPECT_EQ(edit->text(), "任务");
  EXPECT_EQ(ui::prompter().exec_dialog(dialog), QDialog::Rejected);
  EXPECT_EQ(p.of_kind("dialog")[0].title, "设置");
}

TEST(UiTimings, ComeFromSettings) {
  EXPECT_EQ(ui::ui_timing_ms("first_load_ms", 100), 100);
  // The function puts "ui/" before the name it is given; its second argument counts only when
  // nothing is set.
  settings::set_override("ui/first_load_ms", 5);
  EXPECT_EQ(ui::ui_timing_ms("first_load_ms", 100), 5);
  // Overrides outlive the test that set them, so they are removed for the tests that follow.
  settings::clear_overrides();
}

TEST(BackgroundCall, DeliversOnTheGuiThreadOnlyToALivingReceiver) {
  QObject alive;
  auto* gone = new QObject;
  std::atomic_int delivered{0};
  Qt::HANDLE gui = QThread::currentThreadId();
  Qt::HANDLE seen = nullptr;
  ui::run_in_background<int>(
      &alive, [](const ui::StopToken&) { return 41; },
      [&](int v) {
        seen = QThread::currentThreadId();
        delivered += v + 1;
      });
  // Adds 1000 so that a wrong delivery is plain: 41 + 1 gives 42, while this call would make it
  // 1042.
  ui::run_in_background<int>(gone, [](const ui::StopToken&) { return 1; }, [&](int) { delivered += 1000; });
  // The receiver goes before this thread has handled any events, so a result that is already
  // computed still finds it dead.
  delete gone;
  ASSERT_TRUE(ui::wait_all_background_calls(5000));
  ASSERT_TRUE(test::wait_for([&] { return delivered.load() == 42; }));
  // One more round of events gives a stray delivery the chance to show before the total is
  // compared again.
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered.load(), 42);
  EXPECT_EQ(seen, gui);
}

TEST(BackgroundCall, StopAllRaisesEveryToken) {
  QObject receiver;
  std::atomic_bool started{false};
  bool stopped = false;
  ui::run_in_background<bool>(
      &receiver,
      [&](const ui::StopToken& stop) {
        started = true;
        while (!stop->load()) QThread::msleep(1);
        return true;
      },
      [&](bool v) { stopped = v; });
  // Makes sure the stop request meets a call that is already looping, not one still waiting to
  // start.
  ASSERT_TRUE(test::wait_for([&] { return started.load(); }));
  EXPECT_EQ(ui::running_background_calls(), 1);
  ui::request_stop_all_background_calls();
  ASSERT_TRUE(ui::wait_all_background_calls(5000));
  ASSERT_TRUE(test::wait_for([&] { return stopped; }));
}

namespace {
// run blocks its thread's event loop, so a queued slot could not end it; stop is an atomic that
// another thread sets directly.
class LoopWorker : public QObject {
  Q_OBJECT
 public:
  std::atomic_bool stop{false};
  std::atomic_bool running{false};
 public slots:
  void run() {
    running = true;
    while (!stop) QThread::msleep(1);
  }
};

// A worker whose destruction, on its own thread as the thread ends, lasts until the test lets it go.
class SlowEndWorker : public QObject {
  Q_OBJECT
 public:
  // Static, because the results are read after the worker is gone. The test resets all four for
  // each round.
  static inline std::atomic_int destroyed{0};
  static inline std::atomic_bool on_gui_thread{false};
  static inline std::atomic_bool in_destructor{false};
  static inline std::atomic_bool release{false};
  ~SlowEndWorker() override {
    if (QThread::currentThread() == qApp->thread()) on_gui_thread = true;
    // Set before the wait, so the test can act while the destructor is still running; destroyed
    // rises only once it is through.
    in_destructor = true;
    while (!release) QThread::msleep(1);
    ++destroyed;
  }
 public slots:
  void run() {}
};
}  // namespace

TEST(WorkerRunner, StopsWaitsAndDeletesItsWorker) {
  ui::WorkerRunner runner;
  auto* w = new LoopWorker;
  QPointer<QObject> guard(w);
  QSignalSpy finished(&runner, &ui::WorkerRunner::finished);
  ASSERT_TRUE(runner.start(w, [w] { w->stop = true; }));
  ASSERT_TRUE(test::wait_for([&] { return w->running.load(); }));
  EXPECT_FALSE(runner.start(new LoopWorker, {})) << "one worker at a time";
  EXPECT_TRUE(runner.stop_and_wait(5000));
  // Both the signal and the deletion may arrive after stop_and_wait has returned, so they are
  // waited for with events running.
  ASSERT_TRUE(test::wait_for([&] { return finished.count() == 1 && guard.isNull(); }));
}

TEST(WorkerRunner, DestroyedWhileRunningHandsTheThreadOver) {
  auto* runner = new ui::WorkerRunner;
  auto* w = new LoopWorker;
  QPointer<QObject> guard(w);
  ASSERT_TRUE(runner->start(w, [w] { w->stop = true; }));
  ASSERT_TRUE(test::wait_for([&] { return w->running.load(); }));
  delete runner;  // must neither destroy the running thread nor crash
  // The worker must still be deleted although its runner no longer exists: the thread finishes
  // that on its own.
  ASSERT_TRUE(test::wait_for([&] { return guard.isNull(); }));
}

TEST(WorkerRunner, AWorkerEndingWithItsThreadIsDeletedOnceAndThere) {
  // While the ending thread deletes its worker the thread no longer counts as running; a runner
  // destroyed or restarted then must leave the worker to its thread, not delete it a second time.
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restarted" : "destroyed");
    SlowEndWorker::destroyed = 0;
    SlowEndWorker::on_gui_thread = false;
    SlowEndWorker::in_destructor = false;
    SlowEndWorker::release = false;
    auto* runner = new ui::WorkerRunner;
    ASSERT_TRUE(runner->start(new SlowEndWorker, {}));
    // No events on this thread meanwhile: the runner has not yet heard that the thread ended.
    for (int i = 0; i < 5000 && !SlowEndWorker::in_destructor; ++i) QThread::msleep(1);
    ASSERT_TRUE(SlowEndWorker::in_destructor.load());
    EXPECT_FALSE(runner->is_running());
    // Released from another thread, because this one may block in start or delete while the old
    // thread is still inside the destructor.
    std::thread let_go([] {
      QThread::msleep(50);
      SlowEndWorker::release = true;
    });
    if (restart) {
      auto* next = new LoopWorker;
      QSignalSpy finished(runner, &ui::WorkerRunner::finished);
      // The old thread is still deleting its worker, yet the start must be accepted, since
      // is_running is already false.
      ASSERT_TRUE(runner->start(next, [next] { next->stop = true; }));
      // The first thread's end, queued before the restart, belongs to neither run.
      QTest::qWait(100);
      EXPECT_EQ(finished.count(), 0);
      EXPECT_EQ(runner->worker(), next);
      EXPECT_TRUE(runner->stop_and_wait(5000));
    }
    delete runner;
    // A std::thread must be joined before it is destroyed, and the flags must not be reset while
    // it can still write to them.
    let_go.join();
    ASSERT_TRUE(test::wait_for([] { return SlowEndWorker::destroyed.load() >= 1; }));
    // Leaves time for a second deletion to show up; the wait above is already satisfied by the
    // first.
    QThread::msleep(20);
    EXPECT_EQ(SlowEndWorker::destroyed.load(), 1);
    EXPECT_FALSE(SlowEndWorker::on_gui_thread.load());
  }
}

#include "test_seams.moc"
