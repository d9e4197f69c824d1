#pragma once
// Process control for the updater: listing and ending our own processes, raised rights and
// detached starts. Everything sits behind ProcessControl so tests can use a fake wherever
// nothing may really be ended, raised or started.
#include <QList>
#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace velmar::platform {

struct ProcessInfo {
  pid_t pid = 0;
  pid_t ppid = 0;
  uid_t uid = 0;              // real user id
  unsigned long long start_ticks = 0;  // start time since boot, tells a reused pid apart
  QString exe;                // executable path; empty when unreadable
  QString name;               // file name of `exe`
};

// Every process visible in /proc (those whose details cannot be read are left out).
QList<ProcessInfo> list_processes();

// True when `path` equals `folder` or lies below it (both made absolute and clean first).
bool path_inside(const QString& path, const QString& folder);

// The processes to end for an install folder: those of the current user whose executable
// lies in `install_dir` with a file name in `names`, plus their descendants (at any depth)
// and processes inside `install_dir` whose name is in `helper_names`. Our own process is
// never part of it.
QList<ProcessInfo> select_own_processes(const QList<ProcessInfo>& all, const QString& install_dir,
                                        const QStringList& names, const QStringList& helper_names,
                                        uid_t uid, pid_t self);

// Whether the process is still running (a zombie counts as ended).
bool process_running(pid_t pid, unsigned long long start_ticks);

struct StartResult {
  bool ok = false;
  qint64 pid = 0;
  QString error;
};

// The user that asked for the raised rights we run with: PKEXEC_UID, else SUDO_UID, when we
// are root and the value names another user; -1 otherwise.
long requesting_user();

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;

  // Ends the processes of select_own_processes: SIGTERM to all, up to `grace_ms` for them to
  // leave, then SIGKILL to those left. Returns the names of the processes it signalled. With
  // raised rights the processes are those of the user who asked for them (requesting_user()),
  // not root's.
  virtual QStringList end_processes(const QString& install_dir, const QStringList& names,
                                    const QStringList& helper_names, int grace_ms) = 0;

  // True when raised rights are needed to change `install_dir`: we are not root and the
  // folder is not writable by us.
  virtual bool needs_elevation(const QString& install_dir) = 0;

  // Runs `program` with `args` through pkexec and waits for it, keeping the environment
  // entries the program needs to find the display and the per-user folder. Returns pkexec's
  // exit status, or -1 when it could not be run. 126/127 mean the request was refused.
  virtual int run_elevated(const QString& program, const QStringList& args) = 0;

  // Starts `program` detached with an argument list (no shell). When we run with raised
  // rights that another user asked for (PKEXEC_UID or SUDO_UID), the program runs as that
  // user, never as root.
  virtual StartResult start_detached(const QString& program, const QStringList& args,
                                     const QString& working_dir) = 0;

  // The user that asked for the raised rights we run with (requesting_user()); -1 when
  // we run with our own rights.
  virtual long raised_for() { return requesting_user(); }
};

// The real implementation over /proc, signals, pkexec and fork/exec.
ProcessControl& system_process_control();

// Starts `program` detached as `uid` (its groups and primary group), with an argument list.
// Only root can do this; used by start_detached.
StartResult start_detached_as_user(const QString& program, const QStringList& args,
                                   const QString& working_dir, uid_t uid);

}  // namespace velmar::platform
