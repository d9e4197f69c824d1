#include "updater_timings.h"

#include <QString>
#include <algorithm>

#include "utils/settings.h"

namespace velmar::updater {

UpdaterTimings UpdaterTimings::current() {
  UpdaterTimings t;
  auto get = [](const char* name, int builtin) {
    return std::max(0, settings::integer(QStringLiteral("updater/") + QLatin1String(name), builtin));
  };
  t.kill_wait_ms = get("kill_wait_ms", t.kill_wait_ms);
  t.term_grace_ms = get("term_grace_ms", t.term_grace_ms);
  t.copy_attempts = std::max(1, get("copy_attempts", t.copy_attempts));
  t.top_retry_ms = get("top_retry_ms", t.top_retry_ms);
  t.tree_retry_ms = get("tree_retry_ms", t.tree_retry_ms);
  t.notice_wait_ms = get("notice_wait_ms", t.notice_wait_ms);
  t.error_wait_ms = get("error_wait_ms", t.error_wait_ms);
  t.restart_wait_ms = get("restart_wait_ms", t.restart_wait_ms);
  t.reboot_notice_wait_ms = get("reboot_notice_wait_ms", t.reboot_notice_wait_ms);
  return t;
}

}  // namespace velmar::updater
