// Start-up without the main window: the web engine's flags, the check of unfinished jobs with
// its box, the recovery question and its answers, the splash, the pending replacements of an
// update, and the quit sequence that pauses and saves running jobs.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "app/quit_sequence.h"
#include "app/startup.h"
#include "core/catalog/tile_service_manager.h"
#include "core/jobs/download_task.h"
#include "core/jobs/task_manager.h"
#include "platform/file_replace.h"
#include "support/ui/recording_prompter.h"
#include "support/wait_for.h"
#include "ui/shell/splash_screen.h"

using namespace velmar;
using test::RecordingPrompter;
using test::wait_for;

namespace {

// A job that runs until stopped, to hold a slot without any network.
class HeldTask : public BaseTask {
 public:
  explicit HeldTask(const QString& name) : BaseTask(QString(), name, TaskType::DOWNLOAD) {}
  // Stops the job while the HeldTask part still exists. Once the base destructor runs, the _run()
  // override is gone, and a loop still inside it would be working on a half-destroyed object.
  ~HeldTask() override { halt_and_wait(); }

 protected:
  // Reports RUNNING first, because tests wait for that state before they act. The loop then ends
  // only on a stop request, so a started job keeps its slot for as long as a test needs it.
  void _run() override {
    set_status_and_emit(TaskStatus::RUNNING);
    while (!check_stopped()) {
      // Asked on each turn of the loop, so a pause request is noticed within a few milliseconds.
      // The quit test depends on this to find the job paused.
      check_pause();
      QThread::msleep(2);
    }
    finish(false, QStringLiteral("用户停止"));
  }
};

// A job whose parameters cannot be read.
class BrokenTask : public BaseTask {
 public:
  // The save path is stored as the number 5. Reading it as a string makes the JSON library throw,
  // which is how the validator's exception branch is reached.
  BrokenTask() : BaseTask(QString(), "坏任务", TaskType::DOWNLOAD) {
    params_ = ordered_json::object();
    params_["save_path"] = 5;
  }

 protected:
  void _run() override {}
};

// Builds job parameters in which "-" leaves a key out, while an empty string is written as it
// stands. So params("-", {{wgs_, "-"}}) has no save_path and one source entry with a name but no
// crs, and params("", {}) has an empty save_path and an empty source list.
ordered_json params(const QString& save_path, const std::vector<std::pair<QString, QString>>& sources) {
  ordered_json p = ordered_json::object();
  p["task_name"] = "t";
  p["map_sources"] = ordered_json::array();
  for (const auto& [name, crs] : sources) {
    ordered_json e = ordered_json::object();
    e["name"] = name.toStdString();
    if (crs != "-") e["crs"] = crs.toStdString();
    p["map_sources"].push_back(e);
  }
  if (save_path != "-") p["save_path"] = save_path.toStdString();
  p["min_zoom"] = 1;
  p["max_zoom"] = 1;
  p["min_lat"] = 30.0;
  p["max_lat"] = 30.1;
  p["min_lon"] = 120.0;
  p["max_lon"] = 120.1;
  return p;
}

// Gives each test its own temporary folder, database path and catalogue, with a prompter that
// records the boxes and answers them without a user.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the save folder is created below. The tasks folder is left to the TaskManager that
    // opens this path, as on a first start.
    db_ = tmp_.filePath("tasks/tasks.db");
    // One source of each system from the built-in list.
    for (const QString& name : catalog_.get_all_maps().names()) {
      const QString crs = catalog_.get_map_coordinate_system(name);
      // The isEmpty() guards keep the first name found for each system. Both are needed, since the
      // mismatch cases pair a WGS84 source with a GCJ02 one.
      if (crs == "WGS84" && wgs_.isEmpty()) wgs_ = name;
      if (crs == "GCJ02" && gcj_.isEmpty()) gcj_ = name;
    }
    ASSERT_FALSE(wgs_.isEmpty());
    ASSERT_FALSE(gcj_.isEmpty());
    QDir().mkpath(folder());
  }
  QString folder() const { return tmp_.filePath("save"); }
  // Reads the row over its own connection, so it shows what is on disk and not what a TaskManager
  // holds in memory. The result is status and error message joined by a bar, such as "pending|"
  // when there is no message; an unknown id gives an empty string.
  QString saved_status(const QString& id) {
    SQLite::Database d(db_.toStdString());
    SQLite::Statement q(d, "SELECT status, error_message FROM tasks WHERE task_id = ?");
    q.bind(1, id.toStdString());
    return q.executeStep() ? QString::fromStdString(q.getColumn(0).getString() + "|" + q.getColumn(1).getString())
                           : QString();
  }
  // Saves jobs in the given states, then loads them as the program does at start.
  std::unique_ptr<TaskManager> saved_jobs(const std::vector<std::tuple<QString, TaskStatus, ordered_json>>& jobs,
                                          QStringList* ids) {
    {
      // The inner block ends the writer before the same database is opened again, so the second
      // manager has to take everything from disk.
      TaskManager writer(db_);
      for (const auto& [name, status, p] : jobs) {
        auto* t = new HeldTask(name);
        t->set_params(p);
        writer.add_task(t, false);
        // The state is set after add_task, so save_task must follow to bring it into the database.
        // The false above keeps the job from being started, which would overwrite the state wanted
        // here.
        t->set_status(status);
        writer.save_task(t);
        ids->append(t->task_id());
        QThread::msleep(2);  // distinct creation times keep the load order
      }
    }
    // The jobs come back as the loader builds them, not as HeldTask: a test below casts them to
    // DownloadTask. Pointers to the writer's jobs are therefore not handed out, only their ids.
    return std::make_unique<TaskManager>(db_);
  }

  QTemporaryDir tmp_;
  QString db_;
  TileServiceManager catalog_;
  QString wgs_, gcj_;
  RecordingPrompter prompter_;
  // Built from prompter_, so it must be declared after it: members are destroyed in reverse order,
  // and the scope has to end while the prompter still exists.
  test::ScopedPrompter scope_{prompter_};
};

}  // namespace

