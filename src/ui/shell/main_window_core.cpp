// The window's core: the objects it is built on, its handler objects, its reaction to the
// pages' connectivity reports, the globe page and server, the globe's saved layers and the
// downloads and measures started on the globe.
#include <QDir>
#include <QEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineView>

#include <cmath>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/task_manager.h"
#include "core/services/local_map_server.h"
#include "core/store/poi_storage.h"
#include "core/tiles/tile_math.h"
#include "tools/ui/coordinate_picker.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/common/ui_timings.h"
#include "ui/download/download_handlers.h"
#include "ui/download/download_settings_window.h"
#include "ui/download/download_setup.h"
#include "ui/map/globe_page_generator.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_core.h"
#include "ui/map/map_interactions_handler.h"
#include "ui/map/page_input.h"
#include "ui/pois/main_window_poi.h"
#include "ui/pois/poi_tree_widget.h"
#include "ui/regions/area_handlers.h"
#include "ui/regions/district_handler.h"
#include "ui/shell/app_info.h"
#include "ui/shell/globe_layers.h"
#include "ui/shell/main_window_helpers.h"
#include "ui/shell/main_window.h"
#include "ui/shell/task_progress.h"
#include "tools/ui/coordinate_converter_window.h"
#include "ui/shell/tool_launcher.h"
#include "ui/sources/custom_map_handlers.h"
#include "update/ui/update_flow.h"
#include "utils/folders.h"
#include "utils/logging.h"
#include "utils/network_status.h"

namespace velmar::ui {
namespace {

Logger& lg() { return get_logger(QStringLiteral("main_window")); }

// Delays in milliseconds, passed to ui_timing_ms() next to the name of each timing. At these
// values the first map load starts before the start menu opens.
constexpr int kBuiltinFirstMapLoadMs = 100;
constexpr int kBuiltinStartMenuMs = 200;
constexpr int kBuiltinRestoreMs = 2000;

// Milliseconds with one decimal: 12,345,678 ns becomes "12.3".
QString ms_text(const QElapsedTimer& t) { return QString::number(t.nsecsElapsed() / 1e6, 'f', 1); }

// Runs `work` once, as soon as the first paint of `window` has been put on the screen.
class AfterFirstPaint : public QObject {
 public:
  // The window is the parent, so callers can create this object and forget it. It deletes itself
  // after the work, or goes with the window if that is destroyed first, and the queued call is
  // then dropped.
  AfterFirstPaint(QWidget* window, std::function<void()> work) : QObject(window), work_(std::move(work)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      // Removed at the first paint, so further paint events before the queued call cannot start
      // the work a second time.
      watched->removeEventFilter(this);
      // The filter sees the event before the window has painted. The zero timer puts the work
      // behind the current event, when the picture is done.
      QTimer::singleShot(0, this, [this] {
        work_();
        // The object is still running its own callback here, so its deletion waits for the event
        // loop.
        deleteLater();
      });
    }
    // False lets the event go on to the window; returning true would swallow its first paint.
    return false;
  }

 private:
  std::function<void()> work_;
};

}  // namespace

// ---- construction ----

