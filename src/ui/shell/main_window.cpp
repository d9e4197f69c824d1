/*
 * Builds the main window in fixed steps, connects the signals of services, handlers and page
 * bridges, and later takes it all down again. Most signals end in a short slot that passes the
 * call on to a handler object, so the window itself holds little more than the current view mode
 * and the pointers. The flag `is_3d_mode_` and the path `html_3d_path_` together decide what a
 * view switch has to do. Tear-down can be entered from the close event, the quit hook and the
 * destructor, one after another, so its steps must tolerate being repeated.
 */
#include "ui/shell/main_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/task_manager.h"
#include "core/services/local_map_server.h"
#include "core/store/poi_storage.h"
#include "tools/ui/coordinate_picker.h"
#include "ui/common/background_call.h"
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
#include "ui/map/web_pages.h"
#include "ui/pois/main_window_poi.h"
#include "ui/pois/poi_tree_widget.h"
#include "ui/regions/area_handlers.h"
#include "ui/regions/coordinate_locator_dialog.h"
#include "ui/regions/district_handler.h"
#include "ui/regions/district_tree_widget.h"
#include "ui/shell/app_info.h"
#include "network/ui/network_test_window.h"
#include "ui/shell/clickable_label.h"
#include "ui/shell/main_window_helpers.h"
#include "ui/shell/task_progress.h"
#include "tools/ui/coordinate_converter_window.h"
#include "ui/shell/tool_launcher.h"
#include "ui/sources/custom_map_handlers.h"
#include "ui/download/token_change_dialog.h"
#include "ui/tasks/launcher_link.h"
#include "ui/tasks/task_manager_dialog.h"
#include "update/update_client.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& lg() { return get_logger(QStringLiteral("main_window")); }

constexpr int kBuiltinCloseExportWaitMs = 3000;
constexpr int kBuiltinPoiRefresh2dMs = 300;
constexpr int kBuiltinPoiRefresh3dMs = 500;
// How the globe page begins its warning when it could not create the globe.
const QString kGlobeUnavailable = QStringLiteral("三维地图无法显示：");

// Script that marks the 2-D page's mode buttons (each only where it exists).
const QString kMark2dButtons = QStringLiteral(
    "(function(){var a=document.getElementById('btn2d');if(a)a.classList.add('active');"
    "var b=document.getElementById('btn3d');if(b)b.classList.remove('active');})();");

}  // namespace

// The order is a dependency chain: `_init_signals` dereferences the job manager and catalogue, the
// handlers, and the trees of the left panel, so it must come after the steps that create them.
TileMapDownloader::TileMapDownloader(const AppContext& context, QWidget* parent) : QMainWindow(parent) {
  _init_core_components(context);
  _init_handlers();
  _init_ui();
  _init_signals();
  _init_post_ui();
}

// The web views are cleaned up first, while views, channels and bridges still exist. After a
// normal close this repeats work already done, which the clean-up allows for.
TileMapDownloader::~TileMapDownloader() {
  _cleanup_webengine();
  if (map_server_) map_server_->stop();
  // The handlers hold the catalogue, the store and the bridges: they go before the services.
  delete helpers_;
  // Cleared because `update_status` tests this pointer: a status text sent while the other
  // handlers are being deleted then goes to the label instead of a dead object.
  helpers_ = nullptr;
  delete poi_handler_;
  delete region_ops_;
  fetch_launch_.reset();
  delete map_page_core_;
  delete area_handler_;
  custom_map_handler_.reset();
  delete download_handler_;
  delete map_gestures_;
  delete point_pick_tool_;
  delete map_view_3d_;
  delete map_view_;
  // A job manager handed in from outside can outlive this window, while the catalogue may be owned
  // here. It is detached only if it still points at this catalogue, so one set by somebody else
  // stays.
  if (job_hub_ && job_hub_->source_catalog() == source_catalog_) job_hub_->set_source_catalog(nullptr);
}

update::UpdateChecker* TileMapDownloader::release_probe() const { return release_probe_.data(); }