TEST(StartupEnvironment, ChromiumFlags) {
  struct Case {
    QByteArray existing, debug, flags;
  };
  // Only the exact text 1 adds the port flag; "true" and " 1" give the same result as an empty
  // value. The double space between the existing flags comes out as a single one, so the
  // comparison is on normalised text.
  const Case cases[] = {
      {"", "", "--disable-web-security"},
      {"", "0", "--disable-web-security"},
      {"", "true", "--disable-web-security"},
      {"", " 1", "--disable-web-security"},
      {"", "1", "--disable-web-security --remote-debugging-port=9222"},
      // Flags set before (tests) are kept and nothing is doubled.
      {"--ignore-gpu-blocklist  --no-sandbox", "1",
       "--ignore-gpu-blocklist --no-sandbox --disable-web-security --remote-debugging-port=9222"},
      {"--disable-web-security", "0", "--disable-web-security"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::chromium_flags(c.existing, c.debug), c.flags) << c.existing.constData();
}

TEST_F(StartupTest, ValidationTable) {
  QDir().mkpath(tmp_.filePath("full"));
  // A folder nobody may write in: as root only a pseudo file system refuses.
  QString read_only = "/proc";
  if (::geteuid() != 0) {
    read_only = tmp_.filePath("ro");
    QDir().mkpath(read_only);
    // Read and enter rights stay, so the folder is still found and only writing fails. Otherwise
    // the case could end in the "does not exist" reason.
    QFile::setPermissions(read_only, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  }
  // A probe file of an earlier run is replaced and removed.
  QFile old(tmp_.filePath("full/.write_test"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.close();

  struct Case {
    const char* what;
    ordered_json p;
    // Empty means that the job must pass; the loop derives the expected ok flag from it.
    QString reason;
  };
  const QString missing = tmp_.filePath("gone");
  // Apart from the passing rows, each case breaks one thing, so the reason text shows which check
  // fired. A source given with "-" has no recorded system and must be looked up: wgs_ and gcj_
  // then give WGS84 against GCJ02, the same text as with recorded values. In the last row one
  // GCJ02 is recorded and one looked up, and they agree.
  const Case cases[] = {
      {"ok", params(folder(), {{wgs_, "WGS84"}}), ""},
      {"leftover probe", params(tmp_.filePath("full"), {{wgs_, "-"}}), ""},
      {"no save path", params("-", {{wgs_, "WGS84"}}), "保存路径为空"},
      {"empty save path", params("", {{wgs_, "WGS84"}}), "保存路径为空"},
      {"missing folder", params(missing, {{wgs_, "WGS84"}}), "保存路径不存在: " + missing},
      {"read-only folder", params(read_only, {{wgs_, "WGS84"}}), "保存路径不可写: " + read_only},
      {"no sources", params(folder(), {}), "任务参数中没有地图源"},
      {"source gone", params(folder(), {{wgs_, "WGS84"}, {"已删除的源", "WGS84"}}),
       "地图源 '已删除的源' 已不存在，无法恢复"},
      {"crs mismatch", params(folder(), {{wgs_, "WGS84"}, {gcj_, "GCJ02"}}),
       QString("地图源坐标系不一致: %1(WGS84) vs %2(GCJ02)").arg(wgs_, gcj_)},
      {"crs from the catalogue", params(folder(), {{wgs_, "-"}, {gcj_, "-"}}),
       QString("地图源坐标系不一致: %1(WGS84) vs %2(GCJ02)").arg(wgs_, gcj_)},
      {"catalogue agrees with the record", params(folder(), {{gcj_, "GCJ02"}, {gcj_, "-"}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldTask task("t");
    task.set_params(c.p);
    const app::TaskCheck check = app::validate_task_before_recovery(task, catalog_);
    EXPECT_EQ(check.ok, c.reason.isEmpty());
    EXPECT_EQ(check.reason, c.reason);
  }
  // The writability check works with a real probe file, so neither folder may still hold one after
  // the cases have run.
  EXPECT_FALSE(QFileInfo::exists(folder() + "/.write_test"));
  EXPECT_FALSE(QFileInfo::exists(tmp_.filePath("full/.write_test")));

  // A damaged record: the exception's text, never a crash.
  BrokenTask broken;
  const app::TaskCheck check = app::validate_task_before_recovery(broken, catalog_);
  EXPECT_FALSE(check.ok);
  EXPECT_TRUE(check.reason.startsWith("验证任务时发生异常: ")) << check.reason.toStdString();
}

TEST_F(StartupTest, NoUnfinishedJobsNoBoxNoQuestion) {
  QStringList ids;
  auto tasks = saved_jobs({{"done", TaskStatus::COMPLETED, params(folder(), {{wgs_, "WGS84"}})}}, &ids);
  const app::RecoveryLists lists = app::check_unfinished_tasks(*tasks, catalog_, nullptr);
  EXPECT_TRUE(lists.valid.isEmpty());
  EXPECT_TRUE(lists.invalid.isEmpty());
  EXPECT_TRUE(prompter_.records.isEmpty());
}

TEST_F(StartupTest, InvalidJobsListedInOneBoxAndMarkedFailed) {
  QStringList ids;
  const QString missing = tmp_.filePath("gone");
  // The first and fourth jobs are valid, the second and third are not. The completed one has a
  // missing folder and no sources, yet must appear in neither list, because finished jobs are not
  // checked.
  auto tasks = saved_jobs({{"有效", TaskStatus::PENDING, params(folder(), {{wgs_, "WGS84"}})},
                           {"无路径", TaskStatus::RUNNING, params(missing, {{wgs_, "WGS84"}})},
                           {"无源", TaskStatus::PAUSED, params(folder(), {})},
                           {"中断", TaskStatus::INTERRUPTED, params(folder(), {{gcj_, "GCJ02"}})},
                           {"已完成", TaskStatus::COMPLETED, params(missing, {})}},
                          &ids);
  // A splash up at that moment is hidden before the box.
  QPixmap image(200, 100);
  image.fill(Qt::darkBlue);
  ui::SplashScreen splash(image);
  // Shown first, as otherwise the visibility check after the call would hold without anything
  // having hidden it.
  splash.show();
  const app::RecoveryLists lists = app::check_unfinished_tasks(*tasks, catalog_, &splash);
  EXPECT_FALSE(splash.isVisible());
  EXPECT_EQ(lists.valid, (QStringList{ids[0], ids[3]}));
  ASSERT_EQ(lists.invalid.size(), 2);
  const auto boxes = prompter_.of_kind("message");
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0].title, "无法恢复的任务");
  EXPECT_EQ(boxes[0].icon, ui::PromptIcon::Warning);
  // The prompter records a standard button as its number in text form, whereas custom buttons are
  // recorded by their labels, as in the recovery question.
  EXPECT_EQ(boxes[0].buttons, QStringList{QString::number(QMessageBox::Ok)});
  EXPECT_EQ(boxes[0].text, "以下任务因为参数无效无法恢复，已自动标记为失败：\n\n• 无路径: 保存路径不存在: " + missing +
                               "\n• 无源: 任务参数中没有地图源");
  // The database gets one fixed message for every invalid job; the particular reason appears only
  // in the box. The valid rows keep their state and an empty message.
  EXPECT_EQ(saved_status(ids[1]), "failed|任务无效，无法恢复");
  EXPECT_EQ(saved_status(ids[2]), "failed|任务无效，无法恢复");
  EXPECT_EQ(saved_status(ids[0]), "pending|");
  EXPECT_EQ(saved_status(ids[3]), "interrupted|");
  // Valid download jobs run on the catalogue they were checked against.
  for (const QString& id : lists.valid)
    EXPECT_EQ(qobject_cast<DownloadTask*>(tasks->get_task(id))->source_catalog(), &catalog_);
}

TEST_F(StartupTest, AllInvalidMeansNoQuestion) {
  QStringList ids;
  auto tasks =
      saved_jobs({{"a", TaskStatus::PENDING, params("", {})}, {"b", TaskStatus::RUNNING, params("", {})}}, &ids);
  const app::RecoveryLists lists = app::check_unfinished_tasks(*tasks, catalog_, nullptr);
  EXPECT_TRUE(lists.valid.isEmpty());
  app::schedule_recovery_question(*tasks, lists.valid, nullptr, 0);
  // Gives a question scheduled with delay 0 the chance to appear. Without this turn of the event
  // loop the count below would be 1 even if one had been queued.
  QCoreApplication::processEvents();
  EXPECT_EQ(prompter_.of_kind("message").size(), 1);  // the box, no question
}

TEST_F(StartupTest, RecoveryQuestion) {
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "确定" : "取消");
    // A database for each answer, so the second pass does not load the five jobs of the first.
    TaskManager tasks(tmp_.filePath(accept ? "a.db" : "b.db"));
    QStringList ids;
    for (int i = 0; i < 5; ++i) {
      auto* t = new HeldTask(QString("job%1").arg(i));
      tasks.add_task(t, false);
      // Jobs 1 and 3 become interrupted while 0, 2 and 4 stay pending, so both kinds of unfinished
      // job go through the question.
      if (i % 2) t->set_status(TaskStatus::INTERRUPTED);
      ids << t->task_id();
    }
    // The prompter is shared by both passes. A box left from the first would end the wait below
    // before the second question was asked.
    prompter_.records.clear();
    prompter_.answer_button(accept ? "确定" : "取消");
    app::schedule_recovery_question(tasks, ids, nullptr, 0);
    ASSERT_TRUE(wait_for([&] { return !prompter_.records.isEmpty(); }));
    const auto box = prompter_.of_kind("message").at(0);
    EXPECT_EQ(box.title, "恢复任务");
    EXPECT_EQ(box.text,
              "发现 5 个有效的未完成任务，是否恢复？\n\n选择“确定”将恢复所有有效任务，选择“取消”则暂不恢复，"
              "下次启动时会再次询问。");
    EXPECT_EQ(box.buttons, (QStringList{"确定", "取消"}));
    if (!accept) {
      // A refusal must leave each job in the state it had, with no slot taken.
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tasks.get_task(ids[i])->status(), i % 2 ? TaskStatus::INTERRUPTED : TaskStatus::PENDING);
      EXPECT_EQ(tasks.slots_in_use(), 0);
      continue;
    }
    // In list order, three at a time.
    ASSERT_TRUE(wait_for([&] { return tasks.get_active_task_count() == 3; }));
    // Of five jobs, 0 to 2 hold the slots and 3 and 4 queue behind them. HeldTask does not finish
    // by itself, so this picture stays still while it is checked. Job 3 was interrupted before and
    // is pending once queued.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(tasks.holds_slot(ids[i])) << i;
    EXPECT_EQ(tasks.pending_queue(), (QStringList{ids[3], ids[4]}));
    EXPECT_EQ(tasks.get_task(ids[3])->status(), TaskStatus::PENDING);
  }
}

TEST_F(StartupTest, QuitPausesAndSavesRunningJobs) {
  TaskManager tasks(db_);
  auto* running = new HeldTask("running");
  auto* waiting = new HeldTask("waiting");
  tasks.add_task(running, true);
  tasks.add_task(waiting, false);
  // The job has to be running before the quit sequence starts, or there would be nothing to pause.
  ASSERT_TRUE(wait_for([&] { return running->status() == TaskStatus::RUNNING; }));
  int window_shutdowns = 0;
  app::QuitParts parts;
  parts.tasks = &tasks;
  parts.window_shutdown = [&](int ms) {
    EXPECT_EQ(ms, 1000);
    ++window_shutdowns;
  };
  app::on_about_to_quit(parts);
  EXPECT_EQ(window_shutdowns, 1);
  EXPECT_EQ(running->status(), TaskStatus::PAUSED);
  // Read while the first manager is still alive, so the row was written by the quit sequence and
  // not by the manager's destructor. The waiting job was never started and keeps its pending
  // state.
  EXPECT_EQ(saved_status(running->task_id()), "paused|");
  EXPECT_EQ(saved_status(waiting->task_id()), "pending|");
  // The next start finds it interrupted and offers it again.
  TaskManager next(db_);
  EXPECT_EQ(next.get_task(running->task_id())->status(), TaskStatus::INTERRUPTED);
}

TEST(StartupSplash, MissingOrBrokenImageMeansNoSplash) {
  QTemporaryDir install;
  // Makes an empty folder the install folder, so no splash image exists at first. The test then
  // puts a broken file and a real image at the same path in turn.
  qputenv("VELMAR_INSTALL_DIR", QFile::encodeName(install.path()));
  EXPECT_EQ(app::show_splash(), nullptr);
  const QString path = install.filePath("resources/images/splash.png");
  QDir().mkpath(QFileInfo(path).path());
  QFile bad(path);
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not a png");
  bad.close();
  EXPECT_EQ(app::show_splash(), nullptr);
  QImage image(300, 200, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  ASSERT_TRUE(image.save(path));
  auto splash = app::show_splash();
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->isVisible());
  EXPECT_EQ(splash->message_text(), "正在加载程序...");
  // On this 300 by 200 image the text sits 15 from the left and 25 above the lower edge: 200 - 25
  // = 175.
  EXPECT_EQ(splash->message_pos(), QPoint(15, 175));
  app::splash_message(splash.get(), "正在更新地图配置...");
  EXPECT_EQ(splash->message_text(), "正在更新地图配置...");
  // The variable belongs to the whole process and the temporary folder goes away with this test,
  // so later tests need the binary folder back.
  qputenv("VELMAR_INSTALL_DIR", qgetenv("VELMAR_BIN_DIR"));
}

TEST(StartupUpdates, PendingReplacementsAppliedFirst) {
  QTemporaryDir install;
  QFile target(install.filePath("VelmarMap"));
  ASSERT_TRUE(target.open(QIODevice::WriteOnly));
  target.write("old");
  target.close();
  QFile staged(install.filePath("new_VelmarMap"));
  ASSERT_TRUE(staged.open(QIODevice::WriteOnly));
  staged.write("new");
  staged.close();
  // Each pair names the staged file first and the file it replaces second, both relative to the
  // install folder. Both files are closed by now, so their contents are on disk before the swap.
  ASSERT_TRUE(platform::add_pending_replacements(install.path(), {{"new_VelmarMap", "VelmarMap"}}));
  app::apply_pending_updates(install.path());
  QFile now(install.filePath("VelmarMap"));
  ASSERT_TRUE(now.open(QIODevice::ReadOnly));
  EXPECT_EQ(now.readAll(), "new");
  // The staged file and the list must both be gone afterwards, so that the next start has nothing
  // left to apply.
  EXPECT_FALSE(QFileInfo::exists(install.filePath("new_VelmarMap")));
  EXPECT_FALSE(QFileInfo::exists(install.filePath(platform::PENDING_LIST_NAME)));
}
