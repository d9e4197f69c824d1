/*
 * Takes a download from the token question to the exported files. A job gets its parameters and
 * its export binding before the manager can start it; when it succeeds, its tiles are counted in
 * the background and an export worker writes the chosen layout. Running exports are kept in
 * output_workers_, which the progress, finish and shutdown code share and which is used on the GUI
 * thread. Once closing_ is set, no further automatic export begins.
 */
#include "ui/download/download_handlers.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>

#include <exception>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/download_task.h"
#include "core/jobs/export_worker.h"
#include "core/jobs/task_manager.h"
#include "core/store/tile_cache.h"
#include "platform/platform.h"
#include "ui/common/background_call.h"
#include "ui/common/prompter.h"
#include "ui/download/job_files.h"
#include "ui/download/token_prompt_dialog.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& lg() { return get_logger(QStringLiteral("fetch_ops")); }

const QString kUnnamed = QStringLiteral("未命名任务");

}  // namespace

// One running automatic export and the job it writes into.
struct DownloadHandlers::Running {
  // Owned through this entry: deleted directly by the destructor, or with deleteLater once its run
  // has finished.
  ExportWorker* worker = nullptr;
  // An id rather than a pointer, because the job may be gone before its export ends; it is looked
  // up again at each use.
  QString task_id;
};

DownloadHandlers::DownloadHandlers(TaskManager* job_hub, TileServiceManager* source_catalog, QWidget* window,
                                   QObject* parent)
    : QObject(parent), job_hub_(job_hub), source_catalog_(source_catalog), window_(window) {}

DownloadHandlers::~DownloadHandlers() {
  // Workers are stopped and waited for before the loop below deletes them.
  stop_output_workers(-1);
  for (Running* r : output_workers_) {
    delete r->worker;
    delete r;
  }
}

// ---- access token

std::optional<QString> DownloadHandlers::show_tianditu_key_entry_dialog() {
  TokenPromptDialog dialog(window_);
  // Any result but acceptance gives no value, which the caller takes as a cancel.
  if (prompter().exec_dialog(dialog) != QDialog::Accepted) return std::nullopt;
  return dialog.token();
}

// True means the download may go on. Maps that need no token, and users who already have one, pass
// without a question; without a catalog the map counts as needing none, which also keeps the null
// pointer from being used below.
bool DownloadHandlers::check_tianditu_token_before_download(const QString& map_name) {
  const bool tianditu = source_catalog_ && source_catalog_->is_tianditu_map(map_name);
  LOG_DEBUG(lg(), QStringLiteral("检查地图 %1 是否需要天地图 token: %2")
                      .arg(map_name, tianditu ? QStringLiteral("True") : QStringLiteral("False")));
  if (!tianditu || source_catalog_->has_user_tianditu_token()) return true;
  // Two ways out: a token that was saved, or a cancelled dialog, which refuses the download.
  for (;;) {
    const std::optional<QString> token = show_tianditu_key_entry_dialog();
    if (!token) {
      MessagePrompt box;
      box.parent = window_;
      box.icon = PromptIcon::Warning;
      box.title = QStringLiteral("提示");
      box.text = QStringLiteral("未输入 Token，无法下载天地图瓦片。");
      box.buttons = QStringList{QStringLiteral("确定")};
      prompter().message(box);
      return false;
    }
    if (source_catalog_->save_user_tianditu_token(*token)) break;
    // Not saved: the user is asked again rather than told it worked.
    prompter().warning(window_, QStringLiteral("提示"),
                       QStringLiteral("天地图 Token 保存失败：%1 无法写入，请重试。")
                           .arg(QDir::toNativeSeparators(source_catalog_->_get_token_config_path())));
  }
  emit status_message(QStringLiteral("天地图 Token 已保存"));
  return true;
}

// ---- jobs

DownloadTask* DownloadHandlers::download_task(const QString& task_id) const {
  // Null without a manager, for an unknown id, and for a job of another type, so callers test the
  // result.
  return job_hub_ ? qobject_cast<DownloadTask*>(job_hub_->get_task(task_id)) : nullptr;
}

