// The job manager: three slots and the queue, the job list on disk, recovery, restart and
// removal.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "support/wait_for.h"

#include <atomic>
#include <functional>
#include <memory>

#include "core/jobs/download_task.h"
#include "core/jobs/task_manager.h"
#include "core/store/tile_cache.h"
#include "core/catalog/tile_service_manager.h"

using namespace velmar;

namespace {

// A job that runs until told to complete, or until stopped.
class HeldTask : public BaseTask {
 public:
  // The empty first argument leaves the job to get its own id, which the tests read back through
  // task_id().
  explicit HeldTask(const QString& name) : BaseTask(QString(), name, TaskType::DOWNLOAD) {}
  // The wait has to happen in this destructor. The run uses complete and the overridden _run, and
  // both are gone once the base class destructor begins.
  ~HeldTask() override { halt_and_wait(); }
  std::atomic<bool> complete{false};

 protected:
  // Every way out goes through finish(), which sets the final status. A stop ends the loop and is
  // reported as a failure, so a stopped running job ends as FAILED and not as CANCELLED.
  void _run() override {
    set_status_and_emit(TaskStatus::RUNNING);
    while (!check_stopped()) {
      check_pause();
      if (complete) {
        finish(true, QStringLiteral("完成"));
        return;
      }
      QThread::msleep(2);
    }
    finish(false, QStringLiteral("用户停止"));
  }
};

using velmar::test::wait_for;

class TaskManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    db = dir.filePath("tasks/tasks.db");
    mgr = std::make_unique<TaskManager>(db);
  }
  // Destroys the manager, and with it the jobs and their threads, while the database folder still
  // exists.
  void TearDown() override { mgr.reset(); }

  // The manager takes ownership of the job. The returned pointer is valid until the job is removed
  // or the manager is destroyed.
  HeldTask* add(const QString& name, bool auto_start = true) {
    auto* t = new HeldTask(name);
    mgr->add_task(t, auto_start);
    return t;
  }
  // Reads the status through a second connection, so it shows what is on disk and not what the
  // manager holds in memory. A job without a row gives a null string.
  QString saved_status(const QString& id) {
    SQLite::Database d(db.toStdString());
    SQLite::Statement q(d, "SELECT status FROM tasks WHERE task_id = ?");
    q.bind(1, id.toStdString());
    return q.executeStep() ? QString::fromStdString(q.getColumn(0).getString()) : QString();
  }

  QTemporaryDir dir;
  QString db;
  std::unique_ptr<TaskManager> mgr;
};

}  // namespace

// A finished job must hand its slot to the head of the queue without further calls. The count
// stays at 3 because d takes the slot that b gave back.
TEST_F(TaskManagerTest, ThreeRunTheFourthWaitsAndStartsWhenOneCompletes) {
  HeldTask* a = add("a");
  HeldTask* b = add("b");
  HeldTask* c = add("c");
  HeldTask* d = add("d");
  ASSERT_TRUE(wait_for([&] { return mgr->get_active_task_count() == 3; }));
  EXPECT_EQ(d->status(), TaskStatus::PENDING);
  EXPECT_FALSE(d->has_started());
  EXPECT_EQ(mgr->pending_queue(), QStringList{d->task_id()});
  EXPECT_EQ(mgr->slots_in_use(), 3);

  b->complete = true;
  ASSERT_TRUE(wait_for([&] { return d->status() == TaskStatus::RUNNING; }));
  EXPECT_EQ(b->status(), TaskStatus::COMPLETED);
  EXPECT_EQ(saved_status(b->task_id()), "completed");
  EXPECT_EQ(mgr->slots_in_use(), 3);
  EXPECT_TRUE(mgr->pending_queue().isEmpty());
  (void)a;
  (void)c;
}

TEST_F(TaskManagerTest, AddThenStartHoldsOneSlot) {
  HeldTask* a = add("a");
  // add() has already started the job, so this is a second start of the same one. It must not take
  // another slot.
  mgr->start_task(a->task_id());
  EXPECT_EQ(mgr->slots_in_use(), 1);
  a->complete = true;
  // The wait covers both conditions, since a completed status does not by itself show that the
  // slot has come back.
  ASSERT_TRUE(wait_for([&] { return a->status() == TaskStatus::COMPLETED && mgr->slots_in_use() == 0; }));
  add("b");
  add("c");
  HeldTask* d = add("d");
  // All three new jobs run at once only if the double start left no slot occupied. With one lost,
  // d would stay pending.
  ASSERT_TRUE(wait_for([&] { return mgr->get_active_task_count() == 3; }));
  EXPECT_EQ(d->status(), TaskStatus::RUNNING);
}

