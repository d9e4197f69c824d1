/*
 * Keeps the jobs of the program, limits how many run at once and mirrors each job as one row of an
 * SQLite table. A job that finds no free slot waits in pending_; when a job reaches a final
 * status, its slot is freed and schedule_next() starts the next one. tasks_ is guarded by
 * table_mutex_ and pending_ by queue_mutex_, while running_ holds the ids that occupy slots and
 * has no lock here. schedule_next() calls get_task() under queue_mutex_, so queue_mutex_ must be
 * taken before table_mutex_, not after it. The manager owns the jobs it is given and deletes them.
 */
#include "core/jobs/task_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/jobs/download_task.h"
#include "core/store/tile_cache.h"
#include "core/catalog/tile_service_manager.h"
#include "platform/platform.h"
#include "utils/json_read.h"
#include "utils/logging.h"

namespace velmar {

namespace {

Logger& lg() { return get_logger(QStringLiteral("task_manager")); }

// One short connection per operation: WAL, synchronous NORMAL, 5 s wait for a lock.
std::unique_ptr<SQLite::Database> open_jobs_db(const QString& path) {
  platform::make_user_path(QFileInfo(path).absolutePath());
  // Must come before the open below, which has OPEN_CREATE set and would otherwise create a
  // missing file itself.
  platform::create_private_file(path);
  auto db = std::make_unique<SQLite::Database>(QFile::encodeName(path).toStdString(),
                                               SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
  db->exec("PRAGMA journal_mode=WAL");
  db->exec("PRAGMA synchronous=NORMAL");
  return db;
}

// Keeps SQL NULL apart from empty text: NULL becomes a null QString.
QString column_text(SQLite::Statement& q, int i) {
  const auto col = q.getColumn(i);
  if (col.isNull()) return QString();
  return QString::fromStdString(col.getString());
}

// These statuses free a slot. PAUSED is not among them, so a paused job keeps its slot, and
// neither is INTERRUPTED, from which recover_task() can queue the job again.
bool is_final(TaskStatus s) {
  return s == TaskStatus::COMPLETED || s == TaskStatus::CANCELLED || s == TaskStatus::FAILED;
}

// Built at first use, so get_instance() also works when called during the setup of another file's
// statics.
std::mutex& instance_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

QString TaskManager::default_db_path() {
  return QDir(platform::user_data_dir()).filePath(QStringLiteral("tasks/tasks.db"));
}

TaskManager* TaskManager::get_instance() {
  static TaskManager* instance = nullptr;
  std::lock_guard<std::mutex> lock(instance_mutex());
  if (!instance) instance = new TaskManager();  // lives until the process ends
  return instance;
}

// The table must exist before load_tasks() reads it. A database failure is logged by either step
// and does not stop construction; the manager then starts with an empty list.
TaskManager::TaskManager(const QString& db_path, QObject* parent)
    : QObject(parent), db_path_(db_path.isEmpty() ? default_db_path() : db_path) {
  platform::make_user_path(QFileInfo(db_path_).absolutePath());
  init_database();
  load_tasks();
  LOG_INFO(lg(), QStringLiteral("任务管理器初始化完成，最大并发数: %1").arg(max_concurrent_));
}

// The list is emptied under the lock, but the jobs are deleted outside it, because a delete can
// wait for a thread. Disconnecting first keeps a job's last signals from calling into a manager
// that is being destroyed.
TaskManager::~TaskManager() {
  std::vector<BaseTask*> tasks;
  {
    QMutexLocker lock(&table_mutex_);
    tasks.swap(tasks_);
  }
  for (BaseTask* t : tasks) {
    disconnect(t, nullptr, this, nullptr);
    delete t;  // the job's destructor ends its run and waits for its thread
  }
}

bool TaskManager::init_database() {
  try {
    auto db = open_jobs_db(db_path_);
    db->exec(
        "CREATE TABLE IF NOT EXISTS tasks ("
        "task_id TEXT PRIMARY KEY, task_name TEXT NOT NULL, task_type TEXT NOT NULL, "
        "status TEXT NOT NULL, created_time TEXT NOT NULL, updated_time TEXT NOT NULL, "
        "params TEXT NOT NULL, progress_data TEXT NOT NULL, error_message TEXT)");
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR(lg(), QStringLiteral("任务数据库初始化失败: %1").arg(QString::fromUtf8(e.what())));
    return false;
  }
}

// The primary key task_id decides: the first save inserts a row and later ones replace it whole.
// The record must therefore be complete, as a field left empty overwrites the stored one.
bool TaskManager::write_record(const TaskRecord& r) {
  try {
    auto db = open_jobs_db(db_path_);
    SQLite::Statement q(*db,
                        "INSERT OR REPLACE INTO tasks (task_id, task_name, task_type, status, created_time, "
                        "updated_time, params, progress_data, error_message) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, r.task_id.toStdString());
    q.bind(2, r.task_name.toStdString());
    // The column is NOT NULL: a job without a kind is saved with an empty kind.
    q.bind(3, r.task_type.value_or(QString()).toStdString());
    q.bind(4, r.status.toStdString());
    q.bind(5, r.created_time.toStdString());
    q.bind(6, r.updated_time.toStdString());
    q.bind(7, r.params.toStdString());
    q.bind(8, r.progress_data.toStdString());
    q.bind(9, r.error_message.toStdString());
    q.exec();
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR(lg(), QStringLiteral("保存任务失败 %1: %2").arg(r.task_id, QString::fromUtf8(e.what())));
    return false;
  }
}

// True means the statement ran, even when no row had this id.
bool TaskManager::delete_record(const QString& task_id) {
  try {
    auto db = open_jobs_db(db_path_);
    SQLite::Statement q(*db, "DELETE FROM tasks WHERE task_id = ?");
    q.bind(1, task_id.toStdString());
    q.exec();
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR(lg(), QStringLiteral("删除任务记录失败 %1: %2").arg(task_id, QString::fromUtf8(e.what())));
    return false;
  }
}

// All rows are read before any job is built, so this connection is closed by the time save_task()
// opens its own to write. If reading fails midway, the rows read so far are dropped as well.
void TaskManager::load_tasks() {
  std::vector<TaskRecord> rows;
  try {
    auto db = open_jobs_db(db_path_);
    SQLite::Statement q(*db,
                        "SELECT task_id, task_name, task_type, status, created_time, updated_time, params, "
                        "progress_data, error_message FROM tasks ORDER BY created_time");
    while (q.executeStep()) {
      TaskRecord r;
      r.task_id = column_text(q, 0);
      r.task_name = column_text(q, 1);
      if (!q.getColumn(2).isNull()) r.task_type = column_text(q, 2);
      r.status = column_text(q, 3);
      r.created_time = column_text(q, 4);
      r.updated_time = column_text(q, 5);
      r.params = column_text(q, 6);
      r.progress_data = column_text(q, 7);
      r.error_message = column_text(q, 8);
      rows.push_back(std::move(r));
    }
  } catch (const std::exception& e) {
    LOG_ERROR(lg(), QStringLiteral("加载任务失败: %1").arg(QString::fromUtf8(e.what())));
    return;
  }

  for (const TaskRecord& r : rows) {
    // Rows of another kind stay in the database but do not appear in the job list.
    if (r.task_type.value_or(QString()) != QLatin1String("download")) continue;
    // A row that cannot be read is left in the database and skipped, so it never keeps
    // the program from starting.
    DownloadTask* task = DownloadTask::from_dict(r);
    if (!task) {
      LOG_WARNING(lg(), QStringLiteral("跳过无法读取的任务记录: %1").arg(r.task_id));
      continue;
    }
    {
      QMutexLocker lock(&table_mutex_);
      connect_task(task);
      tasks_.push_back(task);
    }
    // When the constructor calls this, no catalog has been set yet; set_source_catalog() later
    // hands it to the loaded downloads.
    if (catalog_) task->set_source_catalog(catalog_);
    // A job saved in either status was cut short by the end of the last process and has no thread
    // now. It waits for recover_task(). PENDING jobs keep their status but are not put in the
    // queue here, so they wait for start_task().
    if (task->status() == TaskStatus::RUNNING || task->status() == TaskStatus::PAUSED) {
      task->set_status(TaskStatus::INTERRUPTED);
      save_task(task);
    }
  }
}

// With Qt's automatic connections, a signal emitted on a job's thread is queued to the manager's
// thread, while one emitted on the manager's own thread runs the slot inside the emitting call.
// Connecting a job twice would run each slot twice, so restart_task() disconnects before it
// connects again.
void TaskManager::connect_task(BaseTask* task) {
  connect(task, &BaseTask::status_changed, this, &TaskManager::_on_task_status_changed);
  connect(task, &BaseTask::progress_updated, this, &TaskManager::_on_task_progress);
  connect(task, &BaseTask::log_message, this, &TaskManager::_on_task_log);
  connect(task, &BaseTask::finished, this, &TaskManager::_on_task_finished);
}

void TaskManager::set_source_catalog(TileServiceManager* catalog) {
  catalog_ = catalog;
  QMutexLocker lock(&table_mutex_);
  for (BaseTask* t : tasks_)
    if (auto* d = qobject_cast<DownloadTask*>(t)) d->set_source_catalog(catalog);
}

bool TaskManager::save_task(BaseTask* task) {
  if (!task) return false;
  return write_record(task->to_dict());
}

// Counts by status, not by slot: a paused job still occupies running_ but is not counted here.
int TaskManager::get_active_task_count() const {
  QMutexLocker lock(&table_mutex_);
  return int(std::count_if(tasks_.begin(), tasks_.end(),
                           [](BaseTask* t) { return t->status() == TaskStatus::RUNNING; }));
}

// The lock covers the search, not the use of the result. The pointer is good until discard_task()
// deletes the job, after which the id gives nullptr.
BaseTask* TaskManager::get_task(const QString& task_id) const {
  QMutexLocker lock(&table_mutex_);
  for (BaseTask* t : tasks_)
    if (t->task_id() == task_id) return t;
  return nullptr;
}

// A copy of the pointers, so callers can loop over it while jobs are added; the jobs still belong
// to the manager.
QList<BaseTask*> TaskManager::get_all_tasks() const {
  QMutexLocker lock(&table_mutex_);
  return QList<BaseTask*>(tasks_.begin(), tasks_.end());
}

QList<BaseTask*> TaskManager::get_tasks_by_status(TaskStatus status) const {
  QMutexLocker lock(&table_mutex_);
  QList<BaseTask*> out;
  for (BaseTask* t : tasks_)
    if (t->status() == status) out.append(t);
  return out;
}

QList<BaseTask*> TaskManager::get_tasks_by_status_list(const QStringList& statuses) const {
  QMutexLocker lock(&table_mutex_);
  QList<BaseTask*> out;
  for (BaseTask* t : tasks_)
    if (statuses.contains(task_status_text(t->status()))) out.append(t);
  return out;
}

QList<BaseTask*> TaskManager::get_interrupted_tasks() const {
  return get_tasks_by_status(TaskStatus::INTERRUPTED);
}

QStringList TaskManager::pending_queue() const {
  QMutexLocker lock(&queue_mutex_);
  return QStringList(pending_.begin(), pending_.end());
}

// ---- slots and queue

bool TaskManager::take_slot_and_start(BaseTask* task) {
  // When full, nothing changes and the caller has to queue the job. With a limit of 3 and three
  // ids in the set, a fourth job is refused.
  if (running_.size() >= max_concurrent_) return false;
  // The slot is taken before start(), so that a status change reported from within start() already
  // finds it.
  running_.insert(task->task_id());
  task->start();
  return true;
}

// Removing an absent id does nothing, so it does not matter if both a final status and
// discard_task() release the same slot.
void TaskManager::release_slot(const QString& task_id) { running_.remove(task_id); }

void TaskManager::drop_from_queue(const QString& task_id) {
  QMutexLocker lock(&queue_mutex_);
  pending_.erase(std::remove(pending_.begin(), pending_.end(), task_id), pending_.end());
}

void TaskManager::schedule_next() {
  // Held over both passes, so no id can join or leave from another thread in between. The first
  // pass drops ids whose job is gone or no longer PENDING, the second starts jobs in queue order.
  // With A, B, C waiting, B stopped and one slot free, the first leaves A and C, the second starts
  // A, and C goes on waiting.
  QMutexLocker qlock(&queue_mutex_);
  std::deque<QString> kept;
  for (const QString& id : pending_) {
    BaseTask* t = get_task(id);
    if (t && t->status() == TaskStatus::PENDING) kept.push_back(id);
  }
  pending_.swap(kept);
  for (auto it = pending_.begin(); it != pending_.end() && running_.size() < max_concurrent_;) {
    BaseTask* t = get_task(*it);
    // A job can still be PENDING although its thread was started and has not reported yet. Such a
    // job is stepped over, not started twice.
    if (t && t->status() == TaskStatus::PENDING && !t->has_started() && !running_.contains(t->task_id())) {
      // erase() invalidates the old iterator, so the loop continues from the one it returns. The
      // id leaves the queue before the job starts.
      it = pending_.erase(it);
      take_slot_and_start(t);
      LOG_INFO(lg(), QStringLiteral("调度启动任务: %1，并发数: %2").arg(t->task_name()).arg(running_.size()));
    } else {
      ++it;
    }
  }
}

// Takes ownership of the job, which must not be deleted by the caller afterwards. With auto_start
// false it stays PENDING until start_task(); with true it starts at once or joins the end of the
// queue.
QString TaskManager::add_task(BaseTask* task, bool auto_start) {
  if (!task) return QString();
  if (auto* d = qobject_cast<DownloadTask*>(task); d && catalog_) d->set_source_catalog(catalog_);
  {
    QMutexLocker lock(&table_mutex_);
    tasks_.push_back(task);
    connect_task(task);
    save_task(task);
  }
  // Emitted after the job is listed and saved, so a receiver can already look it up by its id.
  emit task_added(task->task_id());
  if (auto_start) {
    if (take_slot_and_start(task)) {
      LOG_INFO(lg(), QStringLiteral("立即启动任务: %1").arg(task->task_name()));
    } else {
      QMutexLocker lock(&queue_mutex_);
      pending_.push_back(task->task_id());
    }
  }
  return task->task_id();
}

void TaskManager::start_task(const QString& task_id) {
  BaseTask* t = get_task(task_id);
  // has_started() covers the time between starting the thread and the first status report, when
  // the job still reads PENDING.
  if (!t || t->status() != TaskStatus::PENDING || t->has_started()) return;
  if (running_.contains(task_id)) return;
  if (take_slot_and_start(t)) {
    LOG_INFO(lg(), QStringLiteral("手动启动任务: %1").arg(t->task_name()));
  } else {
    QMutexLocker lock(&queue_mutex_);
    // Repeated requests while all slots are taken leave one entry in the queue.
    if (std::find(pending_.begin(), pending_.end(), task_id) == pending_.end()) pending_.push_back(task_id);
  }
}

void TaskManager::pause_task(const QString& task_id) {
  BaseTask* t = get_task(task_id);
  if (!t || t->status() != TaskStatus::RUNNING) return;
  // The job keeps its slot while paused, so resume_task() needs no free one and cannot be refused
  // for lack of it.
  t->pause();
  save_task(t);
}

void TaskManager::resume_task(const QString& task_id) {
  BaseTask* t = get_task(task_id);
  if (!t || t->status() != TaskStatus::PAUSED) return;
  // A paused job can carry a stop request it has not acted on yet; resuming would contradict it.
  if (t->check_stopped()) {
    LOG_WARNING(lg(), QStringLiteral("任务 %1 已被停止，无法恢复").arg(t->task_name()));
    return;
  }
  t->resume();
  LOG_INFO(lg(), QStringLiteral("恢复任务: %1").arg(t->task_name()));
}

// Works on waiting jobs too, hence the removal from the queue. The slot is not released here:
// _on_task_status_changed() does that when the final status arrives, which may be already within
// stop().
void TaskManager::stop_task(const QString& task_id) {
  BaseTask* t = get_task(task_id);
  if (!t) return;
  const TaskStatus s = t->status();
  if (s != TaskStatus::RUNNING && s != TaskStatus::PAUSED && s != TaskStatus::PENDING) return;
  t->stop();
  drop_from_queue(task_id);
  save_task(t);
  schedule_next();
}

// The order matters: the job leaves the table, slots and queue first so that nobody can find or
// start it, then its signals are cut, then its thread is stopped and awaited. The pointer is
// dangling when this returns, so callers must copy what they need beforehand.
void TaskManager::discard_task(BaseTask* task) {
  {
    QMutexLocker lock(&table_mutex_);
    tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), task), tasks_.end());
  }
  // Done by hand because the disconnect below keeps the job's final status from reaching the slot
  // that would do it.
  release_slot(task->task_id());
  drop_from_queue(task->task_id());
  // Its later signals reach nobody; the job is freed only once its thread has ended.
  disconnect(task, nullptr, this, nullptr);
  const TaskStatus s = task->status();
  if (s == TaskStatus::RUNNING || s == TaskStatus::PAUSED) task->stop();
  task->raise_stop_flag();  // also a run that has not reported yet
  // Blocks the calling thread until the run has ended; deleting the job earlier would take its
  // data from under that thread.
  task->quit_and_wait();
  delete task;
}

void TaskManager::remove_task(const QString& task_id, bool delete_files) {
  BaseTask* t = get_task(task_id);
  if (!t) return;
  // Name and store path are copied now because discard_task() frees the job.
  const QString name = t->task_name();
  QString store_path;
  if (auto* d = qobject_cast<DownloadTask*>(t)) store_path = d->store_path();
  discard_task(t);
  // Comes after discard_task(), when the job's thread has ended and no longer writes to the store.
  if (delete_files && !store_path.isEmpty() && QFile::exists(store_path)) {
    QFile::remove(store_path);
    QFile::remove(store_path + QStringLiteral("-wal"));
    QFile::remove(store_path + QStringLiteral("-shm"));
  }
  // The row goes after the job: a late save_task() would insert it again.
  delete_record(task_id);
  emit task_removed(task_id);
  emit active_task_count_changed(get_active_task_count());
  schedule_next();
  LOG_INFO(lg(), QStringLiteral("任务 %1 已被删除").arg(name));
}

// Replaces a download by a new job with the same parameters and an empty store, and returns the
// new id. An empty string means that the id is no download or that a file could not be deleted; in
// the latter case the old job stays in the list.
QString TaskManager::restart_task(const QString& task_id) {
  auto* old = qobject_cast<DownloadTask*>(get_task(task_id));
  if (!old) return QString();
  const QString name = old->task_name();

  // End the old run cooperatively and wait for its thread: once it has ended, the fetch
  // threads and the worker have closed their store connections.
  if (old->is_thread_running()) {
    // Cuts the signals so that the end of the old run does not free its slot and let a queued job
    // take it. They are connected again below because the old job stays in use if the restart
    // fails.
    disconnect(old, nullptr, this, nullptr);
    old->raise_stop_flag();
    old->quit_and_wait();
    connect_task(old);
  }

  // Close this thread's connection and drop the store, then delete the file and its side
  // files. A file that cannot be deleted fails the restart: its tiles must not be counted
  // for the new job.
  const QString store_path = old->store_path();
  if (!store_path.isEmpty()) {
    old->close_cache();
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
      const QString p = store_path + suffix;
      // A side file that does not exist is no failure; SQLite normally removes both when the last
      // connection closes.
      if (QFileInfo::exists(p) && !QFile::remove(p)) {
        LOG_ERROR(lg(), QStringLiteral("重启任务失败，无法删除缓存文件: %1").arg(p));
        old->reopen_cache();
        return QString();
      }
    }
  }

