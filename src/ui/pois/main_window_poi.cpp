/*
 * Keeps the point store, the tree and the map pages in step for points of interest. Tree signals
 * and map clicks arrive here, change the store, and on success end in refresh_poi_tree, which
 * reads everything back, fills the tree and redraws the checked points. Stored positions are
 * WGS84; they are shifted to GCJ02 only on the way to a map that uses it, and clicks are shifted
 * back. Most actions ask the host whether the globe or the 2-D page is showing and talk to that
 * page's bridge. File import reads and stores on a worker and reports through finish_import.
 */
#include "ui/pois/main_window_poi.h"

#include <QFileInfo>
#include <QSet>

#include "core/catalog/tile_service_manager.h"
#include "core/geo/datum_shift.h"
#include "ui/common/background_call.h"
#include "ui/common/prompter.h"
#include "ui/common/ui_timings.h"
#include "ui/map/map_host.h"
#include "ui/pois/poi_dialog.h"
#include "ui/pois/poi_exporter.h"
#include "ui/pois/poi_importer.h"
#include "ui/pois/poi_tree_widget.h"
#include "utils/json_text.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& lg() { return get_logger(QStringLiteral("shell_pins")); }

const QString WGS84 = QStringLiteral("WGS84");
const QString GCJ02 = QStringLiteral("GCJ02");

// The globe drawing and mode calls send raw script text, so they need a bridge that already has
// somewhere to run it.
bool has_page(MapBridge* bridge) { return bridge && bridge->has_script_target(); }

// A standard box with the dialog system's own OK button.
void standard_box(QWidget* parent, PromptIcon icon, const QString& title, const QString& text) {
  MessagePrompt m;
  m.parent = parent;
  m.icon = icon;
  m.title = title;
  m.text = text;
  m.standard = QMessageBox::Ok;
  prompter().message(m);
}

}  // namespace

// What the import worker hands back to finish_import. With read_ok false only path and read_error
// are meaningful; store_error can be set together with a positive `added`.
struct MainWindowPOI::ImportOutcome {
  QString path;
  bool read_ok = true;
  QString read_error;
  int read = 0;
  // Points that are in the store, including one whose visible flag could not be saved.
  int added = 0;
  QString store_error;  // a store failure part-way
};

MainWindowPOI::MainWindowPOI(MapHost& host, POIStorage* store, POITreeWidget* tree, QObject* parent)
    : QObject(parent), host_(host), pin_store_(store) {
  // Single shot: each 2-D drawing gets at most one repeat, and a new start replaces the pending
  // one.
  retry_timer_.setSingleShot(true);
  connect(&retry_timer_, &QTimer::timeout, this, [this] { _retry_2d_poi(retry_pois_); });
  if (tree) set_poi_tree(tree);
}

MainWindowPOI::~MainWindowPOI() = default;

void MainWindowPOI::set_poi_tree(POITreeWidget* tree) {
  // Without this a replaced tree that still lives would go on changing the store through this
  // object.
  if (tree_) disconnect(tree_, nullptr, this, nullptr);
  tree_ = tree;
  if (!tree) return;
  tree->set_pin_store(pin_store_);
  connect(tree, &POITreeWidget::poi_check_changed, this, &MainWindowPOI::on_poi_display_changed);
  connect(tree, &POITreeWidget::poi_locate, this, &MainWindowPOI::on_poi_locate_from_tree);
  connect(tree, &POITreeWidget::poi_edit, this, &MainWindowPOI::on_poi_edit_from_tree);
  connect(tree, &POITreeWidget::poi_delete, this, &MainWindowPOI::on_poi_delete_from_tree);
  connect(tree, &POITreeWidget::group_add_requested, this, &MainWindowPOI::on_poi_group_add);
  connect(tree, &POITreeWidget::group_rename_requested, this, &MainWindowPOI::on_poi_group_rename);
  connect(tree, &POITreeWidget::group_delete_requested, this, &MainWindowPOI::on_poi_group_delete);
  connect(tree, &POITreeWidget::move_poi_to_group, this, &MainWindowPOI::on_poi_move_to_group);
  connect(tree, &POITreeWidget::export_pois_requested, this, &MainWindowPOI::_on_export_pois);
}

