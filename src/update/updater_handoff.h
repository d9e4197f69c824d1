#pragma once
// The main program's side of an update: the archive address of a manifest, the copy of the
// updater that runs the install, its argument list, the process test, and putting an updater
// delivered by an earlier update (new_updater) in place of the old one.
//
// Functions may be called from any thread; UpdaterSelfUpdate lives on the thread that made it
// and paces its tests with a timer, so it never blocks that thread.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>

namespace velmar::update {

// File names of the updater program in the install folder, and of its copy in the private
// temporary folder (as the updater itself names them).
inline constexpr const char* UPDATER_FILE = "updater";
inline constexpr const char* NEW_UPDATER_FILE = "new_updater";
inline constexpr const char* UPDATER_COPY_FILE = "velmar_updater";

// "{_server_base}/releases/v{latest_version}/update.zip", or `update_url` without a base.
QString archive_url(const QVariantMap& version_info);

// A manifest that can be offered: `latest_version` of dot-separated integers and a `sha256`.
bool manifest_usable(const QVariantMap& version_info);

// Copies `updater_path` into the private temporary folder as velmar_updater, created afresh
// (never through a file or link someone else left there), with the source's permission bits
// (at most 0755) and modification time. The copy's path, or empty with `error` set.
QString copy_updater_to_temp(const QString& updater_path, QString* error);

// The updater's arguments: archive, install folder, main program, and the archive's SHA-256,
// each one argument (no shell ever splits them).
QStringList updater_arguments(const QString& zip_path, const QString& install_dir, const QString& main_exe,
                              const QString& sha256);

// True when a process with this file name runs (letter case ignored); false on any failure.
bool is_process_running(const QString& name);

// Renames new_updater over updater in one step. False (and `error`) when it fails; both files
// then stay as they are. Nothing to do (no new_updater) counts as true.
bool swap_in_new_updater(const QString& install_dir, QString* error);

// Puts new_updater in place once no updater process runs: up to `attempts` tests
// `interval_ms` apart, the first test right at start(). Logs only (logger "app").
class UpdaterSelfUpdate : public QObject {
  Q_OBJECT
 public:
  explicit UpdaterSelfUpdate(QString install_dir, QObject* parent = nullptr);

  void set_process_probe(std::function<bool(const QString&)> probe) { probe_ = std::move(probe); }
  void set_pacing(int interval_ms, int attempts);

  void start();
  bool active() const { return timer_.isActive(); }

 signals:
  // swapped: new_updater is now updater; false when there was nothing to do, the updater
  // never ended, or the rename failed.
  void finished(bool swapped);

 private:
  void attempt();

  QString install_dir_;
  std::function<bool(const QString&)> probe_;
  int interval_ms_ = 3000;
  int attempts_ = 20;
  int tried_ = 0;
  QTimer timer_;
};

}  // namespace velmar::update
