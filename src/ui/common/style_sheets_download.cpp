// Style sheets of the download dialogs.
#include "ui/common/style_sheets.h"

namespace velmar::ui::style {

// The 10px top margin of QGroupBox is where its title is drawn, since the title's origin is the
// margin; without it the title has no room above the frame. An id selector outranks a type
// selector with a state, so confirm_btn needs its own hover rule to change colour. The area_field
// rule and QLineEdit:focus weigh the same, so the later one wins: moved above the focus rule, a
// focused area field would show a border.
QString download_settings_dialog() {
  return QStringLiteral(
      "QGroupBox { border: 1px solid #616161; border-radius: 4px; margin-top: 10px; padding-top: 10px;"
      " background-color: #ffffff; font-weight: bold; font-size: 13px; color: #333333; }"
      "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 10px; padding: 0 3px;"
      " color: #333333; }"
      "QLabel, QCheckBox, QComboBox, QSpinBox { font-size: 12px; font-weight: normal; }"
      "QPushButton { background-color: #1890ff; color: white; font-size: 12px; border: none; border-radius: 4px;"
      " padding: 5px 12px; }"
      "QPushButton:hover { background-color: #40a9ff; }"
      "QPushButton:disabled { background-color: #bfbfbf; }"
      "QPushButton#confirm_btn { background-color: #52c41a; }"
      "QPushButton#confirm_btn:hover { background-color: #73d13d; }"
      "QLineEdit { border: 1px solid #d9d9d9; border-radius: 4px; font-size: 12px; padding: 3px 5px;"
      " font-weight: normal; }"
      "QLineEdit:focus { border: 1px solid #40a9ff; }"
      "QLineEdit[area_field=\"true\"] { border: none; background-color: #ffffff; padding: 0; }"
      "QLabel#crop_warning_label { color: red; font-size: 11px; }"
      "QLabel#combo_hint_label { color: #ff9800; font-size: 11px; margin-top: 5px; }");
}

// Only the label with the object name portal_link is matched; other widgets keep the style they
// had.
QString token_prompt_dialog() { return QStringLiteral("QLabel#portal_link { color: #1890ff; font-size: 12px; }"); }

// The plain QLabel colour reaches every label in the dialog; the three named labels override it
// through their ids, whatever the order of the rules.
QString token_change_dialog() {
  return QStringLiteral(
      "QDialog { background-color: #ffffff; }"
      "QLabel { color: #333333; }"
      "QLabel#info_label { color: #666666; font-size: 12px; background-color: #f5f5f5; padding: 10px;"
      " border-radius: 4px; }"
      "QLabel#current_token_label { color: #1890ff; font-weight: bold; }"
      "QLabel#link_label { color: #1890ff; font-size: 11px; }"
      "QLineEdit { border: 1px solid #d9d9d9; border-radius: 4px; padding: 8px; font-size: 12px; }"
      "QLineEdit:focus { border: 1px solid #40a9ff; }");
}

// The pressed rule must stay after the hover rule: a button pressed by mouse is in both states,
// the selectors weigh the same, and the last one wins.
QString task_detail_dialog() {
  return QStringLiteral(
      "QDialog { background-color: #f5f5f5; font-family: \"Microsoft YaHei\", \"微软雅黑\", sans-serif; }"
      "QLabel { color: #333333; font-size: 12px; }"
      "QPushButton { background-color: #4a86e8; color: white; border: none; border-radius: 4px; padding: 6px 12px;"
      " font-weight: bold; font-size: 12px; }"
      "QPushButton:hover { background-color: #3a76d8; }"
      "QPushButton:pressed { background-color: #2a66c8; }");
}

// As in the settings dialog, the top margin (here 12px) holds the title.
QString task_detail_group() {
  return QStringLiteral(
      "QGroupBox { border: 1px solid #9e9e9e; border-radius: 6px; margin-top: 12px; padding-top: 12px;"
      " background-color: white; font-weight: bold; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 5px 0 5px; color: #333; }");
}

// Naming QScrollArea keeps the missing border and the grey from spreading to the widgets inside.
QString task_detail_scroll_area() { return QStringLiteral("QScrollArea { background-color: #f5f5f5; border: none; }"); }

// A bare declaration without a selector: set it on the label itself, and do not join it to sheets
// made of rules.
QString task_detail_error() { return QStringLiteral("color: #d32f2f;"); }

}  // namespace velmar::ui::style
