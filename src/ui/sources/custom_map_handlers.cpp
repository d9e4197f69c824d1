/*
 * Carries a request to add, change or remove a user source from the dialog through the catalogue
 * to the screen. A cancelled dialog or a refused change returns before any page work, so the pages
 * keep matching the catalogue. After a change the host first forgets its globe page, then the 2-D
 * page is refreshed, and last comes the branch for the mode on screen. Globe selection and
 * centring run later from timers, since a page needs time to load. Those timers hold a raw host
 * pointer, so the host must outlive the handlers.
 */
#include "ui/sources/custom_map_handlers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "core/catalog/map_source.h"
#include "core/catalog/tile_service_manager.h"
#include "ui/common/prompter.h"
#include "ui/common/ui_timings.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_host.h"
#include "ui/sources/custom_map_dialog.h"
#include "utils/json_text.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& lg() { return get_logger(QStringLiteral("ui.custom_sources")); }

// Coordinate system and turn get defaults ("WGS84", "08") when the record lacks them. Zoom limits
// and centre stay optional, so the dialog can tell a value that was not stored from a real 0.
ExistingSource existing_from(const QString& name, const MapSourceConfig& c) {
  ExistingSource e;
  e.name = name;
  e.url_template = c.url_template.value_or(QString());
  e.logo = c.logo.value_or(QString());
  e.coordinate_system = c.coordinate_system.value_or(QStringLiteral("WGS84"));
  e.turn = c.turn.value_or(QStringLiteral("08"));
  e.min_zoom = c.min_zoom;
  e.max_zoom = c.max_zoom;
  e.center_lon = c.center_lon;
  e.center_lat = c.center_lat;
  e.format = c.format.value_or(QString());
  return e;
}

}  // namespace

CustomMapHandlers::CustomMapHandlers(TileServiceManager* source_catalog, MapHost* host)
    : source_catalog_(source_catalog), host_(host) {}

CustomMapHandlers::~CustomMapHandlers() = default;

CustomMapInput CustomMapHandlers::catalogue_input(const CustomSourceResult& r) {
  CustomMapInput in;
  in.name = r.name;
  in.url = r.url;
  in.logo = r.logo;
  in.coordinate_system = r.coordinate_system;
  in.is_tianditu = r.url.contains(QStringLiteral("{tk}")) && is_tianditu_host(r.url);
  in.turn = r.turn;
  in.min_zoom = r.min_zoom;
  in.max_zoom = r.max_zoom;
  in.center_lon = r.center_lon;
  in.center_lat = r.center_lat;
  in.format = r.format.value_or(QString());
  return in;
}

// The script clears the globe's layers, then looks for the checkbox whose data-map equals the
// name. A box already marked "checked" is left alone, because the page function toggles and would
// switch it off. Page functions are tested with typeof first, so a page lacking them does not
// raise an error. The name goes in through a single arg call, so a name that itself contains "%1"
// is not expanded again.
QString CustomMapHandlers::select_3d_source_script(const QString& map_name) {
  return QStringLiteral(
             "(function (name) {\n"
             "  var tab = document.getElementById('tabCustom3d');\n"
             "  if (tab) tab.click();\n"
             "  if (typeof clearAll3dMapLayers === 'function') clearAll3dMapLayers();\n"
             "  var selector = document.getElementById('mapSelector3d');\n"
             "  if (!selector) return;\n"
             "  var boxes = selector.getElementsByClassName('map-checkbox');\n"
             "  var box = null;\n"
             "  for (var i = 0; i < boxes.length; i++) {\n"
             "    if (boxes[i].getAttribute('data-map') === name) { box = boxes[i]; break; }\n"
             "  }\n"
             "  if (!box || box.classList.contains('checked')) return;\n"
             "  var item = box.closest('.map-item');\n"
             "  if (!item) return;\n"
             "  if (typeof toggle3dCheckbox === 'function') {\n"
             "    toggle3dCheckbox(box, box.getAttribute('data-map'), item.getAttribute('data-group'),\n"
             "                     item.getAttribute('data-coord'));\n"
             "  }\n"
             "})(%1);")
      .arg(js_string_literal(map_name));
}

