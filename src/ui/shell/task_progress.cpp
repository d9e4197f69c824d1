/*
 * Derives both status texts from the job manager and the export status at the moment of each call.
 * The text methods only compute; the notification methods write the results into whichever labels
 * still exist. A list change refreshes both labels, a progress notice only the right one.
 */
#include "ui/shell/task_progress.h"

#include <QLabel>

#include "core/catalog/tile_service_manager.h"  // task_manager.h needs it complete
#include "core/jobs/task_manager.h"
#include "core/jobs/task_model.h"
#include "ui/common/auto_export_status.h"

namespace velmar::ui {

namespace {

const QString kReady = QStringLiteral("就绪");

// current × 100 / total cut to a whole number; 0 without a positive total.
qint64 percent_of(qint64 current, qint64 total) { return total > 0 ? current * 100 / total : 0; }

}  // namespace

TaskProgress::TaskProgress(TaskManager* job_hub, const AutoExportStatus* exports)
    : job_hub_(job_hub), exports_(exports) {}

void TaskProgress::set_labels(QLabel* status_label, QLabel* progress_label) {
  status_label_ = status_label;
  progress_label_ = progress_label;
}

QString TaskProgress::active_jobs_text() const {
  if (!job_hub_) return kReady;
  const int n =
      job_hub_
          ->get_tasks_by_status_list({QStringLiteral("running"), QStringLiteral("pending"), QStringLiteral("paused")})
          .size();
  return n > 0 ? QStringLiteral("后台任务: %1 个活动").arg(n) : kReady;
}

QString TaskProgress::progress_text() const {
  if (exports_) {
    // Only the first running export counts, and it hides any running download. With current 1 and
    // total 3 it shows 33%; with total 0 it shows 0%.
    const QList<ExportProgressPair> running = exports_->running_export_progress();
    if (!running.isEmpty())
      return QStringLiteral("导出进度: %1%").arg(percent_of(running.front().current, running.front().total));
  }
  if (!job_hub_) return kReady;

  for (BaseTask* t : job_hub_->get_tasks_by_status_list({QStringLiteral("running")})) {
    // Running jobs of other types are skipped; if no download is among them, the newest job
    // decides.
    if (t->task_type() != TaskType::DOWNLOAD) continue;
    return QStringLiteral("下载进度: %1%").arg(t->progress_data().get_int("download_progress", 0));
  }

  // The newest job (the first of equal times in the manager's order) keeps showing its result.
  const QList<BaseTask*> all = job_hub_->get_all_tasks();
  BaseTask* newest = nullptr;
  for (BaseTask* t : all)
    if (!newest || t->created_time() > newest->created_time()) newest = t;
  // Only the newest job is looked at: if it is pending or failed, the text is the ready one even
  // when an older job completed.
  if (newest && newest->status() == TaskStatus::COMPLETED) {
    // Without an export status, a completed job reads as still waiting for its export.
    const bool exported = exports_ && exports_->get_export_completed().contains(newest->task_id());
    return exported ? QStringLiteral("下载完成 导出完成") : QStringLiteral("下载完成 等待导出");
  }
  return kReady;
}

void TaskProgress::update_progress_display() {
  if (progress_label_) progress_label_->setText(progress_text());
}

void TaskProgress::on_task_list_changed() {
  if (status_label_) status_label_->setText(active_jobs_text());
  update_progress_display();
}

void TaskProgress::on_download_progress_updated(const QString&, qint64, qint64) { update_progress_display(); }

}  // namespace velmar::ui