void TileMapDownloader::_init_core_components(const AppContext& context) {
  // Comes first of the set-up steps: _init_handlers() and the widgets take the bridge, catalog,
  // job hub and pin store set here. Each object in the context may be null, and the window then
  // makes and owns its own. After this the plain pointers are set either way, so later code need
  // not know who owns them.
  QElapsedTimer timer;
  timer.start();
  const QString icon = QDir(get_base_path()).filePath(QStringLiteral("resources/icons/Program_icon/MainIcon.ico"));
  if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));

  page_bridge_ = new MapBridge(this);
  page_bridge_->setObjectName(QStringLiteral("page_bridge"));
  // The owned object is made only when none is passed in, so owned_catalog_ stays empty for a
  // shared catalog and the window does not delete what it borrowed. Jobs and pins below follow the
  // same pattern.
  if (!context.catalog) owned_catalog_ = std::make_unique<TileServiceManager>();
  source_catalog_ = context.catalog ? context.catalog : owned_catalog_.get();
  page_bridge_->set_source_catalog(source_catalog_);

  if (!context.tasks) owned_jobs_ = std::make_unique<TaskManager>();
  job_hub_ = context.tasks ? context.tasks : owned_jobs_.get();

  // get_default_map() returns a pair whose first part is the map's name. The line needs
  // source_catalog_, so it cannot move above its assignment.
  current_map_name_ = source_catalog_->get_default_map().first;

  if (!context.pois) owned_pins_ = std::make_unique<POIStorage>();
  pin_store_ = context.pois ? context.pois : owned_pins_.get();
  point_pick_tool_ = new CoordinatePicker(*this, this);

  // The order counts: first the folder, then the migration of old files, then the first read of
  // the saved layers, which so sees the result of both.
  _ensure_config_directory();
  _migrate_old_config_files();
  saved_3d_layers_ = _load_3d_saved_layers();

  pending_restore_polygons_.reset();
  // Starts from the status already known to the process, so the first report is compared with
  // that.
  connectivity_ = ConnectivityReaction(get_network_status());
  LOG_DEBUG(lg(), QStringLiteral("core components init done in %1ms").arg(ms_text(timer)));
}

void TileMapDownloader::_ensure_config_directory() {
  // mkpath() also creates missing parent folders and succeeds when the folder is already there, so
  // this can run at each start.
  QDir().mkpath(QDir(get_appdata_path()).filePath(QStringLiteral("config")));
}

void TileMapDownloader::_migrate_old_config_files() { migrate_old_config_files(get_appdata_path()); }

// The order of creation matters: objects that receive another handler as an argument are made
// after it. The callbacks given to handlers look up helpers_ and the other members only when they
// run.
void TileMapDownloader::_init_handlers() {
  map_gestures_ = new MapInteractionsHandler(page_bridge_, source_catalog_, this, this);
  download_handler_ = new DownloadHandlers(job_hub_, source_catalog_, this, this);
  custom_map_handler_ = std::make_unique<CustomMapHandlers>(source_catalog_, this);
  area_handler_ = new AreaHandlers(page_bridge_, this, this);
  tool_hub_ = std::make_unique<ToolLauncher>();
  helpers_ = new MainWindowHelpers(this, this);
  map_page_core_ = new MapCore(this, this);
  // DownloadSetup takes references, so download_handler_ and source_catalog_ must already point to
  // objects here. TaskProgress on the next line also receives download_handler_.
  fetch_launch_ = std::make_unique<DownloadSetup>(*this, *download_handler_, *source_catalog_);
  job_progress_ = std::make_unique<TaskProgress>(job_hub_, download_handler_);
  // The custom-source handling reaches the status line and the map reload through MapHost.
  area_handler_->update_status = [this](const QString& text) { helpers_->update_status(text); };
  region_ops_ = new DistrictHandler(this, this);
  update_flow_ = new UpdateFlow(this, QString::fromUtf8(CURRENT_VERSION), this);
  poi_handler_ = new MainWindowPOI(*this, pin_store_, nullptr, this);
}

