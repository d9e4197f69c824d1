// Style sheets of the download dialogs.
#include "ui/common/style_sheets.h"

namespace velmar::ui::style {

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

}  // namespace velmar::ui::style
