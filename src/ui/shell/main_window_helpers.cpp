/*
 * Carries out the window's operations through a MapHost pointer and puts questions and messages to
 * the user through prompter(). A base-map change and a save are asynchronous: both ask a bridge
 * for the drawn polygons and continue in a callback. Both take numbers from one counter but keep
 * their pending number in separate fields, so an outdated answer is dropped and neither operation
 * cancels the other. A change runs from on_map_type_changed through on_polygons_fetched_for_switch
 * to finish_map_switch and perhaps do_center; without a scriptable page it skips the wait. A save
 * runs from on_save_clicked to save_polygons, which asks for a file and writes it.
 */
#include "ui/shell/main_window_helpers.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <exception>
#include <memory>

#include "core/catalog/tile_service_manager.h"
#include "ui/common/prompter.h"
#include "ui/common/ui_timings.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_host.h"
#include "ui/map/polygon_saving.h"
#include "ui/regions/district_handler.h"
#include "ui/shell/about_dialog.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& logger() { return get_logger(QStringLiteral("shell_helpers")); }

// Limits the status bar message only; update_status sets the label beside it without a timeout.
const int STATUS_BAR_MS = 5000;

// These texts are both offered in the file chooser and compared in format_of, so both places must
// keep using the same constants.
const QString kGeoJsonFilter = QStringLiteral("GeoJSON (*.geojson)");
const QString kJsonFilter = QStringLiteral("JSON (*.json)");
const QString kShapefileFilter = QStringLiteral("Shapefile (*.shp)");

// The chosen filter decides the format; a name typed with another extension keeps it.
PolygonFileFormat format_of(const FileAnswer& answer) {
  // With the GeoJSON filter chosen, a name typed as area.json is still treated as GeoJson.
  if (answer.selected_filter == kGeoJsonFilter) return PolygonFileFormat::GeoJson;
  if (answer.selected_filter == kJsonFilter) return PolygonFileFormat::Json;
  if (answer.selected_filter == kShapefileFilter) return PolygonFileFormat::Shapefile;
  // A chooser that reports no filter: the extension, else the preselected Shapefile.
  const QString suffix = QFileInfo(answer.path).suffix().toLower();
  // Only the part after the last dot counts, in lower case: plan.v2.GeoJSON gives geojson. A name
  // such as area or area.kml matches neither test and becomes a Shapefile.
  if (suffix == QLatin1String("geojson")) return PolygonFileFormat::GeoJson;
  if (suffix == QLatin1String("json")) return PolygonFileFormat::Json;
  return PolygonFileFormat::Shapefile;
}

}  // namespace

QString help_dialog_html() {
  QString html = QStringLiteral(
      "如需帮助，请联系管理员。<br><br>软件使用说明：<br>1. 选择行政区划或在地图上绘制区域<br>"
      "2. 点击下载按钮设置下载参数<br>3. 开始下载瓦片");
  // The site line only with a site to name: without one it would end in nothing.
  const QString site = AboutDialog::site_url();
  if (site.isEmpty()) return html;
  // help.html at the root of the site, whatever path the setting names.
  const QString help = QUrl(site).resolved(QUrl(QStringLiteral("/help.html"))).toString(QUrl::FullyEncoded);
  // The link goes to the help page while the visible text is the configured site. Both are escaped
  // because they land in markup, where a quote or ampersand would otherwise be read as part of it.
  // Passing both to one arg() call fills the markers in a single pass, so a sequence such as %2F
  // inside an address is not taken for a marker.
  return html + QStringLiteral("<br><br>更多信息请访问官方网站：<br><a href=\"%1\">%2</a>")
                    .arg(help.toHtmlEscaped(), site.toHtmlEscaped());
}

// The window is kept as a plain pointer and not owned, so it has to stay valid for as long as a
// slot, callback or timer can use it.
MainWindowHelpers::MainWindowHelpers(MapHost* window, QObject* parent) : QObject(parent), window_(window) {}

QWidget* MainWindowHelpers::parent_widget() const { return window_ ? window_->host_widget() : nullptr; }

// ---- base-map change ----

