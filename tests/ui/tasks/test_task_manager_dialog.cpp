// The task list window with a real job manager on a temporary per-user folder and a fake tile
// service: enabling rules, a multi-row selection that survives refreshes, batch actions and
// deletion on exactly the selected jobs, restart questions and refusals, the context menu,
// manual exports into every layout, closing while an export runs, and the toolbar's images.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QToolButton>
#include <QUrl>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "core/jobs/export_worker.h"
#include "platform/platform.h"
#include "support/ui/recording_prompter.h"
#include "tasks_fixture.h"
#include "ui/tasks/task_launcher.h"
#include "ui/tasks/task_manager_dialog.h"
#include "ui/tasks/task_table_model.h"
#include "utils/folders.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::EnvGuard;
using velmar::test::PromptRecord;
using velmar::test::RecordingPrompter;
using velmar::test::ScopedPrompter;
using velmar::test::wait_for;

namespace {

// Clearly coloured pixels (an icon's strokes and fills) of a part of the window.
int saturated_pixels(const QImage& image) {
  int n = 0;
  // HSV saturation runs from 0 to 255. Greys, black and white have 0, so text and plain button
  // faces don't count, while a pure red pixel (255) does.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y).hsvSaturation() > 120;
  return n;
}

// Records each restart request and then carries it out on the real job manager, so a test can
// check both that the launcher was asked and that the old job was replaced. The exporting flag is
// set by hand to play an automatic export.
struct FakeLauncher : TaskLauncher {
  QStringList restarted;
  bool exporting = false;
  // Not owned, and null until make_dialog() fills it in. restart_fetch_job() uses it unchecked, so
  // a dialog has to be made before a restart is triggered.
  TaskManager* manager = nullptr;
  QString restart_fetch_job(const QString& id) override {
    restarted << id;
    return manager->restart_task(id);
  }
  bool is_auto_exporting() const override { return exporting; }
};

// Runs `during` while a box is up, as the event loop of a real box would run timers.
struct HookPrompter : RecordingPrompter {
  // Stays in place for every following box until a test sets it back to nullptr. An empty function
  // means no hook.
  std::function<void()> during;
  int message(const MessagePrompt& prompt) override {
    // Runs before the base class records and answers the prompt, so whatever it changes happens
    // while the question is still open.
    if (during) during();
    return RecordingPrompter::message(prompt);
  }
};

// Adds to the job fixture a scripted prompter, a fake launcher and a recorder for opened folders,
// so no box blocks a test and no file manager starts.
class DialogTest : public velmar::test::TasksTest {
 protected:
  void SetUp() override {
    TasksTest::SetUp();
    // The replacement is global and its lambda holds this fixture, which is why TearDown() has to
    // take it out again.
    platform::set_desktop_opener([this](const QUrl& url) {
      opened << url.toLocalFile();
      return true;
    });
  }
  void TearDown() override {
    platform::set_desktop_opener({});
    TasksTest::TearDown();
  }
  // The dialog gets a plain pointer to the manager, so it has to be destroyed before TearDown()
  // resets the manager. Tests ensure that by keeping it in a local variable. The launcher is only
  // prepared here: a test that needs it calls set_launcher() itself.
  std::unique_ptr<TaskManagerDialog> make_dialog() {
    auto d = std::make_unique<TaskManagerDialog>(manager.get());
    launcher.manager = manager.get();
    return d;
  }
  static QToolButton* button(TaskManagerDialog& d, const char* name) {
    return d.findChild<QToolButton*>(QString::fromLatin1(name));
  }
  // Gives one digit per button in the order pause, resume, stop, restart, delete. "10101" means
  // that pause, stop and delete can be pressed while resume and restart can't.
  static QString enabled(TaskManagerDialog& d) {
    QString s;
    for (const char* n : {"pause_btn", "resume_btn", "stop_btn", "restart_btn", "delete_btn"})
      s += button(d, n)->isEnabled() ? '1' : '0';
    return s;
  }
  // Replaces the selection row by row. The ids have to be in the model already, because an unknown
  // one has no row to select.
  static void select(TaskManagerDialog& d, const QStringList& ids) {
    QItemSelectionModel* sel = d.task_table()->selectionModel();
    sel->clearSelection();
    for (const QString& id : ids)
      sel->select(d.model()->index(d.model()->row_of(id), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  static QStringList menu_texts(TaskManagerDialog& d, const QString& id) {
    QStringList out;
    // An unknown job yields no menu, which comes back as an empty list. A real menu has at least
    // its entries, so the two can't be confused.
    const auto menu = d.context_menu_for(id);
    if (!menu) return out;
    // Separators appear as "-", so a comparison also pins the grouping of the entries.
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  }
  // Builds a new menu on each call, so the entries reflect the job's state at that moment. Only
  // the first entry with exactly this text is triggered, and a missing entry fails the test
  // instead of passing silently.
  static void trigger(TaskManagerDialog& d, const QString& id, const QString& text) {
    const auto menu = d.context_menu_for(id);
    ASSERT_TRUE(menu);
    for (QAction* a : menu->actions())
      if (a->text() == text) return a->trigger();
    FAIL() << "no menu entry " << text.toStdString();
  }

  // Has to stay declared before the ScopedPrompter below, which refers to it: members are built in
  // this order and destroyed in reverse.
  HookPrompter prompts;
  ScopedPrompter scoped{prompts};
  FakeLauncher launcher;
  QStringList opened;
};

TEST_F(DialogTest, ButtonsFollowTheFirstSelectedJob) {
  auto d = make_dialog();
  EXPECT_EQ(d->windowTitle(), "任务列表");
  EXPECT_EQ(enabled(*d), "00000");
  EXPECT_EQ(d->findChild<QLabel*>("status_label")->text(), "任务总数: 0  运行中: 0  等待: 0  已暂停: 0  已完成: 0");
  // The digits are those of enabled(). A paused job, for example, gives "01101": resume, stop and
  // delete.
  const struct {
    TaskStatus status;
    const char* buttons;
  } cases[] = {
      {TaskStatus::RUNNING, "10101"},     {TaskStatus::PAUSED, "01101"}, {TaskStatus::PENDING, "00101"},
      {TaskStatus::COMPLETED, "00011"},   {TaskStatus::FAILED, "00011"}, {TaskStatus::CANCELLED, "00011"},
      {TaskStatus::INTERRUPTED, "00001"},
  };
  // The jobs pile up in the table from case to case, but select() clears the old selection first,
  // so exactly one job decides the buttons each time.
  for (const auto& c : cases) {
    DownloadTask* t = idle_job(task_status_text(c.status), c.status);
    // Brings the table up to date now instead of after the update interval, so the row is current
    // when it is selected.
    d->model()->flush();
    select(*d, {t->task_id()});
    EXPECT_EQ(enabled(*d), c.buttons) << task_status_text(c.status).toStdString();
  }
  d->task_table()->selectionModel()->clearSelection();
  EXPECT_EQ(enabled(*d), "00000");
}

// The three jobs fetch slow tiles over zooms 0 to 6, which keeps them running through the ten
// refreshes. The fourth job is never selected and shows that a batch action stays within the
// selection.
TEST_F(DialogTest, AThreeRowSelectionSurvivesRefreshesAndABatchPauseActsOnAll) {
  DownloadTask* a = running_job("甲");
  DownloadTask* b = running_job("乙");
  DownloadTask* c = running_job("丙");
  DownloadTask* other = idle_job("丁", TaskStatus::PENDING);
  auto d = make_dialog();
  select(*d, {a->task_id(), b->task_id(), c->task_id()});
  const QStringList chosen = d->selected_task_ids();
  ASSERT_EQ(chosen.size(), 3);
  for (int i = 0; i < 10; ++i) {
    d->refresh_task_list();
    // The bound rises with i, so at the end of the loop at least ten updates have reached the
    // table.
    ASSERT_TRUE(wait_for([&] { return d->model()->updates_sent() > i; }));
  }
  EXPECT_EQ(d->selected_task_ids(), chosen);
  EXPECT_EQ(enabled(*d).left(1), "1");

  button(*d, "pause_btn")->click();
  // Read straight after the click with no waiting, so pausing has to set the status before the
  // click handler returns.
  for (DownloadTask* t : {a, b, c}) EXPECT_EQ(t->status(), TaskStatus::PAUSED) << t->task_name().toStdString();
  EXPECT_EQ(other->status(), TaskStatus::PENDING);
  // click() does nothing on a disabled button, so the resume button has to be enabled before it is
  // pressed.
  ASSERT_TRUE(wait_for([&] { return enabled(*d) == "01101"; }));  // the buttons follow the new status
  button(*d, "resume_btn")->click();
  for (DownloadTask* t : {a, b, c}) EXPECT_EQ(t->status(), TaskStatus::RUNNING);
  // No wait is needed here: stop is enabled both for a paused job ("01101") and for a running one
  // ("10101").
  button(*d, "stop_btn")->click();
  // Stopping ends in the background, hence the wait. Either final status is accepted.
  for (DownloadTask* t : {a, b, c})
    EXPECT_TRUE(wait_for([&] { return t->status() == TaskStatus::CANCELLED || t->status() == TaskStatus::FAILED; }));
  EXPECT_EQ(d->selected_task_ids(), chosen);
}

TEST_F(DialogTest, DeleteAsksWithTheCountAndRemovesExactlyTheSelected) {
  DownloadTask* first = idle_job("一", TaskStatus::COMPLETED);
  DownloadTask* second = idle_job("二", TaskStatus::FAILED);
  DownloadTask* third = idle_job("三", TaskStatus::PENDING);
  const QString keep = first->task_id();
  const QStringList gone = {second->task_id(), third->task_id()};
  auto d = make_dialog();
  select(*d, gone);
  // "取消" (the default and escape answer) keeps both.
  button(*d, "delete_btn")->click();
  // No answer was prepared, so the prompter gave the cancelling one. One question covers both
  // jobs.
  ASSERT_EQ(prompts.records.size(), 1);
  EXPECT_EQ(prompts.records[0].title, "确认删除");
  EXPECT_EQ(prompts.records[0].text, "确定要删除选中的 2 个任务吗？");
  EXPECT_EQ(manager->get_all_tasks().size(), 3);

  // The selection changes while the question is up: the jobs selected at the press go.
  prompts.answer_button("确定");
  // Moves the selection to the job that must stay while the question is open. If the dialog read
  // the selection only after the answer, it would delete that job instead of the two.
  prompts.during = [&] { select(*d, {keep}); };
  button(*d, "delete_btn")->click();
  // The hook refers to local variables and would otherwise run again in the next question.
  prompts.during = nullptr;
  // Three jobs less the two selected at the press leaves one.
  EXPECT_EQ(manager->get_all_tasks().size(), 1);
  EXPECT_NE(manager->get_task(keep), nullptr);
  EXPECT_EQ(d->model()->task_ids(), QStringList{keep});

  // The context menu's delete names the job.
  prompts.answer_button("确定");
  trigger(*d, keep, "删除任务");
  // The menu's question names its single job, where the button's question gives a count.
  EXPECT_EQ(prompts.records.last().text, "确定要删除任务 \"一\" 吗？");
  EXPECT_TRUE(manager->get_all_tasks().isEmpty());
}

TEST_F(DialogTest, RestartAsksForCompletedJobsAndIsRefusedWhileExporting) {
  DownloadTask* done = completed_job("已完成");
  const QString id = done->task_id();
  // Copied now because the job object is gone after a restart, and used to check that a declined
  // question leaves the store on disk.
  const QString store = *done->get_cache_path();
  auto d = make_dialog();
  d->set_launcher(&launcher);
  select(*d, {id});

  button(*d, "restart_btn")->click();  // answered "取消"
  ASSERT_EQ(prompts.records.size(), 1);
  EXPECT_EQ(prompts.records[0].title, "确认重新下载");
  EXPECT_NE(manager->get_task(id), nullptr);
  EXPECT_TRUE(QFile::exists(store));
  EXPECT_TRUE(launcher.restarted.isEmpty());

  launcher.exporting = true;
  // Emptied so that the next size check counts only the boxes of this press: the refusal alone,
  // without the restart question before it.
  prompts.records.clear();
  button(*d, "restart_btn")->click();
  ASSERT_EQ(prompts.records.size(), 1);
  EXPECT_EQ(prompts.records[0].text, "任务 \"已完成\" 正在导出，导出结束后才能重新下载。");
  EXPECT_NE(manager->get_task(id), nullptr);

  launcher.exporting = false;
  prompts.answer_button("确定");
  button(*d, "restart_btn")->click();
  EXPECT_EQ(launcher.restarted, QStringList{id});
  // A restart replaces the job under a new id: the old id is no longer found, yet the number of
  // jobs stays at one.
  EXPECT_EQ(manager->get_task(id), nullptr);
  ASSERT_EQ(manager->get_all_tasks().size(), 1);

  // A failed job is restarted without a question (its store holds no finished work).
  DownloadTask* failed = idle_job("失败任务", TaskStatus::FAILED);
  select(*d, {failed->task_id()});
  prompts.records.clear();
  button(*d, "restart_btn")->click();
  EXPECT_TRUE(prompts.records.isEmpty());
  // One restart from the completed job and one from the failed job.
  EXPECT_EQ(launcher.restarted.size(), 2);
}

TEST_F(DialogTest, ContextMenuFollowsStatusStoreAndExports) {
  DownloadTask* done = completed_job("完成");
  DownloadTask* interrupted = idle_job("中断", TaskStatus::INTERRUPTED);
  auto d = make_dialog();
  d->set_launcher(&launcher);
  // The entries fall into groups: details, restart, exports with the folder, delete. A group keeps
  // its separator when it is empty, which is why the interrupted job, having no restart entry,
  // shows two "-" in a row.
  EXPECT_EQ(menu_texts(*d, done->task_id()),
            (QStringList{"查看详情", "-", "重新下载", "-", "导出为 XYZ 瓦片", "导出为 TMS 瓦片", "导出为 MBTiles",
                         "导出为 ArcGIS 缓存", "打开目录", "-", "删除任务"}));
  EXPECT_EQ(menu_texts(*d, interrupted->task_id()), (QStringList{"查看详情", "-", "-", "打开目录", "-", "删除任务"}));
  launcher.exporting = true;
  EXPECT_TRUE(menu_texts(*d, done->task_id()).contains("导出中... (请稍后)"));
  launcher.exporting = false;

  trigger(*d, done->task_id(), "打开目录");
  // The folder opened is the one that holds the job's store file, not the file itself.
  EXPECT_EQ(opened, QStringList{QFileInfo(*done->get_cache_path()).absolutePath()});

  // Store deleted behind the job's back: no export, no folder, a red status line.
  ASSERT_TRUE(QFile::remove(done->store_path()));
  // The job still counts as completed, so restart stays on offer. Only the entries that need the
  // store file give way to the notice.
  EXPECT_EQ(menu_texts(*d, done->task_id()),
            (QStringList{"查看详情", "-", "重新下载", "-", "缓存文件不存在，无法导出", "-", "删除任务"}));
  // The file was removed without any signal from the job, so the refresh is what makes the window
  // look at the disk again. The warning then takes the place of the job counts.
  d->refresh_task_list();
  auto* label = d->findChild<QLabel*>("status_label");
  EXPECT_EQ(label->text(), "警告：部分任务的缓存文件已被删除，请重新下载。");
  EXPECT_EQ(label->styleSheet(), "color: red;");
  EXPECT_EQ(menu_texts(*d, "gone"), QStringList());

  // Details: the job's detail dialog, modal; a vanished job gives the warning.
  QString shown;
  // Called with the dialog in place of a user, which lets the test read the title and close it
  // with a result code.
  prompts.answer_dialog([&](QDialog& dialog) {
    shown = dialog.windowTitle();
    return int(QDialog::Accepted);
  });
  trigger(*d, interrupted->task_id(), "查看详情");
  EXPECT_EQ(shown, "任务详情 - 中断");
  d->show_task_detail("gone");
  EXPECT_EQ(prompts.records.last().text, "任务不存在");
}

// Pairs a layout code for start_export() with a test for one tile file that this layout must have
// written below the chosen folder.
struct Layout {
  const char* code;
  std::function<bool(const QString& out)> check;
};

TEST_F(DialogTest, ManualExportIntoEveryLayout) {
  DownloadTask* done = completed_job("导出任务");
  const QString id = done->task_id();
  auto d = make_dialog();
  // All three look for the same tile, zoom 1, column 1, row 1. TMS counts rows from the bottom, so
  // its row is 2^1 - 1 - 1 = 0 and the file is 1/1/0.png. The ArcGIS folders put the row before
  // the column.
  const Layout layouts[] = {
      {"xyz", [](const QString& out) { return QFile::exists(out + "/1/1/1.png"); }},
      {"tms", [](const QString& out) { return QFile::exists(out + "/1/1/0.png"); }},
      {"arcgis", [](const QString& out) { return QFile::exists(out + "/L01/R00000001/C00000001.png"); }},
  };
  for (const Layout& l : layouts) {
    const QString out = scratch(QStringLiteral("out_") + l.code);
    QDir().mkpath(out);
    prompts.answer_directory(out);
    // Without this the wait below would already be satisfied by the message of the previous
    // layout.
    prompts.records.clear();
    opened.clear();
    d->start_export(id, l.code);
    // The folder chooser is recorded too, so only records of the kind "message" are counted.
    ASSERT_TRUE(wait_for([&] { return prompts.of_kind("message").size() == 1; })) << l.code;
    EXPECT_EQ(prompts.records.last().title, "导出完成") << l.code;
    EXPECT_TRUE(l.check(out)) << l.code;
    EXPECT_EQ(opened, QStringList{out});
    EXPECT_TRUE(done->progress_data().get_bool("export_completed"));
    EXPECT_EQ(done->progress_data().get_int("export_current"), done->progress_data().get_int("export_total"));
    // The job is the only one, so it is in row 0. The table shows changes after its update
    // interval, hence the wait.
    ASSERT_TRUE(
        wait_for([&] { return d->model()->index(0, TaskTableModel::ExportColumn).data().toString() == "导出完成"; }));
    EXPECT_FALSE(d->is_manual_export_running(id));
  }
  EXPECT_EQ(prompts.of_kind("directory").last().title, "选择 ArcGIS 缓存输出目录");
}

TEST_F(DialogTest, ManualMBTilesExportReplacesAnExistingFile) {
  DownloadTask* done = completed_job("MBTiles任务");
  // A file the user chose to overwrite, holding a tile of another area.
  const QString target = scratch("maps/world.mbtiles");
  QDir().mkpath(scratch("maps"));
  {
    // The inner block closes this connection before the export starts, so the test itself holds no
    // handle on the file to be replaced.
    SQLite::Database db(target.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)");
    db.exec("CREATE TABLE metadata (name TEXT, value TEXT)");
    // The job covers zooms 0 and 1 only, so a tile at zoom 9 found after the export could only
    // come from the old file.
    db.exec("INSERT INTO tiles VALUES (9, 400, 300, x'00')");
  }
  auto d = make_dialog();
  prompts.answer_file(scratch("maps/world"));  // without extension: ".mbtiles" is added
  d->start_export(done->task_id(), "mbtiles");
  ASSERT_TRUE(wait_for([&] { return prompts.of_kind("message").size() == 1; }));
  EXPECT_EQ(prompts.of_kind("save_file")[0].title, "保存 MBTiles 文件");
  EXPECT_EQ(prompts.records.last().title, "导出完成");
  EXPECT_TRUE(prompts.records.last().text.contains(target)) << prompts.records.last().text.toStdString();
  EXPECT_EQ(opened, QStringList{scratch("maps")});
  SQLite::Database db(target.toStdString(), SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM tiles WHERE zoom_level = 9").getInt(), 0);
  // One tile at zoom 0 and four at zoom 1 make five, so the new file holds the job's tiles and
  // nothing else.
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM tiles").getInt(), 5);
  // Nothing is left beside it.
  EXPECT_EQ(QDir(scratch("maps")).entryList(QDir::Files), QStringList{"world.mbtiles"});
}

TEST_F(DialogTest, ManualExportRefusalsAndCancelledChoosers) {
  DownloadTask* done = completed_job("拒绝");
  auto d = make_dialog();
  d->start_export(done->task_id(), "xyz");  // chooser cancelled
  EXPECT_FALSE(d->is_manual_export_running(done->task_id()));
  // A cancelled chooser must leave the job's export record untouched.
  EXPECT_EQ(done->progress_data().get_int("export_progress"), 0);
  // The job's status still says completed, so the refusal that follows has to come from looking
  // for the file.
  ASSERT_TRUE(QFile::remove(done->store_path()));
  d->start_export(done->task_id(), "xyz");
  EXPECT_EQ(prompts.records.last().text, "缓存文件不存在，无法导出");
  d->open_directory(scratch("nowhere"));
  EXPECT_EQ(prompts.records.last().text, "目录不存在: " + scratch("nowhere"));
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(DialogTest, ClosingOrDestroyingTheWindowDuringAnExport) {
  // Zooms 0 to 5 give far more tiles than the default 0 to 1, so that the export is still under
  // way when the window closes.
  DownloadTask* done = completed_job("大任务", 5);
  auto d = make_dialog();
  d->show();
  prompts.answer_directory(scratch("big"));
  QDir().mkpath(scratch("big"));
  d->start_export(done->task_id(), "xyz");
  d->close();  // asks the export to stop; no wait
  // The window is hidden as soon as close() returns, while the export ends later. The dialog
  // object has to live on to report that end.
  EXPECT_TRUE(d->isHidden());
  ASSERT_TRUE(wait_for([&] { return prompts.of_kind("message").size() == 1; }));
  const PromptRecord end = prompts.of_kind("message")[0];
  EXPECT_EQ(end.title, "导出失败");
  EXPECT_EQ(end.text, "用户取消");
  EXPECT_FALSE(done->progress_data().get_bool("export_completed"));

  // A window destroyed with an export running (quit) stops it and waits for it.
  prompts.answer_directory(scratch("big2"));
  QDir().mkpath(scratch("big2"));
  d->start_export(done->task_id(), "xyz");
  // The manager outlives the window here, and the job must still be in it afterwards: stopping an
  // export doesn't remove its job.
  d.reset();
  EXPECT_NE(manager->get_task(done->task_id()), nullptr);
}

TEST_F(DialogTest, TheWindowAsItLooks) {
  platform::install_font_substitutions();
  completed_job("北京市影像");
  DownloadTask* failed = idle_job("上海市矢量", TaskStatus::FAILED);
  failed->progress_data().set("download_progress", 60);
  idle_job("成都市地形", TaskStatus::PAUSED)->progress_data().set("download_progress", 35);
  auto d = make_dialog();
  d->show();
  d->model()->flush();
  // With a row selected, the picture shows enabled buttons and not only greyed ones.
  select(*d, {d->model()->task_id_at(0)});
  const QImage image = d->grab().toImage();
  // cleanPath() folds the "..", so a bin folder /b/bin leads to /b/test-artifacts/tasks.
  const QString dir = QDir::cleanPath(qEnvironmentVariable("VELMAR_BIN_DIR") + "/../test-artifacts/tasks");
  QDir().mkpath(dir);
  image.save(dir + "/task_list.png");
  EXPECT_GE(image.width(), 800);
  // The failed job has no counter of its own and appears only in the total: one paused, one
  // completed and one failed make three.
  EXPECT_EQ(d->findChild<QLabel*>("status_label")->text(), "任务总数: 3  运行中: 0  等待: 0  已暂停: 1  已完成: 1");

  // The installed images: each action shows its own picture above its text, and the window
  // has its icon.
  const QString toolbar = QDir(get_base_path()).filePath("resources/icons/toolbar/");
  const QString program_icon = QDir(get_base_path()).filePath("resources/icons/Program_icon/icon_16.ico");
  EXPECT_TRUE(QFileInfo(program_icon).isFile());
  EXPECT_FALSE(d->windowIcon().isNull());
  // Seven files serve five buttons, because play and refresh are the alternatives for resume and
  // restart.
  for (const char* f : {"pause", "resume", "play", "stop", "restart", "refresh", "delete"})
    EXPECT_TRUE(QFileInfo(toolbar + f + ".png").isFile()) << f;
  QList<QImage> drawn;
  for (const char* name : {"pause_btn", "resume_btn", "stop_btn", "restart_btn", "delete_btn"}) {
    SCOPED_TRACE(name);
    QToolButton* b = button(*d, name);
    ASSERT_FALSE(b->icon().isNull());
    EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(b->iconSize(), QSize(24, 24));
    // Drawn enabled, the button shows colour: its picture (a text-only button has none).
    b->setEnabled(true);
    // The threshold is low beside the 576 pixels of a 24 by 24 icon, so thin coloured strokes are
    // enough.
    EXPECT_GT(saturated_pixels(b->grab().toImage()), 20);
    const QImage icon = b->icon().pixmap(24, 24).toImage();
    // QImage compares by pixel content, so two buttons loaded from different files with the same
    // picture are caught as well.
    EXPECT_FALSE(drawn.contains(icon)) << "two actions share one picture";
    drawn << icon;
  }
}

// Which file each toolbar button takes its image from: its own, else its alternative, else it
// shows its text only.
TEST_F(DialogTest, ToolbarImagesFallBackToTheAlternativeThenToText) {
  struct Case {
    QStringList files;  // present in resources/icons/toolbar
    QStringList shown;  // per button: the file whose picture it shows, or "" for text only
  };
  // In the second case only the alternatives exist: resume shows play.png, restart shows
  // refresh.png, and the three buttons without an alternative fall back to text.
  const Case cases[] = {
      {{"pause.png", "resume.png", "play.png", "stop.png", "restart.png", "refresh.png", "delete.png"},
       {"pause.png", "resume.png", "stop.png", "restart.png", "delete.png"}},
      {{"play.png", "refresh.png"}, {"", "play.png", "", "refresh.png", ""}},
      {{}, {"", "", "", "", ""}},
  };
  EnvGuard install_guard("VELMAR_INSTALL_DIR");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.join(' ').toStdString());
    // Each case has its own folder, so images written for one can't satisfy the next.
    const QString install = scratch(QStringLiteral("install%1").arg(n++));
    QDir().mkpath(install + "/resources/icons/toolbar");
    QHash<QString, QColor> colour;
    for (int i = 0; i < c.files.size(); ++i) {
      // Hues 50 degrees apart run from 0 to 300 for seven files, so each file has its own colour
      // and a button's colour tells which file it loaded.
      colour[c.files[i]] = QColor::fromHsv(i * 50, 255, 255);
      QImage img(32, 32, QImage::Format_ARGB32);
      img.fill(colour[c.files[i]]);
      ASSERT_TRUE(img.save(install + "/resources/icons/toolbar/" + c.files[i]));
    }
    // Has to be set before the dialog is built, since the window picks its images from this
    // folder.
    qputenv("VELMAR_INSTALL_DIR", QFile::encodeName(install));
    auto d = make_dialog();
    EXPECT_TRUE(d->windowIcon().isNull());  // no icon_16.ico in this folder
    int i = 0;
    for (const char* name : {"pause_btn", "resume_btn", "stop_btn", "restart_btn", "delete_btn"}) {
      SCOPED_TRACE(name);
      QToolButton* b = button(*d, name);
      const QString shown = c.shown[i++];
      if (shown.isEmpty()) {
        EXPECT_TRUE(b->icon().isNull());
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextOnly);
      } else {
        ASSERT_FALSE(b->icon().isNull());
        // The images are one solid colour, so the centre pixel stands for the whole picture even
        // after scaling from 32 to 24. Comparing names ("#rrggbb") avoids QColor's equality, which
        // also tells an HSV colour from an equal RGB one.
        EXPECT_EQ(b->icon().pixmap(24, 24).toImage().pixelColor(12, 12).name(), colour[shown].name())
            << shown.toStdString();
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
      }
      EXPECT_FALSE(b->text().isEmpty());
    }
  }
}

}  // namespace
