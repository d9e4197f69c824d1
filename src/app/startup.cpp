/*
 * Prepares the process for the main window and arms the update work that follows it. The recovery
 * of jobs is a chain: check_unfinished_tasks sorts them through validate_task_before_recovery,
 * marks the bad ones failed and returns the ids of the good ones; schedule_recovery_question holds
 * those ids behind a timer; ask_recover then restarts the jobs if the user agrees. The chain
 * passes ids instead of pointers and looks each one up again at use, so a job removed in between
 * is skipped.
 */
#include "app/startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QTimer>

#include <exception>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/download_task.h"
#include "core/jobs/task_manager.h"
#include "platform/file_replace.h"
#include "ui/common/prompter.h"
#include "ui/common/ui_timings.h"
#include "ui/shell/main_window.h"
#include "ui/shell/splash_screen.h"
#include "update/ui/update_flow.h"
#include "update/updater_handoff.h"
#include "utils/folders.h"
#include "utils/logging.h"

namespace velmar::app {
namespace {

Logger& lg() { return get_logger(QStringLiteral("app")); }

// A text field; absent or null reads as empty. Any other kind of value is a damaged record:
// reading it throws, and the job is reported with the exception's text.
QString text_of(const ordered_json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  return QString::fromStdString(it->get<std::string>());
}

bool has_key(const ordered_json& object, const char* key) { return object.is_object() && object.contains(key); }

// A file made and removed again in the folder. A ".write_test" left by an earlier run is ours
// to replace.
bool folder_writable(const QString& folder) {
  QFile probe(QDir(folder).filePath(QStringLiteral(".write_test")));
  if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // QFile buffers its writes, so a full disk may show only at the flush. The removal counts as
  // well: a folder that lets files be created but not deleted is reported as not writable.
  const bool written = probe.write("ok", 2) == 2 && probe.flush();
  probe.close();
  const bool removed = probe.remove();
  return written && removed;
}

void hide_splash(QSplashScreen* splash) {
  if (splash && splash->isVisible()) splash->hide();
}

}  // namespace

QByteArray chromium_flags(const QByteArray& existing, const QByteArray& velmar_debug) {
  // Splitting an empty value yields one empty entry, which would put a stray blank at the front of
  // the joined result. Runs of blanks are collapsed first, so "  --a   --b " becomes exactly two
  // flags.
  QList<QByteArray> flags = existing.simplified().split(' ');
  flags.removeAll(QByteArray());
  const auto add = [&](const QByteArray& flag) {
    if (!flags.contains(flag)) flags.append(flag);
  };
  // The globe draws tiles of hosts that send no CORS headers; the views accept only our own
  // pages, so nothing else runs under this flag.
  add("--disable-web-security");
  // Chromium binds its debugging port to 127.0.0.1.
  if (velmar_debug == "1") add("--remote-debugging-port=9222");
  return flags.join(' ');
}

void init_qt_environment() {
  // Qt WebEngine reads this variable when it initialises, so a later write would have no effect.
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", chromium_flags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), qgetenv("VELMAR_DEBUG")));
}

bool announce_debug_port(const QByteArray& velmar_debug, ui::TileMapDownloader& window) {
  if (velmar_debug != "1") return false;
  const QString warning = QString::fromUtf8(kDebugPortWarning);
  LOG_WARNING(lg(), warning);
  window.show_lasting_warning(warning);
  return true;
}

void apply_pending_updates(const QString& install_dir) {
  const platform::PendingApplyResult r = platform::apply_pending_replacements(install_dir);
  if (r.applied > 0) LOG_INFO(lg(), QStringLiteral("[STARTUP] 已应用 %1 个待替换的更新文件").arg(r.applied));
  for (const QString& target : r.failed)
    LOG_WARNING(lg(), QStringLiteral("[STARTUP] 更新文件仍无法替换，下次启动重试: ") + target);
}

std::unique_ptr<ui::SplashScreen> show_splash() {
  const QString path = QDir(get_base_path()).filePath(QStringLiteral("resources/images/splash.png"));
  try {
    if (!QFileInfo::exists(path)) {
      LOG_INFO(lg(), QStringLiteral("闪屏图片不存在: ") + path);
      return nullptr;
    }
    const QPixmap image(path);
    if (image.isNull()) {
      LOG_WARNING(lg(), QStringLiteral("闪屏图片无效: ") + path);
      return nullptr;
    }
    auto splash = std::make_unique<ui::SplashScreen>(image);
    // The position is measured from the picture's top left corner: for an image 340 pixels high
    // the text sits at y = 315.
    splash->set_message_pos(15, image.height() - 25);
    splash->showMessage(QStringLiteral("正在加载程序..."), Qt::AlignBottom | Qt::AlignLeft, Qt::white);
    splash->show();
    // The event loop is not running yet, so without this call the splash would not be painted.
    QApplication::processEvents();
    return splash;
  } catch (const std::exception& e) {
    LOG_WARNING(lg(), QStringLiteral("加载闪屏失败: ") + QString::fromUtf8(e.what()));
    return nullptr;
  }
}

void splash_message(ui::SplashScreen* splash, const QString& text) {
  if (!splash || !splash->isVisible()) return;
  splash->showMessage(text, Qt::AlignBottom | Qt::AlignLeft, Qt::white);
  QApplication::processEvents();
}

TaskCheck validate_task_before_recovery(const BaseTask& task, const TileServiceManager& catalog) {
  // The checks stop at the first failure, so their order decides which reason is reported. The
  // catch turns a damaged record into a failed check, and one bad job cannot end the start-up.
  try {
    const ordered_json& params = task.params();
    const QString save_path = text_of(params, "save_path");
    if (save_path.isEmpty()) return {false, QStringLiteral("保存路径为空")};
    if (!QFileInfo(save_path).isDir()) return {false, QStringLiteral("保存路径不存在: ") + save_path};
    if (!folder_writable(save_path)) return {false, QStringLiteral("保存路径不可写: ") + save_path};

    // A missing list is read as an empty one, so missing, empty and wrongly typed lists all give
    // the same reason below.
    const auto sources =
        params.is_object() && params.contains("map_sources") ? params.at("map_sources") : ordered_json::array();
    if (!sources.is_array() || sources.empty()) return {false, QStringLiteral("任务参数中没有地图源")};
    const SourceTable known = catalog.get_all_maps();
    for (const ordered_json& entry : sources) {
      const QString name = text_of(entry, "name");
      if (!known.contains(name)) return {false, QStringLiteral("地图源 '%1' 已不存在，无法恢复").arg(name)};
    }
    if (sources.size() > 1) {
      // The system stored with the job wins; the catalogue is asked only when the key is missing.
      // Each source is compared with the first: if A, B and C have the systems X, X and Y, the
      // reason names A and C.
      const auto crs_of = [&](const ordered_json& entry) {
        return has_key(entry, "crs") ? text_of(entry, "crs")
                                     : catalog.get_map_coordinate_system(text_of(entry, "name"));
      };
      const QString first_name = text_of(sources.at(0), "name");
      const QString first_crs = crs_of(sources.at(0));
      for (const ordered_json& entry : sources) {
        const QString crs = crs_of(entry);
        if (crs != first_crs)
          return {false, QStringLiteral("地图源坐标系不一致: %1(%2) vs %3(%4)")
                             .arg(first_name, first_crs, text_of(entry, "name"), crs)};
      }
    }
    return {true, QString()};
  } catch (const std::exception& e) {
    return {false, QStringLiteral("验证任务时发生异常: ") + QString::fromUtf8(e.what())};
  }
}

RecoveryLists check_unfinished_tasks(TaskManager& tasks, TileServiceManager& catalog, QSplashScreen* splash) {
  RecoveryLists lists;
  const QList<BaseTask*> unfinished = tasks.get_tasks_by_status_list(
      {QStringLiteral("pending"), QStringLiteral("running"), QStringLiteral("paused"), QStringLiteral("interrupted")});
  if (unfinished.isEmpty()) return lists;
  QStringList lines;
  for (BaseTask* task : unfinished) {
    const TaskCheck check = validate_task_before_recovery(*task, catalog);
    if (check.ok) {
      lists.valid.append(task->task_id());
    } else {
      LOG_WARNING(lg(), QStringLiteral("任务 %1 无效，无法恢复: %2").arg(task->task_name(), check.reason));
      lists.invalid.append({task->task_id(), check.reason});
      lines.append(QStringLiteral("• %1: %2").arg(task->task_name(), check.reason));
    }
  }
  if (!lists.invalid.isEmpty()) {
    hide_splash(splash);
    ui::MessagePrompt box;
    box.icon = ui::PromptIcon::Warning;
    box.title = QStringLiteral("无法恢复的任务");
    box.text = QStringLiteral("以下任务因为参数无效无法恢复，已自动标记为失败：\n\n") + lines.join(QLatin1Char('\n'));
    box.standard = QMessageBox::Ok;
    ui::prompter().message(box);
    // The box can run an event loop, so the job pointers from before it are not used again. FAILED
    // is not among the four statuses asked for above, so a job saved with it is not listed at the
    // next start.
    for (const auto& [id, reason] : lists.invalid) {
      BaseTask* task = tasks.get_task(id);
      if (!task) continue;
      task->set_status(TaskStatus::FAILED);
      task->set_error_message(QStringLiteral("任务无效，无法恢复"));
      tasks.save_task(task);
    }
  }
  if (lists.valid.isEmpty()) {
    LOG_INFO(lg(), QStringLiteral("[STARTUP] 没有可恢复的有效任务"));
    return lists;
  }
  // These jobs receive the catalogue's address, so it must not be destroyed while they may use it;
  // run_program calls set_source_catalog(nullptr) on the manager before its local catalogue ends.
  // The cast gives null for other kinds of job, which are passed over.
  for (const QString& id : lists.valid)
    if (auto* download = qobject_cast<DownloadTask*>(tasks.get_task(id))) download->set_source_catalog(&catalog);
  return lists;
}

void ask_recover(TaskManager& tasks, const QStringList& valid_ids, QSplashScreen* splash) {
  hide_splash(splash);
  ui::MessagePrompt box;
  box.icon = ui::PromptIcon::Question;
  box.title = QStringLiteral("恢复任务");
  // The buttons the text names are the ones shown, and a refusal is asked again next time.
  box.text = QStringLiteral(
                 "发现 %1 个有效的未完成任务，是否恢复？\n\n选择“确定”将恢复所有有效任务，选择“取消”则暂不恢复，"
                 "下次启动时会再次询问。")
                 .arg(valid_ids.size());
  box.buttons = QStringList{QStringLiteral("确定"), QStringLiteral("取消")};
  box.default_index = 0;
  box.escape_index = 1;
  // Index 0 is the first label, 确定. Any other result counts as a refusal and leaves every job's
  // status as it was, which is why the next start finds them again.
  if (ui::prompter().message(box) != 0) {
    LOG_INFO(lg(), QStringLiteral("[STARTUP] 用户选择暂不恢复任务"));
    return;
  }
  for (const QString& id : valid_ids) {
    BaseTask* task = tasks.get_task(id);
    if (!task) continue;
    // Only interrupted jobs go through recover_task; pending, paused and running ones are handed
    // to start_task.
    if (task->status() == TaskStatus::INTERRUPTED)
      tasks.recover_task(id);
    else
      tasks.start_task(id);
  }
}

void schedule_recovery_question(TaskManager& tasks, const QStringList& valid_ids, QSplashScreen* splash, int delay_ms) {
  if (valid_ids.isEmpty()) return;
  // The splash or the manager may be gone when the timer fires. The guards then read as null, and
  // hide_splash accepts a null splash.
  QPointer<QSplashScreen> guard(splash);
  QPointer<TaskManager> manager(&tasks);
  QTimer::singleShot(delay_ms, &tasks, [manager, valid_ids, guard] {
    if (manager) ask_recover(*manager, valid_ids, guard.data());
  });
}

void _refresh_maps_async(TileServiceManager& catalog) { catalog.start_background_api_update(); }

void arm_update_hooks(ui::UpdateFlow& flow, ui::MapBridge* bridge_2d, const QString& install_dir) {
  // The forced update is handled before either timer is armed, so the regular check cannot come
  // ahead of it.
  flow.perform_force_update(bridge_2d);
  QPointer<ui::UpdateFlow> guard(&flow);
  QTimer::singleShot(ui::ui_timing_ms(QStringLiteral("update_check_delay_ms"), 2000), &flow, [guard] {
    if (guard) guard->check_for_updates();
  });
  // Owned by the flow and deleted with it. It is also the context of its own timer, so a start
  // still waiting is dropped at that moment.
  auto* swap = new update::UpdaterSelfUpdate(install_dir, &flow);
  swap->set_pacing(ui::ui_timing_ms(QStringLiteral("updater_swap_interval_ms"), 3000), 20);
  QTimer::singleShot(ui::ui_timing_ms(QStringLiteral("updater_swap_delay_ms"), 30000), swap,
                     &update::UpdaterSelfUpdate::start);
}

}  // namespace velmar::app
