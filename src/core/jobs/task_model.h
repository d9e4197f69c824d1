#pragma once
// The common shape of long-running jobs: identity, status, parameters, progress, the saved
// record, and running on a worker thread of its own with pause, resume, stop and finish.
#include <QDateTime>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "utils/json_text.h"

namespace velmar {

enum class TaskStatus { PENDING, RUNNING, PAUSED, COMPLETED, CANCELLED, FAILED, INTERRUPTED };
enum class TaskType { DOWNLOAD, EXPORT };

QString task_status_text(TaskStatus status);
// False when the text names no status.
bool task_status_from_text(const QString& text, TaskStatus* status);
QString task_type_text(TaskType type);
bool task_type_from_text(const QString& text, TaskType* type);

// ISO-8601 local time without zone, microseconds only when not zero; and back.
QString task_time_text(const QDateTime& t);
QDateTime task_time_from_text(const QString& text);

// A job's progress record: named values, saved with the job. It is read and written from
// several threads (the run, the GUI, the export starters), so every access takes its lock.
// One record lives as long as its job; `replace` swaps the content, never the object.
class ProgressData {
 public:
  ordered_json snapshot() const;
  void replace(const ordered_json& object);
  // Sets every key of `patch` in one step.
  void update(const ordered_json& patch);
  void set(const std::string& key, const ordered_json& value);
  // Reads and rewrites one value in one step under the lock (`fn` gets null when absent and
  // must not call back into this record).
  void edit(const std::string& key, const std::function<void(ordered_json&)>& fn);
  bool contains(const std::string& key) const;
  ordered_json value(const std::string& key) const;  // null when absent
  long long get_int(const std::string& key, long long fallback = 0) const;
  bool get_bool(const std::string& key, bool fallback = false) const;
  void erase(const std::string& key);

 private:
  mutable QMutex mutex_;
  ordered_json data_ = ordered_json::object();
};

// The saved form of a job: one row of the job list.
struct TaskRecord {
  QString task_id;
  QString task_name;
  std::optional<QString> task_type;  // null for a job without a kind
  QString status;
  QString created_time;
  QString updated_time;
  QString params;         // JSON object, UTF-8 kept as is
  QString progress_data;  // likewise
  QString error_message;
};

// One tile to be fetched into a file (used by the folder tile fetcher only).
struct TileInfo {
  int x = 0;
  int y = 0;
  int z = 0;
  QString url;
  QString filepath;
};

class BaseTask : public QObject {
  Q_OBJECT

 public:
  explicit BaseTask(const QString& task_id = QString(), const QString& task_name = QString(),
                    std::optional<TaskType> task_type = std::nullopt, QObject* parent = nullptr);
  // Stops the run cooperatively and waits for the worker thread before going away.
  ~BaseTask() override;

  const QString& task_id() const { return task_id_; }
  const QString& task_name() const { return task_name_; }
  std::optional<TaskType> task_type() const { return task_type_; }
  TaskStatus status() const { return status_.load(); }
  QDateTime created_time() const;
  QDateTime updated_time() const;
  QString error_message() const;
  void set_error_message(const QString& message);
  // Sets the status without a signal (loading, recovery, start-up validation).
  void set_status(TaskStatus status);

  const ordered_json& params() const { return params_; }
  virtual void set_params(const ordered_json& params);
  ProgressData& progress_data() { return progress_; }
  const ProgressData& progress_data() const { return progress_; }
  void set_progress_data(const ordered_json& data);

  TaskRecord to_dict() const;

  // Runs `_run` on a new worker thread; does nothing while one already runs.
  void start();
  QThread* worker_thread() const { return thread_; }
  bool has_started() const { return started_; }
  bool is_thread_running() const;
  // Ends the worker thread's event loop and waits for it (the run must have ended or been
  // stopped). Never terminates it.
  void quit_and_wait();

  void pause();
  void resume();
  void stop();
  bool check_stopped() const { return stop_flag_.load(); }
  // Raises the stop flag without a status change or signal; the run then ends by itself.
  void raise_stop_flag();
  bool is_paused() const;
  void check_pause();

  // Tile counts pass 2^31 for large regions at deep zooms: 64-bit all the way to the receivers.
  void update_progress(qint64 current, qint64 total);
  void add_log(const QString& level, const QString& message);
  void finish(bool success, const QString& message = QString());

 signals:
  void status_changed(const QString& task_id, velmar::TaskStatus status);
  void progress_updated(const QString& task_id, qint64 current, qint64 total);
  void log_message(const QString& task_id, const QString& level, const QString& message);
  void finished(const QString& task_id, bool success, const QString& message);

 protected slots:
  virtual void _run() = 0;

 protected:
  void touch();
  void set_status_and_emit(TaskStatus status);
  // The run's first step: RUNNING and its signal, unless the job was stopped before its run
  // began (then false and nothing changes).
  bool begin_running();
  // Wakes everything waiting at the pause gate (fetch threads included).
  void wake_paused();
  // Waits at the pause gate while paused and not stopped, then returns.
  void wait_while_paused();

  void restore(const QDateTime& created, const QDateTime& updated);
  const std::atomic<bool>* stop_flag_ptr() const { return &stop_flag_; }
  // Raises the stop flag, ends the worker thread and waits for it; no signal. Each job kind
  // calls it first in its destructor, while its run can still see the whole object.
  void halt_and_wait();

  QString task_id_;
  QString task_name_;
  std::optional<TaskType> task_type_;
  std::atomic<TaskStatus> status_{TaskStatus::PENDING};
  ordered_json params_ = ordered_json::object();
  ProgressData progress_;

 private:
  mutable QMutex meta_mutex_;  // times and error text
  QDateTime created_time_;
  QDateTime updated_time_;
  QString error_message_;

  QThread* thread_ = nullptr;
  bool started_ = false;
  std::atomic<bool> stop_flag_{false};
  mutable QMutex pause_mutex_;
  QWaitCondition pause_cond_;
  bool pause_flag_ = false;
};

}  // namespace velmar

Q_DECLARE_METATYPE(velmar::TaskStatus)