  // Copied out before discard_task() deletes the old job. The raw JSON serves jobs whose
  // parameters have no typed form.
  const std::optional<DownloadParams> typed = old->download_params();
  const ordered_json params = old->params();
  // The catalog the job used itself goes before the manager's.
  TileServiceManager* catalog = old->source_catalog() ? old->source_catalog() : catalog_.data();
  discard_task(old);
  delete_record(task_id);

  // The name comes from the typed parameters if there are any, else from "task_name" in the JSON,
  // with the old job's name as fallback.
  QString new_name = typed ? typed->task_name : json_read::text_or(params, "task_name", name);
  if (new_name.isEmpty()) new_name = QStringLiteral("未命名任务");
  auto* task = new DownloadTask(QString(), new_name);
  if (typed)
    task->set_download_params(*typed);
  else
    task->set_params(params);
  if (catalog) {
    task->set_source_catalog(catalog);
  } else {
    LOG_WARNING(lg(), QStringLiteral("重启任务 %1 时地图服务未初始化").arg(new_name));
  }
  const QString new_id = add_task(task, true);
  LOG_INFO(lg(), QStringLiteral("任务 %1 已重新创建并启动").arg(new_name));
  return new_id;
}

void TaskManager::recover_task(const QString& task_id) {
  BaseTask* t = get_task(task_id);
  if (!t || t->status() != TaskStatus::INTERRUPTED) return;
  if (auto* d = qobject_cast<DownloadTask*>(t)) {
    const QString path = d->store_path();
    if (!path.isEmpty() && QFileInfo::exists(path)) {
      try {
        TileCache probe(path);
        // The value is not needed. SQLite reads little when it opens a file, so damage may show
        // only at a first query; an exception here marks the job FAILED instead of queueing it. A
        // store that does not exist is no obstacle and skips the check.
        probe.get_metadata(QStringLiteral("min_zoom"));
        probe.close();
      } catch (const std::exception& e) {
        t->set_status(TaskStatus::FAILED);
        t->set_error_message(QStringLiteral("缓存数据库损坏: %1").arg(QString::fromUtf8(e.what())));
        save_task(t);
        return;
      }
    }
  }
  // Must be set before schedule_next(), which throws out queued ids that are not PENDING.
  t->set_status(TaskStatus::PENDING);
  t->set_error_message(QString());
  save_task(t);
  {
    QMutexLocker lock(&queue_mutex_);
    if (std::find(pending_.begin(), pending_.end(), task_id) == pending_.end()) pending_.push_back(task_id);
  }
  schedule_next();
}