void MainWindowHelpers::on_map_type_changed(const QString& map_name) {
  if (map_name.isEmpty() || !window_) return;
  // Stored before the test for a waiting switch. If A is picked and B follows 300 ms later, the
  // first request and its timer stand, and the page reloads once, to B.
  switch_target_ = map_name;
  // A switch already waiting for the old page goes to the newest name; one reload.
  if (switch_request_ != 0) return;
  MapBridge* bridge = window_->page_bridge();
  // With no page to run script in there are no shapes to ask for, so the switch happens at once.
  if (!bridge || !bridge->has_script_target()) {
    finish_map_switch(map_name);
    return;
  }
  // Incremented before use, so the first number is 1 and 0 stays free to mean that nothing is
  // waiting.
  const quint64 request = ++last_request_;
  switch_request_ = request;
  // The bridge may answer after this object is gone, so its callback checks a QPointer. The timer
  // needs none: with this as its context, Qt drops the call when the object is destroyed.
  QPointer<MainWindowHelpers> self(this);
  // Started before the fetch, so a page that never answers cannot hold up the switch. The timer is
  // not stopped when an answer comes; its call then carries a number that no longer matches. An
  // empty optional marks the timeout, as distinct from an answer that holds an error.
  QTimer::singleShot(ui_timing_ms(QStringLiteral("map_switch_polygon_wait_ms"), 1000), this,
                     [this, request] { on_polygons_fetched_for_switch(request, std::nullopt); });
  bridge->fetch_drawn_polygons([self, request](const PageValue<PolygonList>& polygons) {
    if (self) self->on_polygons_fetched_for_switch(request, polygons);
  });
}

void MainWindowHelpers::on_polygons_fetched_for_switch(quint64 request,
                                                       const std::optional<PageValue<PolygonList>>& answer) {
  if (request != switch_request_) return;  // answered already, or timed out
  // Cleared before the switch is finished, so a map change raised during the reload starts a
  // request of its own.
  switch_request_ = 0;
  // A timeout leaves the window's pending polygons as they were, a good answer replaces them, and
  // a failed one clears them. This must come before finish_map_switch, whose reload is what they
  // are kept for.
  if (!answer) {
    LOG_WARNING(logger(), QStringLiteral("切换地图前未收到旧页面的多边形，已不再等待"));
  } else if (answer->ok()) {
    window_->set_pending_restore_polygons(**answer);
  } else {
    window_->set_pending_restore_polygons(std::nullopt);
    LOG_WARNING(logger(), QStringLiteral("解析多边形数据失败: %1").arg(answer->error));
  }
  finish_map_switch(switch_target_);
}

void MainWindowHelpers::finish_map_switch(const QString& map_name) {
  // The name is set before the load, so a load that reads the current map finds the new one.
  window_->set_current_map(map_name);
  window_->load_map();
  window_->clear_selected_map_sources();
  LOG_DEBUG(logger(), QStringLiteral("切换地图到 %1，已清空 selected_map_sources").arg(map_name));
  // Asked for again after the load rather than carried over from before it. The page's tick boxes
  // are cleared to match the selection just emptied in the window.
  MapBridge* bridge = window_->page_bridge();
  // The bridge has a script target exactly when the window has given it the 2-D view.
  if (bridge && bridge->has_script_target()) bridge->run_script(QStringLiteral("clearAllMapCheckboxes();"));
  update_status(QStringLiteral("切换到 %1").arg(map_name));

  TileServiceManager* catalog = window_->source_catalog();
  const SourceTable maps = catalog ? catalog->get_all_maps() : SourceTable();
  // Points into the local table, so the centre and zoom are copied out before the timer is set. A
  // map that is not in the catalogue ends here, without centring.
  const MapSourceConfig* record = maps.find(map_name);
  if (!record) return;
  // All three values must be present. The test is for presence, not for zero, so a centre at
  // longitude 0 still counts.
  if (!record->center_lon || !record->center_lat || !record->max_zoom) {
    LOG_DEBUG(logger(), QStringLiteral("地图 %1 无中心点数据，跳过自动定位").arg(map_name));
    return;
  }
  const double lon = *record->center_lon, lat = *record->center_lat;
  const int zoom = *record->max_zoom;
  LOG_DEBUG(logger(),
            QStringLiteral("准备定位到 %1 中心点: lon=%2, lat=%3, zoom=%4").arg(map_name).arg(lon).arg(lat).arg(zoom));
  QTimer::singleShot(ui_timing_ms(QStringLiteral("map_center_delay_ms"), 1000), this,
                     [this, map_name, lat, lon, zoom] { do_center(map_name, lat, lon, zoom); });
}

