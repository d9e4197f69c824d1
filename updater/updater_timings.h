#pragma once
// The updater's fixed waits and attempt counts, read from settings so tests can shorten them
// (keys "updater/<name>", e.g. VELMAR_SETTING_UPDATER_KILL_WAIT_MS in the environment).
namespace velmar::updater {

struct UpdaterTimings {
  int kill_wait_ms = 2000;          // after ending the old program's processes
  int term_grace_ms = 3000;         // between SIGTERM and SIGKILL
  int copy_attempts = 5;            // per file before it counts as locked
  int top_retry_ms = 500;           // after a refused copy of a top-level file
  int tree_retry_ms = 300;          // after a refused copy inside a merged folder
  int notice_wait_ms = 2000;        // a short failure notice stays this long
  int error_wait_ms = 3000;         // an unexpected failure stays this long
  int restart_wait_ms = 1000;       // before the program is started again
  int reboot_notice_wait_ms = 3000; // the restart-needed notice stays this long

  // Values in force (settings over the built-in ones above).
  static UpdaterTimings current();
};

}  // namespace velmar::updater
