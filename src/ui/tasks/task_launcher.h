#pragma once
// What the task list needs of the download launcher: restarting a job so that its new job is
// exported automatically, and whether an automatic export runs. The launcher's signal
// `export_progress_updated` is connected to the list's `on_export_progress_updated` by whoever
// wires the two (the launcher does not say which job a running export belongs to).
//
// GUI thread only.
#include <QString>

namespace velmar::ui {

class TaskLauncher {
 public:
  virtual ~TaskLauncher() = default;
  // Restarts the job through the job manager and binds the automatic export to the new job.
  // The new job's identifier, empty when nothing was restarted.
  virtual QString restart_fetch_job(const QString& task_id) = 0;
  // True while any automatic export runs, whichever job it exports.
  virtual bool is_auto_exporting() const = 0;
};

}  // namespace velmar::ui
