/*
 * Runs the install steps in a fixed order on the calling thread and turns their reports into
 * signals. run() builds an observer and the steps on its own stack: it ends the old program, backs
 * up, unpacks, overwrites and cleans up, announcing each phase first. The flag cleared by stop()
 * reaches the steps through the observer's keep_going(). A failed overwrite or a standard
 * exception rolls the files back before the result is signalled.
 */
#include "update_worker.h"

#include <QDir>

#include <exception>

#include "install_steps.h"
#include "platform/processes.h"
#include "update_log.h"
#include "utils/settings.h"

namespace velmar::updater_module {
namespace {

// Turns the steps' reports into the worker's signals.
class SignalObserver : public updater::InstallObserver {
 public:
  SignalObserver(UpdateWorker& worker, const std::atomic<bool>& running) : worker_(worker), running_(running) {}
  void set_text(const QString& text) override { emit worker_.status_signal(text); }
  void set_progress_range(int maximum) override {
    // Kept because later reports carry only the value: a range of 40 followed by value 10 is
    // signalled as (10, 40).
    total_ = maximum;
    emit worker_.progress_signal(0, maximum);
  }
  void set_progress_value(int value) override { emit worker_.progress_signal(value, total_); }
  void file_count(int done, int total) override { emit worker_.file_count_signal(done, total); }
  // No code sets the flag back to true after stop(), so each install needs a new worker.
  bool keep_going() override { return running_; }

 private:
  UpdateWorker& worker_;
  const std::atomic<bool>& running_;
  int total_ = 0;
};

updater::InstallPolicy threaded_policy() {
  updater::InstallPolicy policy;
  policy.skip_own_updater = false;  // a new updater replaces the old one
  policy.stop_at_first_failure = true;
  policy.backup_own_updater = true;
  policy.step_log_lines = false;
  policy.timings = updater::UpdaterTimings::current();
  // Set after current() is copied, which would otherwise overwrite this program's own wait time.
  policy.timings.kill_wait_ms = settings::integer(QStringLiteral("updater/threaded_kill_wait_ms"), 1000);
  return policy;
}

}  // namespace

const char* const UpdateWorker::DONE_TEXT = "更新完成";
// Doubles as a result code: the window compares the message with this text to decide against
// starting the main program, so run() must send it unchanged.
const char* const UpdateWorker::RESTART_NEEDED_TEXT = "更新完成，但部分文件需要重启电脑才能替换。";

UpdateWorker::UpdateWorker(QString zip, QString install, QString exe, platform::ProcessControl* processes,
                           updater::FileOps* files)
    : zip_path(std::move(zip)),
      install_dir(QDir(install).absolutePath()),
      main_exe(std::move(exe)),
      processes_(processes),
      files_(files) {}

// The list has no lock. run() fills it before it emits finished_signal, so a reader that waits for
// the signal sees the final list; a failed unpack or overwrite leaves it empty.
QStringList UpdateWorker::files_to_restart() const { return staged_; }

void UpdateWorker::run() {
  // Declared before `steps`, which may use it, so that it is destroyed after them.
  updater::FileOps default_files;
  SignalObserver observer(*this, _is_running);
  updater::InstallSteps steps({zip_path, install_dir, main_exe}, threaded_policy(),
                              processes_ ? *processes_ : platform::system_process_control(),
                              files_ ? *files_ : default_files, observer);
  const auto finish = [this](bool ok, const QString& message) { emit finished_signal(ok, message); };
  staged_.clear();
  try {
    observer.set_text(QStringLiteral("正在关闭旧版本程序..."));
    steps.end_old_program();
    observer.set_text(QStringLiteral("正在备份关键文件..."));
    steps.backup_critical_files();
    observer.set_text(QStringLiteral("正在解压更新包..."));
    steps.prepare_work_folder();
    const updater::ExtractResult unpacked = steps.unpack();
    if (!unpacked.ok) {
      // A requested stop is not logged as an error, though the window gets the same message.
      // Nothing has been overwritten yet, so there is no roll-back.
      if (!unpacked.stopped) updater::log(QStringLiteral("解压失败: ") + unpacked.error, true);
      return finish(false, QStringLiteral("解压更新包失败"));
    }
    observer.set_text(QStringLiteral("正在覆盖文件..."));
    // Staged files are registered only after a full overwrite; a failure of either call undoes
    // both the same way.
    if (!steps.overwrite() || !steps.register_staged()) {
      // Nothing half installed: every replaced file goes back.
      steps.roll_back();
      return finish(false, QStringLiteral("文件覆盖失败"));
    }
    observer.set_text(QStringLiteral("正在清理临时文件..."));
    QString warning;
    steps.clean_up(&warning);
    // The new files are in place: a work folder that stays behind is only a warning.
    if (!warning.isEmpty()) updater::log(QStringLiteral("警告：临时文件无法删除: ") + warning);
    staged_ = steps.staged();
    if (!staged_.isEmpty()) {
      updater::log(QStringLiteral("部分核心文件需要重启计算机才能完成更新。"));
      return finish(true, QString::fromUtf8(RESTART_NEEDED_TEXT));
    }
    finish(true, QString::fromUtf8(DONE_TEXT));
  } catch (const std::exception& e) {
    // An exception may come from any step above, so roll_back() must also cope with being called
    // before anything was replaced.
    const QString what = QString::fromUtf8(e.what());
    updater::log(QStringLiteral("更新发生未捕获异常: ") + what, true);
    steps.roll_back();
    finish(false, QStringLiteral("更新发生错误: ") + what);
  }
}

}  // namespace velmar::updater_module
