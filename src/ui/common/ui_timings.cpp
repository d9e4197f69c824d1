/*
 * Reads one interval from the settings on each call, raising negative values to 0.
 */
#include "ui/common/ui_timings.h"

#include <algorithm>

#include "utils/settings.h"

namespace velmar::ui {

int ui_timing_ms(const QString& name, int builtin_ms) {
  return std::max(0, settings::integer(QStringLiteral("ui/") + name, builtin_ms));
}

}  // namespace velmar::ui
