#pragma once
// The threaded updater's window: the updater program's progress window fed by an
// UpdateWorker on its own thread. On success it starts the main program again 1500 ms later
// and closes; on failure it stays open in red. While the worker writes into the install
// folder the window does not close: a close asks the worker to stop and the window closes
// when the worker has finished, without starting anything.
//
// GUI thread only.
#include <QPointer>
#include <QString>
#include <QTimer>

#include "progress_dialog.h"
#include "ui/common/worker_runner.h"

namespace velmar::platform {
class ProcessControl;
}
namespace velmar::updater {
class FileOps;
}

namespace velmar::updater_module {

class Q_DECL_EXPORT UpdateProgressDialog : public updater::UpdateProgressDialog {
  Q_OBJECT
 public:
  explicit UpdateProgressDialog(const QString& title = QStringLiteral("正在更新..."), QWidget* parent = nullptr);
  ~UpdateProgressDialog() override;

  // Seams: the process control used by the worker and the restart, the worker's file
  // operations (defaults: the real ones; they must outlive the window).
  void set_process_control(platform::ProcessControl* processes) { processes_ = processes; }
  void set_file_ops(updater::FileOps* files) { files_ = files; }

  // Creates, connects and starts the worker; returns at once.
  void start_update(const QString& zip_path, const QString& install_dir, const QString& main_exe);

  bool worker_running() const { return runner_.is_running(); }
  // A close came while the worker ran: the window closes when the worker has finished.
  bool close_pending() const { return close_pending_; }
  // The main program is due to start (the wait after success is running).
  bool restart_pending() const { return restart_timer_.isActive(); }

 public slots:
  void _on_progress(int current, int total);
  void _on_finished(bool success, const QString& message);
  void _restart_app();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  ui::WorkerRunner runner_;
  platform::ProcessControl* processes_ = nullptr;
  updater::FileOps* files_ = nullptr;
  QString main_exe_;
  QTimer restart_timer_;
  bool close_pending_ = false;
};

}  // namespace velmar::updater_module
