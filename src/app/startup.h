#pragma once
// The program's start-up steps that need no main window: the web engine's flags, the update
// replacements left by the last update, the splash, the check of the jobs left unfinished
// with the recovery question, and arming the update hooks. main.cpp calls them in order.
//
// GUI thread only. Every box goes through the prompter, after the splash has been hidden, so
// no start-up box is ever covered by it.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSplashScreen>
#include <QString>
#include <QStringList>

#include <memory>

namespace velmar {
class BaseTask;
class TaskManager;
class TileServiceManager;
}  // namespace velmar

namespace velmar::ui {
class MapBridge;
class SplashScreen;
class TileMapDownloader;
class UpdateFlow;
}  // namespace velmar::ui

namespace velmar::app {

// ---- environment, before the application object exists

// The web engine's flags: `existing` (kept, so tests can add theirs) plus
// "--disable-web-security", and "--remote-debugging-port=9222" when `velmar_debug` is "1".
// Each flag appears once, separated by one blank.
QByteArray chromium_flags(const QByteArray& existing, const QByteArray& velmar_debug);
// Writes QTWEBENGINE_CHROMIUM_FLAGS. The system Qt needs no runtime folder variables.
void init_qt_environment();

// The debugging port has no password and no origin check: any local process, of any user, can
// run script in the pages and call the bridge while it is open.
inline constexpr char kDebugPortWarning[] = "调试端口已打开：本机任何进程都可控制地图页面";
// When `velmar_debug` is "1" (the port is open): kDebugPortWarning as a WARNING line in the log
// and in the window's status bar for the rest of the run. True when it did.
bool announce_debug_port(const QByteArray& velmar_debug, ui::TileMapDownloader& window);

// Moves the files the updater could not replace onto their targets (before anything else
// runs from the install folder). Logs what it did; never fails the start.
void apply_pending_updates(const QString& install_dir);

// ---- splash

// resources/images/splash.png of the install folder with "正在加载程序..." shown, or none
// when the file is missing or no image (logged).
std::unique_ptr<ui::SplashScreen> show_splash();
// Shows a start-up message on the splash, when there is one.
void splash_message(ui::SplashScreen* splash, const QString& text);

// ---- unfinished jobs

struct TaskCheck {
  bool ok = false;
  QString reason;  // empty when ok
};

// Whether a job can run again: save folder present and writable (".write_test" made and
// removed), sources present and known to the catalogue, one coordinate system. Never throws.
TaskCheck validate_task_before_recovery(const BaseTask& task, const TileServiceManager& catalog);

struct RecoveryLists {
  QStringList valid;                       // job ids, in the manager's load order
  QList<QPair<QString, QString>> invalid;  // job id, reason
};

// Validates every pending or interrupted job against `catalog`; invalid ones are listed in one
// warning box (the splash hidden first) and marked failed; valid download jobs get `catalog`.
RecoveryLists check_unfinished_tasks(TaskManager& tasks, TileServiceManager& catalog, QSplashScreen* splash);

// The recovery question: on "确定" interrupted jobs are recovered and pending ones started in
// list order (within the manager's running slots); on "取消" nothing changes and the next
// start asks again.
void ask_recover(TaskManager& tasks, const QStringList& valid_ids, QSplashScreen* splash);

// Arms ask_recover after `delay_ms` (500 at start-up) when there are valid jobs.
void schedule_recovery_question(TaskManager& tasks, const QStringList& valid_ids, QSplashScreen* splash,
                                int delay_ms = 500);

// ---- after the window

// Starts the catalogue's refresh from the configuration service on its background thread.
void _refresh_maps_async(TileServiceManager& catalog);

// The forced update gate now, the regular check after 2000 ms and the replacement of the
// updater by new_updater after 30 000 ms (timings "ui/update_check_delay_ms",
// "ui/updater_swap_delay_ms", "ui/updater_swap_interval_ms").
void arm_update_hooks(ui::UpdateFlow& flow, ui::MapBridge* bridge_2d, const QString& install_dir);

}  // namespace velmar::app