// Returns the new job's id, or an empty string when the sources' coordinate systems differ. The
// name is made unique first, so the later signals carry the name the job really gets.
QString DownloadHandlers::create_fetch_job(DownloadParams params, const QStringList& map_names) {
  const QString requested = params.task_name.isEmpty() ? kUnnamed : params.task_name;
  QList<ExistingJob> jobs;
  for (BaseTask* t : job_hub_->get_all_tasks()) {
    ExistingJob j{t->task_name(), QString()};
    // Only download jobs with parameters contribute a save path; the others are compared with an
    // empty one.
    if (auto* d = qobject_cast<DownloadTask*>(t); d && d->download_params())
      j.save_path = d->download_params()->save_path;
    jobs.append(j);
  }
  const QString name = unique_task_name(requested, jobs, params.save_path);
  if (name != requested) emit status_message(QStringLiteral("任务名称已存在，自动重命名为: %1").arg(name));
  params.task_name = name;

  // Sources given by the caller are kept. Otherwise the names come from map_names, then from
  // params.map_name, then from the catalog's default map.
  if (params.map_sources.empty() && source_catalog_) {
    QStringList names = map_names;
    if (names.isEmpty())
      names << (params.map_name && !params.map_name->isEmpty() ? *params.map_name
                                                               : source_catalog_->get_default_map().first);
    for (const QString& n : names) {
      MapSourceEntry e;
      e.name = n;
      e.url_template = source_catalog_->get_map_download_url_template(n);
      e.crs = source_catalog_->get_map_coordinate_system(n);
      e.turn = source_catalog_->get_map_turn(n);
      params.map_sources.push_back(e);
    }
  }
  // Comparing each source with the first is enough, since equality carries over; a single source
  // passes. A mismatch returns before any job exists, so there is nothing to undo.
  for (size_t i = 1; i < params.map_sources.size(); ++i) {
    const MapSourceEntry& first = params.map_sources.front();
    const MapSourceEntry& other = params.map_sources[i];
    if (other.crs != first.crs) {
      emit task_failed(
          name, QStringLiteral("坐标系不一致：%1(%2) vs %3(%4)").arg(first.name, first.crs, other.name, other.crs));
      return QString();
    }
  }

  auto* task = new DownloadTask(QString(), name);
  task->set_source_catalog(source_catalog_);
  task->set_download_params(params);
  // Must come before add_task, which may start the job at once: a job that ended before the
  // connection existed would never be exported.
  bind_auto_export(task, params);
  // Added with automatic start: the manager starts it now or when a slot frees, once.
  const QString id = job_hub_->add_task(task, true);
  emit task_created(name);
  return id;
}

QString DownloadHandlers::restart_fetch_job(const QString& task_id) {
  auto* old = download_task(task_id);
  if (!old) {
    emit status_message(QStringLiteral("任务 %1 不存在，无法重启").arg(task_id));
    return QString();
  }
  std::optional<DownloadParams> params = old->download_params();
  // Falls back to the job's stored JSON. If that gives nothing either, the job is still restarted,
  // but no export is bound to it.
  if (!params) params = DownloadParams::from_json(old->params());
  const QString name = params ? params->task_name : (old->task_name().isEmpty() ? kUnnamed : old->task_name());
  // The manager creates and starts the new job inside restart_task; it announces it first, and
  // that is where the export is bound, before the job can end.
  QString bound_id;
  const QMetaObject::Connection hook = connect(job_hub_, &TaskManager::task_added, this, [&](const QString& id) {
    // Only the first job announced during the restart is bound.
    if (!bound_id.isEmpty()) return;
    bound_id = id;
    if (BaseTask* t = job_hub_->get_task(id); t && params) bind_auto_export(t, *params);
  });
  const QString new_id = job_hub_->restart_task(task_id);
  // The lambda refers to local variables, so the connection must not outlive this call.
  disconnect(hook);
  // The returned id must be the one the hook saw; otherwise the export is not bound to the new
  // job, and the restart is reported as failed.
  if (new_id.isEmpty() || new_id != bound_id) {
    emit status_message(QStringLiteral("重启任务失败：无法找到新创建的任务"));
    return QString();
  }
  emit task_created(name);
  emit status_message(QStringLiteral("任务已重启: %1").arg(name));
  return new_id;
}