// Plain connections, so call it once for each bridge: a second call for the same one would run the
// handlers twice per signal.
void MainWindowPOI::attach_bridge(MapBridge* bridge) {
  if (!bridge) return;
  connect(bridge, &MapBridge::map_clicked, this, &MainWindowPOI::on_map_clicked_for_poi);
  connect(bridge, &MapBridge::area_right_clicked, this, &MainWindowPOI::_on_right_click_exit_poi_mode);
  // A freshly loaded page has no points on it; the refresh draws them again.
  connect(bridge, &MapBridge::map_ready, this, &MainWindowPOI::refresh_poi_tree);
}

// Reads last_error() when called, so call it right after the failing store call, before another
// one can replace the text.
void MainWindowPOI::report_store_failure(const QString& what) {
  const QString error = pin_store_ ? pin_store_->last_error() : QString();
  LOG_ERROR(lg(), QStringLiteral("[POI] %1失败: %2").arg(what, error));
  prompter().critical(host_.host_widget(), QStringLiteral("错误"), QStringLiteral("%1失败: %2").arg(what, error));
}

// Answers GCJ02 or WGS84 and nothing else: an unknown system, a missing catalogue or a globe
// without layers counts as WGS84. On the globe the first saved layer decides for all of them.
QString MainWindowPOI::_get_current_map_coord_sys() const {
  TileServiceManager* catalog = host_.source_catalog();
  if (!catalog) return WGS84;
  if (host_.is_3d_mode()) {
    const QStringList layers = host_.saved_3d_layers();
    if (layers.isEmpty()) return WGS84;
    const QString sys = catalog->get_map_coordinate_system(layers.first());
    return sys == GCJ02 ? GCJ02 : WGS84;
  }
  return catalog->get_map_coordinate_system(host_.current_map_name()) == GCJ02 ? GCJ02 : WGS84;
}

// ---- tree and display ----

void MainWindowPOI::refresh_poi_tree() {
  LOG_DEBUG(lg(), QStringLiteral("[POI] refresh_poi_tree 入口"));
  if (!tree_) {
    LOG_WARNING(lg(), QStringLiteral("[POI] refresh_poi_tree: poi_tree 不存在"));
    return;
  }
  if (!pin_store_) return;
  bool ok_groups = true;
  bool ok_pois = true;
  bool ok_visible = true;
  const QList<POIGroup> groups = pin_store_->get_all_groups(&ok_groups);
  const QList<POI> pois = pin_store_->get_all(&ok_pois);
  const QList<qint64> visible = pin_store_->get_visible_ids(&ok_visible);
  // All three reads must succeed before anything changes. A partial result would show points as
  // missing or unchecked, so on failure the tree and the map keep what they had.
  if (!ok_groups || !ok_pois || !ok_visible) {
    // Refreshes come unasked (page loads): the status line tells, no box on every load.
    LOG_ERROR(lg(), QStringLiteral("[POI] 读取兴趣点失败: ") + pin_store_->last_error());
    host_.update_status(QStringLiteral("读取兴趣点失败: ") + pin_store_->last_error());
    return;
  }
  tree_->refresh_with_groups(pois, groups, visible);
  // This is the baseline on_poi_display_changed compares with. It has to match the flags just
  // read, or the next tick would write the wrong differences.
  last_checked_poi_ids_ = visible;
  _update_poi_display(visible);
  LOG_DEBUG(lg(), QStringLiteral("[POI] refresh_poi_tree 完成"));
}

