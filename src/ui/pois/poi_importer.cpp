/*
 * Turns a chosen file of points into a list of coordinates and names and draws it on the map for
 * the current run. The extension picks one of four readers; each returns its points or an error
 * text in a PoiReadResult, and the helpers at the top give the readers common rules for names and
 * numbers. import_temporary picks the reader before any work starts, runs it through
 * run_in_background, and hands the result to a second callback that talks to the user and the map.
 * The readers share no state, so everything they learn about a file travels in their return value.
 */
#include "ui/pois/poi_importer.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <cmath>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <optional>

#include "ui/common/background_call.h"
#include "ui/common/prompter.h"
#include "ui/map/map_bridge.h"
#include "ui/map/ogr_support.h"
#include "utils/json_text.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& lg() { return get_logger(QStringLiteral("ui.pois")); }

// The result carries no points, so a reader that fails midway also drops those it had already
// accepted.
PoiReadResult failure(const QString& text) {
  PoiReadResult r;
  r.ok = false;
  r.error = text;
  return r;
}

// Numbers follow the accepted points, not the position in the file: with two points in the list
// the next unnamed one becomes 点3, however many features were skipped between them.
QString default_name(const QList<PoiPoint>& accepted) { return QStringLiteral("点%1").arg(accepted.size() + 1); }

std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

// Surrounding blanks are allowed, but the whole remaining text must be a number in C notation: "
// 12.5 " gives 12.5, while "12,5" and empty text give nothing. Qt also parses "nan" and "inf",
// which is why the result still goes through finite.
std::optional<double> number_text(const QString& text) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  return ok ? finite(v) : std::nullopt;
}

// ---- JSON values ----

struct ParsedJson {
  ordered_json value;
  // Empty on success. Callers test this and not the value, because a file holding just null is
  // valid JSON.
  QString error;
};

ParsedJson parse_json_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {{}, QStringLiteral("无法读取文件 %1: %2").arg(path, file.errorString())};
  const QByteArray bytes = file.readAll();
  try {
    return {ordered_json::parse(bytes.constBegin(), bytes.constEnd()), {}};
  } catch (const std::exception& e) {
    // An empty file also ends here, since the parser needs at least one value. Catching the
    // exception keeps the readers' promise not to throw on malformed input.
    return {{}, QStringLiteral("JSON 格式错误: ") + QString::fromUtf8(e.what())};
  }
}

// Whether a value counts as given for a name: not null, false, zero or empty.
bool truthy(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null:
      return false;
    case ordered_json::value_t::boolean:
      return v.get<bool>();
    // The parser stores negative integers as signed and the others as unsigned, so both cases
    // occur in ordinary files.
    case ordered_json::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case ordered_json::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case ordered_json::value_t::number_float:
      return v.get<double>() != 0.0;
    case ordered_json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
      return !v.empty();
    default:
      return false;
  }
}

// Used for names and for quoting a bad coordinate in an error, so it has to give some text for
// every kind of value. Null, arrays and objects fall to the default case and appear as JSON.
QString json_as_text(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::string:
      return QString::fromStdString(v.get<std::string>());
    case ordered_json::value_t::number_integer:
      return QString::number(v.get<std::int64_t>());
    case ordered_json::value_t::number_unsigned:
      return QString::number(v.get<std::uint64_t>());
    case ordered_json::value_t::number_float:
      return QString::fromStdString(float_text(v.get<double>()));
    case ordered_json::value_t::boolean:
      return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    default: {
      JsonStyle style;
      style.ascii_only = false;
      return QString::fromStdString(dump_json(v, style));
    }
  }
}

// The first truthy member of `keys` as text, else empty.
QString first_name(const ordered_json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return {};
  // A falsy value does not end the search: {"name": "", "Name": "A"} gives "A". The order of the
  // keys decides, not the order of members in the file.
  for (const char* key : keys) {
    const auto it = object.find(key);
    if (it != object.end() && truthy(*it)) return json_as_text(*it);
  }
  return {};
}

// The first member of `keys` holding something other than null or empty text.
const ordered_json* first_value(const ordered_json& object, std::initializer_list<const char*> keys) {
  // Unlike truthy, this keeps 0, which is a valid coordinate: for {"lng": null, "x": 0} the search
  // passes over lng and returns the 0 of x. The returned pointer refers into the object, so the
  // object must outlive it.
  for (const char* key : keys) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) continue;
    if (it->is_string() && it->get_ref<const std::string&>().empty()) continue;
    return &*it;
  }
  return nullptr;
}

