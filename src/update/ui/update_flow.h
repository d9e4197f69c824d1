#pragma once
// The program's update hooks: the forced check gated on the 2-D page's connectivity report,
// the regular check, the one result handler that offers or forces an update, the download
// with its progress dialog, and the hand-off to the updater program, after which the program
// quits. Only one offer is open at a time: a result that arrives while an offer, download or
// hand-off is in progress is dropped.
//
// GUI thread only. The checker and downloader run on their own threads and report queued;
// the forced fetch runs as a background call. Boxes and dialogs go through the prompter.
// stop_threads() (quit) stops both threads with a bound and never destroys one still running.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <utility>

#include "update/update_client.h"

namespace velmar::platform {
class ProcessControl;
}

class QWidget;

namespace velmar::ui {

class DownloadProgressDialog;
class MapBridge;

class UpdateFlow : public QObject {
  Q_OBJECT
 public:
  enum class GateState { Idle, Waiting, Fetching, Done, Skipped };

  // `window`: parent of every box and dialog; `current_version`: the running program's.
  UpdateFlow(QWidget* window, QString current_version, QObject* parent = nullptr);
  ~UpdateFlow() override;

  // ---- seams (the defaults are the real ones) ----
  // Starts the updater copy; default: the system's detached start.
  void set_process_control(platform::ProcessControl* processes) { processes_ = processes; }
  // A refused forced update: runs the window's close sequence (default: window->close()).
  void set_close_window(std::function<void()> fn) { close_window_ = std::move(fn); }
  // Ends the event loop (default: QCoreApplication::quit()).
  void set_quit(std::function<void()> fn) { quit_ = std::move(fn); }
  // The blocking manifest fetch of the forced check (default: the update client's).
  void set_manifest_fetcher(std::function<std::pair<QVariantMap, QString>()> fn) { fetch_ = std::move(fn); }
  // The main program handed to the updater (default: this program's file in the install folder).
  void set_main_program(const QString& path) { main_program_ = path; }

  // ---- the hooks ----
  // The forced-update gate, once per start, by the connectivity at the call; `bridge` is the
  // 2-D page bridge whose reports end the wait (null: no forced check).
  void perform_force_update(MapBridge* bridge);
  // The regular check on its own thread.
  void check_for_updates();
  void _handle_update_result(const QVariantMap& version_info, const QString& error);
  void start_download_update(const QVariantMap& version_info);
  void on_download_finished(bool ok, const QString& message, DownloadProgressDialog* dialog);

  // The thread of the last regular check (null before the first).
  update::UpdateChecker* release_probe() const { return release_probe_; }
  GateState gate_state() const { return gate_; }
  // An offer, download or hand-off is in progress.
  bool busy() const { return busy_; }
  bool handed_off() const { return handed_off_; }
  // Quit: asks the check and the download to stop and waits up to `ms` for each. A thread
  // still running afterwards deletes itself when it ends.
  void stop_threads(int ms);

 signals:
  // The updater was started; the program quits next.
  void handoff_started(const QString& program, const QStringList& arguments);
  // The gate left its waiting or fetching state (to Done or Skipped).
  void gate_settled();

 private:
  void _on_network_status(int status);
  void _do_force_update_check_async();
  void settle_gate(GateState state);
  void show_check_failure(const QString& error);
  void hand_off(const QString& zip_path, const QString& sha256);
  void box(int icon, const QString& title, const QString& text);

  QWidget* window_;
  QString current_version_;
  platform::ProcessControl* processes_ = nullptr;
  std::function<void()> close_window_;
  std::function<void()> quit_;
  std::function<std::pair<QVariantMap, QString>()> fetch_;
  QString main_program_;

  GateState gate_ = GateState::Idle;
  QPointer<MapBridge> bridge_;
  QMetaObject::Connection bridge_connection_;
  QTimer gate_timer_;

  QPointer<update::UpdateChecker> release_probe_;
  QPointer<update::UpdateDownloader> downloader_;
  bool busy_ = false;
  bool handed_off_ = false;
  // Per download: ended by its own result, or dismissed by the user first.
  bool download_settled_ = false;
  bool download_dismissed_ = false;
  QString download_sha256_;
};

}  // namespace velmar::ui