// Runs after the delay and looks the bridge up again, since the page may have changed meanwhile.
void MainWindowHelpers::do_center(const QString& map_name, double lat, double lon, int zoom) {
  MapBridge* bridge = window_->page_bridge();
  if (!bridge || !bridge->has_script_target()) {
    LOG_WARNING(logger(), QStringLiteral("地图尚未准备好，定位失败"));
    return;
  }
  // Latitude goes first here, while the log line in finish_map_switch prints longitude first; both
  // are doubles, so a swap would compile.
  bridge->set_center(lat, lon, zoom);
  update_status(QStringLiteral("已自动定位到 %1 的中心").arg(map_name));
}

// ---- catalogue and token ----

void MainWindowHelpers::on_stock_sources_updated() {
  if (!window_) return;
  window_->load_map();
  update_status(QStringLiteral("地图源已更新"));
}

void MainWindowHelpers::on_tianditu_token_changed() {
  if (!window_) return;
  if (window_->is_3d_mode()) {
    // The globe page is dropped first, so that switch_to_3d does not bring back one made with the
    // old token.
    window_->forget_3d_page();
    window_->switch_to_3d();
  } else {
    window_->load_map();
  }
  update_status(QStringLiteral("天地图Token已更新，地图已刷新"));
}

// ---- windows ----

void MainWindowHelpers::show_job_hub() {
  // Made on first use and then reused. The QPointer turns null if the window is destroyed, and the
  // next call makes a new one.
  if (!job_board_dialog_ && window_) job_board_dialog_ = window_->make_job_board_dialog();
  if (!job_board_dialog_) {
    LOG_WARNING(logger(), QStringLiteral("任务列表窗口不可用"));
    return;
  }
  // Showing alone would not bring forward a window that is already open behind others, hence the
  // raise and the activation.
  job_board_dialog_->show();
  job_board_dialog_->raise();
  job_board_dialog_->activateWindow();
}

void MainWindowHelpers::update_status(const QString& message) {
  if (!window_) return;
  window_->set_status_label(message);
  window_->show_status_bar_message(message, STATUS_BAR_MS);
}

void MainWindowHelpers::on_change_token_clicked() {
  // The caller owns the token dialog, and it is deleted when this function returns.
  std::unique_ptr<QDialog> dialog(window_ ? window_->make_token_dialog() : nullptr);
  if (!dialog) {
    LOG_WARNING(logger(), QStringLiteral("天地图 Token 对话框不可用"));
    return;
  }
  prompter().exec_dialog(*dialog);
}

void MainWindowHelpers::on_proxy_probe_clicked() {
  // An exception must not leave a slot into Qt's event loop, so a failure while making or showing
  // the window becomes a message.
  try {
    QWidget* probe = window_ ? window_->make_proxy_probe_window() : nullptr;
    if (!probe) {
      prompter().critical(parent_widget(), QStringLiteral("错误"), QStringLiteral("无法加载网络测试模块。"));
      return;
    }
    proxy_probe_window_ = probe;
    probe->show();
  } catch (const std::exception& e) {
    prompter().critical(parent_widget(), QStringLiteral("错误"),
                        QStringLiteral("打开网络测试窗口失败: %1").arg(QString::fromUtf8(e.what())));
  }
}

void MainWindowHelpers::show_info_dialog() {
  AboutDialog dialog(parent_widget());
  prompter().exec_dialog(dialog);
}

void MainWindowHelpers::show_help_dialog() {
  MessagePrompt box;
  box.parent = parent_widget();
  box.icon = PromptIcon::Information;
  box.title = QStringLiteral("帮助");
  box.text = help_dialog_html();
  // Without rich text the line breaks and the link would appear as raw tags.
  box.text_format = Qt::RichText;
  box.buttons = QStringList{QStringLiteral("确定")};
  box.escape_index = 0;
  prompter().message(box);
}

// ---- districts ----

void MainWindowHelpers::load_districts() {
  // The district forwarders look the handler up on each call and do nothing when the window or the
  // handler is absent.
  if (DistrictHandler* d = window_ ? window_->district_handler() : nullptr) d->load_districts();
}

void MainWindowHelpers::on_district_selected(QTreeWidgetItem* item, int column) {
  if (DistrictHandler* d = window_ ? window_->district_handler() : nullptr) d->on_district_selected(item, column);
}

void MainWindowHelpers::on_search_clicked() {
  if (DistrictHandler* d = window_ ? window_->district_handler() : nullptr) d->on_search_clicked();
}

void MainWindowHelpers::draw_district_boundary(const QString& name, const PolygonList& rings) {
  if (DistrictHandler* d = window_ ? window_->district_handler() : nullptr) d->draw_district_boundary(name, rings);
}