int TileMapDownloader::loopback_port() const { return map_server_ && map_server_->_is_running ? map_server_->port : 0; }

void TileMapDownloader::_init_ui() {
  setWindowTitle(QStringLiteral("%1  %2").arg(QString::fromUtf8(APP_NAME), QString::fromUtf8(CURRENT_VERSION)));
  // The size the window falls back to when the user leaves the maximized state set on the next
  // line.
  setGeometry(100, 100, 1500, 900);
  setWindowState(Qt::WindowMaximized);
  setStyleSheet(style::main_window());
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  setCentralWidget(central);
  create_toolbar();
  create_main_content(layout);
  create_statusbar();
}

void TileMapDownloader::_init_signals() {
  // Adding, removing and changing the status of a task share one slot; progress has its own.
  connect(job_hub_, &TaskManager::task_added, this, &TileMapDownloader::on_task_list_changed);
  connect(job_hub_, &TaskManager::task_status_changed, this, &TileMapDownloader::on_task_list_changed);
  connect(job_hub_, &TaskManager::task_removed, this, &TileMapDownloader::on_task_list_changed);
  connect(job_hub_, &TaskManager::job_progress_updated, this, &TileMapDownloader::on_download_progress_updated);
  connect(source_catalog_, &TileServiceManager::stock_sources_updated, this,
          &TileMapDownloader::on_stock_sources_updated);
  connect(source_catalog_, &TileServiceManager::tianditu_token_changed, this,
          &TileMapDownloader::on_tianditu_token_changed);

  connect(map_gestures_, &MapInteractionsHandler::area_info_updated, this, &TileMapDownloader::on_area_info_updated);
  connect(map_gestures_, &MapInteractionsHandler::status_message, this,
          [this](const QString& text) { helpers_->update_status(text); });
  connect(map_gestures_, &MapInteractionsHandler::map_status_message, this, &TileMapDownloader::set_map_status);
  // `fetch_launch_` is read when the signal arrives, not when it is connected, so the lambda
  // follows the member if it is replaced.
  connect(map_gestures_, &MapInteractionsHandler::open_download_settings, this,
          [this](const AreaInfo& area) { fetch_launch_->open_download_settings(area); });

  connect(download_handler_, &DownloadHandlers::task_created, this,
          [this](const QString& name) { helpers_->update_status(QStringLiteral("已创建下载任务: %1").arg(name)); });
  connect(download_handler_, &DownloadHandlers::task_failed, this, [this](const QString& name, const QString& msg) {
    helpers_->update_status(QStringLiteral("下载任务 %1 失败: %2").arg(name, msg));
  });
  connect(download_handler_, &DownloadHandlers::progress_update, this,
          [this] { job_progress_->update_progress_display(); });
  connect(download_handler_, &DownloadHandlers::status_message, this,
          [this](const QString& text) { helpers_->update_status(text); });

  MapBridge* flat = page_bridge_;
  connect(flat, &MapBridge::map_type_changed, this,
          [this](const QString& name) { helpers_->on_map_type_changed(name); });
  // Order matters: the view comes back before the ready handling draws on it.
  connect(flat, &MapBridge::map_ready, this, &TileMapDownloader::_restore_view_after_map_load);
  connect(flat, &MapBridge::map_ready, this, &TileMapDownloader::_on_map_ready);
  connect(flat, &MapBridge::open_job_hub, this, &TileMapDownloader::show_job_hub);
  connect(flat, &MapBridge::add_custom_map_request, this, &TileMapDownloader::on_add_custom_map);
  connect(flat, &MapBridge::edit_custom_map_request, this, &TileMapDownloader::on_edit_custom_map);
  connect(flat, &MapBridge::delete_custom_map_request, this, &TileMapDownloader::on_delete_custom_map);
  connect(flat, &MapBridge::multi_layers_selected, this, &TileMapDownloader::on_multi_layers_selected);
  connect(flat, &MapBridge::show_warning, this, &TileMapDownloader::on_show_web_warning);
  connect(flat, &MapBridge::view_changed, this, &TileMapDownloader::_on_view_changed);
  connect(flat, &MapBridge::switch_to_3d_mode, this, &TileMapDownloader::switch_to_3d);
  connect(flat, &MapBridge::switch_to_2d_mode, this, &TileMapDownloader::switch_to_2d);
  // Map clicks, right clicks and (after the two above) the ready refresh of the tree, for
  // both bridges; the globe's map_ready only refreshes the tree.
  poi_handler_->attach_bridge(flat);
  poi_handler_->attach_bridge(page_bridge_3d_);
  connect(flat, &MapBridge::coordinate_picked, point_pick_tool_, &CoordinatePicker::on_coordinate_picked);
  poi_handler_->set_poi_tree(poi_tree_);

  map_gestures_->setup_connections();

  // The globe shares the slots for custom maps, the job list and the way back to 2-D with the flat
  // map, but has its own for double clicks, layer choice and warnings.
  if (MapBridge* globe = page_bridge_3d_) {
    connect(globe, &MapBridge::switch_to_2d_mode, this, &TileMapDownloader::switch_to_2d);
    connect(globe, &MapBridge::open_job_hub, this, &TileMapDownloader::show_job_hub);
    connect(globe, &MapBridge::area_double_clicked, this, &TileMapDownloader::_on_3d_area_double_clicked);
    connect(globe, &MapBridge::area_right_clicked, map_gestures_, &MapInteractionsHandler::on_area_right_clicked);
    connect(globe, &MapBridge::layers_3d_selected, this, &TileMapDownloader::_on_3d_layers_selected);
    connect(globe, &MapBridge::add_custom_map_request, this, &TileMapDownloader::on_add_custom_map);
    connect(globe, &MapBridge::edit_custom_map_request, this, &TileMapDownloader::on_edit_custom_map);
    connect(globe, &MapBridge::delete_custom_map_request, this, &TileMapDownloader::on_delete_custom_map);
    connect(globe, &MapBridge::show_warning, this, &TileMapDownloader::_on_globe_warning);
    connect(globe, &MapBridge::coordinate_picked, point_pick_tool_, &CoordinatePicker::on_coordinate_picked);
  }

  connect(region_tree_, &DistrictTreeWidget::export_boundary_requested, this,
          &TileMapDownloader::_on_export_boundary_requested);
  // Removes every receiver of itemClicked, including those connected elsewhere, so that a click is
  // handled once by `region_ops_`. It must stay before the connect below, which it would otherwise
  // undo.
  disconnect(region_tree_, &QTreeWidget::itemClicked, nullptr, nullptr);
  connect(region_tree_, &QTreeWidget::itemClicked, region_ops_, &DistrictHandler::on_district_selected);
}