// Draws exactly the stored points whose ids are in `ids`. The points are read afresh, so edited
// names and positions show, and ids no longer in the store drop out. Neither the tree nor the
// visible flags are touched.
void MainWindowPOI::_update_poi_display(const QList<qint64>& ids) {
  if (!pin_store_) return;
  bool ok = true;
  const QList<POI> all = pin_store_->get_all(&ok);
  if (!ok) {
    LOG_ERROR(lg(), QStringLiteral("[POI] 读取兴趣点失败: ") + pin_store_->last_error());
    host_.update_status(QStringLiteral("读取兴趣点失败: ") + pin_store_->last_error());
    return;
  }
  const bool shift = _get_current_map_coord_sys() == GCJ02;
  const QSet<qint64> wanted(ids.begin(), ids.end());
  QList<PagePoi> display;
  for (const POI& p : all) {
    if (!wanted.contains(p.id)) continue;
    LngLat at{p.lng, p.lat};
    // Only the copy for the page is shifted; the store keeps WGS84.
    if (shift) at = wgs84_to_gcj02(p.lng, p.lat);
    display << PagePoi{at.lng, at.lat, p.name, p.id};
  }
  const bool is_3d = host_.is_3d_mode();
  LOG_DEBUG(lg(), QStringLiteral("[POI] _update_poi_display: 模式=%1, 显示 %2 个兴趣点")
                      .arg(is_3d ? QStringLiteral("三维") : QStringLiteral("二维"))
                      .arg(display.size()));
  if (is_3d) {
    MapBridge* bridge = host_.page_bridge_3d();
    if (!has_page(bridge)) {
      LOG_WARNING(lg(), QStringLiteral("[POI] 三维绘制失败：page_bridge_3d 或 map_view_3d 未就绪"));
      return;
    }
    // The page gets each point as an array in this fixed order: lng, lat, name, id, for example
    // [116.39, 39.9, "A", 7].
    ordered_json list = ordered_json::array();
    for (const PagePoi& p : display)
      list.push_back(ordered_json::array({p.lng, p.lat, p.name.toStdString(), static_cast<std::int64_t>(p.id)}));
    // Names are free text. As JSON literals they cannot break out of the script, whatever quotes
    // they hold, and Chinese characters stay unescaped.
    JsonStyle style;
    style.ascii_only = false;
    style.escape_lt = true;
    // Both values go into a single arg() call, which fills them in one pass: a point named "%2"
    // stays as it is. With two chained calls the second would replace it. The typeof test makes
    // the command a no-op on a page that has not defined the function.
    bridge->run_script(
        QStringLiteral("if (typeof draw3dPOIs === 'function') { draw3dPOIs(%1, %2); }")
            .arg(QString::fromStdString(dump_json(list, style)), js_string_literal(bridge->poi_icon_data_url())));
    LOG_DEBUG(lg(), QStringLiteral("[POI] 三维绘制命令已发送"));
    return;
  }
  MapBridge* bridge = host_.page_bridge();
  if (!bridge) {
    LOG_WARNING(lg(), QStringLiteral("[POI] 二维绘制失败：page_bridge 未就绪"));
    return;
  }
  LOG_DEBUG(lg(), QStringLiteral("[POI] 二维直接绘制 %1 个 POI").arg(display.size()));
  // A newer list, empty or not, replaces the pending second drawing.
  retry_timer_.stop();
  retry_pois_.clear();
  bridge->draw_pois(display);
  // An empty list needs no repeat, because clearing the timer above already keeps older points
  // from coming back.
  if (!display.isEmpty()) {
    retry_pois_ = display;
    retry_timer_.start(ui_timing_ms(QStringLiteral("poi_redraw_ms"), 300));
  }
}