// Runs after the widgets and the handlers are made, since it uses members of both: region_tree_,
// name_search_ and start_btn_ as well as region_ops_ and helpers_.
void TileMapDownloader::_init_post_ui() {
  region_ops_->set_ui_components(
      region_tree_, name_search_, page_bridge_, area_handler_,
      [this](const QString& text) { helpers_->update_status(text); },
      [this](const PolygonList& polygons) { return map_page_core_->convert_wgs84_polygons_to_current(polygons); });
  // The tree is filled right after the window first shows: before any input reaches it, and
  // without holding back the window's first picture.
  new AfterFirstPaint(this, [this] { helpers_->load_districts(); });
  // create_map_column() connected its own slot to this signal earlier, and Qt calls slots in the
  // order of connection. For a report from the 2-D page, the view's page is therefore switched
  // before the window reacts here.
  connect(page_bridge_, &MapBridge::network_status_changed, this, &TileMapDownloader::_on_network_status_changed);
  // The timers fire only once the event loop runs. The window is their context object, so a
  // pending call is dropped if the window is destroyed first.
  QTimer::singleShot(ui_timing_ms(QStringLiteral("first_map_load_ms"), kBuiltinFirstMapLoadMs), this,
                     [this] { load_map(); });
  QTimer::singleShot(ui_timing_ms(QStringLiteral("start_menu_ms"), kBuiltinStartMenuMs), this,
                     &TileMapDownloader::show_start_menu);
  // The job hub can come from the context while the catalog is the window's own, so the two are
  // joined explicitly here.
  job_hub_->set_source_catalog(source_catalog_);
  start_btn_->setStyleSheet(style::toolbar_button_selected());
  // These signals can be connected although the globe's page is made only at the first switch,
  // because the bridge itself already exists.
  if (MapBridge* globe = page_bridge_3d_) {
    connect(globe, &MapBridge::screen_extent_info, this, &TileMapDownloader::_on_3d_screen_extent);
    connect(globe, &MapBridge::measure_distance_result, this, &TileMapDownloader::_on_3d_measure_distance);
    connect(globe, &MapBridge::measure_area_result, this, &TileMapDownloader::_on_3d_measure_area);
    connect(globe, &MapBridge::network_status_changed, this, &TileMapDownloader::_on_network_status_changed);
    LOG_DEBUG(lg(), QStringLiteral("已连接三维地图 screen_extent_info 信号到 _on_3d_screen_extent"));
  }
}

// ---- connectivity ----

void TileMapDownloader::_on_network_status_changed(int status) {
  // Both bridges report here, so the same status can arrive more than once. A report without a
  // change ends at the next line and causes no signal, notice or timer.
  const ConnectivityReaction::Step step = connectivity_.on_report(status);
  if (!step.changed) return;
  emit network_status_changed(status);
  if (step.offline_notice) helpers_->update_status(QStringLiteral("⚠ 网络连接已断开，部分功能可能受限"));
  // The delay gives the connection time to settle before pages are loaded again; the 2-D view's
  // own switch does not wait for it.
  if (step.schedule_restore)
    QTimer::singleShot(ui_timing_ms(QStringLiteral("network_restore_ms"), kBuiltinRestoreMs), this,
                       &TileMapDownloader::_on_network_restored);
}

// Runs after a delay, so it looks at the mode and the page shown at that moment, not at those when
// the connection came back.
void TileMapDownloader::_on_network_restored() {
  if (is_3d_mode_) {
    // The globe page is generated anew before it is loaded. It is served by the local server, so
    // without a running one there is nothing to load from.
    if (_prepare_3d_map() && map_server_ && map_server_->_is_running) load_globe_page();
  } else if (map_page_core_->shown() != MapCore::Shown::Map) {
    // The 2-D view's own switch usually brought the map back already; a second load would
    // only throw away what the user drew since.
    map_page_core_->load_map();
  }
  helpers_->update_status(QStringLiteral("网络已恢复"));
}

// ---- the 2-D page ----

void TileMapDownloader::_on_view_changed(const QVariantList& center, int zoom) {
  const auto parsed = parse_view_center(center);
  // A centre that cannot be parsed leaves the last good one in place. Centre and zoom are stored
  // together, so a restore does not mix values from two reports.
  if (!parsed.ok()) return;
  last_center_ = QVariantList{parsed->first, parsed->second};
  last_zoom_ = zoom;
}

void TileMapDownloader::_restore_view_after_map_load() {
  // Until the page has reported a view both values are unset, and the map keeps the view it opened
  // with.
  if (last_center_ && last_zoom_) page_bridge_->set_view_center_zoom(*last_center_, *last_zoom_);
}

