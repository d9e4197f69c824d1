/*
 * Stops the program's workers in a fixed order at quit; a part left null is skipped, and each
 * bounded step gets the full wait_ms, not a share of it.
 */
#include "app/quit_sequence.h"

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/task_manager.h"
#include "ui/common/background_call.h"
#include "update/ui/update_flow.h"
#include "utils/logging.h"

namespace velmar::app {

void pause_running_tasks(TaskManager& tasks) {
  for (BaseTask* task : tasks.get_tasks_by_status(TaskStatus::RUNNING)) tasks.pause_task(task->task_id());
}

void on_about_to_quit(const QuitParts& parts) {
  if (parts.updates) parts.updates->stop_threads(parts.wait_ms);
  if (parts.window_shutdown) parts.window_shutdown(parts.wait_ms);
  // Paused jobs stop their traffic and are found again (interrupted) at the next start.
  if (parts.tasks) pause_running_tasks(*parts.tasks);
  // All calls are asked to stop before the one wait, so they wind down side by side.
  ui::request_stop_all_background_calls();
  if (!ui::wait_all_background_calls(parts.wait_ms))
    LOG_INFO(get_logger(QStringLiteral("app")), QStringLiteral("后台任务未在退出前结束"));
}

}  // namespace velmar::app
