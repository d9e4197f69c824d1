#include "ui/common/style_sheets.h"

namespace velmar::ui::style {

QString ui_font_family() { return QStringLiteral("Microsoft YaHei"); }

}  // namespace velmar::ui::style