// ---- MapHost ----

void TileMapDownloader::update_status(const QString& text) {
  // The helper object is missing early in construction and late in destruction. The text then goes
  // directly to the label and, for five seconds, to the status bar.
  if (helpers_) {
    helpers_->update_status(text);
    return;
  }
  set_status_label(text);
  show_status_bar_message(text, 5000);
}

void TileMapDownloader::show_status_bar_message(const QString& text, int timeout_ms) {
  if (status_bar_) status_bar_->showMessage(text, timeout_ms);
}

QWidget* TileMapDownloader::make_job_board_dialog() {
  auto* dialog = new TaskManagerDialog(job_hub_, this);
  new LauncherLink(download_handler_, dialog);
  return dialog;
}

QDialog* TileMapDownloader::make_token_dialog() { return new TokenChangeDialog(source_catalog_, this); }

QWidget* TileMapDownloader::make_proxy_probe_window() {
  auto* probe = new NetworkTestWindow(this);
  tool_hub_->track_window(probe);
  return probe;
}

void TileMapDownloader::set_map_status(const QString& text) {
  if (map_status_) map_status_->setText(text);
}

void TileMapDownloader::set_status_label(const QString& text) {
  if (status_label_) status_label_->setText(text);
}

void TileMapDownloader::locate_to_poi(double lng, double lat, const QString& name) {
  poi_handler_->locate_to_poi(lng, lat, name);
}

