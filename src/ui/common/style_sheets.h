#pragma once
// Style sheets of the windows, in one place. Each window takes its sheet by name.
#include <QString>

namespace velmar::ui::style {

// The interface font family of every window ("Microsoft YaHei", substituted where missing).
QString ui_font_family();

// The point-of-interest dialog. Its coloured buttons are picked out by object name:
// "ok_btn", "cancel_btn", "new_group_btn"; the hint label is "hintLabel".
QString poi_dialog();

// ---- tool windows (the frame of the single-instance tools, and the small coordinate tools) ----

// The shared look of a tool window: background #f5f5f5; white group boxes with a 1 px border of
// `group_border`, radius 6 px; 12 px labels, edits, combo and spin boxes (white, #cccccc border,
// radius 4 px); a green progress bar; a focused edit or box bordered #4a86e8 when
// `focus_highlight`. Buttons take their colour from their "role" property: "browse" (blue
// #4a86e8), "start" (#4CAF50), "pause" (#ff9800), "stop" (#f44336), each darker when hovered or
// pressed and greyed when disabled.
QString tool_window(const QString& group_border = QStringLiteral("#cccccc"), bool focus_highlight = true);

// A combo box's drop-down area: 20 px, a #cccccc left border, rounded right corners, our 12 px
// arrow, and a white list with the selection #4a86e8.
QString combo_drop_down();

// The completion dialog's confirm (#1890ff) and cancel (#f5f5f5) buttons.
QString completion_confirm_button();
QString completion_cancel_button();

// Slimmer edits and boxes, for a tool window with more rows than its fixed height allows
// with the full padding (the single-point converter).
QString compact_fields();

// The single-point converter's result label (bold blue on white, light blue when hovered).
QString coordinate_result_label();

// The pick result dialog: background #f5f5f5, group frames #616161, buttons #4a86e8.
QString coordinate_result_dialog();
// A copy button just used: green, white bold 12 px text.
QString copied_button();
// A coordinate row of the map's own system: bold blue #1890ff.
QString highlighted_coordinate();

// The Gauss zone calculator's "计算" buttons (#0078D7, white, radius 6 px).
QString gauss_calc_button();

// ---- regions: search results dialog and coordinate locator ----
QString search_result_info_label();
QString search_result_list();
QString search_result_hint_label();
QString coordinate_locator_dialog();

// ---- the main window's components: ribbon, about dialog ----

// The ribbon area's one sheet: transparent and borderless; its buttons flat, 4 px corners, black
// at 5 % under the pointer; the label under an icon ("Microsoft YaHei" 10 pt).
QString ribbon_area();
// The character shown in place of a missing or unreadable ribbon icon ("Segoe UI" 14 pt).
QString ribbon_icon_fallback();
// The about dialog: the product name (18 px bold) and the disclaimer box (#f5f5f5).
QString about_title();
QString about_disclaimer();

// ---- update dialogs (sheets in style_sheets_update.cpp) ----
// Buttons are picked out by their "styleName" property: "primaryBtn" and "secondaryBtn".
QString update_dialog();
// Also the labels styled "mainTitle", "versionBadge" and "descLabel".
QString force_update_dialog();
// The download cards: frames styled "card", labels "cardValue" and "cardCaption".
QString download_progress_dialog();

// ---- download dialogs (sheets in style_sheets_download.cpp) ----

// The download settings dialog: group boxes (#616161 border, bold #333 title), blue buttons
// with the green "确认" (`confirm_btn`), line edits with a #40a9ff focus border, the borderless
// area fields (property `area_field`), the red crop warning (`crop_warning_label`) and the
// orange combined-download hint (`combo_hint_label`).
QString download_settings_dialog();
// The token prompt: its centred portal link in blue at 12 px.
QString token_prompt_dialog();
// The token dialog: white, #333 labels, padded line edits with a #40a9ff focus border, the
// grey explanation panel (`info_label`), the stored token in bold blue (`current_token_label`)
// and the 11 px blue link line (`link_label`).
QString token_change_dialog();
// The task detail dialog (#f5f5f5, 12 px #333 labels, blue bold buttons), its groups (white,
// #9e9e9e border, 6 px corners), its scroll area and its red error text.
QString task_detail_dialog();
QString task_detail_group();
QString task_detail_scroll_area();
QString task_detail_error();
// ---- the main window ----

// The window's own sheet, inherited by every child that sets none: fonts, trees, group boxes,
// buttons (toolbar buttons flat), edits, progress bars, toolbar and status bar.
QString main_window();
// The toolbar's buttons, and the look of the one whose ribbon panel is shown.
QString toolbar_button();
QString toolbar_button_selected();
// The fixed tools panel right of the ribbon with its buttons, in one sheet.
QString fixed_tools_panel();
// The two section headers of the left panel ("行政区划", "自定义POI").
QString section_header();
// The guidance line under the map views, and the status bar's labels.
QString map_status_label();
QString status_bar_label();
// A warning that stays in the status bar (bold, red).
QString status_bar_warning();

}  // namespace velmar::ui::style
