// The task list's manual export of a completed job and the opening of folders.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/download_task.h"
#include "core/jobs/export_worker.h"
#include "core/jobs/task_manager.h"
#include "platform/file_replace.h"
#include "platform/platform.h"
#include "ui/common/prompter.h"
#include "ui/common/ui_timings.h"
#include "ui/common/worker_runner.h"
#include "ui/tasks/task_manager_dialog.h"
#include "ui/tasks/task_table_model.h"
#include "utils/json_read.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& lg() { return get_logger(QStringLiteral("ui.task_list")); }

// Deletes the file and the names SQLite forms beside a database by appending a suffix. The empty
// suffix stands for the file itself, and QFile::remove just returns false for a name that is
// absent, so no existence test is needed.
void remove_with_side_files(const QString& path) {
  for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
    QFile::remove(path + suffix);
}

}  // namespace

// isDir is false for a plain file as well as for a missing path, and both get the warning. A
// desktop that fails to open an existing folder is only logged, without a dialog.
void TaskManagerDialog::open_directory(const QString& folder) {
  if (!QFileInfo(folder).isDir()) {
    prompter().warning(this, QStringLiteral("错误"), QStringLiteral("目录不存在: %1").arg(folder));
    return;
  }
  if (!platform::open_with_desktop(QUrl::fromLocalFile(folder)))
    LOG_WARNING(lg(), QStringLiteral("打开目录失败: %1").arg(folder));
}

// Checks the job, asks for a target, registers a ManualExport under the job id and starts a worker
// on it. The early returns come before the registration and the progress reset, so a dismissed
// prompt leaves the job's record as it was.
void TaskManagerDialog::start_export(const QString& task_id, const QString& export_code) {
  DownloadTask* task = download_task(task_id);
  if (!task || is_manual_export_running(task_id)) return;
  const std::optional<QString> store = task->get_cache_path();
  if (!store || !QFileInfo::exists(*store)) {
    prompter().warning(this, QStringLiteral("错误"), QStringLiteral("缓存文件不存在，无法导出"));
    return;
  }

  auto entry = std::make_shared<ManualExport>();
  QString output_path;
  if (export_code == QLatin1String("mbtiles")) {
    FilePrompt ask;
    ask.parent = this;
    ask.title = QStringLiteral("保存 MBTiles 文件");
    ask.filter = QStringLiteral("MBTiles 文件 (*.mbtiles);;所有文件 (*)");
    QString path = prompter().save_file(ask).path;
    if (path.isEmpty()) return;
    // The test ignores case: "city" becomes "city.mbtiles", while "city.MBTILES" stays as typed.
    if (!path.endsWith(QLatin1String(".mbtiles"), Qt::CaseInsensitive)) path += QStringLiteral(".mbtiles");
    const QFileInfo target(path);
    entry->final_path = target.absoluteFilePath();
    entry->output_dir = target.absolutePath();
    // A new file beside the chosen one: the export starts empty and the chosen file is replaced
    // only by a complete export.
    QDir().mkpath(entry->output_dir);
    // The name passed in is not assumed to be the one created; later steps use the returned path,
    // and an empty one means failure.
    entry->temp_path = platform::create_exclusive_file(entry->output_dir, target.fileName() + QStringLiteral(".part"));
    if (entry->temp_path.isEmpty()) {
      prompter().critical(this, QStringLiteral("导出失败"),
                          QStringLiteral("无法在目录中创建文件: %1").arg(entry->output_dir));
      return;
    }
    output_path = entry->temp_path;
  } else {
    // Folder exports leave temp_path empty. on_export_finished takes that as the sign that there
    // is nothing to rename or delete.
    FilePrompt ask;
    ask.parent = this;
    ask.title = export_code == QLatin1String("arcgis") ? QStringLiteral("选择 ArcGIS 缓存输出目录")
                                                       : QStringLiteral("选择瓦片输出目录");
    const QString folder = prompter().existing_directory(ask);
    if (folder.isEmpty()) return;
    output_path = folder;
    entry->output_dir = folder;
  }

  const QString image_format = json_read::text(task->params(), "image_format").value_or(QStringLiteral("png"));
  auto* worker = new ExportWorker(*store, export_code, output_path, std::nullopt, std::nullopt, image_format);
  worker->output_dir = entry->output_dir;
  entry->runner = new WorkerRunner(this);
  // Registered before the runner starts, so a finish signal finds its runner and paths in the map
  // however early it comes.
  _manual_output_workers.insert(task_id, entry);

  task->update_export_progress(0, 1);
  // The table shows "导出完成" for as long as this flag is set, so a repeated export has to clear it
  // before its own progress can appear.
  task->set_export_completed(false);
  save_job(task);
  model_->mark_changed(task_id);

  // The lambdas keep the job id, not the task pointer. The handlers look the job up again, so one
  // removed during the export is found missing instead of being reached through a stale pointer.
  connect(worker, &ExportWorker::progress, this,
          [this, task_id](qint64 done, qint64 total) { update_export_progress(task_id, done, total); });
  connect(worker, &ExportWorker::finished, this,
          [this, task_id](bool ok, const QString& message) { on_export_finished(task_id, ok, message); });
  // QPointer turns null when the worker is deleted, which makes a late stop request do nothing.
  QPointer<ExportWorker> guarded(worker);
  entry->runner->start(worker, [guarded] {
    if (guarded) guarded->stop();
  });
  refresh_task_list();
}

