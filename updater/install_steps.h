#pragma once
// The install steps of an update, written once for both the updater program and the
// threaded variant; what differs between them is an InstallPolicy and an InstallObserver.
//
// The install is all or nothing: every installed file an item replaces is kept aside first
// (a hard link, else a copy) and recorded, so a failure part-way puts every file back.
#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

#include "archive_extract.h"
#include "platform/file_replace.h"
#include "platform/processes.h"
#include "updater_timings.h"

namespace velmar::updater {

// Names inside the install folder.
inline constexpr const char* BACKUP_DIR_NAME = "backup_before_update";
inline constexpr const char* WORK_DIR_NAME = "temp_update";
inline constexpr const char* ROLLBACK_DIR_NAME = "replaced";  // below the backup folder
inline constexpr const char* STAGED_PREFIX = "new_";
inline constexpr const char* UPDATER_FILE_NAME = "updater";
inline constexpr const char* NEW_UPDATER_FILE_NAME = "new_updater";
// Name of the updater copy the main program starts from its private temporary folder.
inline constexpr const char* UPDATER_COPY_NAME = "velmar_updater";
// Child processes of the main program that go with it.
inline constexpr const char* WEB_ENGINE_PROCESS_NAME = "QtWebEngineProcess";

QString main_program_name();
// The main program, then the shared libraries shipped beside it (build-time list).
QStringList critical_file_names();

struct InstallRequest {
  QString zip_path;
  QString install_dir;
  QString main_exe;
};

struct InstallPolicy {
  bool skip_own_updater = true;         // a top-level "updater" item is not installed
  bool stop_at_first_failure = false;   // stop handling items at the first failure
  bool backup_own_updater = false;      // "updater" joins the backup set
  bool step_log_lines = true;           // the program's progress lines in the update log
  UpdaterTimings timings;
};

// Where the steps report. The updater program's window processes its events in pump();
// the threaded variant turns these into signals.
class InstallObserver {
 public:
  virtual ~InstallObserver() = default;
  virtual void set_text(const QString&) {}
  virtual void set_progress_range(int) {}
  virtual void set_progress_value(int) {}
  virtual void file_count(int /*done*/, int /*total*/) {}
  virtual void pump() {}
  virtual void wait(int ms);
  // Asked before each archive entry and each top-level item; false stops the step.
  virtual bool keep_going() { return true; }
};

// File operations of the steps; tests override them to refuse or fail chosen files.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual platform::ReplaceResult replace_file(const QString& src, const QString& dest);
  virtual bool rename_path(const QString& from, const QString& to, QString* error);
  // Removes a file, a link or a whole folder, never following links.
  virtual bool remove_tree(const QString& path);
};

// A failure the steps do not handle themselves (folders that cannot be made or removed).
struct InstallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class InstallSteps {
 public:
  InstallSteps(InstallRequest request, InstallPolicy policy, platform::ProcessControl& processes,
               FileOps& files, InstallObserver& observer);

  // Ends the main program's processes in the install folder, then waits.
  void end_old_program();
  // Recreates the backup folder and copies the backup set into it. Throws InstallError.
  void backup_critical_files();
  // Recreates the empty work folder. Throws InstallError.
  QString prepare_work_folder();
  // Unpacks the archive into the work folder, reporting progress.
  ExtractResult unpack();
  // Installs the work folder's top-level items. False when an item failed (or a stop was
  // asked); the caller then calls roll_back().
  bool overwrite();
  // Records the staged copies in the pending list. False when it cannot be written.
  bool register_staged();
  // Puts back every file the overwrite replaced and removes what it created.
  void roll_back();
  // Removes the work folder, the archive and the kept-aside copies. A work folder that
  // cannot be removed is only reported in `warning`.
  void clean_up(QString* warning);

  // Staged copies (absolute paths), in the order they were made.
  const QStringList& staged() const { return staged_; }
  int items_failed() const { return failures_; }
  QString work_dir() const;
  QString backup_dir() const;

 private:
  enum class FileOutcome { Replaced, Staged, Failed };
  struct JournalEntry {
    bool replaced;   // true: `path` was replaced and `backup` holds the old file; false: created
    QString path;
    QString backup;
  };

  void log_line(const QString& message, bool error = false) const;
  FileOutcome install_file(const QString& src, const QString& dest, const QString& shown_name,
                           int retry_ms, QString* error);
  bool keep_aside(const QString& path, QString* backup, QString* error);
  bool merge_tree(const QString& src, const QString& dest, const QString& rel, QString* error);
  bool is_reserved_name(const QString& name) const;

  InstallRequest request_;
  InstallPolicy policy_;
  platform::ProcessControl& processes_;
  FileOps& files_;
  InstallObserver& observer_;
  QStringList staged_;
  QList<JournalEntry> journal_;
  int failures_ = 0;
  int aside_count_ = 0;
};

enum class InstallOutcome { Installed, InstalledRestartNeeded, Failed };

struct RunResult {
  InstallOutcome outcome = InstallOutcome::Failed;
  bool program_started = false;  // the main program (new or old version) was started
};

// The updater program's run once the archive was found and checked: every step with its
// tips and log lines, then the start of the new program, or of the old one after a failure.
RunResult run_install_sequence(const InstallRequest& request, const InstallPolicy& policy,
                               platform::ProcessControl& processes, FileOps& files, InstallObserver& observer);

// Starts the main program again (as the user who asked for the update) and logs a failure.
bool start_main_program(platform::ProcessControl& processes, const QString& main_exe);

// Lower-case hex SHA-256 of a file, streamed; empty when it cannot be read.
QString file_sha256(const QString& path);

// With raised rights the archive comes from a folder its user can write: it is copied (never
// through a link) into a new folder of mode 0700 of our own below a temporary folder no other
// user can rename things in, and the copy is what gets hashed and unpacked. Returns the copy's
// path, or empty with `error` set. The caller removes the copy's folder.
QString copy_to_private_folder(const QString& zip_path, QString* error);

}  // namespace velmar::updater
