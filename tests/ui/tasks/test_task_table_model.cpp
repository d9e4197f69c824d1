// The task table over a real job manager: cell texts and colours from the job record, rows
// inserted and removed in place (newest first), and progress reported per tile coalesced into a
// few updates.
#include <QAbstractItemModelTester>
#include <QBrush>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tasks_fixture.h"
#include "ui/tasks/task_table_model.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::wait_for;

namespace {

class ModelTest : public velmar::test::TasksTest {};

// Reads the display text as a view would. A cell outside the table gives an empty string.
QString cell(const TaskTableModel& m, int row, int col) { return m.index(row, col).data().toString(); }

TEST_F(ModelTest, CellTextsAndColoursFollowTheJobRecord) {
  // A null progress leaves the job's record as it was created, while other values are merged into
  // it.
  struct Case {
    TaskStatus status;
    ordered_json progress;
    const char* download;
    const char* exported;
    QColor colour;
  };
  // Status comes before the numbers: a failed job at 60 shows "失败" and a completed one shows
  // "100%" with no download progress stored. For exports, either a progress of 100 or the
  // completed flag gives "导出完成", while 40 gives "40%".
  const Case cases[] = {
      {TaskStatus::PENDING, {}, "0%", "未导出", QColor(0, 0, 0)},
      {TaskStatus::INTERRUPTED, {{"download_progress", 37}}, "37%", "未导出", QColor(0, 0, 0)},
      {TaskStatus::FAILED, {{"download_progress", 60}}, "失败", "未导出", QColor(255, 0, 0)},
      {TaskStatus::CANCELLED, {}, "失败", "未导出", QColor(255, 0, 0)},
      {TaskStatus::COMPLETED, {{"export_progress", 40}}, "100%", "40%", QColor(0, 0, 255)},
      {TaskStatus::COMPLETED, {{"export_progress", 100}}, "100%", "导出完成", QColor(0, 0, 255)},
      {TaskStatus::COMPLETED, {{"export_completed", true}}, "100%", "导出完成", QColor(0, 0, 255)},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The case number goes into the job's name so that a table row can be traced back to its case
    // later.
    DownloadTask* t = idle_job(QStringLiteral("任务%1").arg(n++), c.status);
    if (!c.progress.is_null()) t->progress_data().update(c.progress);
  }
  // Built after the jobs, so it has to pick up the existing ones by itself.
  TaskTableModel model(manager.get());
  // Checks the model's indexes and signals for consistency as they are used, and logs a warning on
  // a violation.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  ASSERT_EQ(model.rowCount(), int(std::size(cases)));
  for (int row = 0; row < model.rowCount(); ++row) {
    const BaseTask* t = manager->get_task(model.task_id_at(row));
    // Rows are not in case order, as the newest job is on top. mid(2) skips the two characters
    // "任务", so "任务3" gives 3.
    const int k = t->task_name().mid(2).toInt();
    EXPECT_EQ(cell(model, row, TaskTableModel::DownloadColumn), QString::fromUtf8(cases[k].download)) << k;
    EXPECT_EQ(cell(model, row, TaskTableModel::ExportColumn), QString::fromUtf8(cases[k].exported)) << k;
    EXPECT_EQ(model.index(row, 3).data(Qt::ForegroundRole).value<QBrush>().color(), cases[k].colour) << k;
    EXPECT_EQ(model.index(row, 0).data(TaskTableModel::JobIdRole).toString(), t->task_id());
    EXPECT_EQ(model.index(row, 2).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
  }
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "地图类型");
  EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);

  // A running manual export without progress yet.
  DownloadTask* exporting = idle_job("导出中", TaskStatus::COMPLETED);
  EXPECT_EQ(model.export_text(*exporting), "未导出");
  // The probe is asked by job id when the text is made, so the same unchanged record now reads as
  // a running export.
  model.set_export_running_probe([&](const QString& id) { return id == exporting->task_id(); });
  EXPECT_EQ(model.export_text(*exporting), "导出中...");
}

TEST_F(ModelTest, TypeTextJoinsSourcesAndLayout) {
  auto* two = new DownloadTask(QString(), "双源");
  // params() puts "测试_" before each source name. The names are joined with "+" and the layout
  // follows after "_".
  ordered_json p = params("双源", 1, "/t", {"影像底图", "影像标注"});
  two->set_params(p);
  manager->add_task(two, false);
  EXPECT_EQ(TaskTableModel::map_type_text(*two), "测试_影像底图+测试_影像标注_XYZ_标准瓦片");

  auto* bare = new DownloadTask(QString(), "无源");
  p = params("无源");
  // A source without a name and a job without an export format each fall back to their own
  // placeholder.
  p["map_sources"] = ordered_json::array({ordered_json::object()});
  p.erase("export_format");
  bare->set_params(p);
  manager->add_task(bare, false);
  EXPECT_EQ(TaskTableModel::map_type_text(*bare), "未知地图_未知格式");
}

TEST_F(ModelTest, RowsAreInsertedAndRemovedInPlaceNewestFirst) {
  TaskTableModel model(manager.get());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  // A reset would make an attached view drop its selection, so the count has to stay at zero
  // through inserting, removing and refreshing.
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  DownloadTask* a = idle_job("甲", TaskStatus::PENDING);
  DownloadTask* b = idle_job("乙", TaskStatus::PENDING);
  DownloadTask* c = idle_job("丙", TaskStatus::PENDING);
  // No event loop has run since the jobs were added, so the rows must be inserted while add_task()
  // is still running.
  ASSERT_EQ(model.rowCount(), 3);
  // Created within the same instant or later: the newest is on top.
  EXPECT_EQ(model.task_id_at(2), a->task_id());
  EXPECT_LE(manager->get_task(model.task_id_at(0))->created_time(), c->created_time());
  // Copied first, because the job must not be used after its removal.
  const QString b_id = b->task_id();
  manager->remove_task(b_id, false);
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.row_of(b_id), -1);
  model.refresh();
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(resets.count(), 0);
}

TEST_F(ModelTest, ProgressPerTileIsCoalesced) {
  // Replaces the 20 ms of the fixture before the model is built, leaving the loop below time to
  // finish within one interval.
  settings::set_override("ui/task_list_update_ms", 200);
  DownloadTask* t = idle_job("逐瓦片", TaskStatus::RUNNING);
  TaskTableModel model(manager.get());
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  for (int i = 1; i <= 1000; ++i) {
    // Whole-number division: 999 gives 99, and only the last step, 1000, gives 100.
    t->progress_data().set("download_progress", i / 10);
    emit manager->job_progress_updated(t->task_id(), i, 1000);
  }
  EXPECT_EQ(changed.count(), 0);  // nothing before the interval
  ASSERT_TRUE(wait_for([&] { return changed.count() > 0; }));
  // A thousand reports end in a single change signal, and the cell read next shows the last value,
  // not the first.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(cell(model, 0, TaskTableModel::DownloadColumn), "100%");
  // Unknown jobs are ignored.
  emit manager->job_progress_updated("no-such-job", 1, 2);
  // With nothing pending, a flush sends no signal, so the count stays at one.
  model.flush();
  EXPECT_EQ(changed.count(), 1);
}

}  // namespace
