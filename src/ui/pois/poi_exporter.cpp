/*
 * Writes a list of points to a file the user picks, as Shapefile, Excel, GeoJSON or JSON.
 * export_pois asks for the path, chooses an entry of the format table and calls its writer, then
 * reports the result and opens the target folder. The Shapefile and Excel writers build a GDAL
 * dataset in a temporary folder beside the target, close it and only then publish the files under
 * their final names. The two JSON writers build the whole text in memory and save it in one step.
 * Writers show no boxes: they return false and fill the error text, which export_pois displays.
 * The last used folder is shared by all exports of the running program.
 */
#include "ui/pois/poi_exporter.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>
#include <cpl_error.h>
#include <ogr_spatialref.h>

#include <optional>

#include "platform/platform.h"
#include "ui/common/prompter.h"
#include "ui/map/ogr_support.h"
#include "utils/json_text.h"
#include "utils/logging.h"

namespace velmar::ui {

// Static, so it outlives each export call. Empty means that no folder has been chosen yet, and the
// save dialog then starts in the home folder.
QString POIExporter::last_export_dir_;

namespace {

Logger& lg() { return get_logger(QStringLiteral("ui.pois")); }

// One row per file type: the filter text of the save dialog, the extension with its dot, and the
// function that writes it. A writer returns false on failure and puts the reason in the last
// argument.
struct Format {
  const char* filter;
  const char* extension;
  bool (*writer)(const QList<POI>&, const QString&, QString*);
};

// The order is that of the filters in the dialog, and the first row is also the last resort of
// format_for. The extensions don't overlap: "a.geojson" does not end in ".json", because the
// character before "json" is an "o" and not a dot.
const Format FORMATS[] = {
    {"Shapefile (*.shp)", ".shp", &POIExporter::_to_shapefile},
    {"Excel (*.xlsx)", ".xlsx", &POIExporter::_to_excel},
    {"GeoJSON (*.geojson)", ".geojson", &POIExporter::_to_geojson},
    {"JSON (*.json)", ".json", &POIExporter::_to_json},
};

// The chosen filter; when the answer names none, the one whose extension the path has, else
// the first.
const Format& format_for(const QString& selected_filter, const QString& path) {
  for (const Format& f : FORMATS)
    if (selected_filter == QLatin1String(f.filter)) return f;
  for (const Format& f : FORMATS)
    if (path.endsWith(QLatin1String(f.extension), Qt::CaseInsensitive)) return f;
  return FORMATS[0];
}

// Keeps null and empty strings apart: a null QString becomes JSON null, an empty one becomes "".
ordered_json text_or_null(const QString& s) {
  return s.isNull() ? ordered_json(nullptr) : ordered_json(s.toStdString());
}

// A point without a group gets null rather than 0, so a reader can't mistake it for a group id.
ordered_json group_or_null(const std::optional<qint64>& g) {
  return g ? ordered_json(static_cast<std::int64_t>(*g)) : ordered_json(nullptr);
}

QByteArray pretty(const ordered_json& value) {
  JsonStyle style;
  style.ascii_only = false;
  style.indent = 2;
  return QByteArray::fromStdString(dump_json(value, style));
}

bool write_text_file(const QString& path, const QByteArray& bytes, QString* error) {
  // QSaveFile writes to a temporary file and replaces the target only in commit. If opening,
  // writing or committing fails, a file that already had this name keeps its content.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    if (error) *error = QStringLiteral("无法写入文件 %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

// A new dataset of `driver` named `work_name` in a work folder beside the final file: what is
// written there is moved over the final name only when complete.
struct WorkDataset {
  // Members are destroyed in reverse order, so on an early return the dataset is closed before its
  // folder is removed. Keep dir declared ahead of ds, or the folder would be deleted while the
  // driver still has files open in it.
  std::unique_ptr<QTemporaryDir> dir;
  ogr::DatasetPtr ds;
  QString file;
};

// Returns none with the error text set when the folder, the driver or the dataset can't be had. On
// success the caller owns the folder, which is deleted with everything left in it when the result
// goes out of scope.
std::optional<WorkDataset> create_work_dataset(const char* driver_name, const QString& output_path,
                                               const QString& work_name, QString* error) {
  // Has to come before the driver is looked up by name below, since GDAL finds only registered
  // drivers.
  ogr::ensure_gdal();
  const QString out_dir = QFileInfo(output_path).absolutePath();
  WorkDataset w;
  // Creating the folder also shows early whether the target directory can be written to. Qt
  // replaces the XXXXXX with random characters, so two exports into one directory don't meet.
  w.dir = std::make_unique<QTemporaryDir>(QDir(out_dir).filePath(QStringLiteral(".velmar-export-XXXXXX")));
  if (!w.dir->isValid()) {
    if (error) *error = QStringLiteral("无法在目录中写入: ") + out_dir;
    return std::nullopt;
  }
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driver_name);
  if (!driver) {
    if (error) *error = QStringLiteral("缺少 GDAL 的 %1 驱动，无法导出").arg(QLatin1String(driver_name));
    return std::nullopt;
  }
  w.file = QDir(w.dir->path()).filePath(work_name);
  CPLErrorReset();
  // Zero width, height and bands with an unknown type is GDAL's form for a dataset that holds
  // vector layers only.
  w.ds.reset(driver->Create(QFile::encodeName(w.file).constData(), 0, 0, 0, GDT_Unknown, nullptr));
  if (!w.ds) {
    if (error) *error = ogr::error_text(QStringLiteral("无法创建文件"));
    return std::nullopt;
  }
  return w;
}

// Closes the dataset, so the driver writes everything; false when that failed.
bool finish_work_dataset(WorkDataset& w, QString* error) {
  // Closing the dataset returns no status here, so failure is read from GDAL's last error. Without
  // the reset an older error would be taken for one raised by closing.
  CPLErrorReset();
  w.ds.reset();
  if (CPLGetLastErrorType() >= CE_Failure || !QFileInfo::exists(w.file)) {
    if (error) *error = ogr::error_text(QStringLiteral("保存文件失败"));
    return false;
  }
  return true;
}

}  // namespace

QString POIExporter::last_export_dir() { return last_export_dir_; }
void POIExporter::set_last_export_dir(const QString& dir) { last_export_dir_ = dir; }

// Makes a usable file name of a free text such as a group name. "../a/b" loses its slashes and
// becomes "..ab", then its leading dots, leaving "ab". If nothing but blanks remains, a default
// name is used.
QString POIExporter::safe_file_name(const QString& name) {
  QString out;
  for (const QChar c : name)
    if (c != QLatin1Char('/') && c != QLatin1Char('\\') && c.unicode() >= 0x20) out += c;
  // Leading dots would make a hidden file on Unix-like systems, and leading blanks are easily
  // overlooked.
  int lead = 0;
  while (lead < out.size() && (out[lead] == QLatin1Char('.') || out[lead].isSpace())) ++lead;
  out = out.mid(lead);
  return out.trimmed().isEmpty() ? QStringLiteral("兴趣点") : out;
}

// Cuts to both limits, characters first and bytes second. "兴趣点" takes 9 bytes; with a limit of 8
// the cut moves from 8 back to 6, where the third character starts, and "兴趣" is returned.
QByteArray POIExporter::utf8_prefix(const QString& text, int max_chars, int max_bytes) {
  // Characters are code points: a surrogate pair counts once and is never split.
  const QVector<uint> code_points = text.toUcs4();
  const int n = std::min(max_chars, static_cast<int>(code_points.size()));
  QByteArray bytes = QString::fromUcs4(code_points.constData(), n).toUtf8();
  if (bytes.size() <= max_bytes) return bytes;
  // bytes[cut] is the first byte to be dropped. It exists, because the text is longer than
  // max_bytes at this point.
  int cut = max_bytes;
  // Step back over continuation bytes to the start of the character that does not fit.
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  return bytes.left(cut);
}

// Turns "T08:30:15.25" after a day into " 08:30:15": the T becomes a blank and everything from the
// first dot on is dropped. Text without a T is returned unchanged, fraction included.
QString POIExporter::excel_time(const QString& iso_time) {
  if (!iso_time.contains(QLatin1Char('T'))) return iso_time;
  QString t = iso_time;
  t.replace(QLatin1Char('T'), QLatin1Char(' '));
  const int dot = t.indexOf(QLatin1Char('.'));
  return dot >= 0 ? t.left(dot) : t;
}

void POIExporter::export_pois(const QList<POI>& pois, QWidget* parent_widget, const QString& default_filename) {
  if (pois.isEmpty()) {
    prompter().warning(parent_widget, QStringLiteral("提示"), QStringLiteral("没有可导出的兴趣点"));
    return;
  }
  const QString start = last_export_dir_.isEmpty() ? QDir::homePath() : last_export_dir_;
  QStringList filters;
  for (const Format& f : FORMATS) filters << QLatin1String(f.filter);
  FilePrompt ask;
  ask.parent = parent_widget;
  ask.title = QStringLiteral("导出兴趣点");
  ask.dir = QDir(start).filePath(safe_file_name(default_filename));
  ask.filter = filters.join(QStringLiteral(";;"));
  const FileAnswer answer = prompter().save_file(ask);
  // An empty path means the dialog was cancelled; nothing is remembered or written.
  if (answer.path.isEmpty()) return;

  // Remembered before writing, so it also holds after a failed write.
  last_export_dir_ = QFileInfo(answer.path).absolutePath();
  // The chosen filter wins over a typed extension. "a.json" with the GeoJSON filter is written as
  // GeoJSON, and the next step makes its name "a.json.geojson".
  const Format& format = format_for(answer.selected_filter, answer.path);
  QString path = answer.path;
  if (!path.endsWith(QLatin1String(format.extension), Qt::CaseInsensitive)) path += QLatin1String(format.extension);

  QString error;
  // On failure the function ends here, so neither the success box nor the folder is opened.
  if (!format.writer(pois, path, &error)) {
    LOG_WARNING(lg(), QStringLiteral("[POI] 导出失败: ") + error);
    prompter().critical(parent_widget, QStringLiteral("导出失败"), error);
    return;
  }
  MessagePrompt done;
  done.parent = parent_widget;
  done.icon = PromptIcon::Information;
  done.title = QStringLiteral("导出成功");
  done.text = QStringLiteral("已导出 %1 个兴趣点至:\n%2").arg(pois.size()).arg(path);
  done.buttons = QStringList{QStringLiteral("确认")};
  done.escape_index = 0;
  prompter().message(done);
  // However the box was closed.
  _open_directory(QFileInfo(path).absolutePath());
}

// Opening the folder is an extra after a finished export, so a failure is only logged and a path
// that is no directory is skipped quietly.
void POIExporter::_open_directory(const QString& path) {
  if (!QFileInfo(path).isDir()) return;
  if (!platform::open_with_desktop(QUrl::fromLocalFile(path)))
    LOG_WARNING(lg(), QStringLiteral("[POI] 无法打开目录: ") + path);
}

// ---- writers ----

bool POIExporter::_to_shapefile(const QList<POI>& pois, const QString& output_path, QString* error) {
  // Points carry only a group id, while the Shapefile stores the group's name; the names are read
  // here through a store object of the writer's own.
  POIStorage groups_store;
  bool ok = groups_store.ready();
  QList<POIGroup> groups;
  if (ok) groups = groups_store.get_all_groups(&ok);
  // Covers two failures with separate texts: a store that did not open reports init_error, one
  // that opened but could not read its groups reports last_error.
  if (!ok) {
    if (error)
      *error = QStringLiteral("读取分组失败: ") +
               (groups_store.ready() ? groups_store.last_error() : groups_store.init_error());
    return false;
  }
  QHash<qint64, QString> group_names;
  for (const POIGroup& g : groups) group_names.insert(g.id, g.name);

  // Keeps GDAL from printing messages until the function returns. Errors are still recorded, so
  // error_text can be used for the returned reason.
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  const QFileInfo out(output_path);
  // Only the last extension is removed: "a.b.shp" gives "a.b". Layer and side files all build on
  // this stem.
  const QString stem = out.completeBaseName();
  std::optional<WorkDataset> work =
      create_work_dataset("ESRI Shapefile", output_path, stem + QStringLiteral(".shp"), error);
  if (!work) return false;
  {
    GDALDataset* ds = work->ds.get();
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    // EPSG:4326 defines latitude as the first axis. The traditional order makes x the longitude,
    // which matches the points built below as (lng, lat).
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    char** options = CSLSetNameValue(nullptr, "ENCODING", "UTF-8");
    OGRLayer* layer = ds->CreateLayer(stem.toUtf8().constData(), &wgs84, wkbPoint, options);
    // The option list was allocated by CSLSetNameValue and is ours to free; the layer no longer
    // needs it once it is created.
    CSLDestroy(options);
    if (!layer) {
      if (error) *error = ogr::error_text(QStringLiteral("无法创建图层"));
      return false;
    }
    struct FieldSpec {
      const char* name;
      OGRFieldType type;
      int width;
      int precision;
    };
    // The order fixes the field numbers: SetField below uses 0 to 5 in this sequence, so a field
    // added or moved here needs the same change there. The coordinates get 15 characters with 8
    // decimals; -179.12345678 takes 13.
    const FieldSpec fields[] = {
        {"id", OFTInteger, 10, 0},
        {"name", OFTString, SHP_NAME_WIDTH, 0},
        {"group_name", OFTString, SHP_GROUP_WIDTH, 0},
        {SHP_DESCRIPTION_FIELD, OFTString, SHP_DESCRIPTION_WIDTH, 0},
        {"lng", OFTReal, 15, 8},
        {"lat", OFTReal, 15, 8},
    };
    for (const FieldSpec& f : fields) {
      OGRFieldDefn defn(f.name, f.type);
      defn.SetWidth(f.width);
      defn.SetPrecision(f.precision);
      if (layer->CreateField(&defn) != OGRERR_NONE) {
        if (error) *error = ogr::error_text(QStringLiteral("无法创建字段 %1").arg(QLatin1String(f.name)));
        return false;
      }
    }
    for (const POI& p : pois) {
      ogr::FeaturePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
      feature->SetField(0, static_cast<GIntBig>(p.id));
      // DBF widths count bytes: cut on a character boundary so no character is split.
      feature->SetField(1, utf8_prefix(p.name, SHP_NAME_WIDTH, SHP_NAME_WIDTH).constData());
      // A point without a group, or with an id missing from the table, gets an empty group name
      // and is still exported.
      const QString group = p.group_id ? group_names.value(*p.group_id) : QString();
      feature->SetField(2, utf8_prefix(group, SHP_GROUP_WIDTH, SHP_GROUP_WIDTH).constData());
      feature->SetField(3, utf8_prefix(p.description, SHP_DESCRIPTION_CHARS, SHP_DESCRIPTION_WIDTH).constData());
      feature->SetField(4, p.lng);
      feature->SetField(5, p.lat);
      OGRPoint point(p.lng, p.lat);
      // SetGeometry copies the point, so the local object may end with the loop pass.
      feature->SetGeometry(&point);
      // Clears earlier errors, so the text reported below belongs to this feature.
      CPLErrorReset();
      if (layer->CreateFeature(feature.get()) != OGRERR_NONE) {
        if (error) *error = ogr::error_text(QStringLiteral("无法写入兴趣点 %1").arg(p.name));
        return false;
      }
    }
  }
  // The dataset must be closed before its files are listed, because the driver completes them on
  // closing.
  if (!finish_work_dataset(*work, error)) return false;
  QStringList produced;
  // Lists only parts that were really produced, since the side files depend on the driver.
  for (const char* part : {".shp", ".shx", ".dbf", ".prj", ".cpg"})
    if (QFileInfo::exists(QDir(work->dir->path()).filePath(stem + QLatin1String(part))))
      produced << stem + QLatin1String(part);
  QStringList stale;
  // Side files that an earlier export under the same name, or another program, may have left.
  // Spatial indexes such as .qix would still describe the old points.
  for (const char* part : {".prj", ".cpg", ".qix", ".sbn", ".sbx", ".shp.xml", ".qpj"})
    stale << stem + QLatin1String(part);
  return ogr::publish(work->dir->path(), out.absolutePath(), produced, stale, error);
}

bool POIExporter::_to_excel(const QList<POI>& pois, const QString& output_path, QString* error) {
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  const QFileInfo out(output_path);
  // The driver wants its own extension; the file takes its final name when moved.
  std::optional<WorkDataset> work = create_work_dataset("XLSX", output_path, QStringLiteral("sheet.xlsx"), error);
  if (!work) return false;
  {
    GDALDataset* ds = work->ds.get();
    // No spatial reference and no geometry: the sheet is a plain table, and the position goes into
    // two number columns.
    OGRLayer* layer = ds->CreateLayer("Sheet1", nullptr, wkbNone, nullptr);
    if (!layer) {
      if (error) *error = ogr::error_text(QStringLiteral("无法创建工作表"));
      return false;
    }
    // Column order is field order, so the numbers 0 to 8 used below must follow any change here.
    const std::pair<const char*, OGRFieldType> columns[] = {
        {"id", OFTInteger64},     {"名称", OFTString},     {"经度(wgs84)", OFTReal},
        {"纬度(wgs84)", OFTReal}, {"描述", OFTString},     {"分组ID", OFTInteger64},
        {"创建时间", OFTString},  {"更新时间", OFTString}, {"可见", OFTString},
    };
    for (const auto& [name, type] : columns) {
      OGRFieldDefn defn(name, type);
      if (layer->CreateField(&defn) != OGRERR_NONE) {
        if (error) *error = ogr::error_text(QStringLiteral("无法创建列 %1").arg(QString::fromUtf8(name)));
        return false;
      }
    }
    // An empty text leaves its field unset, which gives a blank cell.
    auto set_text = [](OGRFeature& f, int i, const QString& s) {
      if (!s.isEmpty()) f.SetField(i, s.toUtf8().constData());
    };
    for (const POI& p : pois) {
      ogr::FeaturePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
      feature->SetField(0, static_cast<GIntBig>(p.id));
      set_text(*feature, 1, p.name);
      feature->SetField(2, p.lng);
      feature->SetField(3, p.lat);
      set_text(*feature, 4, p.description);
      // Left unset for a point without a group, so the cell stays blank instead of showing 0.
      if (p.group_id) feature->SetField(5, static_cast<GIntBig>(*p.group_id));
      set_text(*feature, 6, excel_time(p.created_time));
      set_text(*feature, 7, excel_time(p.updated_time));
      set_text(*feature, 8, p.visible != 0 ? QStringLiteral("是") : QStringLiteral("否"));
      CPLErrorReset();
      if (layer->CreateFeature(feature.get()) != OGRERR_NONE) {
        if (error) *error = ogr::error_text(QStringLiteral("无法写入兴趣点 %1").arg(p.name));
        return false;
      }
    }
  }
  // Closing comes before renaming: the driver writes the workbook on closing, and an open file may
  // refuse to be renamed.
  if (!finish_work_dataset(*work, error)) return false;
  const QString final_in_work = QDir(work->dir->path()).filePath(out.fileName());
  // When the user chose "sheet.xlsx" itself, the file already has its final name and the rename is
  // skipped, as QFile::rename would fail on an existing target.
  if (final_in_work != work->file && !QFile::rename(work->file, final_in_work)) {
    if (error) *error = QStringLiteral("无法写入 ") + output_path;
    return false;
  }
  return ogr::publish(work->dir->path(), out.absolutePath(), QStringList{out.fileName()}, {}, error);
}

// Builds one Feature per point inside a FeatureCollection. ordered_json keeps keys in the order
// they are set, so the output has a stable layout. An empty list gives an empty features array.
QByteArray POIExporter::geojson_text(const QList<POI>& pois) {
  ordered_json features = ordered_json::array();
  for (const POI& p : pois) {
    ordered_json properties = ordered_json::object();
    properties["id"] = static_cast<std::int64_t>(p.id);
    properties["name"] = p.name.toStdString();
    properties["description"] = text_or_null(p.description);
    properties["group_id"] = group_or_null(p.group_id);
    properties["visible"] = p.visible;
    properties["created_time"] = text_or_null(p.created_time);
    properties["updated_time"] = text_or_null(p.updated_time);
    ordered_json feature = ordered_json::object();
    feature["type"] = "Feature";
    ordered_json geometry = ordered_json::object();
    geometry["type"] = "Point";
    // GeoJSON positions are longitude first, then latitude.
    geometry["coordinates"] = ordered_json::array({p.lng, p.lat});
    feature["geometry"] = std::move(geometry);
    feature["properties"] = std::move(properties);
    features.push_back(std::move(feature));
  }
  ordered_json root = ordered_json::object();
  root["type"] = "FeatureCollection";
  root["features"] = std::move(features);
  return pretty(root);
}

// A flat array with one object per point, the position as plain lng and lat keys. Unlike the Excel
// sheet, times and the visible value are written as they are held, without reformatting.
QByteArray POIExporter::json_text(const QList<POI>& pois) {
  ordered_json list = ordered_json::array();
  for (const POI& p : pois) {
    ordered_json item = ordered_json::object();
    item["id"] = static_cast<std::int64_t>(p.id);
    item["name"] = p.name.toStdString();
    item["lng"] = p.lng;
    item["lat"] = p.lat;
    item["description"] = text_or_null(p.description);
    item["group_id"] = group_or_null(p.group_id);
    item["created_time"] = text_or_null(p.created_time);
    item["updated_time"] = text_or_null(p.updated_time);
    item["visible"] = p.visible;
    list.push_back(std::move(item));
  }
  return pretty(list);
}

// The text is complete before the target is touched, so write_text_file has a known size to check
// the write against.
bool POIExporter::_to_geojson(const QList<POI>& pois, const QString& output_path, QString* error) {
  return write_text_file(output_path, geojson_text(pois), error);
}

bool POIExporter::_to_json(const QList<POI>& pois, const QString& output_path, QString* error) {
  return write_text_file(output_path, json_text(pois), error);
}

}  // namespace velmar::ui
