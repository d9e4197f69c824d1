#pragma once
// The one worker shape of the window layer: a QObject worker with a blocking start slot (`run`)
// and a thread-safe stop, moved to a QThread that this runner owns; the thread ends when the
// start slot returns.
//
// The runner never destroys a running thread: `stop_and_wait` asks the worker to stop and waits
// with a bound; when the runner itself is destroyed while the thread still runs, the thread and
// the worker are handed over to delete themselves once the thread has ended.
// GUI thread only (the worker's own signals reach receivers queued).
#include <QObject>
#include <QPointer>
#include <functional>

class QThread;

namespace velmar::ui {

class WorkerRunner : public QObject {
  Q_OBJECT
 public:
  explicit WorkerRunner(QObject* parent = nullptr);
  ~WorkerRunner() override;

  // Takes `worker` (no parent), moves it to a new thread and invokes `start_slot` there. `stop`
  // is called from the GUI thread to ask the worker to end (it must be thread-safe). A runner
  // runs one worker at a time: start while running returns false and takes nothing.
  bool start(QObject* worker, std::function<void()> stop, const char* start_slot = "run");

  bool is_running() const;
  QObject* worker() const { return worker_; }

  // Asks the worker to stop and waits up to `ms` for its thread to end; true when it ended.
  bool stop_and_wait(int ms);
  // Asks the worker to stop, without waiting.
  void request_stop();

 signals:
  // The worker's thread has ended; the worker object is deleted right after.
  void finished();

 private:
  void on_thread_finished();
  void end_thread();

  QThread* thread_ = nullptr;
  QPointer<QObject> worker_;
  std::function<void()> stop_;
  quint64 run_ = 0;
};

}  // namespace velmar::ui
