// VelmarMap start-up, in order: pending update files, the web engine's flags, the application,
// the page scripts, the splash, the default web profile, the job manager and the check of the
// jobs left unfinished, the main window, the catalogue refresh, the window shown, the update
// hooks; and at quit the threads, the window's services and the running jobs.
#include "app/program.h"

#include <QApplication>
#include <QElapsedTimer>

#include <memory>

#include "app/quit_sequence.h"
#include "app/quit_signal.h"
#include "app/scripted_prompter.h"
#include "app/startup.h"
#include "core/catalog/tile_service_manager.h"
#include "core/jobs/task_manager.h"
#include "core/store/poi_storage.h"
#include "platform/platform.h"
#include "ui/common/app_context.h"
#include "ui/common/prompter.h"
#include "ui/map/map_page_template.h"
#include "ui/map/web_pages.h"
#include "ui/shell/app_info.h"
#include "ui/shell/main_window.h"
#include "ui/shell/splash_screen.h"
#include "utils/logging.h"

namespace {

constexpr int kQuitWaitMs = 1000;

velmar::Logger& lg() { return velmar::get_logger(QStringLiteral("app")); }

QString ms(qint64 ns) { return QString::number(ns / 1e6, 'f', 1); }

}  // namespace

namespace velmar::app {

int run_program(int argc, char** argv, const ProgramObserver& observer) {
  setup_logging(LogLevel::Warning, true);
  QElapsedTimer started;
  started.start();
  apply_pending_updates(platform::install_dir());
  init_qt_environment();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication::setApplicationName(QString::fromUtf8(ui::APP_NAME));
  platform::install_font_substitutions();
  install_scripted_prompter_from_environment();
  quit_on_termination_signals();

  QString error;
  if (!ui::init_js_template(&error)) {
    LOG_ERROR(lg(), error);
    ui::prompter().critical(nullptr, QStringLiteral("启动失败"), error);
    return 1;
  }
  std::unique_ptr<ui::SplashScreen> splash = show_splash();
  ui::setup_default_web_profile();

  TaskManager* jobs = TaskManager::get_instance();
  {
    // The jobs are checked against a catalogue of their own until the window's takes over.
    TileServiceManager check_catalog;
    const RecoveryLists lists = check_unfinished_tasks(*jobs, check_catalog, splash.get());
    schedule_recovery_question(*jobs, lists.valid, splash.get());
    jobs->set_source_catalog(nullptr);
  }

  TileServiceManager catalog;
  POIStorage pois;
  ui::AppContext context;
  context.catalog = &catalog;
  context.tasks = jobs;
  context.pois = &pois;
  ui::TileMapDownloader window(context);
  announce_debug_port(qgetenv("VELMAR_DEBUG"), window);
  if (observer.window_built) observer.window_built(window);
  const qint64 built_ns = started.nsecsElapsed();
  splash_message(splash.get(), QStringLiteral("正在更新地图配置..."));
  _refresh_maps_async(catalog);
  window.show();
  if (splash) splash->finish(&window);
  arm_update_hooks(*window.update_flow(), window.page_bridge(), platform::install_dir());
  const qint64 total_ns = started.nsecsElapsed();
  LOG_INFO(lg(), QStringLiteral("启动耗时: %1ms %2ms %3ms").arg(ms(built_ns), ms(total_ns - built_ns), ms(total_ns)));

  QObject::connect(&application, &QCoreApplication::aboutToQuit, &window, [&window, jobs] {
    QuitParts parts;
    parts.updates = window.update_flow();
    parts.tasks = jobs;
    parts.window_shutdown = [&window](int wait_ms) { window.shutdown_for_quit(wait_ms); };
    parts.wait_ms = kQuitWaitMs;
    on_about_to_quit(parts);
  });
  return application.exec();
}

}  // namespace velmar::app