// Second drawing of the same list, for a page that was not ready to take the first. The positions
// were already shifted when the list was built, so they must not be shifted again.
void MainWindowPOI::_retry_2d_poi(const QList<PagePoi>& pois) {
  // The user may have switched to the globe while the timer ran.
  if (host_.is_3d_mode()) return;
  MapBridge* bridge = host_.page_bridge();
  if (!bridge) return;
  LOG_DEBUG(lg(), QStringLiteral("[POI] 二维重绘（兜底）"));
  bridge->draw_pois(pois);
}

// Clears the drawing on the current page only. Visible flags, tree ticks and the baseline of
// checked ids stay as they are.
void MainWindowPOI::clear_pois() {
  if (host_.is_3d_mode()) {
    MapBridge* bridge = host_.page_bridge_3d();
    if (has_page(bridge)) {
      LOG_DEBUG(lg(), QStringLiteral("[POI] 三维清除兴趣点"));
      bridge->run_script(QStringLiteral("if (typeof clear3dPOIs === 'function') { clear3dPOIs(); }"));
    }
    return;
  }
  if (MapBridge* bridge = host_.page_bridge()) {
    LOG_DEBUG(lg(), QStringLiteral("[POI] 二维清除兴趣点"));
    bridge->clear_pois();
  }
}

// Writes only the differences between the last known ticks and the new ones. With 1, 2, 3 before
// and 2, 3, 4 now, 4 is set visible, 1 is hidden, and 2 and 3 cause no store call.
void MainWindowPOI::on_poi_display_changed(const QList<qint64>& ids) {
  if (!pin_store_) return;
  bool failed = false;
  const QSet<qint64> now(ids.begin(), ids.end());
  const QSet<qint64> before(last_checked_poi_ids_.begin(), last_checked_poi_ids_.end());
  for (qint64 id : ids)
    if (!before.contains(id) && !pin_store_->update_visible(id, true)) failed = true;
  for (qint64 id : last_checked_poi_ids_)
    if (!now.contains(id) && !pin_store_->update_visible(id, false)) failed = true;
  last_checked_poi_ids_ = ids;
  _update_poi_display(ids);
  // Told once, however many ids failed, and after the map has been redrawn, so that the display
  // follows the ticks before a box comes up.
  if (failed) report_store_failure(QStringLiteral("保存兴趣点显示状态"));
}

// ---- groups ----

void MainWindowPOI::on_poi_group_add() {
  if (!pin_store_) return;
  const std::optional<QString> answer =
      ask_group_name(host_.host_widget(), QStringLiteral("新建分组"), QStringLiteral("请输入分组名称："));
  if (!answer) return;
  const QString name = *answer;
  // The functions that change groups share this pattern: a failed store call ends with the report,
  // so neither the refresh nor the success text follows it.
  if (!pin_store_->add_group(name)) return report_store_failure(QStringLiteral("添加分组"));
  refresh_poi_tree();
  host_.update_status(QStringLiteral("已添加分组: ") + name);
}

void MainWindowPOI::on_poi_group_rename(qint64 group_id, const QString& old_name) {
  if (!pin_store_) return;
  const std::optional<QString> answer =
      ask_group_name(host_.host_widget(), QStringLiteral("重命名分组"), QStringLiteral("请输入新名称："), old_name);
  if (!answer) return;
  const QString name = *answer;
  if (!pin_store_->update_group(group_id, name)) return report_store_failure(QStringLiteral("重命名分组"));
  refresh_poi_tree();
  host_.update_status(QStringLiteral("分组已重命名为: ") + name);
}

void MainWindowPOI::on_poi_group_delete(qint64 group_id, const QString& group_name) {
  if (!pin_store_) return;
  const bool yes =
      prompter().confirm(host_.host_widget(), QStringLiteral("确认删除"),
                         QStringLiteral("确定要删除分组「%1」吗？\n分组内的所有兴趣点将被永久删除！").arg(group_name),
                         PromptIcon::Question, /*default_ok=*/false, QStringLiteral("确认"), QStringLiteral("取消"));
  if (!yes) return;
  // delete_children makes the store remove the group's points as well, as the question above
  // announces.
  if (!pin_store_->delete_group(group_id, /*delete_children=*/true))
    return report_store_failure(QStringLiteral("删除分组"));
  refresh_poi_tree();
  host_.update_status(QStringLiteral("已删除分组「%1」及其所有兴趣点").arg(group_name));
}

