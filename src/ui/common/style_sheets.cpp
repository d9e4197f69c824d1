/*
 * Supplies the colours, sizes and fonts of the windows as Qt style sheet text; nothing here
 * touches a widget, so a caller has to set or append what it gets. Most functions return complete
 * rules with selectors, which can be joined into a longer sheet. highlighted_coordinate,
 * toolbar_button_selected and map_status_label return bare declarations, which suit a widget's own
 * sheet and cannot be joined to rules. Between rules of equal specificity the later one wins, so
 * order matters both inside a sheet and when joining several.
 */
#include "ui/common/style_sheets.h"

#include <QDir>

#include "utils/folders.h"

namespace velmar::ui::style {

// The sheets below spell the family out themselves, so a change here does not reach them.
QString ui_font_family() { return QStringLiteral("Microsoft YaHei"); }

namespace {

// A styled drop-down area draws no arrow of its own: ours comes from the install folder.
QString combo_arrow_image() {
  // Forward slashes are needed because a backslash starts an escape in a style sheet: an install
  // folder C:\App gives C:/App/resources/icons/ui/combo_arrow.svg.
  return QDir::fromNativeSeparators(get_base_path()) + QStringLiteral("/resources/icons/ui/combo_arrow.svg");
}

}  // namespace

// The ok_btn, cancel_btn, new_group_btn and hintLabel rules match object names, so a widget needs
// that exact name to get them. They add to the plain QPushButton and QLabel rules: all three
// buttons share the padding, while new_group_btn turns the bold weight back to normal.
QString poi_dialog() {
  // Ends in a semicolon so that it can stand among other declarations wherever %1 appears.
  static const QString fonts = QStringLiteral("font-family: \"Microsoft YaHei\", \"微软雅黑\", sans-serif;");
  QString sheet = QStringLiteral(R"(
QDialog { background-color: #f5f5f5; %1 }
QGroupBox {
  border: 1px solid #616161; border-radius: 6px; margin-top: 10px; padding-top: 10px;
  background-color: #ffffff; font-weight: bold; %1
}
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 5px; color: #333333; }
QLabel { color: #333333; font-size: 12px; %1 }
QLineEdit, QComboBox {
  padding: 6px 8px; border: 1px solid #cccccc; border-radius: 4px; background-color: #ffffff;
  min-height: 20px; font-size: 12px; color: #333333; %1
}
QLineEdit:focus, QComboBox:focus { border: 1px solid #4a86e8; }
QPlainTextEdit { border: none; background-color: #ffffff; font-size: 12px; color: #333333; %1 }
QComboBox::drop-down {
  width: 20px; border-left: 1px solid #cccccc; border-top-right-radius: 4px; border-bottom-right-radius: 4px;
}
QComboBox::down-arrow { image: url(%2); width: 12px; height: 12px; }
QComboBox QAbstractItemView {
  border: 1px solid #cccccc; background-color: #ffffff;
  selection-background-color: #4a86e8; selection-color: #ffffff;
}
QPushButton { padding: 6px 12px; border-radius: 4px; font-weight: bold; font-size: 12px; %1 }
QPushButton#ok_btn { background-color: #4CAF50; color: #ffffff; border: none; }
QPushButton#ok_btn:hover { background-color: #45a049; }
QPushButton#ok_btn:disabled { background-color: #a5d6a7; }
QPushButton#cancel_btn { background-color: #f5f5f5; color: #333; border: 1px solid #cccccc; }
QPushButton#cancel_btn:hover { background-color: #e6e6e6; }
QPushButton#new_group_btn {
  background-color: #1890ff; color: #ffffff; border: none; font-weight: normal; font-size: 12px;
}
QPushButton#new_group_btn:hover { background-color: #40a9ff; }
QLabel#hintLabel {
  color: #000000; font-size: 11px; font-style: normal; background: transparent; padding: 4px; border: none;
}
)");
  // Both values go in through one arg call, which fills the placeholders in a single pass; a
  // percent sequence inside the install path is therefore not taken for a placeholder.
  return sheet.arg(fonts, combo_arrow_image());
}

namespace {

// One role of tool-window button: normal, hover, pressed and disabled colours.
QString role_button(const char* role, const char* normal, const char* hover, const char* pressed,
                    const char* disabled) {
  // %1 stands in four selectors and is filled in all of them by the one arg call. The three state
  // rules have equal specificity, so their order decides: a start button held down under the
  // pointer matches both hover and pressed, and the later #3d8b40 wins over #45a049.
  return QStringLiteral(
             "QPushButton[role=\"%1\"] { background-color: %2; color: white; border: none; border-radius: 4px;"
             " padding: 6px 12px; font-size: 12px; }"
             "QPushButton[role=\"%1\"]:hover { background-color: %3; }"
             "QPushButton[role=\"%1\"]:pressed { background-color: %4; }"
             "QPushButton[role=\"%1\"]:disabled { background-color: %5; color: #eeeeee; }")
      .arg(QLatin1String(role), QLatin1String(normal), QLatin1String(hover), QLatin1String(pressed),
           QLatin1String(disabled));
}

}  // namespace

// Puts a whole window's sheet together: the base rules, then the optional focus rule, then the
// four button roles. group_border must be a colour in style sheet syntax, such as #cccccc, and the
// central widget needs the object name central to get its background.
QString tool_window(const QString& group_border, bool focus_highlight) {
  // Spin boxes first share the larger padding of the other fields; a later rule cuts it to 2px 4px
  // and leaves their border and minimum height alone. The flattened step buttons get their arrows
  // from Qt's built-in images, so no file of the install folder is needed for them.
  QString sheet = QStringLiteral(
                      "QMainWindow, QWidget#central { background-color: #f5f5f5; }"
                      "QGroupBox { background-color: white; border: 1px solid %1; border-radius: 6px;"
                      " margin-top: 10px; padding-top: 10px; color: #333; font-size: 12px; }"
                      "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 3px; color: #333; }"
                      "QLabel { color: #333; font-size: 12px; background: transparent; }"
                      "QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox { color: #333; font-size: 12px;"
                      " background-color: white; border: 1px solid #cccccc; border-radius: 4px; padding: 6px 8px;"
                      " min-height: 20px; }"
                      "QLineEdit:read-only { background-color: #fafafa; }"
                      "QSpinBox, QDoubleSpinBox { padding: 2px 4px; }"
                      "QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { width: 16px; border: none;"
                      " background: transparent; }"
                      "QAbstractSpinBox::up-arrow { image: url(:/qt-project.org/styles/commonstyle/images/up-16.png);"
                      " width: 9px; height: 9px; }"
                      "QAbstractSpinBox::down-arrow {"
                      " image: url(:/qt-project.org/styles/commonstyle/images/down-16.png); width: 9px; height: 9px; }"
                      "QProgressBar { border: 1px solid #cccccc; border-radius: 5px; text-align: center;"
                      " background-color: white; height: 20px; }"
                      "QProgressBar::chunk { background-color: #4CAF50; border-radius: 5px; }")
                      .arg(group_border);
  // Only the border colour changes, so a field keeps its size when it gains focus. The text is
  // appended after arg has run and is not scanned for placeholders.
  if (focus_highlight)
    sheet += QStringLiteral(
        "QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus { border-color: #4a86e8; }");
  // The roles are matched against a widget property named role. A button without one of these four
  // values gets no button rule from this sheet, and a role changed after the sheet was applied
  // needs a repolish to show. The browse blue loses hex 10 in each channel per step: 4a86e8,
  // 3a76d8, 2a66c8.
  sheet += role_button("browse", "#4a86e8", "#3a76d8", "#2a66c8", "#9dbbeb");
  sheet += role_button("start", "#4CAF50", "#45a049", "#3d8b40", "#a5d6a7");
  sheet += role_button("pause", "#ff9800", "#f08c00", "#e08000", "#ffcc80");
  sheet += role_button("stop", "#f44336", "#e53935", "#d32f2f", "#ef9a9a");
  return sheet;
}

// Complete rules for appending to a sheet that styles the combo box but not its drop-down, as
// tool_window does. The 4px corners follow that sheet's 4px frame, and a 12px arrow in a 20px area
// leaves 4px on either side.
QString combo_drop_down() {
  return QStringLiteral(
             "QComboBox::drop-down { width: 20px; border-left: 1px solid #cccccc; border-top-right-radius: 4px;"
             " border-bottom-right-radius: 4px; }"
             "QComboBox::down-arrow { image: url(%1); width: 12px; height: 12px; }"
             "QComboBox QAbstractItemView { background-color: white; border: 1px solid #cccccc;"
             " selection-background-color: #4a86e8; selection-color: white; }")
      .arg(combo_arrow_image());
}

// The selector names the type alone, so on a parent widget this would colour every push button
// below it. The minimum width counts the content only: 30px plus twice 20px of padding makes the
// button at least 70px wide.
QString completion_confirm_button() {
  return QStringLiteral(
      "QPushButton { background-color: #1890ff; color: white; border: none; border-radius: 4px;"
      " padding: 6px 20px; min-width: 30px; }"
      "QPushButton:hover { background-color: #40a9ff; }");
}

// Shares the confirm button's padding and minimum width, but its 1px border brings the smallest
// width to 72px.
QString completion_cancel_button() {
  return QStringLiteral(
      "QPushButton { background-color: #f5f5f5; color: #333; border: 1px solid #ccc; border-radius: 4px;"
      " padding: 6px 20px; min-width: 30px; }"
      "QPushButton:hover { background-color: #e6e6e6; }");
}

// These selectors are as specific as those of tool_window, so in a joined sheet this text has to
// come after it to take effect. With that sheet's 1px border, a line edit's minimum height falls
// from 20+12+2=34px to 18+4+2=24px, and a spin box's from 26px to 22px.
QString compact_fields() {
  return QStringLiteral(
      "QLineEdit, QComboBox { padding: 2px 8px; min-height: 18px; }"
      "QSpinBox, QDoubleSpinBox { padding: 1px 4px; min-height: 18px; }");
}

// Hovering changes only the background, so the text does not move under the pointer.
QString coordinate_result_label() {
  return QStringLiteral(
      "QLabel { color: #1890ff; font-weight: bold; background-color: white; border: 1px solid #cccccc;"
      " border-radius: 4px; padding: 6px; }"
      "QLabel:hover { background-color: #e6f7ff; }");
}

// Every push button in the dialog is blue here, without a role or object name. The colours are
// those of the browse role in tool_window, but there is no disabled rule.
QString coordinate_result_dialog() {
  return QStringLiteral(
      "QDialog { background-color: #f5f5f5; }"
      "QGroupBox { background-color: white; border: 1px solid #616161; border-radius: 6px; margin-top: 10px;"
      " padding-top: 10px; color: #333333; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 3px; }"
      "QLabel { color: #333333; background: transparent; }"
      "QLineEdit { color: #333333; background-color: white; border: 1px solid #cccccc; border-radius: 4px;"
      " padding: 1px 4px; }"
      "QPushButton { background-color: #4a86e8; color: white; border: none; border-radius: 4px; padding: 6px 12px; }"
      "QPushButton:hover { background-color: #3a76d8; }"
      "QPushButton:pressed { background-color: #2a66c8; }");
}

// Names the disabled state too, so the green and white hold whether the button is enabled or not.
// Border and padding are not set and still come from whatever sheet encloses the button.
QString copied_button() {
  return QStringLiteral(
      "QPushButton, QPushButton:disabled { background-color: #4CAF50; color: white; font-weight: bold;"
      " font-size: 12px; }");
}

// Has no selector, so Qt applies it to the widget it is set on and to that widget's children.
QString highlighted_coordinate() { return QStringLiteral("color: #1890ff; font-weight: bold;"); }

// Sets no padding of its own. Inside a sheet that pads push buttons by 6px 12px, as main_window
// does, the 50 by 23px minimum becomes 74 by 35px.
QString gauss_calc_button() {
  return QStringLiteral(
      "QPushButton { background-color: #0078D7; color: white; border: none; border-radius: 6px;"
      " min-width: 50px; min-height: 23px; }"
      "QPushButton:hover { background-color: #1a88e0; }"
      "QPushButton:pressed { background-color: #0063b1; }");
}

// ---- regions ----

QString search_result_info_label() {
  return QStringLiteral("QLabel { color: #666; background-color: #f5f5f5; padding: 5px; border-radius: 4px; }");
}

// Hover comes after selected and ties with it in specificity, so pointing at the selected row
// turns its background grey while its text stays blue.
QString search_result_list() {
  return QStringLiteral(
      "QListWidget::item { padding: 8px; border-bottom: 1px solid #eee; }"
      "QListWidget::item:selected { background-color: #e6f7ff; color: #1890ff; }"
      "QListWidget::item:hover { background-color: #f0f0f0; }");
}

QString search_result_hint_label() { return QStringLiteral("QLabel { color: #999; font-size: 11px; }"); }

// Labels and fields state the normal weight themselves, which leaves bold to the group titles and
// buttons. The cancel_btn rule outranks QPushButton:pressed because it names an object, so that
// button does not flash blue when pressed. The two named labels replace the 9pt size with 11px in
// the same way.
QString coordinate_locator_dialog() {
  return QStringLiteral(
      "QDialog { background-color: #f5f5f5; }"
      "QGroupBox { background-color: white; border: 1px solid #9e9e9e; border-radius: 6px; font-weight: bold;"
      " font-size: 9pt; margin-top: 10px; padding-top: 8px; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }"
      "QLabel { font-weight: normal; font-size: 9pt; }"
      "QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox { border: 1px solid #cccccc; border-radius: 4px;"
      " padding: 3px; background: white; font-weight: normal; font-size: 9pt; }"
      "QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus { border: 1px solid #4a86e8; }"
      "QPushButton { background-color: #4a86e8; color: white; font-weight: bold; font-size: 12px;"
      " border: none; border-radius: 4px; padding: 6px 18px; }"
      "QPushButton:hover { background-color: #3a76d8; }"
      "QPushButton:pressed { background-color: #2a66c8; }"
      "QPushButton#cancel_btn { background-color: #f5f5f5; color: #333; border: 1px solid #cccccc; }"
      "QPushButton#cancel_btn:hover { background-color: #e6e6e6; }"
      "QLabel#map_crs_label, QLabel#hint_label { color: black; font-size: 11px; }");
}

// Set on the area, so it is nearer to its buttons than the window's sheet (12 px for every
// widget), which therefore does not override the labels' font.
QString ribbon_area() {
  // The first rule clears background and border on the area and everything inside it. It has the
  // lowest specificity, so the button hover and the text_label rule still apply on top.
  return QStringLiteral(
      "* { background: transparent; border: none; }"
      "QPushButton { background-color: transparent; border: none; border-radius: 4px; padding: 6px 10px;"
      " text-align: center; }"
      "QPushButton:hover { background-color: rgba(0, 0, 0, 0.05); }"
      "QLabel#text_label { font-family: \"Microsoft YaHei\"; font-size: 10pt; color: #333333; }");
}

QString ribbon_icon_fallback() {
  return QStringLiteral("QLabel { font-family: \"Segoe UI\"; font-size: 14pt; color: #333333; }");
}

QString about_title() { return QStringLiteral("QLabel { font-size: 18px; font-weight: bold; margin-top: 10px; }"); }

// The 15px margin lies outside the painted background and the 10px padding inside it, so the grey
// box starts below the gap.
QString about_disclaimer() {
  return QStringLiteral("QLabel { margin-top: 15px; padding: 10px; background-color: #f5f5f5; }");
}

// The QWidget rule sets the 12px font for the window's whole tree, so a part that wants another
// size needs a more specific rule or a nearer sheet. Toolbar buttons stay transparent although the
// blue rule comes later, because QToolBar QPushButton is more specific than QPushButton. Pressed
// under the pointer they keep the grey hover look, while a disabled one takes the general disabled
// colours, as a state outranks the extra type name.
QString main_window() {
  return QStringLiteral(R"(
QMainWindow { background-color: #ffffff; }
QWidget { font-family: "Microsoft YaHei", "微软雅黑", sans-serif; font-size: 12px; }
QTreeWidget { border: 1px solid #e0e0e0; border-radius: 3px; background-color: white; }
QTreeWidget::item { height: 28px; padding: 2px 5px; }
QTreeWidget::item:selected { background-color: #e6f7ff; color: #1890ff; border: 1px solid #91d5ff; }
QGroupBox {
  border: 1px solid #e8e8e8; border-radius: 4px; margin-top: 10px; padding-top: 10px; background-color: white;
}
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 5px; color: #333; font-weight: bold; }
QToolBar QPushButton {
  background-color: transparent; border: 1px solid transparent; color: #333; padding: 6px 12px;
  border-radius: 4px; font-size: 12px; font-weight: 500;
}
QToolBar QPushButton:hover { background-color: #f5f5f5; border-color: #d9d9d9; }
QPushButton {
  background-color: #1890ff; border: 1px solid #1890ff; color: white; padding: 6px 12px; border-radius: 4px;
  font-size: 12px; font-weight: 500;
}
QPushButton:hover { background-color: #40a9ff; border-color: #40a9ff; }
QPushButton:pressed { background-color: #096dd9; border-color: #096dd9; }
QPushButton:disabled { background-color: #f5f5f5; border-color: #d9d9d9; color: #bfbfbf; }
QLineEdit, QSpinBox, QComboBox {
  border: 1px solid #d9d9d9; border-radius: 4px; padding: 6px 8px; font-size: 12px; min-height: 20px;
}
QLineEdit:focus, QSpinBox:focus, QComboBox:focus { border: 1px solid #40a9ff; }
QProgressBar {
  border: 1px solid #d9d9d9; border-radius: 4px; text-align: center; background-color: #f5f5f5; height: 20px;
}
QProgressBar::chunk { background-color: #52c41a; border-radius: 4px; }
QLabel { color: #333; font-size: 12px; }
QToolBar { background-color: white; border-bottom: 1px solid #f0f0f0; padding: 2px 4px; spacing: 2px; }
QStatusBar { background-color: #fafafa; border-top: 1px solid #f0f0f0; }
)");
}

// The transparent 1px border holds the place of the visible hover border, so the button does not
// shift when the pointer enters.
QString toolbar_button() {
  return QStringLiteral(
      "QPushButton { background-color: transparent; border: 1px solid transparent; padding: 6px 12px;"
      " border-radius: 4px; font-family: \"Microsoft YaHei\", \"微软雅黑\", sans-serif; font-size: 12px;"
      " font-weight: bold; color: #333; }"
      "QPushButton:hover { background-color: #f5f5f5; border-color: #d9d9d9; }");
}

// Changes colours only: border-color shows nothing unless another rule supplies the border's width
// and style, as the QToolBar QPushButton rule of main_window does. Set on the button itself, it
// beats the hover colours of enclosing sheets.
QString toolbar_button_selected() {
  return QStringLiteral("background-color: #1890ff; color: white; border-color: #096dd9;");
}

// The first rule gives the left line to the panel and its children alike; border: none on the tool
// buttons takes it off them again.
QString fixed_tools_panel() {
  return QStringLiteral(
      "* { background-color: transparent; border-left: 1px solid #f0f0f0; }"
      "QToolButton { background-color: transparent; border: none; border-radius: 4px; padding: 4px; color: #333; }"
      "QToolButton:hover { background-color: rgba(0, 0, 0, 0.05); }");
}

// border: none has to precede border-top and border-bottom, since the shorthand resets all four
// sides. The checked rule repeats the normal colours so that a checked header looks like an
// unchecked one, and hover follows it to keep working in both states.
QString section_header() {
  return QStringLiteral(
      "QPushButton { text-align: left; padding: 6px 8px; font-weight: bold; background-color: transparent;"
      " border: none; border-top: 1px solid #ddd; border-bottom: 1px solid #ddd; color: black; }"
      "QPushButton:checked { color: black; background-color: transparent; }"
      "QPushButton:hover { background-color: #f0f0f0; }");
}

// Bare declarations again: set this on the label itself, not inside a longer sheet.
QString map_status_label() {
  return QStringLiteral("padding: 6px; background-color: #fafafa; border-top: 1px solid #f0f0f0; font-size: 11px;");
}

QString status_bar_label() { return QStringLiteral("QLabel { color: #333; }"); }

// Setting status_bar_label on the same label afterwards replaces this sheet, which brings back the
// dark text and drops the bold weight.
QString status_bar_warning() { return QStringLiteral("QLabel { color: #d32f2f; font-weight: bold; }"); }

}  // namespace velmar::ui::style