void DownloadHandlers::bind_auto_export(BaseTask* task, const DownloadParams& params) {
  // Layout, name and parameters are captured by value below, because the caller's copies are gone
  // by the time the job ends. Parameters without a layout export as "XYZ".
  const QString layout = params.export_format.value_or(QStringLiteral("XYZ"));
  const QString name = params.task_name;
  // The job emits from its own thread: the slot runs queued on the GUI thread.
  connect(task, &BaseTask::finished, this,
          [this, params, layout, name](const QString& id, bool success, const QString& message) {
            if (success)
              _auto_export(id, params, layout);
            else
              emit task_failed(name, message);
          });
}

// ---- automatic export

void DownloadHandlers::_auto_export(const QString& task_id, const DownloadParams& params, const QString& layout_text) {
  if (closing_) return;
  DownloadTask* task = download_task(task_id);
  const std::optional<QString> cache_path = task ? task->get_cache_path() : std::nullopt;
  // The job may have been removed or its cache file deleted by the time this slot runs.
  if (!cache_path || !QFileInfo::exists(*cache_path)) {
    emit status_message(QStringLiteral("自动导出失败: 缓存文件不存在"));
    return;
  }
  // Checked early only to spare the count when the layout has no export target; start_export works
  // the target out again.
  if (!auto_export_target(layout_text, params.save_path, params.task_name)) return;
  // A download whose every tile failed leaves an empty store: nothing to export. Counting
  // reads the whole store, so it runs off the GUI thread.
  const QString path = *cache_path;
  // The task captures only the path and opens its own TileCache, so it shares no store object with
  // the GUI thread.
  run_in_background<qint64>(
      this,
      [path](const StopToken&) -> qint64 {
        TileCache store(path);
        const qint64 n = store.get_tile_count();
        store.close();
        return n;
      },
      [this, task_id, params, layout_text, path](qint64 tiles) {
        // Closing may have begun while the count ran, so the flag is tested again before a worker
        // is created.
        if (closing_) return;
        if (tiles <= 0) {
          emit status_message(QStringLiteral("自动导出失败: 没有下载成功的瓦片"));
          return;
        }
        start_export(task_id, params, layout_text, path);
      });
}

void DownloadHandlers::start_export(const QString& task_id, const DownloadParams& params, const QString& layout_text,
                                    const QString& cache_path) {
  const std::optional<ExportTarget> target = auto_export_target(layout_text, params.save_path, params.task_name);
  if (!target) return;
  // mkpath also succeeds when the folder already exists, so repeated exports into it pass.
  if (!QDir().mkpath(target->folder)) {
    emit status_message(QStringLiteral("自动导出失败: 无法创建目录 %1").arg(QDir::toNativeSeparators(target->folder)));
    return;
  }
  QString image_format = params.image_format.isEmpty() ? QStringLiteral("png") : params.image_format;
  // The form's "JPEG" arrives here in lower case as "jpeg" and goes to the worker as "jpg".
  if (image_format == QLatin1String("jpeg")) image_format = QStringLiteral("jpg");
  auto* worker =
      new ExportWorker(cache_path, target->worker_layout, target->output, std::nullopt, std::nullopt, image_format);
  worker->output_dir = target->folder;
  // Until the first report the export reads as 0 of 1, so a sum over the running exports never has
  // a zero total from it.
  worker->current_progress = {0, 1};
  // Registered and connected before the start: on_export_finished ignores a worker that is not in
  // the list, and a signal sent before the connections would be lost.
  register_output_worker(task_id, worker);
  connect(worker, &ExportWorker::progress, this,
          [this, worker](qint64 current, qint64 total) { on_export_progress(worker, current, total); });
  connect(worker, &ExportWorker::finished, this,
          [this, worker](bool success, const QString& message) { on_export_finished(worker, success, message); });
  LOG_INFO(lg(), QStringLiteral("自动导出开始: %1 -> %2").arg(params.task_name, target->output));
  worker->start();
  emit progress_update();
}