void MainWindowPOI::on_poi_move_to_group(qint64 poi_id, std::optional<qint64> group_id) {
  if (!pin_store_) return;
  if (!pin_store_->move_poi_to_group(poi_id, group_id)) return report_store_failure(QStringLiteral("移动兴趣点"));
  refresh_poi_tree();
  host_.update_status(QStringLiteral("兴趣点已移动"));
}

// ---- points from the tree ----

void MainWindowPOI::on_poi_locate_from_tree(qint64 poi_id) {
  if (!pin_store_) return;
  // `ok` tells a failed read from an id that is not there. A failure is reported; a point deleted
  // in the meantime is passed over silently.
  bool ok = true;
  const std::optional<POI> p = pin_store_->get_by_id(poi_id, &ok);
  if (!ok) return report_store_failure(QStringLiteral("读取兴趣点"));
  if (p) locate_to_poi(p->lng, p->lat, p->name);
}

void MainWindowPOI::on_poi_edit_from_tree(qint64 poi_id) {
  if (!pin_store_) return;
  bool ok = true;
  const std::optional<POI> p = pin_store_->get_by_id(poi_id, &ok);
  if (!ok) return report_store_failure(QStringLiteral("读取兴趣点"));
  if (!p) return;
  // Read before the dialog opens: without the groups the point's present group could not be
  // offered, and accepting might lose it. Adding a point is less strict and goes on without
  // groups.
  const QList<POIGroup> groups = pin_store_->get_all_groups(&ok);
  if (!ok) return report_store_failure(QStringLiteral("读取分组"));
  // No position is passed separately here, because the dialog takes it from the stored point. That
  // position is WGS84 and is written back below without any shift.
  POIDialog dialog(std::nullopt, std::nullopt, *p, host_.host_widget());
  dialog.set_pin_store(pin_store_);
  dialog.set_groups(groups, p->group_id);
  if (prompter().exec_dialog(dialog) != QDialog::Accepted) return;
  const std::optional<POIDialogResult> data = dialog.get_data();
  if (!data) return;
  if (!pin_store_->update(poi_id, data->name, data->lng, data->lat, data->description, data->group_id))
    return report_store_failure(QStringLiteral("更新兴趣点"));
  refresh_poi_tree();
  host_.update_status(QStringLiteral("已更新兴趣点: ") + data->name);
}

void MainWindowPOI::on_poi_delete_from_tree(qint64 poi_id) {
  if (!pin_store_) return;
  const bool yes = prompter().confirm(host_.host_widget(), QStringLiteral("确认删除"),
                                      QStringLiteral("确定要删除该兴趣点吗？"), PromptIcon::Question,
                                      /*default_ok=*/false, QStringLiteral("确认"), QStringLiteral("取消"));
  if (!yes) return;
  if (!pin_store_->delete_poi(poi_id)) return report_store_failure(QStringLiteral("删除兴趣点"));
  refresh_poi_tree();
  host_.update_status(QStringLiteral("已删除兴趣点"));
}

void MainWindowPOI::_on_export_pois(const QList<POI>& pois, const QString& default_filename) {
  POIExporter::export_pois(pois, host_.host_widget(), default_filename);
}

// ---- locating ----