// A coordinate of the JSON reader: a number, or text holding one.
std::optional<double> json_number(const ordered_json& v) {
  // A boolean is neither number nor text here and gives nothing, as do arrays and objects.
  if (v.is_number()) return finite(v.get<double>());
  if (v.is_string()) return number_text(QString::fromStdString(v.get<std::string>()));
  return std::nullopt;
}

// ---- OGR values ----

QString field_text(OGRFeature& feature, int index) {
  // Unset and null fields become empty text, which lets callers go on to another name column or a
  // default name.
  if (!feature.IsFieldSetAndNotNull(index)) return {};
  switch (feature.GetFieldDefnRef(index)->GetType()) {
    case OFTInteger:
    case OFTInteger64:
      return QString::number(feature.GetFieldAsInteger64(index));
    case OFTReal:
      return QString::fromStdString(float_text(feature.GetFieldAsDouble(index)));
    default:
      return QString::fromUtf8(feature.GetFieldAsString(index));
  }
}

}  // namespace

PoiReadResult POIImporter::_read_shapefile(const QString& path) {
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  // Clears the last GDAL error so that one found after a failed open does not come from earlier
  // work.
  CPLErrorReset();
  ogr::DatasetPtr ds = ogr::open_vector(path);
  if (!ds) return failure(ogr::error_text(QStringLiteral("无法读取文件 ") + path));
  PoiReadResult r;
  // A dataset without layers counts as a successful read with no points; import_temporary then
  // reports that nothing valid was found.
  if (ds->GetLayerCount() < 1) return r;
  OGRLayer* layer = ds->GetLayer(0);
  // Name columns in the order name, Name, NAME (DBF names are matched without case).
  std::vector<int> name_fields;
  OGRFeatureDefn* defn = layer->GetLayerDefn();
  // The outer loop runs over the spellings, so a column called name comes before NAME even if it
  // stands further right in the table.
  for (const char* key : {"name", "Name", "NAME"})
    for (int i = 0; i < defn->GetFieldCount(); ++i)
      if (QString::fromUtf8(defn->GetFieldDefn(i)->GetNameRef()) == QLatin1String(key)) name_fields.push_back(i);
  // Adds columns in any other letter case, such as nAmE, after the exact spellings. The std::find
  // test keeps a column from being listed twice.
  for (int i = 0; i < defn->GetFieldCount(); ++i)
    if (EQUAL(defn->GetFieldDefn(i)->GetNameRef(), "name") &&
        std::find(name_fields.begin(), name_fields.end(), i) == name_fields.end())
      name_fields.push_back(i);

  layer->ResetReading();
  while (ogr::FeaturePtr feature{layer->GetNextFeature()}) {
    const OGRGeometry* g = feature->GetGeometryRef();
    // wkbFlatten removes the Z and M flags, so points with height or measure are accepted too.
    // Multipoints and other shapes are skipped, and an empty point has no coordinates to read.
    if (!g || wkbFlatten(g->getGeometryType()) != wkbPoint || g->IsEmpty()) continue;
    const auto* point = g->toPoint();
    PoiPoint p;
    p.lng = point->getX();
    p.lat = point->getY();
    // The name is chosen per feature: if the preferred column is empty in this record, the next
    // one is tried.
    for (int i : name_fields) {
      p.name = field_text(*feature, i);
      if (!p.name.isEmpty()) break;
    }
    if (p.name.isEmpty()) p.name = default_name(r.points);
    r.points << p;
  }
  return r;
}

PoiReadResult POIImporter::_read_geojson(const QString& path) {
  ParsedJson parsed = parse_json_file(path);
  if (!parsed.error.isEmpty()) return failure(parsed.error);
  if (!parsed.value.is_object()) return failure(QStringLiteral("GeoJSON 的顶层不是对象"));
  PoiReadResult r;
  const auto features = parsed.value.find("features");
  // A valid object without a features array is an empty result, not a failure.
  if (features == parsed.value.end() || !features->is_array()) return r;
  for (const ordered_json& feature : *features) {
    if (!feature.is_object()) continue;
    const auto geometry = feature.find("geometry");
    if (geometry == feature.end() || !geometry->is_object()) continue;
    const auto type = geometry->find("type");
    const auto coords = geometry->find("coordinates");
    // The order of the tests matters: existence and array type are established before size and the
    // indexing below. Values after the first two, such as a height, are ignored.
    if (type == geometry->end() || *type != "Point" || coords == geometry->end() || !coords->is_array() ||
        coords->size() < 2)
      continue;
    // Coordinates given as text are not converted here, in contrast to the plain JSON reader; such
    // a feature is skipped.
    if (!(*coords)[0].is_number() || !(*coords)[1].is_number()) continue;
    const std::optional<double> lng = finite((*coords)[0].get<double>());
    const std::optional<double> lat = finite((*coords)[1].get<double>());
    if (!lng || !lat) continue;
    PoiPoint p{*lng, *lat, {}};
    const auto props = feature.find("properties");
    // Properties may be null in GeoJSON; first_name returns empty text for anything but an object,
    // so the default name applies.
    if (props != feature.end()) p.name = first_name(*props, {"name", "Name"});
    if (p.name.isEmpty()) p.name = default_name(r.points);
    r.points << p;
  }
  return r;
}