void TileMapDownloader::_on_map_ready() {
  // A page that finished loading is taken as a sign of a connection, but only while the status is
  // still unknown; a known status, offline included, is left alone.
  if (get_network_status() == NETWORK_STATUS_UNKNOWN) {
    LOG_INFO(lg(), QStringLiteral("[MAIN_CORE] 地图加载完成，设置网络状态为 ONLINE"));
    set_network_status(NETWORK_STATUS_ONLINE);
    // Emitted on the bridge's behalf, so both slots connected to it run as if the page had
    // reported the status itself.
    emit page_bridge_->network_status_changed(NETWORK_STATUS_ONLINE);
  }
  // The polygons are kept in WGS84 and converted only now, for the map that has just loaded. The
  // reset makes this a one-time restore: a later reload does not draw them again.
  if (pending_restore_polygons_) {
    draw_polygons_on_map(map_page_core_->convert_wgs84_polygons_to_current(*pending_restore_polygons_));
    pending_restore_polygons_.reset();
  }
  poi_handler_->_reposition_located_poi();
}

// Goes to the page of the current mode. The coordinates are passed on as given, so a caller
// holding WGS84 polygons converts them first, as _on_map_ready() does.
void TileMapDownloader::draw_polygons_on_map(const PolygonList& polygons) {
  if (is_3d_mode_ && page_bridge_3d_)
    page_bridge_3d_->draw_polygons_3d(polygons);
  else
    page_bridge_->draw_polygons(polygons);
}

// Clears only the page of the current mode; shapes on the other page are not touched.
void TileMapDownloader::clear_shapes_on_map() {
  if (is_3d_mode_ && page_bridge_3d_)
    page_bridge_3d_->clear_shapes_3d();
  else
    page_bridge_->clear_shapes();
}

PolygonList TileMapDownloader::convert_wgs84_polygons_to_current(const PolygonList& polygons) {
  return map_page_core_->convert_wgs84_polygons_to_current(polygons);
}

std::optional<QString> TileMapDownloader::get_map_logo_base64(const QString& map_name,
                                                              const QString& layer_type) const {
  return map_page_core_->get_map_logo_base64(map_name, layer_type);
}

// ---- globe page and server ----

void TileMapDownloader::_update_3d_bridge_layers() {
  if (!page_bridge_3d_) return;
  page_bridge_3d_->set_3d_saved_layers(layers_3d_json(saved_3d_layers_));
  LOG_INFO(lg(), QStringLiteral("[3D] bridge 图层已更新: %1").arg(saved_3d_layers_.join(QStringLiteral(", "))));
}

// Generates the page and hands the saved layers to the bridge, but neither starts the server nor
// loads anything. On failure html_3d_path_ keeps its earlier value.
bool TileMapDownloader::_prepare_3d_map() {
  const GlobePage page = generate_3d_html(*source_catalog_);
  if (!page.ok()) {
    LOG_ERROR(lg(), QStringLiteral("[3D] 三维页面生成失败: %1").arg(page.error));
    helpers_->update_status(QStringLiteral("三维地图加载失败: %1").arg(page.error));
    return false;
  }
  html_3d_path_ = page.path;
  _update_3d_bridge_layers();
  return true;
}

// Serves the folder that holds the generated page, so _prepare_3d_map() must have succeeded
// before. For a page at /a/b/globe.html the server's root is /a/b.
bool TileMapDownloader::_start_loopback_server() {
  // The old server is stopped before a new one replaces it, so two never run for this window.
  if (map_server_) map_server_->stop();
  map_server_ = std::make_unique<LocalMapServer>(QFileInfo(html_3d_path_).absolutePath());
  // The library is mounted before the start, so it is there for the page's first request.
  mount_globe_library(*map_server_);
  if (!map_server_->start()) {
    LOG_ERROR(lg(), QStringLiteral("[3D] 本地服务启动失败"));
    helpers_->update_status(QStringLiteral("三维地图加载失败: 本地服务启动失败"));
    // With the pointer empty again, load_3d_page() and _on_network_restored() see that there is no
    // server.
    map_server_.reset();
    return false;
  }
  return true;
}