void TileMapDownloader::show_poi_panel() {
  // setChecked does not emit clicked(), so the slot is called by hand; it shows the container and
  // closes the district section. An open panel is left alone.
  if (poi_header_btn_->isChecked()) return;
  poi_header_btn_->setChecked(true);
  _on_poi_header_clicked(true);
}

// ---- switching ----

void TileMapDownloader::switch_to_2d() {
  // Makes the call harmless in 2-D mode, which lets `load_map` and the globe warning call it
  // without checking the mode.
  if (!is_3d_mode_) {
    LOG_DEBUG(lg(), QStringLiteral("[MAIN] 已是二维模式"));
    return;
  }
  LOG_INFO(lg(), QStringLiteral("[MAIN] 切换到二维"));
  map_view_3d_->hide();
  map_view_->show();
  is_3d_mode_ = false;
  // The 2-D page was only hidden, not reloaded, so its buttons may still show the state from
  // before the switch and are set by script.
  page_bridge_->run_script(kMark2dButtons);
  helpers_->update_status(QStringLiteral("已切换到二维地图"));
  // `poi_handler_` is the timer's context object: if it is deleted before the delay ends, the call
  // is dropped.
  QTimer::singleShot(ui_timing_ms(QStringLiteral("poi_refresh_2d_ms"), kBuiltinPoiRefresh2dMs), poi_handler_,
                     &MainWindowPOI::refresh_poi_tree);
}

// Without a globe the 3-D view holds nothing to work with: back to the 2-D map, then the box
// that says why.
void TileMapDownloader::_on_globe_warning(const QString& message) {
  // Only the beginning is compared, because the reason follows the prefix. Other warnings skip
  // this branch and leave the globe on screen.
  if (message.startsWith(kGlobeUnavailable)) {
    LOG_WARNING(lg(), QStringLiteral("[3D] ") + message);
    switch_to_2d();
  }
  on_show_web_warning(message);
}

void TileMapDownloader::load_globe_page() {
  // Only the file name goes into the address: for a page at `dir/globe.html` the view loads the
  // base URL plus `/globe.html`. The server must be running and the path set before this is
  // called.
  const QString url = map_server_->base_url() + QLatin1Char('/') + QFileInfo(html_3d_path_).fileName();
  map_view_3d_->load(QUrl(url));
}

// Handles both entering the globe and reloading it. The views are exchanged only after page and
// server are ready, so a failure on the way in leaves the 2-D map visible and the mode unchanged.
void TileMapDownloader::switch_to_3d() {
  create_globe_page();
  const bool fresh = html_3d_path_.isEmpty() || !QFileInfo(html_3d_path_).isDir();
  // A repeated request in 3-D mode does nothing while a page path is remembered. After
  // `forget_3d_page` has emptied the path, the same request passes this line and loads a newly
  // made page.
  if (is_3d_mode_ && !html_3d_path_.isEmpty()) return;
  if (!is_3d_mode_) LOG_INFO(lg(), QStringLiteral("[MAIN] 切换到三维"));
  if (fresh && !_prepare_3d_map()) return;
  // A server object can exist and yet be stopped, so both the pointer and its running flag are
  // checked.
  if ((!map_server_ || !map_server_->_is_running) && !_start_loopback_server()) return;
  load_globe_page();
  // A reload keeps the visible view and the mode as they are; only the page content is new.
  if (is_3d_mode_) {
    LOG_INFO(lg(), QStringLiteral("[MAIN] 刷新三维"));
  } else {
    map_view_->hide();
    map_view_3d_->show();
    is_3d_mode_ = true;
    helpers_->update_status(QStringLiteral("已切换到三维地图"));
  }
  // Runs after a reload too, since the new page starts without the points drawn on the previous
  // one.
  QTimer::singleShot(ui_timing_ms(QStringLiteral("poi_refresh_3d_ms"), kBuiltinPoiRefresh3dMs), poi_handler_,
                     &MainWindowPOI::refresh_poi_tree);
}