void MainWindowPOI::locate_to_poi(double lng, double lat, const QString& name) {
  // Kept unshifted, because _reposition_located_poi calls this function again after a map change,
  // when another coordinate system may apply. Storing the shifted position would shift it twice.
  last_located_wgs84_ = std::make_pair(lng, lat);
  last_located_name_ = name;
  LngLat at{lng, lat};
  if (_get_current_map_coord_sys() == GCJ02) at = wgs84_to_gcj02(lng, lat);
  if (host_.is_3d_mode()) {
    if (MapBridge* bridge = host_.page_bridge_3d()) {
      // Mind the argument order: the centre calls take latitude first, the marker calls longitude
      // first. The 2-D branch below has the same pair.
      bridge->set_center_3d(at.lat, at.lng, 2000);
      bridge->add_3d_marker(at.lng, at.lat, name);
    } else {
      LOG_WARNING(lg(), QStringLiteral("[POI] 三维定位失败：page_bridge_3d 不存在"));
    }
  } else if (MapBridge* bridge = host_.page_bridge()) {
    bridge->set_center(at.lat, at.lng, 16);
    bridge->add_2d_marker(at.lng, at.lat, name);
  } else {
    LOG_WARNING(lg(), QStringLiteral("[POI] 二维定位失败：page_bridge 不存在"));
  }
  host_.update_status(QStringLiteral("已定位到兴趣点: ") + name);
}

void MainWindowPOI::_reposition_located_poi() {
  if (!last_located_wgs84_) return;
  const auto [lng, lat] = *last_located_wgs84_;
  const QString name = last_located_name_;
  // The position and name are copied, so a later locate does not alter this call. Mode and
  // coordinate system are read only when it fires, by which time the new map is in place. With
  // `this` as context the call is dropped if the object is destroyed first.
  QTimer::singleShot(ui_timing_ms(QStringLiteral("poi_relocate_ms"), 300), this,
                     [this, lng = lng, lat = lat, name] { locate_to_poi(lng, lat, name); });
}

// ---- add mode ----

void MainWindowPOI::on_add_poi_mode() {
  // This flag, not the page's own mode, decides whether a click adds a point. _exit_poi_add_mode
  // is the counterpart that clears it.
  poi_add_mode_active_ = true;
  const bool is_3d = host_.is_3d_mode();
  LOG_DEBUG(lg(), QStringLiteral("[POI] 进入添加兴趣点模式，当前模式: ") +
                      (is_3d ? QStringLiteral("三维") : QStringLiteral("二维")));
  if (is_3d) {
    MapBridge* bridge = host_.page_bridge_3d();
    if (has_page(bridge)) {
      bridge->run_script(QStringLiteral("enablePoiAddMode();"));
      LOG_DEBUG(lg(), QStringLiteral("[POI] 三维：已通知前端启用 POI 模式"));
    }
  } else if (MapBridge* bridge = host_.page_bridge()) {
    bridge->start_add_poi_mode();
  }
  host_.update_status(QStringLiteral("添加兴趣点模式：请在地图上点击要添加兴趣点的位置（右键取消）"));
}

