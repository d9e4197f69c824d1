// The slots behind the toolbar, the ribbon panels and the pages' requests, and the job texts of
// the status bar.
#include <QPushButton>

#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/map/map_interactions_handler.h"
#include "ui/sources/custom_map_handlers.h"
#include "ui/map/map_bridge.h"
#include "ui/map/page_input.h"
#include "ui/pois/main_window_poi.h"
#include "ui/pois/poi_tree_widget.h"
#include "ui/regions/area_handlers.h"
#include "ui/shell/main_window.h"
#include "ui/shell/main_window_helpers.h"
#include "ui/shell/task_progress.h"
#include "tools/ui/coordinate_converter_window.h"
#include "ui/shell/tool_launcher.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

// Looked up by name on each call, so there is no logger object at namespace scope whose start-up
// order would matter.
Logger& lg() { return get_logger(QStringLiteral("shell_handlers")); }

}  // namespace

// ---- ribbon panels ----

void TileMapDownloader::show_start_menu() { menu_builder_->show_start_menu(); }
void TileMapDownloader::show_tools_menu() { menu_builder_->show_tools_menu(); }
void TileMapDownloader::show_proxy_menu() { menu_builder_->show_proxy_menu(); }
void TileMapDownloader::show_download_menu() { menu_builder_->show_download_menu(); }
void TileMapDownloader::show_about_menu() { menu_builder_->show_about_menu(); }
void TileMapDownloader::hide_all_menus() { menu_builder_->hide_all_menus(); }

// Moves the highlight to one button: the chosen one gets the selected style sheet and the others
// get an empty one, which drops their own styling. All five pointers are dereferenced, so the
// buttons must exist before the first call. A pointer that is not in the list clears every
// highlight.
void TileMapDownloader::select_panel_button(QPushButton* selected) {
  for (QPushButton* button : {start_btn_, download_btn_, tools_btn_, network_btn_, about_btn_})
    button->setStyleSheet(button == selected ? style::toolbar_button_selected() : QString());
}

// The five button slots share one pattern: open the panel, then move the highlight. The show
// functions above only forward to the menu builder, so code that opens a panel through them does
// not pass through select_panel_button here.
void TileMapDownloader::on_start_btn_clicked() {
  show_start_menu();
  select_panel_button(start_btn_);
}

void TileMapDownloader::on_download_btn_clicked() {
  show_download_menu();
  select_panel_button(download_btn_);
}

void TileMapDownloader::on_tools_btn_clicked() {
  show_tools_menu();
  select_panel_button(tools_btn_);
}

// The network button opens what the menu builder calls the proxy menu; the two names belong to the
// same panel.
void TileMapDownloader::on_network_btn_clicked() {
  show_proxy_menu();
  select_panel_button(network_btn_);
}

void TileMapDownloader::on_about_btn_clicked() {
  show_about_menu();
  select_panel_button(about_btn_);
}

// ---- forwarders ----

void TileMapDownloader::on_proxy_probe_clicked() { helpers_->on_proxy_probe_clicked(); }
void TileMapDownloader::show_info_dialog() { helpers_->show_info_dialog(); }
void TileMapDownloader::on_save_clicked() { helpers_->on_save_clicked(); }
void TileMapDownloader::on_import_range_clicked() { area_handler_->import_range(); }
void TileMapDownloader::import_poi_from_file() { poi_handler_->import_poi_from_file(); }

void TileMapDownloader::on_add_custom_map(const QString& name, const QString& url, const QString& logo,
                                          const QString& coordinate_system) {
  custom_map_handler_->on_add_custom_map(name, url, logo, coordinate_system);
}

// The old name travels beside the new one, so the handler can tell which entry is meant even when
// the edit renames it. All five arguments are strings, so a swapped pair would still compile.
void TileMapDownloader::on_edit_custom_map(const QString& old_name, const QString& new_name, const QString& new_url,
                                           const QString& new_logo, const QString& new_coord) {
  custom_map_handler_->on_edit_custom_map(old_name, new_name, new_url, new_logo, new_coord);
}

void TileMapDownloader::on_delete_custom_map(const QString& name) { custom_map_handler_->on_delete_custom_map(name); }

// Goes straight to the gesture handler, not through run_map_command, so this slot does not consult
// is_3d_mode_.
void TileMapDownloader::on_coordinate_pick_clicked() { map_gestures_->start_coordinate_pick(); }
// Slot and tool names differ here: the image-convert slot launches the tile recode tool.
void TileMapDownloader::on_image_convert_clicked() { tool_hub_->launch_tile_recode(); }
void TileMapDownloader::on_vector_recast_clicked() { tool_hub_->launch_vector_recast(); }
void TileMapDownloader::on_coord_batch_tool_clicked() { tool_hub_->launch_coord_batch_tool(); }
void TileMapDownloader::on_tilepacker_clicked() { tool_hub_->launch_tilepacker(); }
void TileMapDownloader::on_tile_stitch_clicked() { tool_hub_->launch_tile_stitch(); }
void TileMapDownloader::on_zone_calc_clicked() { tool_hub_->launch_zone_calc(); }