// Running jobs are saved as they are after pause(). If that is PAUSED, load_tasks() turns them
// into INTERRUPTED at the next start, and recover_task() can continue them.
void TaskManager::shutdown() {
  QMutexLocker lock(&table_mutex_);
  for (BaseTask* t : tasks_) {
    if (t->status() == TaskStatus::RUNNING) {
      t->pause();
      save_task(t);
    }
  }
  QThread::msleep(500);
}

// ---- job signals

void TaskManager::_on_task_status_changed(const QString& task_id, TaskStatus status) {
  BaseTask* t = nullptr;
  {
    // get_task() and functions called under this lock take table_mutex_ again on the same thread,
    // so it has to be a recursive mutex.
    QMutexLocker lock(&table_mutex_);
    t = get_task(task_id);
    // A queued signal can arrive after its job was removed; it is then dropped without touching
    // the database.
    if (!t) return;
    save_task(t);
  }
  // Emitted after the lock is released, so receivers on other threads are not held up by it.
  emit task_status_changed(task_id, task_status_text(status));
  emit active_task_count_changed(get_active_task_count());
  // The slot must be free before schedule_next() looks for one. With a limit of 2 and jobs A and B
  // running, A completing leaves one id in running_, and the first waiting job starts.
  if (is_final(status)) {
    drop_from_queue(task_id);
    release_slot(task_id);
    schedule_next();
  }
}

void TaskManager::_on_task_progress(const QString& task_id, qint64 current, qint64 total) {
  emit job_progress_updated(task_id, current, total);
}

void TaskManager::_on_task_log(const QString& task_id, const QString& level, const QString& message) {
  emit task_log(task_id, level, message);
}

// Does nothing on purpose of the slot logic: slots are released on the final status change, so
// releasing them here as well would schedule twice for one job.
void TaskManager::_on_task_finished(const QString&, bool, const QString&) {}

}  // namespace velmar
