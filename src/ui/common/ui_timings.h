#pragma once
// Intervals that gate window behaviour (deferred loads, debounces, waits at close, polling)
// are read here, from the settings `ui/<name>`, so tests can shorten them. Each caller names
// its interval and the built-in value in milliseconds; values are read when used.
#include <QString>

namespace velmar::ui {

// The interval `ui/<name>` in milliseconds, never negative.
int ui_timing_ms(const QString& name, int builtin_ms);

}  // namespace velmar::ui
