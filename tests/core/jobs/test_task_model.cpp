// Job states and their signal order, the saved record, and the run on a worker thread.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include "support/wait_for.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core/jobs/task_model.h"

using namespace velmar;

namespace {

// A job whose run waits at the pause gate until it is told to end or is stopped.
class LoopTask : public BaseTask {
 public:
  LoopTask() : BaseTask(QString(), QStringLiteral("循环"), TaskType::DOWNLOAD) {}
  // Stops the run and joins its thread while the flags below still exist; the loop reads them
  // until it ends.
  ~LoopTask() override { halt_and_wait(); }
  // The flags are atomic because the test thread and the job's thread both use them.
  std::atomic<bool> complete{false};
  std::atomic<bool> fail{false};  // the run ends with "磁盘已满"
  // Set after finish() has returned, so a test that sees it can rely on the final status and on
  // both end signals having gone out.
  std::atomic<bool> run_ended{false};
  std::atomic<bool> in_loop{false};  // set once the running signal has gone out
  void go_running() { set_status_and_emit(TaskStatus::RUNNING); }

 protected:
  void _run() override {
    go_running();
    in_loop = true;
    while (!check_stopped()) {
      check_pause();
      // A stop while paused opens the gate. This second check then leads to the stop ending, even
      // if complete or fail was set in the meantime.
      if (check_stopped()) break;
      if (complete) {
        finish(true, QStringLiteral("完成"));
        run_ended = true;
        return;
      }
      if (fail) {
        finish(false, QStringLiteral("磁盘已满"));
        run_ended = true;
        return;
      }
      QThread::msleep(2);
    }
    finish(false, QStringLiteral("用户停止"));
    run_ended = true;
  }
};

// Records every signal as text, in emission order, from whatever thread emits it.
struct Recorder {
  // Guards events, because signals come both from the test thread (pause, resume, stop) and from
  // the job's thread (finish).
  QMutex mutex;
  QStringList events;
  // The direct connection runs the lambda inside the emit. A queued one would need an event loop,
  // and the texts would not yet be there when a test calls take().
  void attach(BaseTask* t) {
    QObject::connect(
        t, &BaseTask::status_changed, t,
        [this](const QString&, TaskStatus s) { add(QStringLiteral("status:") + task_status_text(s)); },
        Qt::DirectConnection);
    QObject::connect(
        t, &BaseTask::finished, t,
        [this](const QString&, bool ok, const QString& msg) {
          add(QStringLiteral("finished:%1:%2").arg(ok ? "ok" : "fail", msg));
        },
        Qt::DirectConnection);
  }
  void add(const QString& e) {
    QMutexLocker l(&mutex);
    events << e;
  }
  // Returns the events so far and empties the list under one lock, so none can slip in between and
  // get lost.
  QStringList take() {
    QMutexLocker l(&mutex);
    QStringList out = events;
    events.clear();
    return out;
  }
};

using velmar::test::wait_for;

}  // namespace

TEST(TaskStatusText, EveryStatusAndKindReadsBack) {
  const std::vector<std::pair<TaskStatus, const char*>> table = {
      {TaskStatus::PENDING, "pending"},     {TaskStatus::RUNNING, "running"},
      {TaskStatus::PAUSED, "paused"},       {TaskStatus::COMPLETED, "completed"},
      {TaskStatus::CANCELLED, "cancelled"}, {TaskStatus::FAILED, "failed"},
      {TaskStatus::INTERRUPTED, "interrupted"},
  };
  for (const auto& [status, text] : table) {
    EXPECT_EQ(task_status_text(status), QString(text));
    // Starts from a fixed value, so for the other statuses a match shows that the call wrote its
    // result.
    TaskStatus back = TaskStatus::FAILED;
    ASSERT_TRUE(task_status_from_text(text, &back));
    EXPECT_EQ(back, status);
  }
  TaskStatus s;
  EXPECT_FALSE(task_status_from_text("done", &s));
  TaskType k;
  ASSERT_TRUE(task_type_from_text("download", &k));
  EXPECT_EQ(k, TaskType::DOWNLOAD);
  EXPECT_EQ(task_type_text(TaskType::EXPORT), "export");
  EXPECT_FALSE(task_type_from_text("upload", &k));
}