void CustomMapHandlers::on_add_custom_map(const QString&, const QString&, const QString&, const QString&) {
  CustomMapDialog dialog(host_->host_widget(), host_->is_3d_mode(), false);
  if (prompter().exec_dialog(dialog) != QDialog::Accepted || !dialog.result_data()) return;
  const CustomSourceResult r = *dialog.result_data();

  if (!source_catalog_->add_custom_map(catalogue_input(r))) {
    prompter().warning(host_->host_widget(), QStringLiteral("提示"), QStringLiteral("添加失败，可能名称已存在"));
    return;
  }
  // Done in 2-D mode too, so that a globe page built before the change is not reused on a later
  // switch.
  host_->forget_3d_page();
  _refresh_2d_html_cache();
  if (host_->is_3d_mode()) {
    _refresh_3d_and_select(r.name);
  } else {
    host_->switch_to_map(r.name);
    center_on_local_source(r);
  }
  host_->update_status(QStringLiteral("已添加自定义地图: %1").arg(r.name));
}

void CustomMapHandlers::on_edit_custom_map(const QString& old_name, const QString&, const QString&, const QString&,
                                           const QString&) {
  // The table stays in a local because `stored` points into it. A name that is not a user source
  // ends the call before any dialog opens.
  const SourceTable custom = source_catalog_->custom_maps();
  const MapSourceConfig* stored = custom.find(old_name);
  if (!stored) return;

  CustomMapDialog dialog(host_->host_widget(), host_->is_3d_mode(), true, existing_from(old_name, *stored));
  if (prompter().exec_dialog(dialog) != QDialog::Accepted || !dialog.result_data()) return;
  const CustomSourceResult r = *dialog.result_data();

  // One update in one transaction: a refused rename leaves the old source untouched.
  if (!source_catalog_->update_custom_map(old_name, catalogue_input(r))) {
    prompter().warning(host_->host_widget(), QStringLiteral("提示"), QStringLiteral("编辑失败，可能名称已存在"));
    return;
  }
  // Must be read before the host's current map is changed below, because the comparison is with
  // the old name.
  const bool was_current = host_->current_map_name() == old_name;
  host_->forget_3d_page();
  // While the globe is shown no 2-D switch follows, so the name is moved by hand. Without this,
  // renaming the current map A to B would leave the host on A, which the catalogue no longer
  // holds.
  if (host_->is_3d_mode() && was_current) host_->set_current_map(r.name);
  _refresh_2d_html_cache();
  if (host_->is_3d_mode()) {
    _refresh_3d_and_select(r.name);
  } else {
    // The current map is switched to again even when its name is unchanged, since its template or
    // zoom range may be different now.
    if (was_current)
      host_->switch_to_map(r.name);
    else
      host_->load_map();
    center_on_local_source(r);
  }
  host_->update_status(QStringLiteral("已编辑自定义地图: %1 -> %2").arg(old_name, r.name));
}

