/*
 * Carries an update from a version check through the user's answer and the download to the start
 * of the updater. Both checks end in _handle_update_result(), which compares versions and opens
 * the dialog; acceptance leads to start_download_update(), on_download_finished() and hand_off().
 * The forced check first passes a gate that moves from Idle, possibly through Waiting, to Fetching
 * and Done, or to Skipped. The dialogs run nested event loops, so other results can arrive while
 * one is open: busy_, handed_off_ and the two per-download flags decide which of them still count.
 * Paths that give up clear busy_ so that a later check can offer again, except a refused forced
 * update, which quits.
 */
#include "update/ui/update_flow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QWidget>

#include "platform/platform.h"
#include "platform/processes.h"
#include "ui/common/background_call.h"
#include "ui/common/prompter.h"
#include "ui/common/ui_timings.h"
#include "ui/map/map_bridge.h"
#include "update/ui/download_progress_dialog.h"
#include "update/ui/force_update_dialog.h"
#include "update/ui/update_dialog.h"
#include "update/update_client.h"
#include "update/updater_handoff.h"
#include "update/version_check.h"
#include "utils/logging.h"
#include "utils/network_status.h"

namespace velmar::ui {
namespace {

Logger& lg() { return get_logger(QStringLiteral("app")); }

// For the log line only: an argument with blanks is shown quoted.
QString shown_command(const QString& program, const QStringList& args) {
  // The result is for reading, not for running: quotes already inside an argument are not escaped.
  QStringList parts{program};
  parts += args;
  for (QString& p : parts)
    if (p.contains(QLatin1Char(' '))) p = QLatin1Char('"') + p + QLatin1Char('"');
  return parts.join(QLatin1Char(' '));
}

}  // namespace

UpdateFlow::UpdateFlow(QWidget* window, QString current_version, QObject* parent)
    : QObject(parent), window_(window), current_version_(std::move(current_version)) {
  gate_timer_.setSingleShot(true);
  connect(&gate_timer_, &QTimer::timeout, this, [this] {
    // Guards against a time-out handled after a report has already moved the gate on.
    if (gate_ != GateState::Waiting) return;
    LOG_INFO(lg(), QStringLiteral("[FORCE_UPDATE] 等待超时，跳过强制更新检查（视为离线容灾）"));
    settle_gate(GateState::Skipped);
  });
}

// Waits for nothing: a thread still running is detached and deletes itself later, because
// destroying a running QThread aborts the program.
UpdateFlow::~UpdateFlow() { stop_threads(0); }

// ---- forced check

void UpdateFlow::perform_force_update(MapBridge* bridge) {
  // Every branch below moves the gate out of Idle, which is what makes a second call return here.
  if (gate_ != GateState::Idle) return;  // once per start
  const int status = get_network_status();
  if (status == NETWORK_STATUS_ONLINE) {
    LOG_INFO(lg(), QStringLiteral("[FORCE_UPDATE] 网络在线，异步执行强制更新检查"));
    gate_ = GateState::Fetching;
    // The delay defaults to 100 ms. With this object as context, the call is dropped if the flow
    // is destroyed first.
    QTimer::singleShot(ui_timing_ms(QStringLiteral("force_update_fetch_delay_ms"), 100), this,
                       &UpdateFlow::_do_force_update_check_async);
  } else if (status == NETWORK_STATUS_OFFLINE) {
    LOG_INFO(lg(), QStringLiteral("[FORCE_UPDATE] 网络状态为 %1，跳过强制更新检查").arg(status));
    settle_gate(GateState::Skipped);
  } else if (!bridge) {
    LOG_WARNING(lg(), QStringLiteral("[FORCE_UPDATE] page_bridge 未就绪，直接跳过强制更新"));
    settle_gate(GateState::Skipped);
  } else {
    LOG_INFO(lg(), QStringLiteral("[FORCE_UPDATE] 网络状态未知，启动异步等待（最多10秒）..."));
    gate_ = GateState::Waiting;
    bridge_ = bridge;
    bridge_connection_ = connect(bridge, &MapBridge::network_status_changed, this, &UpdateFlow::_on_network_status);
    // Bounds the wait, by default to 10000 ms; on expiry the gate becomes Skipped and the program
    // goes on without the forced check.
    gate_timer_.start(ui_timing_ms(QStringLiteral("force_update_wait_ms"), 10000));
  }
}

// Online starts the fetch and offline skips it. Another value, such as a repeated unknown, leaves
// the gate waiting with its timer running.
void UpdateFlow::_on_network_status(int status) {
  if (gate_ != GateState::Waiting) return;  // a report after the time-out changes nothing
  if (status == NETWORK_STATUS_ONLINE) {
    LOG_INFO(lg(), QStringLiteral("[FORCE_UPDATE] 网络变为在线，异步执行强制更新检查"));
    gate_timer_.stop();
    // Later reports are of no interest once the fetch is scheduled, and gate_settled() is not
    // emitted yet: that waits for the fetch to end.
    disconnect(bridge_connection_);
    gate_ = GateState::Fetching;
    QTimer::singleShot(ui_timing_ms(QStringLiteral("force_update_fetch_delay_ms"), 100), this,
                       &UpdateFlow::_do_force_update_check_async);
  } else if (status == NETWORK_STATUS_OFFLINE) {
    LOG_INFO(lg(), QStringLiteral("[FORCE_UPDATE] 网络变为 %1，跳过强制更新检查").arg(status));
    settle_gate(GateState::Skipped);
  }
}

// The one exit to Done or Skipped. Stopping an idle timer and disconnecting an empty connection do
// nothing, so paths that never waited can use it too. The state is set before the signal, so a
// slot sees the final value in gate_state().
void UpdateFlow::settle_gate(GateState state) {
  gate_timer_.stop();
  disconnect(bridge_connection_);
  gate_ = state;
  emit gate_settled();
}

void UpdateFlow::_do_force_update_check_async() {
  using Result = std::pair<QVariantMap, QString>;
  // Copied into a local so that the background call captures the function alone and does not touch
  // this object from another thread.
  std::function<Result()> fetch = fetch_ ? fetch_ : [] { return update::UpdateChecker::fetch_version_info_sync(); };
  run_in_background<Result>(
      this, [fetch](const StopToken&) { return fetch(); },
      [this](Result r) {
        // Settled before the result is handled, because handling may open a modal dialog, and
        // whoever waits for gate_settled() would be held up until the user answers.
        settle_gate(GateState::Done);
        _handle_update_result(r.first, r.second);
      });
}

// ---- regular check

void UpdateFlow::check_for_updates() {
  if (!window_) return;
  // Being a direct child is what lets stop_threads() find the checker.
  auto* checker = new update::UpdateChecker(current_version_, this);
  release_probe_ = checker;
  connect(checker, &update::UpdateChecker::update_available, this, [this](const QVariantMap& info) {
    LOG_INFO(lg(), QStringLiteral("发现新版本: ") + info.value(QStringLiteral("latest_version")).toString());
    // Deferred to the next turn of the event loop, so the checker's signal handler returns before
    // a modal dialog opens.
    QTimer::singleShot(0, this, [this, info] { _handle_update_result(info, QString()); });
  });
  connect(checker, &update::UpdateChecker::no_update, this,
          [] { LOG_DEBUG(lg(), QStringLiteral("当前已是最新版本")); });
  connect(checker, &update::UpdateChecker::error, this, [this](const QString& error) {
    LOG_WARNING(lg(), QStringLiteral("更新检查失败: ") + error);
    if (busy_ || handed_off_) return;  // an offer is open: one update prompt at a time
    show_check_failure(error);
  });
  checker->start();
}

void UpdateFlow::box(int icon, const QString& title, const QString& text) {
  MessagePrompt p;
  p.parent = window_;
  p.icon = static_cast<PromptIcon>(icon);
  p.title = title;
  p.text = text;
  // Any other icon leaves the button list empty.
  if (p.icon == PromptIcon::Warning) p.buttons = QStringList{QStringLiteral("确定")};  // else Qt's standard OK
  prompter().message(p);
}

void UpdateFlow::show_check_failure(const QString& error) {
  box(int(PromptIcon::Warning), QStringLiteral("更新检查失败"),
      QStringLiteral("无法连接到更新服务器，请检查网络连接。\n错误信息: %1")
          .arg(error.isEmpty() ? QStringLiteral("未知错误") : error));
}

// ---- result, download, hand-off

void UpdateFlow::_handle_update_result(const QVariantMap& info, const QString& error) {
  if (handed_off_) return;
  if (busy_) {
    LOG_INFO(lg(), QStringLiteral("已有更新在进行中，忽略本次检查结果"));
    return;
  }
  if (!error.isEmpty() || info.isEmpty()) {
    LOG_WARNING(lg(), QStringLiteral("更新检查失败: ") + (error.isEmpty() ? QStringLiteral("版本信息无效") : error));
    show_check_failure(error);
    return;
  }
  if (!update::manifest_usable(info)) {
    LOG_WARNING(lg(), QStringLiteral("更新检查失败: 版本信息无效"));
    show_check_failure(QStringLiteral("版本信息无效"));
    return;
  }
  const QString latest = info.value(QStringLiteral("latest_version")).toString();
  const auto cmp = update::compare_versions(latest, current_version_);
  // An equal version gives 0 and an older one a negative number. Versions that cannot be compared
  // count as no update.
  if (!cmp || *cmp <= 0) {
    LOG_DEBUG(lg(), QStringLiteral("当前已是最新版本: ") + current_version_);
    return;
  }
  // Set before the dialog opens, since its nested event loop can deliver the other check's result
  // meanwhile.
  busy_ = true;
  const QVariant force = info.value(QStringLiteral("force_update"));
  // Only a real boolean true forces the update: the string "true" or the number 1 leads to the
  // ordinary offer.
  if (force.type() == QVariant::Bool && force.toBool()) {
    ForceUpdateDialog dialog(info, window_);
    if (prompter().exec_dialog(dialog) == QDialog::Accepted) {
      start_download_update(info);
      return;
    }
    // Refused: the window's close sequence runs (with its question), then the program ends
    // whatever the answer was.
    LOG_WARNING(lg(), QStringLiteral("用户拒绝强制更新，程序退出"));
    // busy_ stays true on this path, so no further offer opens while the program is ending.
    if (close_window_)
      close_window_();
    else if (window_)
      window_->close();
    quit_ ? quit_() : QCoreApplication::quit();
    return;
  }
  UpdateDialog dialog(info, window_);
  if (prompter().exec_dialog(dialog) == QDialog::Accepted)
    start_download_update(info);
  else
    busy_ = false;
}

// Starts the download thread and then blocks in the progress dialog's event loop. The result
// normally arrives inside that loop, so on_download_finished() has often run, hand-off included,
// before exec_dialog() returns.
void UpdateFlow::start_download_update(const QVariantMap& info) {
  busy_ = true;
  download_settled_ = false;
  download_dismissed_ = false;
  download_sha256_ = info.value(QStringLiteral("sha256")).toString();
  // The signed size caps the download as it streams in (0: the manifest names none).
  const qint64 size = info.value(QStringLiteral("size")).toLongLong();
  auto* downloader = new update::UpdateDownloader(update::archive_url(info), download_sha256_, size, this);
  downloader_ = downloader;
  auto* dialog = new DownloadProgressDialog(window_);
  // The finished report can arrive after the dialog has been deleted; the guard is then null,
  // which on_download_finished() accepts.
  QPointer<DownloadProgressDialog> guard(dialog);
  connect(downloader, &update::UpdateDownloader::progress, dialog, &DownloadProgressDialog::update_progress);
  connect(downloader, &update::UpdateDownloader::finished, this,
          [this, downloader, guard](bool ok, const QString& msg) {
            // downloader_ names the latest download, so a late report from an earlier, dismissed
            // one is dropped.
            if (downloader == downloader_) on_download_finished(ok, msg, guard);
          });
  connect(downloader, &update::UpdateDownloader::cancelled, dialog, &QDialog::reject);
  connect(downloader, &update::UpdateDownloader::cancelled, this, [this, downloader] {
    if (downloader != downloader_ || download_settled_) return;
    download_settled_ = true;
    busy_ = false;
    LOG_INFO(lg(), QStringLiteral("更新下载已取消"));
  });
  downloader->start();
  prompter().exec_dialog(*dialog);
  // Neither flag set means that the user closed the dialog. A finished download sets
  // download_settled_ before it closes the dialog, so it does not count as a cancel.
  if (!download_settled_ && !download_dismissed_) {
    // Dismissed while the download runs: it stops before its next block, and a result that
    // still arrives starts nothing.
    download_dismissed_ = true;
    downloader->cancel();
    busy_ = false;
    LOG_INFO(lg(), QStringLiteral("用户取消下载更新"));
  }
  dialog->deleteLater();
}

void UpdateFlow::on_download_finished(bool ok, const QString& message, DownloadProgressDialog* dialog) {
  if (download_settled_ || download_dismissed_ || handed_off_) {
    LOG_INFO(lg(), QStringLiteral("下载已取消，忽略下载结果"));
    return;
  }
  // Must precede close(), which ends the dialog's loop and leads to the check in
  // start_download_update().
  download_settled_ = true;
  if (dialog) dialog->close();
  if (!ok) {
    busy_ = false;
    box(int(PromptIcon::Critical), QStringLiteral("更新失败"), QStringLiteral("下载更新失败：") + message);
    return;
  }
  // On success the message is the path of the archive, not a text.
  hand_off(message, download_sha256_);
}

// Checks that the updater exists, copies it to the temp folder, starts the copy and quits. Each
// failed step clears busy_ and shows a box, so the program keeps running and a later check can try
// again.
void UpdateFlow::hand_off(const QString& zip_path, const QString& sha256) {
  const QString install = platform::install_dir();
  const QString updater = QDir(install).filePath(QString::fromLatin1(update::UPDATER_FILE));
  if (!QFileInfo(updater).isFile()) {
    busy_ = false;
    box(int(PromptIcon::Critical), QStringLiteral("更新失败"),
        QStringLiteral("未找到更新程序 updater.exe\n期望路径: ") + updater);
    return;
  }
  QString error;
  const QString copy = update::copy_updater_to_temp(updater, &error);
  if (copy.isEmpty()) {
    LOG_ERROR(lg(), QStringLiteral("复制更新器失败: ") + error);
    busy_ = false;
    box(int(PromptIcon::Critical), QStringLiteral("更新错误"), QStringLiteral("无法准备更新程序"));
    return;
  }
  LOG_INFO(lg(), QStringLiteral("更新器已复制到临时目录: ") + copy);
  const QString main_program =
      !main_program_.isEmpty() ? main_program_
                               : QDir(install).filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
  // The expected hash goes along with the archive path, so the updater receives both.
  const QStringList args = update::updater_arguments(zip_path, install, main_program, sha256);
  LOG_INFO(lg(), QStringLiteral("即将启动更新器: ") + shown_command(copy, args));
  platform::ProcessControl& processes = processes_ ? *processes_ : platform::system_process_control();
  const platform::StartResult started = processes.start_detached(copy, args, install);
  if (!started.ok) {
    LOG_ERROR(lg(), QStringLiteral("启动更新器失败: ") + started.error);
    busy_ = false;
    box(int(PromptIcon::Critical), QStringLiteral("更新错误"), QStringLiteral("无法启动更新程序: ") + started.error);
    return;
  }
  LOG_INFO(lg(), QStringLiteral("主程序即将退出，移交控制权给更新器..."));
  // Set before the signal and the quit, so a check or download result that still arrives is
  // ignored.
  handed_off_ = true;
  emit handoff_started(copy, args);
  quit_ ? quit_() : QCoreApplication::quit();
}

// ---- quit

void UpdateFlow::stop_threads(int ms) {
  // Finds the threads through parentage, so earlier checkers and downloads are covered as well as
  // the latest. The limit applies to each thread in turn: two running threads with ms = 500 can
  // take about a second.
  for (QThread* t : findChildren<QThread*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!t->isRunning()) continue;
    if (t == release_probe_) LOG_INFO(lg(), QStringLiteral("正在停止更新检查线程..."));
    // Neither run() has an event loop, so wait() lasts until it returns. A cancelled downloader
    // returns at its next block; a checker returns when its requests are done.
    if (auto* d = qobject_cast<update::UpdateDownloader*>(t)) d->cancel();
    t->quit();
    // A negative ms would turn into an enormous unsigned wait, hence the clamp to 0.
    if (!t->wait(static_cast<unsigned long>(std::max(0, ms)))) {
      // Never destroyed while it runs: it goes when it ends.
      t->setParent(nullptr);
      connect(t, &QThread::finished, t, &QObject::deleteLater);
    }
  }
}

}  // namespace velmar::ui
