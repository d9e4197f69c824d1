#pragma once
// The two job texts of the main window's status bar, recomputed from scratch on every
// notification (nothing is remembered between calls):
//  - left (`status_label`): "后台任务: {n} 个活动" for n running, pending or paused jobs, else "就绪";
//  - right (`progress_label`), the first rule that applies: the first running automatic export
//    "导出进度: {p}%"; the first running download job "下载进度: {p}%"; the newest job (latest
//    creation time), when completed, "下载完成 导出完成" or "下载完成 等待导出" by whether its
//    automatic export succeeded; otherwise "就绪".
// It reads the job manager and the download launcher (through AutoExportStatus); either may be
// absent, which skips its rules. The labels arrive later than the object (the status bar is
// built after the handlers) and may go away first: texts are then only computed.
//
// GUI thread only.
#include <QPointer>
#include <QString>

class QLabel;

namespace velmar {
class TaskManager;
}

namespace velmar::ui {

class AutoExportStatus;

class TaskProgress {
 public:
  TaskProgress(TaskManager* job_hub, const AutoExportStatus* exports);

  void set_labels(QLabel* status_label, QLabel* progress_label);
  void set_export_status(const AutoExportStatus* exports) { exports_ = exports; }

  // The texts as they stand now.
  QString active_jobs_text() const;
  QString progress_text() const;

  // Sets the right-hand text; also the slot of the launcher's progress notice.
  void update_progress_display();
  // Job added, status changed or removed: both texts.
  void on_task_list_changed();
  // Job progress: the right-hand text (the arguments are not needed).
  void on_download_progress_updated(const QString& task_id, qint64 current, qint64 total);

 private:
  TaskManager* job_hub_;
  const AutoExportStatus* exports_;
  QPointer<QLabel> status_label_;
  QPointer<QLabel> progress_label_;
};

}  // namespace velmar::ui