void CustomMapHandlers::on_delete_custom_map(const QString& name) {
  if (!source_catalog_->custom_maps().contains(name)) {
    LOG_WARNING(lg(), QStringLiteral("不是自定义地图，无法删除: %1").arg(name));
    return;
  }
  if (!prompter().confirm(host_->host_widget(), QStringLiteral("确认删除"),
                          QStringLiteral("确定要删除自定义地图 '%1' 吗？").arg(name), PromptIcon::Question, false))
    return;
  // Read before the removal, because the entry holding the file name is gone afterwards.
  const QString logo = [&] {
    const SourceTable custom = source_catalog_->custom_maps();
    const MapSourceConfig* c = custom.find(name);
    return c ? c->logo.value_or(QString()) : QString();
  }();
  // The source goes first: a refused removal keeps its logo too.
  if (!source_catalog_->remove_custom_map(name)) {
    prompter().warning(host_->host_widget(), QStringLiteral("提示"),
                       QStringLiteral("删除自定义地图失败: %1").arg(name));
    return;
  }
  // Has to follow the removal: the sharing check walks the remaining sources, and the deleted one
  // would otherwise count as a user of its own logo and keep the file.
  if (!logo.isEmpty()) delete_unshared_logo(logo);

  const bool was_current = host_->current_map_name() == name;
  // Asked for after the removal, so the catalogue answers without the deleted source.
  const QString fallback = source_catalog_->get_default_map().first;
  host_->forget_3d_page();
  if (host_->is_3d_mode()) {
    if (was_current) host_->set_current_map(fallback);
    _refresh_2d_html_cache();
    // The saved globe layers may still name the deleted source. If it was the only one, the list
    // would end up empty, so two default layers take its place. The list is saved before the globe
    // page is prepared and loaded again.
    QStringList layers = host_->saved_3d_layers();
    layers.removeAll(name);
    if (layers.isEmpty()) layers = QStringList{QStringLiteral("影像底图"), QStringLiteral("影像标注")};
    host_->save_3d_layers(layers);
    host_->prepare_3d_map();
    host_->load_3d_page();
  } else {
    _refresh_2d_html_cache();
    if (was_current)
      host_->switch_to_map(fallback);
    else
      host_->load_map();
  }
  host_->update_status(QStringLiteral("已删除自定义地图: %1").arg(name));
}

// Expects the source to be out of the catalogue already. A failed file removal is only reported in
// the status text; the source stays deleted.
void CustomMapHandlers::delete_unshared_logo(const QString& logo) {
  // A stored name that could leave the logo folder is never used as a path.
  if (!is_plain_logo_name(logo)) return;
  const QString path = QDir(source_catalog_->logos_path()).filePath(logo);
  if (!QFileInfo::exists(path)) return;
  for (const auto& entry : source_catalog_->custom_maps())
    if (entry.second.logo.value_or(QString()) == logo) return;
  QFile file(path);
  if (file.remove())
    host_->update_status(QStringLiteral("已删除图标文件: %1").arg(logo));
  else
    host_->update_status(QStringLiteral("删除图标文件失败: %1").arg(file.errorString()));
}

void CustomMapHandlers::_refresh_2d_html_cache() { host_->refresh_2d_page(); }

// If the globe page cannot be loaded directly, the host is asked to switch to the globe instead.
// Without a globe bridge after that, the selection is dropped.
void CustomMapHandlers::_refresh_3d_and_select(const QString& map_name) {
  host_->prepare_3d_map();
  if (!host_->load_3d_page()) host_->switch_to_3d();
  if (!host_->page_bridge_3d()) return;
  const QString script = select_3d_source_script(map_name);
  MapHost* host = host_;
  // The bridge is looked up again when the timer fires, because the page may have closed during
  // the wait and a pointer kept from now could dangle.
  QTimer::singleShot(ui_timing_ms(QStringLiteral("custom_source_select_3d_ms"), 1500), &guard_, [host, script] {
    if (MapBridge* bridge = host->page_bridge_3d()) bridge->run_script(script);
  });
}

void CustomMapHandlers::center_on_local_source(const CustomSourceResult& r) {
  // Both coordinates are needed; with one absent the view stays where it is.
  if (r.is_online || !r.center_lon || !r.center_lat) return;
  MapHost* host = host_;
  const double lat = *r.center_lat, lon = *r.center_lon;
  // The deepest level is used because a scanned centre comes from a tile in the deepest zoom
  // folder, so a tile exists there.
  const int zoom = r.max_zoom;
  const QString name = r.name;
  QTimer::singleShot(ui_timing_ms(QStringLiteral("custom_source_center_ms"), 500), &guard_,
                     [host, lat, lon, zoom, name] {
                       MapBridge* bridge = host->page_bridge();
                       // With no 2-D page left there is no move, and so no status text claiming
                       // one.
                       if (!bridge) return;
                       bridge->set_center(lat, lon, zoom);
                       host->update_status(QStringLiteral("已自动定位到 %1 的中心").arg(name));
                       LOG_INFO(lg(), QStringLiteral("已自动定位到 %1 的中心").arg(name));
                     });
}

}  // namespace velmar::ui
