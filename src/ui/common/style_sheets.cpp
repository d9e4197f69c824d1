#include "ui/common/style_sheets.h"

#include <QDir>

#include "utils/folders.h"

namespace velmar::ui::style {

QString ui_font_family() { return QStringLiteral("Microsoft YaHei"); }

namespace {

// A styled drop-down area draws no arrow of its own: ours comes from the install folder.
QString combo_arrow_image() {
  return QDir::fromNativeSeparators(get_base_path()) + QStringLiteral("/resources/icons/ui/combo_arrow.svg");
}

}  // namespace

QString poi_dialog() {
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
  return sheet.arg(fonts, combo_arrow_image());
}

}  // namespace velmar::ui::style