// Handles one click from start to end: checks the mode, turns the position into WGS84, asks for
// the details, stores the point and leaves add mode. Cancelling or a store failure also leaves the
// mode, so another point needs on_add_poi_mode again.
void MainWindowPOI::on_map_clicked_for_poi(double lng, double lat) {
  LOG_DEBUG(lg(), QStringLiteral("[POI] 地图点击: (%1, %2), 添加模式=%3").arg(lng).arg(lat).arg(poi_add_mode_active_));
  // The dialog runs its own event loop, so clicks on the map can still arrive while it is open.
  // add_dialog_open_ keeps a second one from opening another dialog.
  if (!poi_add_mode_active_ || add_dialog_open_) {
    LOG_DEBUG(lg(), QStringLiteral("[POI] 未处于 POI 添加模式，忽略点击"));
    return;
  }
  // The page answers in the coordinates of the map shown. On a GCJ02 map an unconverted click
  // would be stored, and then shifted again at drawing, some hundred metres off within China.
  if (_get_current_map_coord_sys() == GCJ02) {
    const LngLat w = gcj02_to_wgs84(lng, lat);
    lng = w.lng;
    lat = w.lat;
    LOG_DEBUG(lg(), QStringLiteral("[POI] GCJ02 -> WGS84: (%1, %2)").arg(lng).arg(lat));
  }
  add_dialog_open_ = true;
  bool ok = true;
  const QList<POIGroup> groups = pin_store_ ? pin_store_->get_all_groups(&ok) : QList<POIGroup>();
  // Not fatal: the dialog then opens with an empty group list, and the point can still be added.
  if (!ok) report_store_failure(QStringLiteral("读取分组"));
  int result = QDialog::Rejected;
  std::optional<POIDialogResult> data;
  {
    POIDialog dialog(lng, lat, std::nullopt, host_.host_widget());
    dialog.set_pin_store(pin_store_);
    dialog.set_groups(groups);
    result = prompter().exec_dialog(dialog);
    // Taken inside the block, while the dialog still exists.
    data = dialog.get_data();
  }
  add_dialog_open_ = false;
  if (result == QDialog::Accepted && data && pin_store_) {
    const std::optional<qint64> id =
        pin_store_->add(data->name, data->lng, data->lat, data->description, data->group_id);
    if (!id) {
      report_store_failure(QStringLiteral("添加兴趣点"));
    } else {
      // Has to come before the refresh, which reads the visible ids and would otherwise leave the
      // new point undrawn. If the flag cannot be saved, the point itself stays in the store.
      if (!pin_store_->update_visible(*id, true)) report_store_failure(QStringLiteral("保存兴趣点显示状态"));
      refresh_poi_tree();
      host_.update_status(QStringLiteral("已添加兴趣点: ") + data->name);
      host_.show_poi_panel();
    }
  } else if (result == QDialog::Accepted) {
    LOG_DEBUG(lg(), QStringLiteral("[POI] 对话框返回空数据"));
  } else {
    LOG_DEBUG(lg(), QStringLiteral("[POI] 用户取消添加"));
    host_.update_status(QStringLiteral("已取消添加兴趣点"));
  }
  // One click adds at most one point.
  _exit_poi_add_mode();
}

// Clears the flag first, then tells whichever page is showing to leave the mode. A page that is
// not ready is skipped, but clicks are ignored all the same.
void MainWindowPOI::_exit_poi_add_mode() {
  poi_add_mode_active_ = false;
  LOG_DEBUG(lg(), QStringLiteral("[POI] 退出 POI 添加模式"));
  if (host_.is_3d_mode()) {
    MapBridge* bridge = host_.page_bridge_3d();
    if (has_page(bridge)) {
      bridge->run_script(QStringLiteral("disablePoiAddMode();"));
      LOG_DEBUG(lg(), QStringLiteral("[POI] 三维：已通知前端禁用 POI 模式"));
    }
  } else if (MapBridge* bridge = host_.page_bridge()) {
    bridge->exit_add_poi_mode();
    LOG_DEBUG(lg(), QStringLiteral("[POI] 二维：已通知前端禁用 POI 模式"));
  }
  host_.update_status(QStringLiteral("已退出添加兴趣点模式"));
}

void MainWindowPOI::_on_right_click_exit_poi_mode() {
  // The page reports right clicks outside add mode too; those must not change the mode or the
  // status line.
  if (!poi_add_mode_active_) return;
  LOG_DEBUG(lg(), QStringLiteral("[POI] 右键触发退出 POI 模式"));
  _exit_poi_add_mode();
}

void MainWindowPOI::switch_to_poi_tab() {
  host_.show_poi_panel();
  host_.update_status(QStringLiteral("兴趣点管理"));
}

// ---- file import ----

