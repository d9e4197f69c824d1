#pragma once
// The download launcher's job side: names, creates, starts and restarts download jobs through
// the job manager, runs the automatic export of a job that completed into the layout chosen in
// the settings dialog, writes the export's progress into the job record and opens the output
// folder when the export succeeds. Also the access-token check before a state-map download.
//
// Binding: the automatic export is bound to a job when the launcher creates it, before the job
// starts, and when it restarts one, from inside the restart (the manager's task_added), so no
// end of a job is missed. Jobs resumed after a restart of the program are not bound.
//
// Failures the user sees: refusals and download failures through `task_failed`, export
// outcomes through `status_message` ("导出完成: ..." only for a successful export). A download
// that stored no tile starts no export.
//
// GUI thread only. Jobs and export workers report from their threads through queued signals.
// The automatic export workers live from their start until their end has been handled; the
// destructor stops and waits for those still running. Export progress goes into the job's
// progress data at every step; the job record is saved when the export ends.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/jobs/download_params.h"
#include "ui/common/auto_export_status.h"

class QWidget;

namespace velmar {
class BaseTask;
class DownloadTask;
class ExportWorker;
class TaskManager;
class TileServiceManager;
}  // namespace velmar

namespace velmar::ui {

class DownloadHandlers : public QObject, public AutoExportStatus {
  Q_OBJECT
 public:
  // `window`: parent of the token prompt and of the boxes (the main window; may be null).
  DownloadHandlers(TaskManager* job_hub, TileServiceManager* source_catalog, QWidget* window = nullptr,
                   QObject* parent = nullptr);
  ~DownloadHandlers() override;

  TaskManager* job_hub() const { return job_hub_; }
  TileServiceManager* source_catalog() const { return source_catalog_; }

  // ---- access token ----
  // The token prompt: the trimmed token, or nothing when cancelled or left empty.
  std::optional<QString> show_tianditu_key_entry_dialog();
  // True when a download of that source may go ahead: not a state-map source, a user token is
  // stored, or the user gave one now and it was saved.
  bool check_tianditu_token_before_download(const QString& map_name);

  // ---- jobs ----
  // Creates and starts a job (once) under a unique name; the automatic export is bound first.
  // Returns the job's identifier, empty when refused (mixed datums: `task_failed`).
  QString create_fetch_job(DownloadParams params, const QStringList& map_names = {});
  // Restarts a job through the job manager and binds the new job. Returns the new identifier,
  // empty when there was nothing to restart.
  QString restart_fetch_job(const QString& task_id);

  // ---- automatic export ----
  // Exports the completed job's store into the layout `layout_text` (nothing for an unknown
  // text). Runs when a bound job succeeds.
  void _auto_export(const QString& task_id, const DownloadParams& params, const QString& layout_text);
  // Enters a running worker of that job into the list (and its progress into the job record).
  void register_output_worker(const QString& task_id, ExportWorker* worker);
  // The running automatic export workers, in start order.
  QList<ExportWorker*> get_output_workers() const;
  // Quit: no new export starts; every running one is stopped and waited for (ms < 0: no
  // limit). True when all have ended.
  bool stop_output_workers(int ms = -1);

  // AutoExportStatus
  QSet<QString> get_export_completed() const override { return export_completed_; }
  QList<ExportProgressPair> running_export_progress() const override;

 signals:
  void task_created(const QString& name);
  void task_failed(const QString& name, const QString& message);
  void progress_update();
  void status_message(const QString& text);
  // 64-bit: an export of a large job passes 2^31 tiles.
  void export_progress_updated(const QString& task_id, qint64 current, qint64 total);
  // An automatic export has ended (after the job record and the status were written).
  void auto_export_finished(const QString& task_id, bool success, const QString& message);

 private:
  struct Running;
  void bind_auto_export(BaseTask* task, const DownloadParams& params);
  void start_export(const QString& task_id, const DownloadParams& params, const QString& layout_text,
                    const QString& cache_path);
  void on_export_progress(ExportWorker* worker, qint64 current, qint64 total);
  void on_export_finished(ExportWorker* worker, bool success, const QString& message);
  DownloadTask* download_task(const QString& task_id) const;

  TaskManager* job_hub_;
  TileServiceManager* source_catalog_;
  QPointer<QWidget> window_;
  QList<Running*> output_workers_;
  QSet<QString> export_completed_;
  bool closing_ = false;
};

}  // namespace velmar::ui
