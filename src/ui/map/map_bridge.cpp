// Page-to-program half of the bridge: set-up, page slots, queries, connectivity reports and the
// globe's camera file. The commands to the page are in map_bridge_commands.cpp.
#include "ui/map/map_bridge.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <exception>

#include "core/catalog/tile_service_manager.h"
#include "ui/map/page_input.h"
#include "utils/folders.h"
#include "utils/logging.h"
#include "utils/network_status.h"
#include "utils/settings.h"

namespace velmar::ui {
namespace {

Logger& logger() { return get_logger(QStringLiteral("page_bridge")); }

// A page may save its camera many times a second; anything larger than this is not a camera.
constexpr int kBuiltinCameraMaxBytes = 64 * 1024;

// Asked for on each call and used by both save_3d_camera and get_3d_camera, so writing and reading
// go by the same setting.
int camera_max_bytes() {
  return settings::integer(QStringLiteral("page/camera_json_max_bytes"), kBuiltinCameraMaxBytes);
}

// The config folder need not exist yet; save_3d_camera creates it before writing.
QString camera_file_path() { return QDir(get_appdata_path()).filePath(QStringLiteral("config/3d_camera.json")); }

QString str(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

MapBridge::MapBridge(QObject* parent) : QObject(parent) {}
MapBridge::~MapBridge() = default;

// ---- set-up ----

void MapBridge::set_map_view(QWebEngineView* view) {
  web_view_ = view;
  // Replaces any sink installed earlier. A null view leaves an empty sink, which turns run_script
  // into a no-op.
  sink_ = view ? view_script_sink(view) : ScriptSink();
}

// Leaves web_view_ as it is; a later set_map_view overwrites this sink.
void MapBridge::set_script_sink(ScriptSink sink) { sink_ = std::move(sink); }

// Looks at the sink alone, so it can be true while web_view() is null.
bool MapBridge::has_script_target() const { return bool(sink_); }

// Kept as a raw pointer that the queries use after a null check only, so the catalogue must stay
// alive for as long as it is set here.
void MapBridge::set_source_catalog(TileServiceManager* catalog) { source_catalog_ = catalog; }

void MapBridge::set_3d_saved_layers(const QString& json_array) { saved_3d_layers_ = json_array; }

void MapBridge::run_script(const QString& script, ScriptResultCallback callback) {
  // Without a sink the callback is dropped, not called with an empty result, so a caller must not
  // wait for it without a limit.
  if (!sink_) return;
  sink_(script, callback);
}

// ---- page calls ----

bool MapBridge::json_ok(const QString& text, const char* slot_name) const {
  try {
    // Parsing serves only as a check; the slots pass the original text on. It proves syntax, not
    // shape: "5" and "[]" pass, while an empty text or a cut-off object throws and the slot then
    // emits nothing. Receivers still have to check for the fields they need.
    const auto parsed = ordered_json::parse(text.toStdString());
    (void)parsed;
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR(logger(), QStringLiteral("JSON parse error in %1: %2").arg(QLatin1String(slot_name), str(e.what())));
    return false;
  }
}

void MapBridge::on_rectangle_selected(double min_lat, double max_lat, double min_lon, double max_lon) {
  emit rectangle_selected(min_lat, max_lat, min_lon, max_lon);
}

void MapBridge::on_polygon_selected(const QVariantList& ring) { emit polygon_selected(ring); }

void MapBridge::on_area_double_clicked(const QString& json) {
  if (json_ok(json, "on_area_double_clicked")) emit area_double_clicked(json);
}

void MapBridge::on_area_right_clicked() { emit area_right_clicked(); }

void MapBridge::on_map_ready() {
  // Pushed before the signal, so scripts that directly connected receivers of map_ready send are
  // handed over after the tokenized addresses.
  push_tokenized_urls_to_js();
  emit map_ready();
}

void MapBridge::on_map_type_changed(const QString& map_name) { emit map_type_changed(map_name); }

void MapBridge::on_multi_polygon_info(const QString& json) {
  if (json_ok(json, "on_multi_polygon_info")) emit multi_polygon_info(json);
}

void MapBridge::on_measure_distance_result(double km) { emit measure_distance_result(km); }
void MapBridge::on_measure_area_result(double km2) { emit measure_area_result(km2); }

void MapBridge::on_screen_extent_info(double min_lat, double max_lat, double min_lon, double max_lon) {
  emit screen_extent_info(min_lat, max_lat, min_lon, max_lon);
}

void MapBridge::on_open_job_hub() { emit open_job_hub(); }
void MapBridge::on_polygon_vertices(const QVariantList& vertices) { emit polygon_vertices(vertices); }
// The page supplies no values for a new map, so the four fields go out empty.
void MapBridge::on_add_custom_map() { emit add_custom_map_request(QString(), QString(), QString(), QString()); }

void MapBridge::on_edit_custom_map(const QString& map_name) {
  // Only the name comes from the page; the other four fields are empty, and a receiver has to get
  // the map's present settings elsewhere.
  emit edit_custom_map_request(map_name, QString(), QString(), QString(), QString());
}

void MapBridge::on_delete_custom_map(const QString& map_name) { emit delete_custom_map_request(map_name); }

void MapBridge::on_multi_layers_selected(const QString& json) {
  if (json_ok(json, "on_multi_layers_selected")) emit multi_layers_selected(json);
}

void MapBridge::on_show_warning(const QString& message) { emit show_warning(message); }
void MapBridge::on_view_changed(const QVariantList& center, int zoom) { emit view_changed(center, zoom); }
void MapBridge::on_switch_to_3d() { emit switch_to_3d_mode(); }
void MapBridge::on_switch_to_2d() { emit switch_to_2d_mode(); }
void MapBridge::on_map_clicked(double lng, double lat) { emit map_clicked(lng, lat); }
void MapBridge::on_enter_poi_add_mode() { emit enter_poi_add_mode(); }
void MapBridge::on_exit_poi_add_mode() { emit exit_poi_add_mode(); }

void MapBridge::on_coordinate_picked(double lng, double lat, const QString& coord_sys) {
  emit coordinate_picked(lng, lat, coord_sys);
}

void MapBridge::on_3d_multi_layers_selected(const QString& json) {
  if (json_ok(json, "on_3d_multi_layers_selected")) emit layers_3d_selected(json);
}

// The comparison is exact and case-sensitive: "Online" counts as unknown, is logged, and leaves
// the stored status alone without a signal.
void MapBridge::on_network_status_reported(const QString& status) {
  if (status == QLatin1String("online")) {
    set_network_status(NETWORK_STATUS_ONLINE);
  } else if (status == QLatin1String("offline")) {
    set_network_status(NETWORK_STATUS_OFFLINE);
  } else {
    LOG_WARNING(logger(), QStringLiteral("[PAGE_BRIDGE] 未知的网络状态: %1").arg(status));
    return;
  }
  // Stored before the signal: receivers reading the status during it see the new value.
  emit network_status_changed(get_network_status());
}

// A tile that arrived is taken as proof of a connection. The signal goes out on each call, even
// when the status was already online, so receivers must cope with repeats.
void MapBridge::on_tile_loaded() {
  set_network_status(NETWORK_STATUS_ONLINE);
  emit network_status_changed(NETWORK_STATUS_ONLINE);
}

void MapBridge::on_service_issue(const QString& message) { emit show_warning(message); }

void MapBridge::on_polygons_fetched(const QString& json) {
  if (json_ok(json, "on_polygons_fetched")) emit polygons_fetched(json);
}

// The size is tested first in UTF-16 units, which is cheap, and then in UTF-8 bytes. With the
// built-in cap of 65536, a text of 30000 Chinese characters passes the first test but takes 90000
// bytes and is refused by the second.
void MapBridge::save_3d_camera(const QString& json) {
  // Failures are silent and keep the previous camera; so is a text too large to be a camera.
  if (json.size() > camera_max_bytes() || json.toUtf8().size() > camera_max_bytes()) {
    LOG_WARNING(logger(), QStringLiteral("[PAGE_BRIDGE] 3D 相机数据过大，已忽略: %1 字符").arg(json.size()));
    return;
  }
  const auto parsed = parse_page_json(json);
  if (!parsed.ok()) return;
  const QString path = camera_file_path();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return;
  JsonStyle style;
  // Keeps non-ASCII characters as UTF-8 instead of escapes, which would make the file longer.
  style.ascii_only = false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  // The result is not tested here because QSaveFile remembers a failed write and makes commit
  // return false, leaving the old file in place.
  file.write(QByteArray::fromStdString(dump_json(*parsed, style)));
  if (!file.commit()) return;
  // Set only after the commit, so memory never runs ahead of the disk. It holds the page's own
  // text, while the file holds the same data written out anew.
  saved_3d_camera_ = json;
}

// A slot through which the page can reach set_center, which is a plain method and so not published
// to it.
void MapBridge::js_set_center(double lat, double lon, int zoom) { set_center(lat, lon, zoom); }

// ---- queries ----

QString MapBridge::get_all_maps_json() {
  // The page still receives valid JSON, an empty list, when no catalogue is set.
  if (!source_catalog_) return QStringLiteral("[]");
  auto out = ordered_json::array();
  const SourceTable all = source_catalog_->get_all_maps();
  for (const auto& [name, cfg] : all) {
    ordered_json item = ordered_json::object();
    item["name"] = name.toStdString();
    item["url"] = source_catalog_->get_map_preview_url_template(name).toStdString();
    // A missing value and an empty one are treated alike here and for coordinate_system below,
    // whereas the zoom limits fall back to 0 and 22 only when absent.
    item["turn"] = (cfg.turn && !cfg.turn->isEmpty() ? *cfg.turn : QStringLiteral("08")).toStdString();
    item["min_zoom"] = cfg.min_zoom.value_or(0);
    item["max_zoom"] = cfg.max_zoom.value_or(22);
    item["is_tianditu"] = cfg.is_tianditu.value_or(false);
    item["coordinate_system"] =
        (cfg.coordinate_system && !cfg.coordinate_system->isEmpty() ? *cfg.coordinate_system : QStringLiteral("WGS84"))
            .toStdString();
    out.push_back(std::move(item));
  }
  JsonStyle style;
  style.ascii_only = false;
  return str(dump_json(out, style));
}

// The fallback applies only when nothing was ever set; an empty text that was set is returned as
// it is.
QString MapBridge::get_3d_saved_layers() { return saved_3d_layers_.value_or(QStringLiteral("[]")); }

// The camera saved in this session wins; the file is read only when there is none. A missing,
// unreadable or oversized file gives "{}". With the built-in cap the file limit is 131072 bytes,
// and the sum is done in 64 bits so that a large setting cannot overflow it.
QString MapBridge::get_3d_camera() {
  if (saved_3d_camera_ && !saved_3d_camera_->isEmpty()) return *saved_3d_camera_;
  QFile file(camera_file_path());
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("{}");
  // The rewritten form adds at most one blank per separator; a file larger than twice the cap
  // was not written by us and is not handed to the page.
  if (file.size() > 2 * qint64(camera_max_bytes())) return QStringLiteral("{}");
  return QString::fromUtf8(file.readAll());
}

QString MapBridge::get_tokenized_urls() {
  if (!source_catalog_) return QStringLiteral("{}");
  ordered_json out = ordered_json::object();
  const SourceTable all = source_catalog_->get_all_maps();
  for (const auto& entry : all) {
    const QString& name = entry.first;
    // Other sources are left out, as are those whose address is empty, so the page must expect
    // names without an entry.
    if (!source_catalog_->is_tianditu_map(name)) continue;
    const QString url = source_catalog_->get_map_preview_url_template(name);
    if (!url.isEmpty()) out[name.toStdString()] = url.toStdString();
  }
  return str(dump_json(out));  // ASCII: every non-ASCII character as a \u escape
}

QString MapBridge::get_tianditu_token() {
  if (!source_catalog_) return QString();
  // The user's own token takes precedence; the default token of one fixed built-in map is the
  // fallback.
  if (source_catalog_->has_user_tianditu_token()) return source_catalog_->get_user_tianditu_token();
  return source_catalog_->get_map_default_token(QStringLiteral("矢量底图"));
}

}  // namespace velmar::ui
