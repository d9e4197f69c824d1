#pragma once
// The threaded install: the install steps of the updater program, run by a worker object on a
// thread of its own (WorkerRunner), reporting only through four signals delivered queued to
// the window. All or nothing like the updater program: a stop or a failure part way through
// the overwrite puts back every replaced file. Files that stay locked are staged and
// registered for the main program's next start, and the result says so.
//
// `stop` is the only call from another thread (an atomic flag, seen before each archive entry
// and each top-level item). The module's exported names live in velmar::updater_module.
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

namespace velmar::platform {
class ProcessControl;
}
namespace velmar::updater {
class FileOps;
}

namespace velmar::updater_module {

class Q_DECL_EXPORT UpdateWorker : public QObject {
  Q_OBJECT
 public:
  // The good results: everything replaced, or some files staged for the next start (the
  // window then starts nothing).
  static const char* const DONE_TEXT;            // "更新完成"
  static const char* const RESTART_NEEDED_TEXT;  // staged files wait for the next start

  // `processes` and `files` default to the real ones; they must outlive the run.
  UpdateWorker(QString zip_path, QString install_dir, QString main_exe, platform::ProcessControl* processes = nullptr,
               updater::FileOps* files = nullptr);

  const QString zip_path;
  const QString install_dir;
  const QString main_exe;

  // Staged copies of the last run (absolute paths); read after finished_signal.
  QStringList files_to_restart() const;

 public slots:
  // The whole install; ends with exactly one finished_signal.
  void run();
  void stop() { _is_running = false; }

 signals:
  void progress_signal(int done, int total);
  void status_signal(const QString& text);
  void finished_signal(bool ok, const QString& message);
  void file_count_signal(int processed, int total);

 private:
  std::atomic<bool> _is_running{true};
  platform::ProcessControl* processes_;
  updater::FileOps* files_;
  QStringList staged_;
};

}  // namespace velmar::updater_module