void MainWindowPOI::import_poi_from_file() {
  FilePrompt ask;
  ask.parent = host_.host_widget();
  ask.title = QStringLiteral("导入兴趣点");
  ask.filter = POIImporter::file_filter();
  const QString path = prompter().open_file(ask).path;
  // A cancelled prompt ends without import_finished, whereas an unsupported format announces it
  // with 0.
  if (path.isEmpty()) return;
  const POIImporter::Reader reader = POIImporter::reader_for(path);
  if (!reader) {
    standard_box(host_.host_widget(), PromptIcon::Warning, QStringLiteral("不支持"),
                 QStringLiteral("文件格式 %1 不支持").arg(POIImporter::extension_of(path)));
    emit import_finished(0);
    return;
  }
  if (!pin_store_) return;
  // Copied here so that the worker never touches pin_store_, which belongs to the GUI thread.
  const QString db_path = pin_store_->db_path();
  // Reading and storing run off the GUI thread, on a store connection of their own.
  run_in_background<ImportOutcome>(
      this,
      [reader, path, db_path](const StopToken& stop) {
        ImportOutcome out;
        out.path = path;
        const PoiReadResult read = reader(path);
        if (!read.ok) {
          out.read_ok = false;
          out.read_error = read.error;
          return out;
        }
        out.read = read.points.size();
        if (read.points.isEmpty()) return out;
        // Opened only once there are points to store, so an unreadable or empty file does not
        // touch the database.
        POIStorage store(db_path);
        if (!store.ready()) {
          out.store_error = store.init_error();
          return out;
        }
        for (const PoiPoint& p : read.points) {
          // A stop keeps the points stored so far and sets no error; finish_import then reports
          // just the number added.
          if (stop && stop->load()) break;
          // Positions are stored exactly as the reader gives them, with an empty description and
          // no group.
          const std::optional<qint64> id = store.add(p.name, p.lng, p.lat, QString(""), std::nullopt);
          // Adding and showing are two store calls. If the second fails the point exists all the
          // same and must be counted: with 10 points read and the flag of the 4th failing, `added`
          // is 4 and the message speaks of 4 imported and 6 not saved. The first failure ends the
          // loop.
          if (!id || !store.update_visible(*id, true)) {
            out.store_error = store.last_error();
            if (id) ++out.added;
            break;
          }
          ++out.added;
        }
        store.close();
        return out;
      },
      [this](ImportOutcome outcome) { finish_import(outcome); });
}

// Shows the result of the worker and emits import_finished once on each way out, with the number
// of points stored. A partial import takes both of the last two steps: the stored points are shown
// first, then the error.
void MainWindowPOI::finish_import(const ImportOutcome& outcome) {
  QWidget* parent = host_.host_widget();
  if (!outcome.read_ok) {
    LOG_WARNING(lg(), QStringLiteral("[POI] 解析文件失败: ") + outcome.read_error);
    standard_box(parent, PromptIcon::Critical, QStringLiteral("导入失败"),
                 QStringLiteral("解析文件失败: ") + outcome.read_error);
    emit import_finished(0);
    return;
  }
  if (outcome.read == 0) {
    standard_box(parent, PromptIcon::Warning, QStringLiteral("提示"), QStringLiteral("未找到有效的兴趣点数据"));
    emit import_finished(0);
    return;
  }
  if (outcome.added > 0) {
    // The rows were written through another connection, so the tree and the map learn of them only
    // by reading the store again.
    refresh_poi_tree();
    host_.update_status(QStringLiteral("成功导入 %1 个兴趣点").arg(outcome.added));
    host_.show_poi_panel();
  }
  if (!outcome.store_error.isEmpty()) {
    LOG_ERROR(lg(), QStringLiteral("[POI] 保存导入的兴趣点失败: ") + outcome.store_error);
    standard_box(parent, PromptIcon::Critical, QStringLiteral("导入失败"),
                 QStringLiteral("已导入 %1 个兴趣点，其余 %2 个未能保存: %3")
                     .arg(outcome.added)
                     .arg(outcome.read - outcome.added)
                     .arg(outcome.store_error));
  }
  emit import_finished(outcome.added);
}

}  // namespace velmar::ui
