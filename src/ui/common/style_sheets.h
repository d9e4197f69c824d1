#pragma once
// Style sheets of the windows, in one place. Each window takes its sheet by name.
#include <QString>

namespace velmar::ui::style {

// The interface font family of every window ("Microsoft YaHei", substituted where missing).
QString ui_font_family();

}  // namespace velmar::ui::style