// Each row: operations applied to a job in a given state, and the signals expected.
TEST(TaskStates, TransitionsEmitInOrder) {
  struct Row {
    const char* name;
    std::function<void(LoopTask&)> setup;  // brings the job to its starting state
    std::function<void(LoopTask&)> act;
    QStringList signals_after;
    TaskStatus final_status;
  };
  auto none = [](LoopTask&) {};
  // Waits for in_loop and not for the status, because the flag is set only after the running
  // signal has gone out. A recorder attached afterwards cannot pick up that signal.
  auto running = [](LoopTask& t) {
    t.start();
    ASSERT_TRUE(wait_for([&] { return t.in_loop.load(); }));
  };
  auto paused = [running](LoopTask& t) {
    running(t);
    t.pause();
  };
  // stop() returns before the run has ended, so rows that expect the end signals must wait for the
  // job's thread.
  auto stopped_run_ended = [](LoopTask& t) { wait_for([&] { return t.run_ended.load(); }); };
  // Three rules show in these rows. Calls that do not fit the state emit nothing. Stopping a
  // paused job first reports running, then cancelled, and the run itself adds the failure. At the
  // end of a run, finished goes out before the new status.
  const std::vector<Row> rows = {
      {"pause a pending job", none, [](LoopTask& t) { t.pause(); }, {}, TaskStatus::PENDING},
      {"pause a running job", running, [](LoopTask& t) { t.pause(); }, {"status:paused"}, TaskStatus::PAUSED},
      {"pause a paused job", paused, [](LoopTask& t) { t.pause(); }, {}, TaskStatus::PAUSED},
      {"resume a paused job", paused, [](LoopTask& t) { t.resume(); }, {"status:running"}, TaskStatus::RUNNING},
      {"resume a running job", running, [](LoopTask& t) { t.resume(); }, {}, TaskStatus::RUNNING},
      {"stop a pending job", none, [](LoopTask& t) { t.stop(); }, {"status:cancelled"}, TaskStatus::CANCELLED},
      {"stop a paused job wakes its run",
       paused,
       [stopped_run_ended](LoopTask& t) {
         t.stop();
         stopped_run_ended(t);
       },
       {"status:running", "status:cancelled", "finished:fail:用户停止", "status:failed"},
       TaskStatus::FAILED},
      {"resume after stop",
       paused,
       [stopped_run_ended](LoopTask& t) {
         t.stop();
         stopped_run_ended(t);
         t.resume();
       },
       {"status:running", "status:cancelled", "finished:fail:用户停止", "status:failed"},
       TaskStatus::FAILED},
      {"a run that completes",
       running,
       [](LoopTask& t) {
         t.complete = true;
         wait_for([&] { return t.run_ended.load(); });
       },
       {"finished:ok:完成", "status:completed"},
       TaskStatus::COMPLETED},
      {"pause after the run completed",
       running,
       [](LoopTask& t) {
         t.complete = true;
         wait_for([&] { return t.run_ended.load(); });
         t.pause();
         t.stop();
       },
       {"finished:ok:完成", "status:completed"},
       TaskStatus::COMPLETED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopTask task;
    Recorder rec;
    row.setup(task);
    // Attached after setup, so only the signals of the operation under test are recorded.
    rec.attach(&task);
    row.act(task);
    EXPECT_EQ(rec.take(), row.signals_after);
    // Checks the state as well as the signals, since for ignored calls the list is empty and would
    // not show a silent change.
    EXPECT_EQ(task.status(), row.final_status);
  }
}

TEST(TaskStates, FailureKeepsItsMessageAndSecondStartDoesNothing) {
  LoopTask task;
  task.start();
  ASSERT_TRUE(wait_for([&] { return task.in_loop.load(); }));
  QThread* first = task.worker_thread();
  task.start();
  // The same thread object means that the second start neither replaced the running worker nor
  // added another.
  EXPECT_EQ(task.worker_thread(), first);

  // The failure comes from the run itself, as a download's does: a finish from another thread
  // would race the run's own end.
  Recorder rec;
  rec.attach(&task);
  task.fail = true;
  ASSERT_TRUE(wait_for([&] { return task.run_ended.load(); }));
  EXPECT_EQ(task.status(), TaskStatus::FAILED);
  EXPECT_EQ(task.error_message(), QStringLiteral("磁盘已满"));
  // Nobody called stop() here. A failing finish leaves the job marked as stopped by itself.
  EXPECT_TRUE(task.check_stopped());
  EXPECT_EQ(rec.take(), QStringList({QStringLiteral("finished:fail:磁盘已满"), QStringLiteral("status:failed")}));

  // A success leaves an earlier error text alone.
  LoopTask ok;
  ok.set_error_message(QStringLiteral("旧的"));
  // finish() is called on a job that was never started, so the status changes on this thread and
  // there is nothing to wait for.
  ok.finish(true, QStringLiteral("完成"));
  EXPECT_EQ(ok.status(), TaskStatus::COMPLETED);
  EXPECT_EQ(ok.error_message(), QStringLiteral("旧的"));
}

TEST(TaskRecordForm, TimesParamsAndProgress) {
  LoopTask task;
  // The length of a UUID with hyphens and without braces: 32 hex digits and 4 hyphens.
  EXPECT_EQ(task.task_id().size(), 36);
  EXPECT_EQ(task.task_id(), task.task_id().toLower());
  ordered_json params = ordered_json::object();
  params["task_name"] = "北京市";
  params["threads"] = 8;
  task.set_params(params);
  task.progress_data().set("download_completed", 500);
  task.progress_data().set("logs", ordered_json::array({"a"}));  // unknown keys travel along
  task.update_progress(3, 10);

  const TaskRecord r = task.to_dict();
  EXPECT_EQ(r.task_id, task.task_id());
  EXPECT_EQ(r.task_name, QStringLiteral("循环"));
  EXPECT_EQ(r.task_type, std::optional<QString>(QStringLiteral("download")));
  EXPECT_EQ(r.status, "pending");
  // The text keeps the order in which the keys were added, has a space after each comma and colon,
  // and leaves Chinese characters unescaped. The comparison is exact, so another JSON layout would
  // fail here.
  EXPECT_EQ(r.params, QStringLiteral("{\"task_name\": \"北京市\", \"threads\": 8}"));
  // update_progress adds its two keys behind those already present and removes none.
  EXPECT_EQ(r.progress_data,
            QStringLiteral("{\"download_completed\": 500, \"logs\": [\"a\"], \"current\": 3, \"total\": 10}"));
  EXPECT_TRUE(r.error_message.isEmpty());

  // Time texts: microseconds only when not zero, and they read back.
  const QDateTime whole(QDate(2026, 3, 4), QTime(5, 6, 7, 0));
  const QDateTime frac(QDate(2026, 3, 4), QTime(5, 6, 7, 250));
  EXPECT_EQ(task_time_text(whole), "2026-03-04T05:06:07");
  // The fraction is written with six digits although QTime holds milliseconds: 250 ms becomes
  // .250000.
  EXPECT_EQ(task_time_text(frac), "2026-03-04T05:06:07.250000");
  EXPECT_EQ(task_time_from_text("2026-03-04T05:06:07"), whole);
  EXPECT_EQ(task_time_from_text("2026-03-04T05:06:07.250000"), frac);
  // Text that is not a time gives an invalid QDateTime, which callers have to test for.
  EXPECT_FALSE(task_time_from_text("yesterday").isValid());

}

// Four writers change the same pair of keys while a reader takes snapshots. If update() released
// its lock between the two keys, one writer's 5 could be seen beside another's 9.
TEST(TaskProgress, ConcurrentWritersAndReadersSeeWholeRecords) {
  LoopTask task;
  std::vector<std::thread> writers;
  std::atomic<bool> done{false};
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&task, w] {
      for (int i = 0; i < 2000; ++i) {
        ordered_json patch = ordered_json::object();
        patch["export_current"] = i;
        patch["export_total"] = i;  // written together, so always equal in a snapshot
        task.progress_data().update(patch);
        // A key that belongs to one writer, so its last value can be predicted whatever the order
        // of the threads.
        task.progress_data().set("w" + std::to_string(w), i);
      }
    });
  }
  std::thread reader([&] {
    while (!done) {
      // The snapshot is the reader's own copy, so both keys are compared as they stood at one
      // moment. Before the first write the pair does not exist yet, hence the check below.
      const ordered_json snap = task.progress_data().snapshot();
      if (snap.contains("export_current")) {
        ASSERT_EQ(snap["export_current"], snap["export_total"]);
      }
    }
  });
  for (auto& t : writers) t.join();
  // Set after all writers have been joined, so the reader keeps looking for as long as any of them
  // writes.
  done = true;
  reader.join();
  // The last i of 2000 rounds. A lower value would mean that a later write was lost among those of
  // the other threads.
  EXPECT_EQ(task.progress_data().get_int("w0"), 1999);
  EXPECT_EQ(task.progress_data().get_int("missing", -1), -1);
}