// Despite the name, true means that the feature may go on. In globe mode the user gets a message
// and the caller gets false and should stop.
bool TileMapDownloader::_check_3d_restricted(const QString& /*feature_name*/) {
  if (!is_3d_mode_) return true;
  MessagePrompt box;
  box.parent = this;
  box.icon = PromptIcon::Warning;
  box.title = QStringLiteral("提示");
  box.text = QStringLiteral("三维地图下不能使用该功能，请切换到二维地图下使用");
  box.standard = QMessageBox::Ok;
  prompter().message(box);
  return false;
}

void TileMapDownloader::switch_to_map(const QString& map_name) {
  // An unknown name changes nothing, so current_map_name_ keeps naming a map that was in the
  // catalog when it was set.
  if (!source_catalog_->get_all_maps().contains(map_name)) {
    LOG_WARNING(lg(), QStringLiteral("地图不存在: %1").arg(map_name));
    return;
  }
  current_map_name_ = map_name;
  load_map();
  helpers_->update_status(QStringLiteral("已切换到地图: %1").arg(map_name));
}

// Sets the name without loading the page or writing a status; switch_to_map() does all three. An
// unknown name is ignored silently.
void TileMapDownloader::set_current_map(const QString& map_name) {
  if (source_catalog_->get_all_maps().contains(map_name)) current_map_name_ = map_name;
}

void TileMapDownloader::refresh_2d_page() { map_page_core_->load_map(); }

bool TileMapDownloader::load_3d_page() {
  // False tells the caller that nothing was loaded, because the server is not running or no page
  // was generated yet. This method does not try to do either.
  if (!map_server_ || !map_server_->_is_running || html_3d_path_.isEmpty()) return false;
  load_globe_page();
  return true;
}

void TileMapDownloader::_on_export_boundary_requested(const DistrictInfo& info, const QString& format) {
  region_ops_->export_boundary(info, format);
}

// ---- globe layers ----

QString TileMapDownloader::_get_3d_layers_config_path() const { return layers_3d_config_path(); }

QStringList TileMapDownloader::_load_3d_saved_layers() const { return load_3d_layers(_get_3d_layers_config_path()); }

void TileMapDownloader::_save_3d_layers(const QStringList& names) {
  QString error;
  // The file is written first. If that fails, the list in memory and the one in the bridge stay as
  // they were, so neither shows a choice that was not saved.
  if (!ui::save_3d_layers(_get_3d_layers_config_path(), names, &error)) {
    LOG_ERROR(lg(), QStringLiteral("[3D] 保存图层配置失败: %1").arg(error));
    return;
  }
  saved_3d_layers_ = names;
  if (page_bridge_3d_) page_bridge_3d_->set_3d_saved_layers(layers_3d_json(names));
  LOG_INFO(lg(), QStringLiteral("[3D] 图层已保存并同步到 bridge: %1").arg(names.join(QStringLiteral(", "))));
}

void TileMapDownloader::_on_3d_layers_selected(const QString& json) {
  // A list that cannot be parsed is dropped here, before it could replace the saved one.
  const auto names = parse_name_list_json(json);
  if (!names.ok()) {
    LOG_WARNING(lg(), QStringLiteral("解析三维图层选择失败: %1").arg(names.error));
    return;
  }
  LOG_INFO(lg(), QStringLiteral("[3D] 接收到图层选择信号: %1").arg(names->join(QStringLiteral(", "))));
  _save_3d_layers(*names);
  poi_handler_->refresh_poi_tree();
}

// ---- downloads and measures on the globe ----

