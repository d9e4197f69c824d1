#pragma once
// Binds the task list to the download launcher: restarts go through the launcher (so the new
// job is exported automatically when it completes), its running automatic exports hold back
// manual exports and restarts, and its export progress reaches the table.
//
// The link lives as a child of the window and holds the launcher weakly. GUI thread only.
#include <QObject>
#include <QPointer>

#include "ui/tasks/task_launcher.h"

namespace velmar::ui {

class DownloadHandlers;
class TaskManagerDialog;

class LauncherLink : public QObject, public TaskLauncher {
  Q_OBJECT
 public:
  // Installs itself as the window's launcher and connects the export progress.
  LauncherLink(DownloadHandlers* launcher, TaskManagerDialog* dialog);

  QString restart_fetch_job(const QString& task_id) override;
  bool is_auto_exporting() const override;

 private:
  QPointer<DownloadHandlers> launcher_;
};

}  // namespace velmar::ui