TEST_F(TaskManagerTest, StoppingARunningJobGivesBackExactlyOneSlot) {
  HeldTask* a = add("a");
  add("b");
  add("c");
  HeldTask* d = add("d");
  HeldTask* e = add("e");
  ASSERT_TRUE(wait_for([&] { return mgr->get_active_task_count() == 3; }));
  // The spy is attached after the jobs are running, so it holds no start signals.
  QSignalSpy spy(mgr.get(), &TaskManager::task_status_changed);

  mgr->stop_task(a->task_id());
  // The stop takes effect when the job's run next looks at it, so the outcome has to be waited
  // for.
  ASSERT_TRUE(wait_for([&] { return a->status() == TaskStatus::FAILED && d->status() == TaskStatus::RUNNING; }));
  EXPECT_EQ(a->error_message(), QStringLiteral("用户停止"));
  EXPECT_EQ(e->status(), TaskStatus::PENDING);  // only one slot came back
  EXPECT_EQ(mgr->slots_in_use(), 3);
  QStringList of_a;
  for (const auto& args : spy)
    if (args[0].toString() == a->task_id()) of_a << args[1].toString();
  // A stopped running job passes through two end states: cancelled from the stop, then failed when
  // its run returns. If each freed a slot, both d and e would start; here d starts and e keeps
  // waiting.
  EXPECT_EQ(of_a, (QStringList{"cancelled", "failed"}));
  EXPECT_EQ(saved_status(a->task_id()), "failed");
}

TEST_F(TaskManagerTest, StoppedPendingJobNeverStarts) {
  add("a");
  add("b");
  HeldTask* c = add("c");
  HeldTask* d = add("d");
  // d has no thread yet, so the stop takes effect at once and the status can be checked without
  // waiting.
  mgr->stop_task(d->task_id());
  EXPECT_EQ(d->status(), TaskStatus::CANCELLED);
  c->complete = true;
  // Slots drop to 2 and stay there because the only queued job was cancelled. If d were still
  // taken from the queue, the count would return to 3.
  ASSERT_TRUE(wait_for([&] { return c->status() == TaskStatus::COMPLETED && mgr->slots_in_use() == 2; }));
  EXPECT_FALSE(d->has_started());
  EXPECT_EQ(saved_status(d->task_id()), "cancelled");
}

TEST_F(TaskManagerTest, PausedJobsKeepTheirSlotsUntilRemoved) {
  HeldTask* a = add("a");
  HeldTask* b = add("b");
  HeldTask* c = add("c");
  ASSERT_TRUE(wait_for([&] { return mgr->get_active_task_count() == 3; }));
  for (HeldTask* t : {a, b, c}) mgr->pause_task(t->task_id());
  // Paused jobs are not active but still hold their slots, so that a resumed job need not queue
  // again. That is why d has to wait although nothing is running.
  EXPECT_EQ(mgr->get_active_task_count(), 0);
  EXPECT_EQ(saved_status(a->task_id()), "paused");
  HeldTask* d = add("d");
  EXPECT_EQ(d->status(), TaskStatus::PENDING);
  mgr->resume_task(d->task_id());  // not paused: nothing happens
  EXPECT_EQ(d->status(), TaskStatus::PENDING);

  QSignalSpy removed(mgr.get(), &TaskManager::task_removed);
  // The id is copied first because remove_task frees the job, after which b must not be used.
  const QString id_b = b->task_id();
  mgr->remove_task(id_b);  // waits for the job's thread before freeing it
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(mgr->get_task(id_b), nullptr);
  EXPECT_TRUE(saved_status(id_b).isEmpty());
  // Removing b freed the one slot that d needed; a and c are still paused and keep theirs.
  ASSERT_TRUE(wait_for([&] { return d->status() == TaskStatus::RUNNING; }));

  mgr->resume_task(a->task_id());
  EXPECT_EQ(a->status(), TaskStatus::RUNNING);
  mgr->resume_task(a->task_id());  // running: nothing happens
  EXPECT_EQ(a->status(), TaskStatus::RUNNING);
}

