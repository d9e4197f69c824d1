#pragma once
// SIGTERM and SIGINT end the program the ordinary way: the event loop quits, so the quit
// sequence runs (jobs paused and saved, threads stopped) and the exit code is 0.
namespace velmar::app {

// Call once the application object exists. False when the handlers could not be installed.
bool quit_on_termination_signals();

}  // namespace velmar::app
