#pragma once
// Style sheets of the windows, in one place. Each window takes its sheet by name.
#include <QString>

namespace velmar::ui::style {

// The interface font family of every window ("Microsoft YaHei", substituted where missing).
QString ui_font_family();

// The point-of-interest dialog. Its coloured buttons are picked out by object name:
// "ok_btn", "cancel_btn", "new_group_btn"; the hint label is "hintLabel".
QString poi_dialog();

}  // namespace velmar::ui::style
