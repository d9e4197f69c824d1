#pragma once
// The program icon (resources/icons/Program_icon/MainIcon.ico under the install folder) on a
// window, when the file is there; nothing happens otherwise. GUI thread only.
class QWidget;

namespace velmar::ui {

void set_program_icon(QWidget* window);

}  // namespace velmar::ui