// Leaves the globe first, so that the map is loaded into a view the user can see.
void TileMapDownloader::load_map() {
  switch_to_2d();
  map_page_core_->load_map();
}

// ---- left panel sections ----

void TileMapDownloader::set_section(QPushButton* header, QWidget* container, bool open) {
  // setChecked does not emit clicked(), so closing one section from the other's click slot does
  // not call back into these slots.
  header->setChecked(open);
  container->setVisible(open);
}

// Opening one section closes the other, so a click never leaves both open. Closing one does not
// open the other, and both may be closed.
void TileMapDownloader::_on_district_header_clicked(bool pressed) {
  district_container_->setVisible(pressed);
  if (pressed && poi_header_btn_->isChecked()) set_section(poi_header_btn_, poi_container_, false);
}

void TileMapDownloader::_on_poi_header_clicked(bool pressed) {
  poi_container_->setVisible(pressed);
  if (pressed && district_header_btn_->isChecked()) set_section(district_header_btn_, district_container_, false);
}

// ---- slots of the class itself ----

void TileMapDownloader::on_area_info_updated(const std::optional<AreaInfo>& area) {
  area_handler_->set_area_info(area);
}

void TileMapDownloader::on_stock_sources_updated() { helpers_->on_stock_sources_updated(); }

void TileMapDownloader::on_tianditu_token_changed() { helpers_->on_tianditu_token_changed(); }

void TileMapDownloader::on_point_finder_clicked() {
  CoordinateLocatorDialog dialog(page_bridge_, source_catalog_, this);
  prompter().exec_dialog(dialog);
}

void TileMapDownloader::on_single_coord_batch_tool_clicked() { tool_hub_->launch_single_coord_tool(); }

void TileMapDownloader::on_locate_coord_clicked() {
  prompter().information(this, QStringLiteral("坐标定位"), QStringLiteral("该功能开发中，敬请期待！"));
}

// ---- close ----

void TileMapDownloader::closeEvent(QCloseEvent* event) {
  // Paused tasks count as unfinished as well: two running and one paused give 3 in the question.
  const QList<BaseTask*> unfinished = job_hub_->get_tasks_by_status_list(
      {QStringLiteral("running"), QStringLiteral("pending"), QStringLiteral("paused")});
  MessagePrompt ask;
  ask.parent = this;
  ask.icon = PromptIcon::Question;
  ask.title = QStringLiteral("退出确认");
  ask.text = unfinished.isEmpty()
                 ? QStringLiteral("确定要退出程序吗？\n\n退出程序、后台任务将同步终止。")
                 : QStringLiteral(
                       "有 %1 个任务正在运行或等待中。\n退出后任务将自动暂停，下次启动可继续。\n\n确定要退出程序吗？")
                       .arg(unfinished.size());
  ask.buttons = QStringList{QStringLiteral("确定"), QStringLiteral("取消")};
  // Index 1 is "取消", for both the default button and Escape, so a hasty key press keeps the
  // program open.
  ask.default_index = 1;
  ask.escape_index = 1;
  // The question comes first: "取消" must leave exports and tool windows as they are.
  if (prompter().message(ask) != 0) {
    event->ignore();
    emit close_answered(false);
    return;
  }
  // Work that may still use the services is stopped first: exports, then tool windows, then
  // running jobs. Only after that do the server, the store and the web views go.
  stop_auto_exports();
  tool_hub_->terminate_all();
  pause_running_jobs();
  if (map_server_) map_server_->stop();
  if (pin_store_) pin_store_->close();
  _cleanup_webengine();
  event->accept();
  emit close_answered(true);
}