void TaskManagerDialog::update_export_progress(const QString& task_id, qint64 current, qint64 total) {
  DownloadTask* task = download_task(task_id);
  if (!task) return;
  // Kept in the job's progress data; the record is written at the start and the end only, so
  // the GUI thread does not wait on the job list's disk writes every hundred tiles.
  task->update_export_progress(current, total);
  model_->mark_changed(task_id);
}

// Settles the output file before looking up the job, so a job removed meanwhile still gets its
// file renamed or its temporary file deleted, only without a record or a dialog.
void TaskManagerDialog::on_export_finished(const QString& task_id, bool success, const QString& message_in) {
  const std::shared_ptr<ManualExport> entry = _manual_output_workers.take(task_id);
  if (entry && entry->runner) {
    WorkerRunner* runner = entry->runner;
    // The runner goes once its thread has ended (the signal may come just before that).
    if (runner->is_running())
      connect(runner, &WorkerRunner::finished, runner, &QObject::deleteLater);
    else
      runner->deleteLater();
  }
  QString message = message_in;
  bool ok = success;
  if (entry && !entry->temp_path.isEmpty()) {
    // The worker was given only the temporary path, so its message names that one; the user should
    // read the chosen name.
    message.replace(entry->temp_path, entry->final_path);
    QString error;
    // Tried only after a successful export. A failed rename turns the result into a failure, so
    // the temporary file is deleted below and the job is not marked as exported.
    if (ok && !platform::rename_over(entry->temp_path, entry->final_path, &error)) {
      ok = false;
      message = QStringLiteral("无法写入 %1: %2").arg(entry->final_path, error);
    }
    if (!ok) remove_with_side_files(entry->temp_path);
  }

  if (DownloadTask* task = download_task(task_id)) {
    task->set_export_completed(ok);
    save_job(task);
    model_->mark_changed(task_id);
    if (ok) {
      prompter().information(this, QStringLiteral("导出完成"), message);
      if (entry && QFileInfo(entry->output_dir).isDir()) open_directory(entry->output_dir);
    } else {
      prompter().critical(this, QStringLiteral("导出失败"), message);
    }
  }
  // The dialog is the timer's context object, so the call is dropped if the dialog is destroyed
  // first.
  QTimer::singleShot(ui_timing_ms(QStringLiteral("task_list_after_export_ms"), 200), this,
                     &TaskManagerDialog::refresh_task_list);
}

}  // namespace velmar::ui
