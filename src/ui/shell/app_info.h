#pragma once
// The program's display name and version, shown by the window title, the about dialog and the
// splash, and compared by the update check.
namespace velmar::ui {

inline constexpr const char APP_NAME[] = "墨舟地图助手";
inline constexpr const char CURRENT_VERSION[] = "2.1.1";

}  // namespace velmar::ui
