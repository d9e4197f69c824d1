#include "update_progress_dialog.h"

#include <QCloseEvent>
#include <QProgressBar>

#include "install_steps.h"
#include "platform/processes.h"
#include "update_worker.h"
#include "utils/settings.h"

namespace velmar::updater_module {

UpdateProgressDialog::UpdateProgressDialog(const QString& title, QWidget* parent)
    : updater::UpdateProgressDialog(title, parent) {
  // The install runs on the worker's thread; this window's own event loop keeps it painted.
  refresh_timer->stop();
  set_pumps_events(false);
  restart_timer_.setSingleShot(true);
  connect(&restart_timer_, &QTimer::timeout, this, &UpdateProgressDialog::_restart_app);
  // A close asked for while the worker ran happens once its thread has ended.
  connect(&runner_, &ui::WorkerRunner::finished, this, [this] {
    if (!close_pending_) return;
    close_pending_ = false;
    close();
  });
}

UpdateProgressDialog::~UpdateProgressDialog() = default;

void UpdateProgressDialog::start_update(const QString& zip_path, const QString& install_dir, const QString& main_exe) {
  if (runner_.is_running()) return;
  main_exe_ = main_exe;
  auto* worker = new UpdateWorker(zip_path, install_dir, main_exe, processes_, files_);
  connect(worker, &UpdateWorker::progress_signal, this, &UpdateProgressDialog::_on_progress);
  connect(worker, &UpdateWorker::status_signal, this, &UpdateProgressDialog::set_text);
  connect(worker, &UpdateWorker::file_count_signal, this, &UpdateProgressDialog::set_file_count);
  connect(worker, &UpdateWorker::finished_signal, this, &UpdateProgressDialog::_on_finished);
  runner_.start(worker, [worker] { worker->stop(); });
}

void UpdateProgressDialog::_on_progress(int current, int total) {
  if (progress->maximum() != total) set_progress_range(total);
  set_progress_value(current);
}

void UpdateProgressDialog::_on_finished(bool success, const QString& message) {
  if (!success) {
    show_error(QStringLiteral("更新失败: ") + message);
    return;
  }
  if (message == QString::fromUtf8(UpdateWorker::RESTART_NEEDED_TEXT)) {
    // Some files wait for the next start: the program is not started over a mixed version.
    show_success(message);
    return;
  }
  show_success(QStringLiteral("更新成功！正在重启程序..."));
  // The user asked to close while files were written: the window closes, nothing is started.
  if (close_pending_) return;
  restart_timer_.start(settings::integer(QStringLiteral("updater/restart_delay_ms"), 1500));
}

void UpdateProgressDialog::_restart_app() {
  updater::start_main_program(processes_ ? *processes_ : platform::system_process_control(), main_exe_);
  close();
}

void UpdateProgressDialog::closeEvent(QCloseEvent* event) {
  if (runner_.is_running()) {
    // Never end while the worker writes into the install folder.
    runner_.request_stop();
    close_pending_ = true;
    set_text(QStringLiteral("正在停止更新，请稍候..."));
    event->ignore();
    return;
  }
  restart_timer_.stop();  // a close during the wait before the restart starts nothing
  updater::UpdateProgressDialog::closeEvent(event);
}

}  // namespace velmar::updater_module