void TileMapDownloader::stop_auto_exports() {
  // Bounded: an export that does not stop in time ends on its own thread later; the launcher
  // waits for it when it is destroyed.
  const int wait_ms = ui_timing_ms(QStringLiteral("close_export_wait_ms"), kBuiltinCloseExportWaitMs);
  // A timeout is only logged and the close goes on, so a slow export cannot keep the window open.
  if (!download_handler_->stop_output_workers(wait_ms))
    LOG_WARNING(lg(), QStringLiteral("[MAIN] 自动导出未在 %1ms 内停止").arg(wait_ms));
}

// Touches running tasks only; pending and paused ones keep their status. The result counts the
// pause requests made, not tasks confirmed as stopped.
int TileMapDownloader::pause_running_jobs() {
  int paused = 0;
  for (BaseTask* task : job_hub_->get_tasks_by_status_list({QStringLiteral("running")})) {
    job_hub_->pause_task(task->task_id());
    ++paused;
  }
  return paused;
}

// Safe to repeat: the second time, the bridge is no longer registered and the globe already has a
// blank page on the default profile, so no profile is deleted again.
void TileMapDownloader::_cleanup_webengine() {
  const auto detach = [](QWebChannel* channel, MapBridge* bridge, QWebEngineView* view) {
    // Asking for the registered name first avoids deregistering a bridge that an earlier pass has
    // already removed.
    if (channel && bridge && channel->registeredObjects().contains(QStringLiteral("bridge")))
      channel->deregisterObject(bridge);
    if (view && view->page()) view->page()->setWebChannel(nullptr);
  };
  detach(channel_, page_bridge_, map_view_);
  // A globe never opened has no page to tear down (asking the view for one would make one).
  QWebEngineView* globe = globe_page_made_ ? map_view_3d_ : nullptr;
  detach(channel_3d_, page_bridge_3d_, globe);
  for (QWebEngineView* view : {map_view_, globe}) {
    if (!view) continue;
    // Stopping and loading an empty page ends the scripts and requests of the old page while the
    // view object itself lives on.
    view->stop();
    view->setUrl(QUrl(QStringLiteral("about:blank")));
  }
  // The flat map keeps its page; only the globe has a profile of its own to release.
  if (!globe) return;
  // The globe's page goes before its own profile; the default profile is never deleted.
  QPointer<QWebEnginePage> old_page = map_view_3d_->page();
  // Read before the page is replaced, because afterwards the page may be gone and its profile
  // could no longer be reached.
  QWebEngineProfile* old_profile = old_page ? old_page->profile() : nullptr;
  auto* blank = new FilteredWebEnginePage(QWebEngineProfile::defaultProfile(), map_view_3d_);
  map_view_3d_->setPage(blank);
  // setPage may already have deleted a page the view owned.
  delete old_page.data();
  // A profile must outlive its pages, so it is released last and through the event loop. The
  // comparison protects the shared default profile, which the blank page uses on a second pass.
  if (old_profile && old_profile != QWebEngineProfile::defaultProfile()) old_profile->deleteLater();
}

// The bound applies to each wait separately: with `wait_ms` at 2000, the update check, the search
// workers and the background calls can take about 6000 ms together.
void TileMapDownloader::shutdown_for_quit(int wait_ms) {
  if (release_probe_ && release_probe_->isRunning()) {
    LOG_INFO(lg(), QStringLiteral("正在停止更新检查线程..."));
    // Both requests are needed to cover a thread that polls the interruption flag and one that
    // sits in its event loop.
    release_probe_->requestInterruption();
    release_probe_->quit();
    // A false result means the time ran out with the thread still running; deleting a running
    // QThread would abort the program.
    if (!release_probe_->wait(wait_ms)) {
      // Never destroyed while it runs: it leaves the window and goes when it ends.
      release_probe_->setParent(nullptr);
    }
  }
  if (map_server_) map_server_->stop();
  _cleanup_webengine();
  region_ops_->stop_search_workers(wait_ms);
  // All calls are asked to stop before the wait begins, so they wind down side by side and share
  // the waiting time.
  request_stop_all_background_calls();
  wait_all_background_calls(wait_ms);
  // The page files go last, once the views have let go of them and the server no longer hands them
  // out.
  remove_globe_pages();
}

}  // namespace velmar::ui
