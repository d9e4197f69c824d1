#pragma once
// Where a download job's files go, and job names that keep them apart: the safe name, the
// job's tile store, the automatic export target of each layout, and the unique name a new job
// gets. A name is free only when no job bears it and none of its files lies on disk already (a
// removed job's store and exports stay, and names that differ only in characters files cannot
// carry share them), so a new job never opens or exports into another job's files.
//
// Plain functions; the disk checks are a few file-existence tests.
#include <QList>
#include <QString>

#include <optional>

namespace velmar::ui {

// The job name without \ / * ? : " < > |, blanks trimmed; "task" when nothing is left.
QString safe_job_name(const QString& job_name);

// The automatic export of one layout text of the settings dialog.
struct ExportTarget {
  QString folder;         // created (with parents) before the export
  QString output;         // what the export worker writes: the folder, or the MBTiles file
  QString worker_layout;  // "xyz", "tms", "mbtiles" or "arcgis"
};

// The target for `layout_text` ("XYZ_标准瓦片", "TMS_标准瓦片", "MBTiles_离线包",
// "ArcGIS_Server_缓存"); nothing for any other text (no export).
std::optional<ExportTarget> auto_export_target(const QString& layout_text, const QString& save_path,
                                               const QString& job_name);

// The files a job of that name would use in `save_path`: its store and every export target.
QStringList job_file_paths(const QString& save_path, const QString& job_name);

struct ExistingJob {
  QString name;
  QString save_path;
};

// `requested` when it is free, else "{requested}({n})" with the smallest free n from 1 up.
QString unique_task_name(const QString& requested, const QList<ExistingJob>& jobs, const QString& save_path);

}  // namespace velmar::ui
