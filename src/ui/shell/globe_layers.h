#pragma once
// The globe's saved layer selection and what a download started on the globe is made of.
//
// The file config/3d_layers.json of the per-user folder holds one JSON array of map names on one
// line (", " between items, non-ASCII written as itself), in the order the globe reported them.
// Installations that kept it (and 3d_camera.json) directly in the per-user folder get a copy in
// config/ at start; the old file stays.
//
// Files are read and written on the GUI thread (they are a few bytes); pure otherwise.
#include <QList>
#include <QString>
#include <QStringList>

#include "core/jobs/download_params.h"

namespace velmar {
class TileServiceManager;
}

namespace velmar::ui {

// <per-user folder>/config/3d_layers.json
QString layers_3d_config_path();

// A missing file, a value other than an array, or a read or parse failure: an empty list (the
// failures logged as "加载三维图层配置失败: {e}"). Array items that are not texts are left out.
QStringList load_3d_layers(const QString& path);

// The file's text for `names`.
QString layers_3d_json(const QStringList& names);

// Creates the folder and replaces the file as a whole (a failed write leaves the old file).
// False with the reason in `error`.
bool save_3d_layers(const QString& path, const QStringList& names, QString* error);

// Copies 3d_layers.json and 3d_camera.json from `appdata` into `appdata`/config when they exist
// only in the old place (content and times kept). Logged; failures do not stop the start.
void migrate_old_config_files(const QString& appdata);

// The sources of a download started on the globe: one entry per name the catalogue still has
// (`crs` "WGS84", `turn` "08" and `is_tianditu` false when the source has none); names it lacks
// land in `skipped`.
struct GlobeEntries {
  QList<MapSourceEntry> entries;
  QStringList skipped;
};
GlobeEntries build_globe_entries(const TileServiceManager& catalog, const QStringList& names);

}  // namespace velmar::ui
