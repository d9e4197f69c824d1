// The status bar's two job texts over a real job manager (jobs that never run, their status,
// kind, progress and creation time set by the test) and a fake download launcher.
#include <QDateTime>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/task_manager.h"
#include "core/jobs/task_model.h"
#include "ui/common/auto_export_status.h"
#include "ui/shell/task_progress.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

// A job that is only looked at: never started.
class StillTask : public BaseTask {
 public:
  StillTask(const QString& name, std::optional<TaskType> type, const QDateTime& created)
      : BaseTask(QString(), name, type) {
    // Sets the creation time by hand, so a test decides which job is the newest without waiting
    // between jobs.
    restore(created, created);
  }
  // Has to be called from this class: once the base destructor runs, the _run override no longer
  // exists.
  ~StillTask() override { halt_and_wait(); }

 protected:
  void _run() override {}
};

class FakeExports : public AutoExportStatus {
 public:
  // Each pair is the amount done, then the total: {1, 4} reads as 25%.
  QList<ExportProgressPair> running;
  // Holds job identifiers as add_task returns them, not job names.
  QSet<QString> completed;
  QList<ExportProgressPair> running_export_progress() const override { return running; }
  QSet<QString> get_export_completed() const override { return completed; }
};

struct Job {
  const char* name;
  TaskStatus status;
  // A smaller age means a newer job: 5 is newer than 50.
  int age_s;                   // seconds before now it was created
  int download_progress = -1;  // -1: no value in the progress record
  std::optional<TaskType> type = TaskType::DOWNLOAD;
  bool exported = false;  // its automatic export succeeded
};

// One row of the table: left is the expected active_jobs_text(), right the expected
// progress_text().
struct Case {
  const char* what;
  std::vector<Job> jobs;
  QList<ExportProgressPair> exports;
  const char* left;
  const char* right;
};

class TaskProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    hub_ = std::make_unique<TaskManager>(dir_.filePath("tasks.db"));
  }

  // Adds the jobs, returns their identifiers in order.
  QStringList add(const std::vector<Job>& jobs) {
    QStringList ids;
    const QDateTime now = QDateTime::currentDateTime();
    for (const Job& j : jobs) {
      auto* t = new StillTask(QString::fromUtf8(j.name), j.type, now.addSecs(-j.age_s));
      // With -1 nothing is written, which is how a row gets a running download without a
      // percentage; its text then shows 0%.
      if (j.download_progress >= 0) t->progress_data().set("download_progress", j.download_progress);
      const QString id = hub_->add_task(t, false);
      // Set after the job is added, so the status the test wants is the last one written.
      t->set_status(j.status);
      if (j.exported) exports_.completed.insert(id);
      ids << id;
    }
    return ids;
  }

  // Declared before the manager and therefore destroyed after it, so the directory with the
  // database outlives its user.
  QTemporaryDir dir_;
  std::unique_ptr<TaskManager> hub_;
  FakeExports exports_;
};