// ---- page requests ----

void TileMapDownloader::on_multi_layers_selected(const QString& json) {
  const auto names = parse_name_list_json(json);
  if (!names.ok()) {
    LOG_ERROR(lg(), QStringLiteral("多图层解析失败: %1").arg(names.error));
    // A list that cannot be parsed also drops the earlier selection, so nothing goes on working
    // with layers the page may no longer show as ticked.
    selected_map_sources_.clear();
    return;
  }
  // The parsed list replaces the selection as a whole; nothing is merged. Names A and B give the
  // status text "已勾选: A + B", and an empty list that parsed counts as a valid answer meaning that
  // no layer is ticked.
  selected_map_sources_ = *names;
  helpers_->update_status(selected_map_sources_.isEmpty()
                              ? QStringLiteral("未勾选地图图层")
                              : QStringLiteral("已勾选: ") + selected_map_sources_.join(QStringLiteral(" + ")));
}

void TileMapDownloader::on_show_web_warning(const QString& message) {
  MessagePrompt box;
  box.parent = this;
  box.icon = PromptIcon::Warning;
  box.title = QStringLiteral("提示");
  box.text = message;  // plain text: the page's words are never markup here
  box.buttons = QStringList{QStringLiteral("确定")};
  prompter().message(box);
}

// ---- map commands ----

void TileMapDownloader::run_map_command(MapCommand command) {
  // Built anew for each command. The mode and the globe bridge are read now, while the callbacks
  // read the window's members when they are called.
  MapCommandTargets targets;
  targets.globe_shown = is_3d_mode_;
  targets.globe = page_bridge_3d_;
  targets.map_status = [this](const QString& text) { set_map_status(text); };
  // Handed over as a callback, so the check and whatever it shows the user happen only if the
  // router asks for it.
  targets.allowed_on_flat = [this] { return _check_3d_restricted(QStringLiteral("地图操作")); };
  // Maps each command to its gesture on the flat map. The switch has no default, so a new
  // MapCommand value needs a case here; without one the command would do nothing on the flat map.
  targets.run_flat = [this](MapCommand c) {
    switch (c) {
      case MapCommand::MeasureDistance:
        map_gestures_->start_measure_distance();
        break;
      case MapCommand::MeasureArea:
        map_gestures_->start_measure_area();
        break;
      case MapCommand::Rectangle:
        map_gestures_->start_rectangle_selection();
        break;
      case MapCommand::Polygon:
        map_gestures_->start_polygon_selection();
        break;
      case MapCommand::Ellipse:
        map_gestures_->start_ellipse_selection();
        break;
      case MapCommand::ScreenRange:
        map_gestures_->start_screen_range_download();
        break;
    }
  };
  // The choice between globe and flat map is left to route_map_command; this function only
  // supplies the means for both.
  route_map_command(command, targets);
}

// These six slots differ only in the value they pass, so a rule meant for all map commands belongs
// in run_map_command.
void TileMapDownloader::on_measure_distance_clicked() { run_map_command(MapCommand::MeasureDistance); }
void TileMapDownloader::on_measure_area_clicked() { run_map_command(MapCommand::MeasureArea); }
void TileMapDownloader::on_rectangle_select_clicked() { run_map_command(MapCommand::Rectangle); }
void TileMapDownloader::on_polygon_select_clicked() { run_map_command(MapCommand::Polygon); }
void TileMapDownloader::on_ellipse_select_clicked() { run_map_command(MapCommand::Ellipse); }
void TileMapDownloader::on_screen_range_download_clicked() { run_map_command(MapCommand::ScreenRange); }

// The two mode commands always go to the 2-D page, also while the globe is shown.
void TileMapDownloader::on_pan_mode_clicked() {
  // Pan and select are the two values of one flag, so choosing one mode ends the other. The status
  // text is written even when the mode was already set.
  map_gestures_->set_pan_mode(true);
  helpers_->update_status(QStringLiteral("已切换到漫游模式"));
}

void TileMapDownloader::on_select_mode_clicked() {
  map_gestures_->set_pan_mode(false);
  helpers_->update_status(QStringLiteral("已切换到选择模式"));
}

// ---- job display ----

void TileMapDownloader::show_job_hub() { helpers_->show_job_hub(); }

void TileMapDownloader::on_task_list_changed() { job_progress_->on_task_list_changed(); }

// The id and both counts pass through unchanged; no percentage is worked out here.
void TileMapDownloader::on_download_progress_updated(const QString& task_id, qint64 current, qint64 total) {
  job_progress_->on_download_progress_updated(task_id, current, total);
}

}  // namespace velmar::ui