PoiReadResult POIImporter::_read_json(const QString& path) {
  ParsedJson parsed = parse_json_file(path);
  if (!parsed.error.isEmpty()) return failure(parsed.error);
  const ordered_json& root = parsed.value;
  ordered_json items = ordered_json::array();
  if (root.is_array()) {
    items = root;
  } else if (root.is_object()) {
    // Brings the accepted layouts down to one array: a features member replaces the root, and a
    // value that is not an array becomes a single record. So {"lng": 1, "lat": 2} is read as a
    // list of one.
    const auto features = root.find("features");
    const ordered_json& chosen = features != root.end() ? *features : root;
    if (chosen.is_array())
      items = chosen;
    else
      items.push_back(chosen);
  }
  PoiReadResult r;
  for (const ordered_json& item : items) {
    if (!item.is_object()) continue;
    const ordered_json* lng_value = first_value(item, {"lng", "longitude", "x"});
    const ordered_json* lat_value = first_value(item, {"lat", "latitude", "y"});
    // A missing, null or empty coordinate skips just this record, whereas a present but unusable
    // one fails the whole file below.
    if (!lng_value || !lat_value) continue;
    const std::optional<double> lng = json_number(*lng_value);
    const std::optional<double> lat = json_number(*lat_value);
    if (!lng || !lat) {
      // Names the value that could not be converted, the longitude if both are bad. For {"lng":
      // "abc", "lat": 30} the message quotes abc.
      const ordered_json& bad = lng ? *lat_value : *lng_value;
      return failure(QStringLiteral("无法把 %1 转换为坐标数值").arg(json_as_text(bad)));
    }
    QString name = first_name(item, {"name", "Name"});
    if (name.isEmpty()) name = QStringLiteral("未命名");
    r.points << PoiPoint{*lng, *lat, name};
  }
  return r;
}

PoiReadResult POIImporter::_read_excel(const QString& path) {
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  // The first row is always the header row, also in sheets whose cells are all text (the
  // drivers' own guess treats such a row as data); every cell is read as text.
  CPLConfigOptionSetter xlsx_headers("OGR_XLSX_HEADERS", "FORCE", false);
  // The false argument makes these settings override values already configured. The setters
  // restore the earlier state at the end of the scope, so they must be created before the file is
  // opened and stay alive while it is read.
  CPLConfigOptionSetter xlsx_types("OGR_XLSX_FIELD_TYPES", "STRING", false);
  CPLConfigOptionSetter xls_headers("OGR_XLS_HEADERS", "FORCE", false);
  CPLConfigOptionSetter xls_types("OGR_XLS_FIELD_TYPES", "STRING", false);
  CPLErrorReset();
  ogr::DatasetPtr ds = ogr::open_vector(path);
  if (!ds) return failure(ogr::error_text(QStringLiteral("无法读取文件 ") + path));
  if (ds->GetLayerCount() < 1) return failure(QStringLiteral("Excel 中未找到经度/纬度列"));
  OGRLayer* layer = ds->GetLayer(0);
  OGRFeatureDefn* defn = layer->GetLayerDefn();
  int lng_col = -1;
  int lat_col = -1;
  int name_col = -1;
  // The three tests are independent and later columns overwrite earlier ones: headers lng, lat,
  // name, longitude give lng_col = 3. The single letters x and y must match the whole header,
  // since otherwise many unrelated words would qualify.
  for (int i = 0; i < defn->GetFieldCount(); ++i) {
    const QString header = QString::fromUtf8(defn->GetFieldDefn(i)->GetNameRef()).toLower();
    if (header.contains(QLatin1String("lng")) || header.contains(QLatin1String("lon")) ||
        header.contains(QStringLiteral("经度")) || header == QLatin1String("x"))
      lng_col = i;
    if (header.contains(QLatin1String("lat")) || header.contains(QStringLiteral("纬度")) ||
        header == QLatin1String("y"))
      lat_col = i;
    if (header.contains(QLatin1String("name")) || header.contains(QStringLiteral("名称"))) name_col = i;
  }
  // Both coordinate columns are required; a missing name column is allowed and leads to default
  // names.
  if (lng_col < 0 || lat_col < 0) return failure(QStringLiteral("Excel 中未找到经度/纬度列"));
  PoiReadResult r;
  layer->ResetReading();
  while (ogr::FeaturePtr feature{layer->GetNextFeature()}) {
    const std::optional<double> lng = number_text(field_text(*feature, lng_col));
    const std::optional<double> lat = number_text(field_text(*feature, lat_col));
    // Blank or non-numeric cells skip the row instead of failing the file, so notes or totals
    // below the data do no harm.
    if (!lng || !lat) continue;
    QString name = name_col >= 0 ? field_text(*feature, name_col) : QString();
    if (name.isEmpty()) name = default_name(r.points);
    r.points << PoiPoint{*lng, *lat, name};
  }
  return r;
}

