#pragma once
// The main window's two reactions to the pages' connectivity reports, as tables:
//  - what the 2-D view shows (`display_step`, reports of the 2-D bridge only): the map page when
//    online, the offline page when offline, the loading page when not yet known; a page already
//    shown is not loaded again. When the loader already shows the map page (it loads the map
//    while the value is still unknown), the first "online" report only takes note of it, so a
//    normal start loads the 2-D page once and shapes drawn meanwhile stay.
//  - the window-level reaction (`ConnectivityReaction`, reports of both bridges): a repeated
//    value changes nothing; "offline" shows the offline notice; "online" after a real loss (the
//    last value was "offline") brings the map back after a pause and says "网络已恢复". The first
//    "online" after start is not a return: nothing was lost.
//
// Pure logic, any thread.
#include <QString>

namespace velmar::ui {

enum class DisplayMode { Loading, Map, Offline };

QString display_mode_name(DisplayMode mode);  // "loading", "map", "offline"

struct DisplayStep {
  enum class Action { Nothing, LoadMap, KeepMap, LoadOffline, LoadLoading };
  Action action = Action::Nothing;
  DisplayMode after = DisplayMode::Loading;
};

// `map_page_shown`: the 2-D loader's current page is the map page.
DisplayStep display_step(int status, DisplayMode before, bool map_page_shown);

class ConnectivityReaction {
 public:
  struct Step {
    bool changed = false;           // the window's own network_status_changed is emitted
    bool offline_notice = false;    // "⚠ 网络连接已断开，部分功能可能受限"
    bool schedule_restore = false;  // the map comes back after the pause, "网络已恢复"
  };

  explicit ConnectivityReaction(int initial) : last_(initial) {}

  Step on_report(int status);
  int last() const { return last_; }

 private:
  int last_;
};

}  // namespace velmar::ui