void TileMapDownloader::_on_3d_screen_extent(double min_lat, double max_lat, double min_lon, double max_lon) {
  // Both status lines are reset first, so an error text written below is not overwritten.
  helpers_->update_status(QStringLiteral("就绪"));
  set_map_status(QStringLiteral("就绪"));
  const auto box = checked_box(min_lat, max_lat, min_lon, max_lon);
  if (!box.ok()) {
    helpers_->update_status(QStringLiteral("解析区域信息失败: %1").arg(box.error));
    return;
  }
  AreaInfo area = area_record(*box);
  // The globe reports only the four edges of its view, so the sizes in metres are worked out here.
  // The extent is a single box, hence a polygon count of 1.
  area.set_metrics(convert_to_metric(area.min_lat, area.max_lat, area.min_lon, area.max_lon));
  area.polygon_count = 1;
  start_globe_download(area);
}

void TileMapDownloader::_on_3d_area_double_clicked(const QString& json) {
  // Checked before anything uses it: the four box values present and finite, metrics finite.
  const auto parsed = parse_area_json(json);
  if (!parsed.ok()) {
    helpers_->update_status(QStringLiteral("解析区域信息失败: %1").arg(parsed.error));
    return;
  }
  // The page's record as it came: metrics it left out are not added.
  start_globe_download(area_record(*parsed));
}

// Both ways to start a download on the globe end here. The checks go from cheap to intrusive: a
// layer is chosen, at least one can be used, the token question is settled, and only then does the
// settings window open.
void TileMapDownloader::start_globe_download(const AreaInfo& area) {
  const auto warn = [this](const QString& text) {
    MessagePrompt box;
    box.parent = this;
    box.icon = PromptIcon::Warning;
    box.title = QStringLiteral("提示");
    box.text = text;
    box.standard = QMessageBox::Ok;
    prompter().message(box);
  };
  if (saved_3d_layers_.isEmpty()) {
    warn(QStringLiteral("三维地图中未选择任何地图图层，无法下载。"));
    return;
  }
  const GlobeEntries built = build_globe_entries(*source_catalog_, saved_3d_layers_);
  // Differs from the check above: names were saved, but none of them gave a usable entry, for
  // example because the sources have left the catalog.
  if (built.entries.isEmpty()) {
    warn(QStringLiteral("三维地图中选中的图层无效，无法下载。"));
    return;
  }
  // Asks at most once. With three layers of which two are Tianditu, only the first of the two is
  // passed to the token check and the break ends the loop; a refusal cancels the whole download.
  // An entry whose flag is unset counts as not Tianditu.
  if (!source_catalog_->has_user_tianditu_token()) {
    for (const MapSourceEntry& entry : built.entries) {
      if (!entry.is_tianditu.value_or(false)) continue;
      if (!download_handler_->check_tianditu_token_before_download(entry.name)) return;
      break;
    }
  }
  fetch_launch_->open_download_settings(area, std::vector<MapSourceEntry>(built.entries.begin(), built.entries.end()));
}

void TileMapDownloader::_on_3d_measure_distance(double distance_km) {
  // The number comes from the page's script and may be NaN or infinite; such a result is dropped
  // without a message. A valid one is shown with two decimals, 3.14159 as 3.14.
  const auto km = finite_number(distance_km, "distance_km");
  if (!km.ok()) return;
  prompter().information(this, QStringLiteral("测距结果"), QStringLiteral("总长度：%1 公里").arg(*km, 0, 'f', 2));
}

void TileMapDownloader::_on_3d_measure_area(double area_km2) {
  // Same check and format as for distances. With two decimals an area of 0.004 square kilometres,
  // which is 4000 square metres, reads 0.00.
  const auto km2 = finite_number(area_km2, "area_km2");
  if (!km2.ok()) return;
  prompter().information(this, QStringLiteral("测面积结果"),
                         QStringLiteral("总面积：%1 平方公里").arg(*km2, 0, 'f', 2));
}

}  // namespace velmar::ui
