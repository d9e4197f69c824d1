// The task list bound to the real download launcher: a restart goes through the launcher, its
// automatic export progress reaches the table, and no running automatic export means none
// holds back a manual export.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "support/ui/recording_prompter.h"
#include "tasks_fixture.h"
#include "ui/download/download_handlers.h"
#include "ui/tasks/launcher_link.h"
#include "ui/tasks/task_manager_dialog.h"
#include "ui/tasks/task_table_model.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::wait_for;

namespace {

class LinkTest : public velmar::test::TasksTest {};

TEST_F(LinkTest, RestartAndExportProgressGoThroughTheLauncher) {
  velmar::test::RecordingPrompter prompts;
  velmar::test::ScopedPrompter scoped(prompts);
  DownloadTask* failed = idle_job("失败", TaskStatus::FAILED);
  const QString old_id = failed->task_id();
  DownloadHandlers launcher(manager.get(), catalog.get());
  TaskManagerDialog dialog(manager.get());
  auto* link = new LauncherLink(&launcher, &dialog);
  EXPECT_FALSE(link->is_auto_exporting());
  EXPECT_FALSE(dialog._is_exporting(old_id));

  // The launcher's export progress marks the row.
  const int before = dialog.model()->updates_sent();
  emit launcher.export_progress_updated(old_id, 1, 2);
  ASSERT_TRUE(wait_for([&] { return dialog.model()->updates_sent() > before; }));

  const QString new_id = link->restart_fetch_job(old_id);
  EXPECT_FALSE(new_id.isEmpty());
  EXPECT_EQ(manager->get_task(old_id), nullptr);
  EXPECT_NE(manager->get_task(new_id), nullptr);
  EXPECT_EQ(dialog.model()->row_of(new_id), 0);
}

}  // namespace
