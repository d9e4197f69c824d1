#pragma once
// The program itself: the start-up sequence, the event loop and the quit hook. main.cpp calls it
// and does nothing else; the start-up benchmark runs it too, watching the window it builds, so
// its figures are the program's own.
#include <functional>

namespace velmar::ui {
class TileMapDownloader;
}

namespace velmar::app {

struct ProgramObserver {
  // The main window has been built; it is shown next.
  std::function<void(ui::TileMapDownloader&)> window_built;
};

// Returns the process's exit code.
int run_program(int argc, char** argv, const ProgramObserver& observer = {});

}  // namespace velmar::app