// ---- saving drawn polygons ----

void MainWindowHelpers::on_save_clicked() {
  if (!window_) return;
  // Read once, so the bridge, the error text and the fetch method below all belong to the same
  // mode.
  const bool globe = window_->is_3d_mode();
  MapBridge* bridge = globe ? window_->page_bridge_3d() : window_->page_bridge();
  if (!bridge) {
    prompter().warning(parent_widget(), QStringLiteral("错误"),
                       globe ? QStringLiteral("三维地图桥接对象未初始化，无法获取多边形。")
                             : QStringLiteral("地图桥接对象未初始化，无法获取多边形。"));
    return;
  }
  // A new request replaces one still unanswered: only the newest answer is saved.
  const quint64 request = ++last_request_;
  save_request_ = request;
  QPointer<MainWindowHelpers> self(this);
  auto answer = [self, request](const PageValue<PolygonList>& polygons) {
    if (!self || request != self->save_request_) return;
    // Cleared before the file dialog opens, so a repeated answer to the same request is ignored.
    self->save_request_ = 0;
    self->save_polygons(polygons);
  };
  if (globe)
    bridge->fetch_3d_drawn_polygons(answer);
  else
    bridge->fetch_drawn_polygons(answer);
}

void MainWindowHelpers::save_polygons(const PageValue<PolygonList>& polygons) {
  QWidget* parent = parent_widget();
  const auto failed = [parent](const QString& text) {
    prompter().critical(parent, QStringLiteral("保存失败"), QStringLiteral("保存多边形时出错:\n%1").arg(text));
  };
  if (!polygons.ok()) {
    failed(polygons.error);
    return;
  }
  // A page with no shapes is a valid answer, so it brings a warning instead of the failure
  // message.
  if (polygons->empty()) {
    prompter().warning(parent, QStringLiteral("提示"), QStringLiteral("当前地图上没有可保存的多边形。"));
    return;
  }
  FilePrompt ask;
  ask.parent = parent;
  ask.title = QStringLiteral("保存多边形");
  ask.filter = QStringList{kGeoJsonFilter, kJsonFilter, kShapefileFilter}.join(QStringLiteral(";;"));
  ask.selected_filter = kShapefileFilter;
  const FileAnswer chosen = prompter().save_file(ask);
  // An empty path means that no file was chosen; the save ends without a message.
  if (chosen.path.isEmpty()) return;
  const PolygonFileFormat format = format_of(chosen);

  QString path = QFileInfo(chosen.path).absoluteFilePath();
  // The Shapefile driver names its files after the .shp; without it they would get no name.
  if (format == PolygonFileFormat::Shapefile && !path.endsWith(QLatin1String(".shp"), Qt::CaseInsensitive))
    path += QStringLiteral(".shp");
  // Taken from the final path. mkpath also succeeds when the folder already exists, so only a
  // folder that cannot be made stops the save.
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder)) {
    failed(QStringLiteral("无法创建目录 %1").arg(QDir::toNativeSeparators(folder)));
    return;
  }
  // For the messages only; the writers get path itself.
  const QString shown = QDir::toNativeSeparators(QDir::cleanPath(path));

  // Filled in before writing but shown only at the end, since both failure branches return first.
  MessagePrompt done;
  done.parent = parent;
  done.icon = PromptIcon::None;
  done.title = QStringLiteral("保存成功");
  done.buttons = QStringList{QStringLiteral("确定")};
  done.escape_index = 0;
  QString error;
  if (format == PolygonFileFormat::Shapefile) {
    if (!write_polygons_shapefile(*polygons, path, &error)) {
      prompter().critical(parent, QStringLiteral("保存失败"), QStringLiteral("保存 Shapefile 时出错:\n%1").arg(error));
      return;
    }
    done.text = QStringLiteral("多边形已保存为 Shapefile:\n%1").arg(shown);
  } else {
    // GeoJson and Json share one writer and differ only in the name shown to the user. No
    // extension is added for them: area stays area, while a Shapefile would become area.shp.
    if (!write_polygons_geojson(*polygons, path, &error)) {
      failed(error);
      return;
    }
    done.text =
        QStringLiteral("多边形已保存为 %1 文件:\n%2")
            .arg(format == PolygonFileFormat::GeoJson ? QStringLiteral("GEOJSON") : QStringLiteral("JSON"), shown);
  }
  prompter().message(done);
}

}  // namespace velmar::ui
