#pragma once
// Keeps every download job, in memory and in tasks.db, so jobs survive a restart; runs at
// most three at once and queues the rest first-in, first-out. Lives on the GUI thread.
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

#include "core/jobs/task_model.h"

namespace velmar {

class DownloadTask;
class TileServiceManager;

class TaskManager : public QObject {
  Q_OBJECT

 public:
  // The process-wide manager on the default job list (built on first call).
  static TaskManager* get_instance();
  // tasks/tasks.db in the per-user folder.
  static QString default_db_path();

  // A manager on its own job list (tests, tools); empty means the default path.
  explicit TaskManager(const QString& db_path = QString(), QObject* parent = nullptr);
  // Ends every job's thread cooperatively and waits for it; records are not touched, so jobs
  // that were running are found interrupted by the next manager.
  ~TaskManager() override;

  QString db_path() const { return db_path_; }
  int max_concurrent_download() const { return max_concurrent_; }

  void set_source_catalog(TileServiceManager* catalog);
  TileServiceManager* source_catalog() const { return catalog_; }

  bool save_task(BaseTask* task);
  int get_active_task_count() const;
  // Takes ownership of the job.
  QString add_task(BaseTask* task, bool auto_start = true);
  void remove_task(const QString& task_id, bool delete_files = false);
  BaseTask* get_task(const QString& task_id) const;
  QList<BaseTask*> get_all_tasks() const;

  void pause_task(const QString& task_id);
  void resume_task(const QString& task_id);
  void stop_task(const QString& task_id);
  void start_task(const QString& task_id);
  // The identifier of the new job, empty when the restart failed (the old job then stays).
  QString restart_task(const QString& task_id);

  QList<BaseTask*> get_tasks_by_status(TaskStatus status) const;
  QList<BaseTask*> get_tasks_by_status_list(const QStringList& statuses) const;
  QList<BaseTask*> get_interrupted_tasks() const;

  void recover_task(const QString& task_id);
  void shutdown();

  // Jobs that hold one of the slots (tests, status bar).
  int slots_in_use() const { return running_.size(); }
  bool holds_slot(const QString& task_id) const { return running_.contains(task_id); }
  QStringList pending_queue() const;

 signals:
  void task_added(const QString& task_id);
  void task_removed(const QString& task_id);
  void task_status_changed(const QString& task_id, const QString& status);
  void job_progress_updated(const QString& task_id, qint64 current, qint64 total);
  void task_log(const QString& task_id, const QString& level, const QString& message);
  void active_task_count_changed(int count);

 private slots:
  void _on_task_status_changed(const QString& task_id, velmar::TaskStatus status);
  void _on_task_progress(const QString& task_id, qint64 current, qint64 total);
  void _on_task_log(const QString& task_id, const QString& level, const QString& message);
  void _on_task_finished(const QString& task_id, bool success, const QString& message);

 private:
  bool init_database();
  void load_tasks();
  void connect_task(BaseTask* task);
  bool write_record(const TaskRecord& record);
  bool delete_record(const QString& task_id);
  void schedule_next();
  bool take_slot_and_start(BaseTask* task);
  void release_slot(const QString& task_id);
  void drop_from_queue(const QString& task_id);
  // Takes the job out of the table, ends its run cooperatively, waits for its thread and
  // frees it.
  void discard_task(BaseTask* task);

  QString db_path_;
  int max_concurrent_ = 3;
  mutable QRecursiveMutex table_mutex_;
  std::vector<BaseTask*> tasks_;  // insertion order
  QSet<QString> running_;         // ids that hold a slot
  mutable QMutex queue_mutex_;
  std::deque<QString> pending_;
  QPointer<TileServiceManager> catalog_;
};

}  // namespace velmar
