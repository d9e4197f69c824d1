/*
 * Builds the per-user locations of custom map data on top of the platform layer, requesting the
 * needed sub-folder before the path is handed out.
 */
#include "utils/folders.h"

#include <QDir>

#include "platform/platform.h"

namespace velmar {

QString get_base_path() { return platform::install_dir(); }

QString get_appdata_path() { return platform::user_data_dir(); }

QString get_custom_maps_db_path() {
  const QString dir = QDir(get_appdata_path()).filePath(QStringLiteral("custom_map/db"));
  platform::make_user_path(dir);
  // Only the folder is requested above; no database file is made here.
  return QDir(dir).filePath(QStringLiteral("custom_maps.db"));
}

QString get_custom_maps_logos_path() {
  const QString dir = QDir(get_appdata_path()).filePath(QStringLiteral("custom_map/map_logos"));
  platform::make_user_path(dir);
  return dir;
}

}  // namespace velmar
