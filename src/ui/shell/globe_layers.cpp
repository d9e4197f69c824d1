/*
 * Keeps the globe's layer selection as a JSON text on disk and turns a list of map names into
 * download sources. Loading and saving are independent, but both rely on the same shape, a plain
 * array of strings, and loading drops whatever does not fit it. The migration step has to run
 * before the first load, or a selection still lying in the old place reads as empty. Building the
 * entries touches no file: it looks the names up in the catalogue and reports the unknown ones
 * back to the caller.
 */
#include "ui/shell/globe_layers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/catalog/tile_service_manager.h"
#include "utils/folders.h"
#include "utils/json_text.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& lg() { return get_logger(QStringLiteral("main_window")); }

// Copies `from` to `to` with its modification and access times.
bool copy_with_times(const QString& from, const QString& to, QString* error) {
  // QFile::copy refuses to overwrite, so an existing target makes this fail; the caller checks for
  // one beforehand.
  if (!QFile::copy(from, to)) {
    *error = QStringLiteral("无法复制 %1").arg(from);
    return false;
  }
  const QFileInfo src(from);
  QFile dst(to);
  // ReadWrite matters: WriteOnly alone would truncate the fresh copy. If the open fails, the copy
  // stays with new times and still counts as a success.
  if (dst.open(QIODevice::ReadWrite)) {
    dst.setFileTime(src.lastModified(), QFileDevice::FileModificationTime);
    dst.setFileTime(src.lastRead(), QFileDevice::FileAccessTime);
  }
  return true;
}

}  // namespace

QString layers_3d_config_path() { return QDir(get_appdata_path()).filePath(QStringLiteral("config/3d_layers.json")); }

QStringList load_3d_layers(const QString& path) {
  if (!QFileInfo::exists(path)) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    LOG_WARNING(lg(), QStringLiteral("加载三维图层配置失败: %1").arg(file.errorString()));
    return {};
  }
  const QByteArray bytes = file.readAll();
  const ordered_json value = ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr,
                                                 /*allow_exceptions=*/false);
  // With exceptions off, a syntax error gives a discarded value, which has to be tested before the
  // value is used.
  if (value.is_discarded()) {
    LOG_WARNING(lg(), QStringLiteral("加载三维图层配置失败: %1 不是有效的 JSON").arg(path));
    return {};
  }
  QStringList names;
  if (!value.is_array()) return names;
  for (const auto& item : value)
    if (item.is_string()) names << QString::fromStdString(item.get<std::string>());
  return names;
}

QString layers_3d_json(const QStringList& names) {
  auto array = ordered_json::array();
  for (const QString& name : names) array.push_back(name.toStdString());
  JsonStyle style;
  style.ascii_only = false;
  return QString::fromStdString(dump_json(array, style));
}

bool save_3d_layers(const QString& path, const QStringList& names, QString* error) {
  const QString dir = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(dir)) {
    if (error) *error = QStringLiteral("无法创建目录 %1").arg(dir);
    return false;
  }
  QSaveFile file(path);
  const QByteArray bytes = layers_3d_json(names).toUtf8();
  // The checks run in order and stop at the first failure. QSaveFile writes to a temporary file,
  // and the target is replaced only in commit(), so a short write never reaches it.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    if (error) *error = file.errorString();
    file.cancelWriting();
    return false;
  }
  return true;
}

void migrate_old_config_files(const QString& appdata) {
  const QDir base(appdata);
  for (const QString& name : {QStringLiteral("3d_layers.json"), QStringLiteral("3d_camera.json")}) {
    const QString old_path = base.filePath(name);
    const QString new_path = base.filePath(QStringLiteral("config/") + name);
    // A file already in config/ wins over the old one, so later starts skip the name and newer
    // settings are not overwritten.
    if (!QFileInfo::exists(old_path) || QFileInfo::exists(new_path)) continue;
    QString error;
    if (QDir().mkpath(base.filePath(QStringLiteral("config"))) && copy_with_times(old_path, new_path, &error))
      LOG_INFO(lg(), QStringLiteral("已迁移 %1 到 config 目录").arg(name));
    else
      LOG_WARNING(lg(), QStringLiteral("迁移 %1 失败: %2").arg(name, error.isEmpty() ? new_path : error));
  }
}

GlobeEntries build_globe_entries(const TileServiceManager& catalog, const QStringList& names) {
  GlobeEntries out;
  const SourceTable all = catalog.get_all_maps();
  // Order and duplicates are kept: for A, B, A with B unknown, `entries` holds A twice and
  // `skipped` holds B.
  for (const QString& name : names) {
    const MapSourceConfig* config = all.find(name);
    if (!config) {
      LOG_WARNING(lg(), QStringLiteral("三维地图图层 '%1' 不存在，跳过").arg(name));
      out.skipped << name;
      continue;
    }
    MapSourceEntry entry;
    entry.name = name;
    entry.url_template = catalog.get_map_download_url_template(name);
    entry.crs = config->coordinate_system.value_or(QStringLiteral("WGS84"));
    entry.turn = config->turn.value_or(QStringLiteral("08"));
    entry.is_tianditu = config->is_tianditu.value_or(false);
    out.entries << entry;
  }
  return out;
}

}  // namespace velmar::ui
