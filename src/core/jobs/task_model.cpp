/*
 * Turns job states, kinds and times into the text of a saved record and back, and carries a job
 * through its one run on its own thread. start() moves the object to a new thread whose start
 * signal triggers _run; the run then works with begin_running, the pause gate and finish.
 * pause_mutex_ guards the pause and stop flags together with the status changes that depend on
 * them, meta_mutex_ guards times and error text, and ProgressData has its own lock. Controls
 * change state under the lock, release it, then emit.
 */
#include "core/jobs/task_model.h"

#include <QMutexLocker>
#include <QUuid>

#include "utils/json_read.h"

namespace velmar {

namespace {
struct StatusName {
  TaskStatus status;
  const char* text;
};
// A new TaskStatus value needs a row here: without one its text is a null string, which
// task_status_from_text cannot read back.
constexpr StatusName kStatusNames[] = {
    {TaskStatus::PENDING, "pending"},     {TaskStatus::RUNNING, "running"},
    {TaskStatus::PAUSED, "paused"},       {TaskStatus::COMPLETED, "completed"},
    {TaskStatus::CANCELLED, "cancelled"}, {TaskStatus::FAILED, "failed"},
    {TaskStatus::INTERRUPTED, "interrupted"},
};

// Registered during static initialisation, because queued connections between the worker and other
// threads can carry a TaskStatus argument only if its type is known by name.
const int kStatusTypeId = qRegisterMetaType<velmar::TaskStatus>("velmar::TaskStatus");

std::string json_text(const ordered_json& value) {
  JsonStyle style;
  style.ascii_only = false;
  return dump_json(value, style);
}
}  // namespace

QString task_status_text(TaskStatus status) {
  for (const auto& n : kStatusNames)
    if (n.status == status) return QString::fromLatin1(n.text);
  return QString();
}

// The match is exact and case-sensitive; on false the caller's *status is left as it was.
bool task_status_from_text(const QString& text, TaskStatus* status) {
  for (const auto& n : kStatusNames) {
    if (text == QLatin1String(n.text)) {
      *status = n.status;
      return true;
    }
  }
  return false;
}

QString task_type_text(TaskType type) {
  return type == TaskType::DOWNLOAD ? QStringLiteral("download") : QStringLiteral("export");
}

bool task_type_from_text(const QString& text, TaskType* type) {
  if (text == QLatin1String("download")) {
    *type = TaskType::DOWNLOAD;
    return true;
  }
  if (text == QLatin1String("export")) {
    *type = TaskType::EXPORT;
    return true;
  }
  return false;
}

QString task_time_text(const QDateTime& t) { return iso_time(t); }

QDateTime task_time_from_text(const QString& text) {
  // "YYYY-MM-DDTHH:MM:SS[.ffffff]"; our clock has millisecond steps, so the fraction is
  // read to the millisecond.
  const int dot = text.indexOf(QLatin1Char('.'));
  const QString whole = dot < 0 ? text : text.left(dot);
  QDateTime t = QDateTime::fromString(whole, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  if (!t.isValid()) return t;
  if (dot >= 0) {
    QString frac = text.mid(dot + 1);
    // Pads or cuts the fraction to six digits so it reads as microseconds: "5" becomes "500000"
    // and adds 500 ms, "1234567" becomes "123456" and adds 123 ms. A fraction that is not a number
    // leaves the whole second.
    frac = (frac + QStringLiteral("000000")).left(6);
    bool ok = false;
    const int micros = frac.toInt(&ok);
    if (ok) t = t.addMSecs(micros / 1000);
  }
  return t;
}

// ---- ProgressData

ordered_json ProgressData::snapshot() const {
  QMutexLocker lock(&mutex_);
  return data_;
}

void ProgressData::replace(const ordered_json& object) {
  QMutexLocker lock(&mutex_);
  // Keeps data_ an object whatever comes in, since the keyed access in the other methods relies on
  // it.
  data_ = object.is_object() ? object : ordered_json::object();
}

void ProgressData::update(const ordered_json& patch) {
  if (!patch.is_object()) return;
  QMutexLocker lock(&mutex_);
  for (auto it = patch.begin(); it != patch.end(); ++it) data_[it.key()] = it.value();
}

void ProgressData::set(const std::string& key, const ordered_json& value) {
  QMutexLocker lock(&mutex_);
  data_[key] = value;
}

void ProgressData::edit(const std::string& key, const std::function<void(ordered_json&)>& fn) {
  QMutexLocker lock(&mutex_);
  // Works on a copy and stores it afterwards, so an exception thrown by fn leaves the old value in
  // place. The lock is held throughout, so calling back into this record from fn would deadlock.
  ordered_json value = data_.contains(key) ? data_[key] : ordered_json();
  fn(value);
  data_[key] = std::move(value);
}

bool ProgressData::contains(const std::string& key) const {
  QMutexLocker lock(&mutex_);
  return data_.contains(key);
}

// Returns a copy, so changing it does not change the record. A stored null and a missing key look
// the same here; contains() tells them apart.
ordered_json ProgressData::value(const std::string& key) const {
  QMutexLocker lock(&mutex_);
  auto it = data_.find(key);
  return it == data_.end() ? ordered_json() : *it;
}

long long ProgressData::get_int(const std::string& key, long long fallback) const {
  QMutexLocker lock(&mutex_);
  return json_read::integer_or(data_, key, fallback);
}

bool ProgressData::get_bool(const std::string& key, bool fallback) const {
  QMutexLocker lock(&mutex_);
  return json_read::boolean_or(data_, key, fallback);
}

void ProgressData::erase(const std::string& key) {
  QMutexLocker lock(&mutex_);
  data_.erase(key);
}

// ---- BaseTask

BaseTask::BaseTask(const QString& task_id, const QString& task_name, std::optional<TaskType> task_type,
                   QObject* parent)
    : QObject(parent),
      task_id_(task_id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : task_id),
      task_name_(task_name),
      task_type_(task_type) {
  (void)kStatusTypeId;
  created_time_ = QDateTime::currentDateTime();
  updated_time_ = created_time_;
}

BaseTask::~BaseTask() { halt_and_wait(); }

// The flag changes under the gate's lock, so a waiter cannot test it and then miss the wake-up.
void BaseTask::raise_stop_flag() {
  QMutexLocker lock(&pause_mutex_);
  stop_flag_ = true;
  pause_cond_.wakeAll();
}

// The flag must come first: quit() takes effect only once _run has returned to the event loop, and
// a paused run would otherwise never return. Clearing thread_ makes a second call do nothing, as
// when a derived destructor has already called it before ~BaseTask.
void BaseTask::halt_and_wait() {
  if (!thread_) return;
  raise_stop_flag();
  thread_->quit();
  thread_->wait();
  delete thread_;
  thread_ = nullptr;
}

QDateTime BaseTask::created_time() const {
  QMutexLocker lock(&meta_mutex_);
  return created_time_;
}

QDateTime BaseTask::updated_time() const {
  QMutexLocker lock(&meta_mutex_);
  return updated_time_;
}

QString BaseTask::error_message() const {
  QMutexLocker lock(&meta_mutex_);
  return error_message_;
}

void BaseTask::set_error_message(const QString& message) {
  QMutexLocker lock(&meta_mutex_);
  error_message_ = message;
}

void BaseTask::set_status(TaskStatus status) {
  status_ = status;
  touch();
}

void BaseTask::touch() {
  QMutexLocker lock(&meta_mutex_);
  updated_time_ = QDateTime::currentDateTime();
}

// Writes both times without touch(). set_status, set_params and set_progress_data all stamp the
// current time, so saved times last only if this is called after them.
void BaseTask::restore(const QDateTime& created, const QDateTime& updated) {
  QMutexLocker lock(&meta_mutex_);
  created_time_ = created;
  updated_time_ = updated;
}

void BaseTask::set_params(const ordered_json& params) {
  params_ = params.is_object() ? params : ordered_json::object();
  touch();
}

void BaseTask::set_progress_data(const ordered_json& data) {
  progress_.replace(data);
  touch();
}

TaskRecord BaseTask::to_dict() const {
  TaskRecord r;
  r.task_id = task_id_;
  r.task_name = task_name_;
  if (task_type_) r.task_type = task_type_text(*task_type_);
  r.status = task_status_text(status());
  {
    // One lock for all three fields, so the record cannot pair a new update time with an older
    // error text.
    QMutexLocker lock(&meta_mutex_);
    r.created_time = task_time_text(created_time_);
    r.updated_time = task_time_text(updated_time_);
    r.error_message = error_message_;
  }
  r.params = QString::fromStdString(json_text(params_));
  r.progress_data = QString::fromStdString(json_text(progress_.snapshot()));
  return r;
}

void BaseTask::start() {
  if (thread_) {
    // One run per job object: a thread that already ran is not started again.
    return;
  }
  started_ = true;
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("task-") + task_id_.left(8));
  // Must precede the thread's start: the started signal then finds the object living in the new
  // thread and runs _run there. Qt refuses to move an object that has a parent, so a job to be
  // started must have none.
  moveToThread(thread_);
  connect(thread_, &QThread::started, this, &BaseTask::_run);
  thread_->start();
}

bool BaseTask::is_thread_running() const { return thread_ && thread_->isRunning(); }

// Leaves the stop flag alone, so it blocks until a run in progress returns. thread_ stays set, and
// start() therefore still refuses a second run.
void BaseTask::quit_and_wait() {
  if (!thread_) return;
  thread_->quit();
  thread_->wait();
}

void BaseTask::set_status_and_emit(TaskStatus status) {
  status_ = status;
  touch();
  emit status_changed(task_id_, status);
}

bool BaseTask::begin_running() {
  {
    QMutexLocker lock(&pause_mutex_);
    // Tested under the lock that stop() takes, so a stop lands either before this, and the run
    // does not begin, or after RUNNING is set, and is not overwritten by it.
    if (stop_flag_) return false;
    status_ = TaskStatus::RUNNING;
  }
  touch();
  emit status_changed(task_id_, TaskStatus::RUNNING);
  return true;
}

// The signal goes out after the gate's lock is released, so receivers may look at the job.
void BaseTask::pause() {
  {
    QMutexLocker lock(&pause_mutex_);
    if (status() != TaskStatus::RUNNING) return;
    pause_flag_ = true;
    status_ = TaskStatus::PAUSED;
  }
  touch();
  emit status_changed(task_id_, TaskStatus::PAUSED);
}

void BaseTask::resume() {
  {
    QMutexLocker lock(&pause_mutex_);
    // After a stop or a finish the stop flag stays up, so a late resume cannot bring the job back
    // to RUNNING.
    if (status() != TaskStatus::PAUSED || stop_flag_) return;
    pause_flag_ = false;
    status_ = TaskStatus::RUNNING;
    pause_cond_.wakeAll();
  }
  touch();
  emit status_changed(task_id_, TaskStatus::RUNNING);
}

void BaseTask::stop() {
  // A paused job is resumed first, which clears the pause flag; receivers see RUNNING and then
  // CANCELLED.
  if (status() == TaskStatus::PAUSED) resume();
  {
    QMutexLocker lock(&pause_mutex_);
    const TaskStatus s = status();
    // A job that has already ended keeps its final status.
    if (s == TaskStatus::COMPLETED || s == TaskStatus::FAILED || s == TaskStatus::CANCELLED) return;
    stop_flag_ = true;
    status_ = TaskStatus::CANCELLED;
    pause_cond_.wakeAll();
  }
  touch();
  emit status_changed(task_id_, TaskStatus::CANCELLED);
}

bool BaseTask::is_paused() const {
  QMutexLocker lock(&pause_mutex_);
  return pause_flag_;
}

void BaseTask::wake_paused() {
  QMutexLocker lock(&pause_mutex_);
  pause_cond_.wakeAll();
}

// The loop tests again after each wake-up, since wake_paused() and spurious wake-ups change no
// flag. A stop also ends the wait, so callers must check check_stopped() afterwards.
void BaseTask::wait_while_paused() {
  QMutexLocker lock(&pause_mutex_);
  while (pause_flag_ && !stop_flag_) pause_cond_.wait(&pause_mutex_);
}

void BaseTask::check_pause() { wait_while_paused(); }

void BaseTask::update_progress(qint64 current, qint64 total) {
  // Both numbers go in as one patch, so a snapshot never pairs the current count of one call with
  // the total of another.
  ordered_json patch = ordered_json::object();
  patch["current"] = current;
  patch["total"] = total;
  progress_.update(patch);
  touch();
  emit progress_updated(task_id_, current, total);
}

void BaseTask::add_log(const QString& level, const QString& message) {
  emit log_message(task_id_, level, message);
}

void BaseTask::finish(bool success, const QString& message) {
  const TaskStatus final_status = success ? TaskStatus::COMPLETED : TaskStatus::FAILED;
  {
    QMutexLocker lock(&pause_mutex_);
    // Raised on success too: it frees threads still waiting at the gate and makes later resume()
    // calls do nothing.
    stop_flag_ = true;
    status_ = final_status;
    pause_cond_.wakeAll();
  }
  if (!success) set_error_message(message);
  touch();
  // The status is already final here, so receivers of finished can read it; status_changed follows
  // second.
  emit finished(task_id_, success, message);
  emit status_changed(task_id_, final_status);
}

}  // namespace velmar