TEST(TaskManagerLoad, RunningAndPausedRowsComeBackInterrupted) {
  QTemporaryDir dir;
  const QString db = dir.filePath("tasks/tasks.db");
  { TaskManager first(db); }  // creates the table
  {
    SQLite::Database d(db.toStdString(), SQLite::OPEN_READWRITE);
    // Id, kind, status and parameters of each row. The last three must be skipped on loading, each
    // for another reason: an export job, parameters that are not JSON, and an unknown status.
    const char* rows[][4] = {
        {"id-run", "download", "running", "{}"},   {"id-pause", "download", "paused", "{}"},
        {"id-done", "download", "completed", "{}"}, {"id-export", "export", "running", "{}"},
        {"id-bad", "download", "running", "{not json"}, {"id-odd", "download", "sleeping", "{}"},
    };
    int n = 0;
    for (auto& r : rows) {
      // No columns are named, so the values must follow the order and number of the table's nine
      // columns.
      SQLite::Statement q(d, "INSERT INTO tasks VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
      q.bind(1, r[0]);
      q.bind(2, "任务");
      q.bind(3, r[1]);
      q.bind(4, r[2]);
      // The created time grows by one second per row, from :00 to :05, which fixes the order of
      // the final query.
      q.bind(5, "2026-01-01T00:00:0" + std::to_string(n++));
      q.bind(6, "2026-01-01T00:00:00");
      q.bind(7, r[3]);
      q.bind(8, "{\"download_completed\": 7}");
      q.bind(9, "");
      q.exec();
    }
  }
  TaskManager mgr(db);
  QStringList ids;
  for (BaseTask* t : mgr.get_all_tasks()) ids << t->task_id();
  // Jobs come back in the order they were created.
  EXPECT_EQ(ids, (QStringList{"id-run", "id-pause", "id-done"}));
  EXPECT_EQ(mgr.get_task("id-run")->status(), TaskStatus::INTERRUPTED);
  EXPECT_EQ(mgr.get_task("id-pause")->status(), TaskStatus::INTERRUPTED);
  EXPECT_EQ(mgr.get_task("id-done")->status(), TaskStatus::COMPLETED);
  EXPECT_EQ(mgr.get_task("id-run")->progress_data().get_int("download_completed"), 7);
  EXPECT_EQ(mgr.get_interrupted_tasks().size(), 2);
  // Two interrupted jobs and one completed.
  EXPECT_EQ(mgr.get_tasks_by_status_list({"interrupted", "completed"}).size(), 3);

  SQLite::Database d(db.toStdString());
  SQLite::Statement q(d, "SELECT task_id, status FROM tasks ORDER BY created_time");
  QStringList saved;
  while (q.executeStep())
    saved << QString::fromStdString(q.getColumn(0).getString() + "=" + q.getColumn(1).getString());
  // Interrupted jobs are saved so; rows that were not loaded are left as they were.
  EXPECT_EQ(saved, (QStringList{"id-run=interrupted", "id-pause=interrupted", "id-done=completed",
                                "id-export=running", "id-bad=running", "id-odd=sleeping"}));
}

TEST(TaskManagerRecovery, MissingStoreRunsAndFailsDamagedStoreFailsAtOnce) {
  QTemporaryDir dir;
  const QString db = dir.filePath("tasks.db");
  // Declared before the manager that is given a pointer to it, so it is destroyed after that
  // manager.
  TileServiceManager catalog;
  const QString save = dir.filePath("save");
  // A download of zoom 0 only, with a source on the local machine, so the test needs no network.
  // The store is named after the task: "gone" is kept in gone.db inside the save folder.
  auto params = [&](const char* name) {
    ordered_json p = ordered_json::object();
    p["task_name"] = name;
    p["save_path"] = save.toStdString();
    p["map_sources"] = ordered_json::array({{{"name", "x"}, {"url_template", "http://127.0.0.1:9/{z}/{x}/{y}"}}});
    p["min_zoom"] = 0;
    p["max_zoom"] = 0;
    p["min_lat"] = -10.0;
    p["max_lat"] = 10.0;
    p["min_lon"] = -10.0;
    p["max_lon"] = 10.0;
    return p;
  };
  QString gone_id, broken_id;
  {
    TaskManager first(db);
    for (const char* name : {"gone", "broken"}) {
      auto* t = new DownloadTask(QString(), name);
      t->set_params(params(name));
      // Asking for the cache creates the store file, which the test then deletes or damages.
      ASSERT_TRUE(t->cache());
      t->set_status(TaskStatus::RUNNING);  // as if it ran when the program ended
      first.add_task(t, false);
      (name == QString("gone") ? gone_id : broken_id) = t->task_id();
    }
  }
  QFile::remove(QDir(save).filePath("gone.db"));
  // The side files go too, so that SQLite cannot restore good pages from the write-ahead log.
  QFile::remove(QDir(save).filePath("broken.db-wal"));
  QFile::remove(QDir(save).filePath("broken.db-shm"));
  {
    QFile f(QDir(save).filePath("broken.db"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 4096 bytes of 'x' have no SQLite header, so the file exists but cannot be opened as a
    // database.
    f.write(QByteArray(4096, 'x'));
  }
  TaskManager mgr(db);
  mgr.set_source_catalog(&catalog);
  BaseTask* gone = mgr.get_task(gone_id);
  BaseTask* broken = mgr.get_task(broken_id);
  ASSERT_TRUE(gone && broken);
  EXPECT_EQ(gone->status(), TaskStatus::INTERRUPTED);

  // Checked straight after the call without waiting: a damaged store is found before a thread is
  // started, so has_started() stays false.
  mgr.recover_task(broken_id);
  EXPECT_EQ(broken->status(), TaskStatus::FAILED);
  EXPECT_TRUE(broken->error_message().startsWith(QStringLiteral("缓存数据库损坏: ")));
  EXPECT_FALSE(broken->has_started());

  // A missing store is not caught up front. The job starts, and its own run ends it with the
  // failure, so this result has to be waited for.
  mgr.recover_task(gone_id);
  ASSERT_TRUE(wait_for([&] { return gone->status() == TaskStatus::FAILED; }));
  EXPECT_TRUE(gone->has_started());
  EXPECT_EQ(gone->error_message(), QStringLiteral("缓存未初始化"));
}