QString POIImporter::extension_of(const QString& path) {
  // Takes the part after the last dot, so "a.b.shp" gives ".shp". Case is kept for the message
  // about unsupported formats; reader_for lowers it for its comparison.
  const QString suffix = QFileInfo(path).suffix();
  return suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
}

POIImporter::Reader POIImporter::reader_for(const QString& path) {
  const QString ext = extension_of(path).toLower();
  if (ext == QLatin1String(".shp")) return &POIImporter::_read_shapefile;
  if (ext == QLatin1String(".geojson")) return &POIImporter::_read_geojson;
  if (ext == QLatin1String(".json")) return &POIImporter::_read_json;
  if (ext == QLatin1String(".xlsx") || ext == QLatin1String(".xls")) return &POIImporter::_read_excel;
  return nullptr;
}

QString POIImporter::file_filter() {
  return QStringLiteral(
      "支持的文件 (*.shp *.geojson *.json *.xlsx);;Shapefile (*.shp);;GeoJSON (*.geojson);;JSON (*.json);;Excel "
      "(*.xlsx)");
}

void POIImporter::import_temporary(QWidget* parent, MapBridge* bridge) {
  FilePrompt ask;
  ask.parent = parent;
  ask.title = QStringLiteral("导入临时兴趣点");
  ask.filter = file_filter();
  const QString path = prompter().open_file(ask).path;
  if (path.isEmpty() || !bridge) return;
  const Reader reader = reader_for(path);
  if (!reader) {
    prompter().warning(parent, QStringLiteral("不支持"), QStringLiteral("文件格式 %1 不支持").arg(extension_of(path)));
    return;
  }
  // The window or the map bridge may be destroyed while the file is being read. The guarded
  // pointers then become null instead of dangling.
  QPointer<QWidget> owner(parent);
  QPointer<MapBridge> target(bridge);
  // The work callback captures just the function pointer and a copy of the path, so it touches no
  // widget. It ignores the stop token: a read that has begun runs to its end.
  run_in_background<PoiReadResult>(
      bridge, [reader, path](const StopToken&) { return reader(path); },
      [owner, target](PoiReadResult result) {
        if (!result.ok) {
          prompter().critical(owner, QStringLiteral("导入失败"), result.error);
          return;
        }
        // Reached when the file was readable but no record qualified, for example a shapefile
        // holding only lines; the map is left as it was.
        if (result.points.isEmpty()) {
          prompter().warning(owner, QStringLiteral("提示"), QStringLiteral("未找到有效的兴趣点数据"));
          return;
        }
        QList<PagePoi> pois;
        for (const PoiPoint& p : result.points) pois << PagePoi{p.lng, p.lat, p.name, 0};
        if (target) target->draw_temporary_pois(pois);
        LOG_INFO(lg(), QStringLiteral("[POI] 临时显示 %1 个兴趣点").arg(pois.size()));
        prompter().information(owner, QStringLiteral("导入成功"),
                               QStringLiteral("已临时显示 %1 个兴趣点\n（关闭程序后不会保存）").arg(pois.size()));
      });
}

void POIImporter::clear_temporary(MapBridge* bridge) {
  if (bridge) bridge->clear_temporary_pois();
}

}  // namespace velmar::ui
