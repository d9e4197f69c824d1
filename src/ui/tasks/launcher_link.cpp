/*
 * Passes the task window's restarts and export queries on to the launcher while it lives; once it
 * is gone, a restart gives an empty id and no automatic export counts as running.
 */
#include "ui/tasks/launcher_link.h"

#include "ui/download/download_handlers.h"
#include "ui/tasks/task_manager_dialog.h"

namespace velmar::ui {

LauncherLink::LauncherLink(DownloadHandlers* launcher, TaskManagerDialog* dialog)
    : QObject(dialog), launcher_(launcher) {
  dialog->set_launcher(this);
  if (launcher)
    connect(launcher, &DownloadHandlers::export_progress_updated, dialog,
            &TaskManagerDialog::on_export_progress_updated);
}

QString LauncherLink::restart_fetch_job(const QString& task_id) {
  return launcher_ ? launcher_->restart_fetch_job(task_id) : QString();
}

bool LauncherLink::is_auto_exporting() const { return launcher_ && !launcher_->get_output_workers().isEmpty(); }

}  // namespace velmar::ui