// The right-hand text follows a fixed rank: a running export, then a running download, then the
// newest job if it is completed, else 就绪. The left-hand text counts running, pending and paused
// jobs; completed, failed, cancelled and interrupted ones do not count.
TEST_F(TaskProgressTest, TextTable) {
  using S = TaskStatus;
  // Of several exports the first one counts and the percentage is cut, not rounded: {3, 7} is
  // 42.86 and shows 42%, whatever {1, 2} says. A total of 0 gives 0% instead of a division. Three
  // of four billion needs 64-bit amounts to come out as 75%. The newest job stands first in some
  // rows and last in others, so picking by position would fail.
  const Case cases[] = {
      {"no jobs", {}, {}, "就绪", "就绪"},
      {"one paused job, nothing running", {{"a", S::PAUSED, 5}}, {}, "后台任务: 1 个活动", "就绪"},
      {"paused newest, older completed",
       {{"a", S::COMPLETED, 50}, {"b", S::PAUSED, 5}},
       {},
       "后台任务: 1 个活动",
       "就绪"},
      {"running download", {{"a", S::RUNNING, 5, 45}, {"b", S::PENDING, 1}}, {}, "后台任务: 2 个活动", "下载进度: 45%"},
      {"running download without a percentage", {{"a", S::RUNNING, 5}}, {}, "后台任务: 1 个活动", "下载进度: 0%"},
      {"first running download in the manager's order",
       {{"a", S::RUNNING, 1, 10}, {"b", S::RUNNING, 9, 80}},
       {},
       "后台任务: 2 个活动",
       "下载进度: 10%"},
      {"a running job of another kind is no download",
       {{"x", S::RUNNING, 1, 70, TaskType::EXPORT}, {"a", S::RUNNING, 9, 30}},
       {},
       "后台任务: 2 个活动",
       "下载进度: 30%"},
      {"a running job without a kind is no download",
       {{"x", S::RUNNING, 1, 70, std::nullopt}},
       {},
       "后台任务: 1 个活动",
       "就绪"},
      {"export outranks download", {{"a", S::RUNNING, 5, 45}}, {{3, 7}, {1, 2}}, "后台任务: 1 个活动", "导出进度: 42%"},
      {"export just started", {{"a", S::COMPLETED, 5}}, {{0, 1}}, "就绪", "导出进度: 0%"},
      {"export total 0", {{"a", S::COMPLETED, 5}}, {{5, 0}}, "就绪", "导出进度: 0%"},
      {"export of a huge job", {}, {{3'000'000'000LL, 4'000'000'000LL}}, "就绪", "导出进度: 75%"},
      {"newest failed, older completed",
       {{"a", S::COMPLETED, 50, 100, TaskType::DOWNLOAD, true}, {"b", S::FAILED, 5}},
       {},
       "就绪",
       "就绪"},
      {"newest completed and exported",
       {{"a", S::FAILED, 50}, {"b", S::COMPLETED, 5, 100, TaskType::DOWNLOAD, true}},
       {},
       "就绪",
       "下载完成 导出完成"},
      {"newest completed, export still to come",
       {{"b", S::COMPLETED, 5, 100}, {"a", S::COMPLETED, 50, 100, TaskType::DOWNLOAD, true}},
       {},
       "就绪",
       "下载完成 等待导出"},
      {"cancelled and interrupted are not active",
       {{"a", S::CANCELLED, 50}, {"b", S::INTERRUPTED, 5}},
       {},
       "就绪",
       "就绪"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row's index, taken as the distance of c from the array's start, names a fresh database,
    // so no jobs carry over from the row before. It works only while c is a reference into the
    // array and not a copy.
    hub_ = std::make_unique<TaskManager>(dir_.filePath(QString("tasks_%1.db").arg(&c - cases)));
    exports_ = FakeExports();
    add(c.jobs);
    exports_.running = c.exports;
    // Built anew for each row because it is handed the plain pointer of the manager that was just
    // replaced.
    TaskProgress progress(hub_.get(), &exports_);
    EXPECT_EQ(progress.active_jobs_text(), QString::fromUtf8(c.left));
    EXPECT_EQ(progress.progress_text(), QString::fromUtf8(c.right));
  }
}

TEST_F(TaskProgressTest, NotificationsSetTheLabels) {
  QLabel status("就绪"), right("就绪");
  TaskProgress progress(hub_.get(), &exports_);
  progress.set_labels(&status, &right);

  const QStringList ids = add({{"a", TaskStatus::RUNNING, 5, 20}});
  // Progress notices touch the right-hand text only.
  progress.on_download_progress_updated(ids[0], 1, 5);
  // The job is already running, but the left-hand text stays as it was until the task list itself
  // is reported as changed.
  EXPECT_EQ(status.text(), "就绪");
  EXPECT_EQ(right.text(), "下载进度: 20%");

  progress.on_task_list_changed();
  EXPECT_EQ(status.text(), "后台任务: 1 个活动");

  exports_.running = {{1, 4}};
  // The fake sends no notice when its list changes, so the refresh is asked for directly.
  progress.update_progress_display();
  EXPECT_EQ(right.text(), "导出进度: 25%");

  hub_->get_task(ids[0])->set_status(TaskStatus::COMPLETED);
  // An export still listed as running would outrank the completed job and keep its percentage on
  // the label.
  exports_.running.clear();
  exports_.completed.insert(ids[0]);
  progress.on_task_list_changed();
  EXPECT_EQ(status.text(), "就绪");
  EXPECT_EQ(right.text(), "下载完成 导出完成");
}

TEST_F(TaskProgressTest, WithoutLauncherOrLabels) {
  add({{"a", TaskStatus::COMPLETED, 5}});
  TaskProgress progress(hub_.get(), nullptr);
  // Without a source of export states no job counts as exported, so a completed one is shown as
  // waiting.
  EXPECT_EQ(progress.progress_text(), "下载完成 等待导出");

  auto status = std::make_unique<QLabel>();
  auto right = std::make_unique<QLabel>();
  progress.set_labels(status.get(), right.get());
  // The labels are destroyed while the progress object still knows them, as can happen when a
  // window goes first.
  status.reset();
  right.reset();
  progress.on_task_list_changed();  // labels gone: nothing to set, nothing breaks

  TaskProgress no_hub(nullptr, nullptr);
  EXPECT_EQ(no_hub.active_jobs_text(), "就绪");
  EXPECT_EQ(no_hub.progress_text(), "就绪");
}

}  // namespace
