#pragma once
// The updater's lines in the main program's log file: "[INFO] 2024-01-31 08:05:09 - message".
// Each call opens, appends and closes, so lines of the updater and of a still-running main
// program interleave line by line. A line that cannot be written is dropped.
#include <QString>

namespace velmar::updater {

// logs/velmar_map.log in the per-user folder; creates the folders when missing, except with
// raised rights, where log() then writes only into a file of the asking user's own folders.
QString get_log_path();

void log(const QString& message, bool error = false);

// The line `log` writes for `message` at the given local time text (tests).
QString format_log_line(const QString& message, bool error, const QString& time_text);

}  // namespace velmar::updater
