/*
 * Derives a job's file paths from its name and folder, and uses the same paths to find a name that
 * is still free. safe_job_name feeds auto_export_target, job_file_paths gathers the store and the
 * export folders, and unique_task_name tries candidates against taken until one clashes with
 * neither a listed job nor a path on disk.
 */
#include "ui/download/job_files.h"

#include <QDir>
#include <QFileInfo>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/download_task.h"
#include "ui/download/download_form.h"

namespace velmar::ui {

QString safe_job_name(const QString& job_name) {
  // The store's file name follows the same rule; only its ".db" is left off.
  return DownloadTask::cache_file_name(job_name).chopped(3);
}

std::optional<ExportTarget> auto_export_target(const QString& layout_text, const QString& save_path,
                                               const QString& job_name) {
  // Both tables below run parallel to export_layout_texts(), so a layout added or moved there
  // needs the same change here. Index 2 for job A in /data gives the folder /data/A_MBTiles and
  // the output /data/A_MBTiles/A_MBTiles.mbtiles.
  const QStringList layouts = export_layout_texts();
  static const char* const suffixes[] = {"_XYZ", "_TMS", "_MBTiles", "_ArcGIS_Server_缓存"};
  static const char* const workers[] = {"xyz", "tms", "mbtiles", "arcgis"};
  const int i = layouts.indexOf(layout_text);
  if (i < 0) return std::nullopt;
  const QString base = safe_job_name(job_name) + QString::fromUtf8(suffixes[i]);
  ExportTarget t;
  t.folder = QDir(save_path).filePath(base);
  t.output = i == 2 ? QDir(t.folder).filePath(base + QStringLiteral(".mbtiles")) : t.folder;
  t.worker_layout = QString::fromLatin1(workers[i]);
  return t;
}

QStringList job_file_paths(const QString& save_path, const QString& job_name) {
  QStringList paths{QDir(save_path).filePath(DownloadTask::cache_file_name(job_name))};
  // The target is present for each text, because auto_export_target searches the same list.
  for (const QString& layout : export_layout_texts()) paths << auto_export_target(layout, save_path, job_name)->folder;
  return paths;
}

namespace {

bool same_folder(const QString& a, const QString& b) {
  return QDir::cleanPath(QDir::fromNativeSeparators(a)) == QDir::cleanPath(QDir::fromNativeSeparators(b));
}

bool taken(const QString& name, const QList<ExistingJob>& jobs, const QString& save_path) {
  const QString safe = safe_job_name(name);
  for (const ExistingJob& j : jobs) {
    // An equal name is refused whatever its folder; the file-safe form counts only within one
    // folder, where a:b and a?b would share files.
    if (j.name == name) return true;
    if (same_folder(j.save_path, save_path) && safe_job_name(j.name) == safe) return true;
  }
  for (const QString& path : job_file_paths(save_path, name))
    if (QFileInfo::exists(path)) return true;
  return false;
}

}  // namespace

QString unique_task_name(const QString& requested, const QList<ExistingJob>& jobs, const QString& save_path) {
  if (!taken(requested, jobs, save_path)) return requested;
  for (int n = 1;; ++n) {
    // Each candidate starts from the requested name, so map is followed by map(1), then map(2).
    const QString candidate = QStringLiteral("%1(%2)").arg(requested).arg(n);
    if (!taken(candidate, jobs, save_path)) return candidate;
  }
}

}  // namespace velmar::ui
