#pragma once
// What runs when the event loop is about to end, whatever ended it (the window closed after
// its question, the update hand-off, a refused forced update): the update threads are stopped
// with a bound, the window tears down its own services (loopback server, web views, its
// workers), running jobs are paused and saved so the next start offers them again, and the
// background calls are stopped with a bound. No thread is destroyed while it runs.
//
// GUI thread only.
#include <functional>

namespace velmar {
class TaskManager;
}
namespace velmar::ui {
class UpdateFlow;
}

namespace velmar::app {

struct QuitParts {
  ui::UpdateFlow* updates = nullptr;
  TaskManager* tasks = nullptr;
  // The window's own tear-down, given the wait bound in milliseconds.
  std::function<void(int)> window_shutdown;
  int wait_ms = 1000;
};

void on_about_to_quit(const QuitParts& parts);

// Pauses every running job; the pause is saved with the job.
void pause_running_tasks(TaskManager& tasks);

}  // namespace velmar::app