void DownloadHandlers::register_output_worker(const QString& task_id, ExportWorker* worker) {
  output_workers_.append(new Running{worker, task_id});
}

// The list is a copy but the workers are not: a pointer kept past the end of its export dangles.
QList<ExportWorker*> DownloadHandlers::get_output_workers() const {
  QList<ExportWorker*> out;
  for (const Running* r : output_workers_) out.append(r->worker);
  return out;
}

QList<ExportProgressPair> DownloadHandlers::running_export_progress() const {
  QList<ExportProgressPair> out;
  for (const Running* r : output_workers_)
    if (r->worker->is_running()) out.append({r->worker->current_progress.first, r->worker->current_progress.second});
  return out;
}

// The limit applies to each worker in turn: three running exports and 2000 ms can take up to 6000
// ms. True when every worker ended in time, also when none was running.
bool DownloadHandlers::stop_output_workers(int ms) {
  closing_ = true;
  bool all = true;
  for (Running* r : output_workers_) {
    if (!r->worker->is_running()) continue;
    r->worker->stop();
    // wait stands first so that it is still called after an earlier worker has timed out.
    all = r->worker->wait(ms) && all;
  }
  return all;
}

void DownloadHandlers::on_export_progress(ExportWorker* worker, qint64 current, qint64 total) {
  // Stored before the signals go out, so a listener that calls running_export_progress sees the
  // new numbers.
  worker->current_progress = {current, total};
  QString task_id;
  for (const Running* r : output_workers_)
    if (r->worker == worker) task_id = r->task_id;
  // In the job's progress data only: the record is written when the export ends, so the GUI
  // thread does not wait on the job list's disk every hundred tiles.
  if (DownloadTask* task = download_task(task_id)) task->update_export_progress(current, total);
  emit export_progress_updated(task_id, current, total);
  emit progress_update();
}

void DownloadHandlers::on_export_finished(ExportWorker* worker, bool success, const QString& message) {
  int index = -1;
  for (int i = 0; i < output_workers_.size(); ++i)
    if (output_workers_[i]->worker == worker) index = i;
  // A worker no longer in the list has been dealt with already, so a repeated signal does nothing.
  if (index < 0) return;
  // Copied, because the entry is deleted below while the id is still needed for the last signal.
  const QString task_id = output_workers_[index]->task_id;
  // Only a finished export is reported as one.
  emit status_message(success ? QStringLiteral("导出完成: %1").arg(message)
                              : QStringLiteral("导出失败: %1").arg(message));
  if (DownloadTask* task = download_task(task_id)) {
    task->set_export_completed(success);
    if (success) {
      export_completed_.insert(task_id);
      // The folder is opened only after a successful export; failing to open it is logged and does
      // not change the result.
      if (QFileInfo(worker->output_dir).isDir() &&
          !platform::open_with_desktop(QUrl::fromLocalFile(worker->output_dir)))
        LOG_WARNING(lg(), QStringLiteral("打开导出目录失败: %1").arg(QDir::toNativeSeparators(worker->output_dir)));
    }
    // Failed exports are saved too, so the job's record carries either outcome.
    job_hub_->save_task(task);
  }
  // The entry leaves the list before the last two signals, so their listeners no longer count this
  // export.
  delete output_workers_.takeAt(index);
  // finished is the run's last act; the thread is ending and deleteLater waits for it.
  worker->deleteLater();
  emit progress_update();
  emit auto_export_finished(task_id, success, message);
}

}  // namespace velmar::ui
