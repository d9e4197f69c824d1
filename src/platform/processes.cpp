/*
 * Finds, ends and starts processes through /proc, process descriptors and fork. list_processes
 * takes a snapshot, select_own_processes picks our programs and their descendants from it, and
 * end_processes asks those to stop, waits, and kills what is left. A process is identified by pid
 * and start time together, because the kernel reuses pids. When the program runs as root on behalf
 * of another user, requesting_user gives that user's id, which decides both whose processes are
 * ended and whose rights a started program gets.
 */
#include "platform/processes.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; start_detached_as_user copies the environment from
// it.
extern char** environ;

namespace velmar::platform {

namespace {

// Reads at most 65536 bytes. A file that cannot be opened gives an empty array, which parse_stat
// refuses; that is how a process that ended after the listing drops out.
QByteArray read_small_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.read(64 * 1024);
}

// "pid (comm) S ppid ..." : comm may hold blanks and ')', so split after the last ')'.
bool parse_stat(const QByteArray& stat, char* state, pid_t* ppid, unsigned long long* start) {
  // In "42 (a) b) S 1 ..." the last ')' is the one before " S"; close + 2 steps over it and the
  // blank, so the first field is the state.
  const int close = stat.lastIndexOf(')');
  if (close < 0) return false;
  const QList<QByteArray> f = stat.mid(close + 2).split(' ');
  // After comm: field 3 state is f[0], ppid f[1], starttime (field 22) is f[19].
  if (f.size() < 20) return false;
  *state = f[0].isEmpty() ? '?' : f[0][0];
  *ppid = static_cast<pid_t>(f[1].toLong());
  *start = f[19].toULongLong();
  return true;
}

// Works on the text: "." and ".." are resolved and links are not followed.
QString clean_abs(const QString& p) { return QDir::cleanPath(QDir(p).absolutePath()); }

// Through syscall(): the C library's wrappers are not declared for C++ on every system.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// The signal goes to the process the descriptor was opened for. Once that has ended the call fails
// and does not reach a newer process with the same pid.
int pidfd_signal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

}  // namespace

QList<ProcessInfo> list_processes() {
  QList<ProcessInfo> out;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& e : entries) {
    bool numeric = false;
    const long pid = e.toLong(&numeric);
    // /proc also holds folders such as "self" and "sys", which are not processes.
    if (!numeric || pid <= 0) continue;
    const QString base = QStringLiteral("/proc/") + e;
    ProcessInfo info;
    info.pid = static_cast<pid_t>(pid);
    char state = '?';
    if (!parse_stat(read_small_file(base + "/stat"), &state, &info.ppid, &info.start_ticks)) continue;
    // Zombies and dead processes have already stopped, so there is nothing to end.
    if (state == 'Z' || state == 'X') continue;
    bool have_uid = false;
    for (const QByteArray& line : read_small_file(base + "/status").split('\n')) {
      if (line.startsWith("Uid:")) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2) {
          // The line gives the real, effective, saved and file-system ids in that order; parts[1]
          // is the real one.
          info.uid = static_cast<uid_t>(parts[1].toULong());
          have_uid = true;
        }
        break;
      }
    }
    // The owner decides later what may be signalled, so an entry without one is dropped.
    if (!have_uid) continue;
    char buf[4096];
    // readlink adds no terminating zero, hence the explicit length. Where the link cannot be read,
    // exe and name stay empty: such a process cannot be a root in select_own_processes but can
    // still be taken as a child.
    const ssize_t n = ::readlink(QFile::encodeName(base + "/exe").constData(), buf, sizeof(buf) - 1);
    if (n > 0) {
      QString exe = QFile::decodeName(QByteArray(buf, static_cast<int>(n)));
      // A program whose file was replaced while it ran still counts as that program.
      if (exe.endsWith(QLatin1String(" (deleted)"))) exe.chop(10);
      info.exe = exe;
      info.name = QFileInfo(exe).fileName();
    }
    out.append(info);
  }
  return out;
}

// The added slash keeps siblings out: /opt/app holds /opt/app/bin but not /opt/app2. The root
// folder already ends in a slash and gets no second one.
bool path_inside(const QString& path, const QString& folder) {
  if (path.isEmpty() || folder.isEmpty()) return false;
  const QString p = clean_abs(path);
  QString f = clean_abs(folder);
  if (p == f) return true;
  if (!f.endsWith('/')) f += '/';
  return p.startsWith(f);
}

// Works on the snapshot alone. Roots are processes whose file lies in `install_dir` and whose name
// is in either list; from them the walk goes down through the children. `self` and other users'
// processes are neither taken nor followed, so a child of `self` is included only if it is a root
// in its own right.
QList<ProcessInfo> select_own_processes(const QList<ProcessInfo>& all, const QString& install_dir,
                                        const QStringList& names, const QStringList& helper_names,
                                        uid_t uid, pid_t self) {
  // Maps a parent's pid to the indexes of its children in `all`.
  QHash<pid_t, QList<int>> children;
  for (int i = 0; i < all.size(); ++i) children[all[i].ppid].append(i);
  QList<ProcessInfo> out;
  QSet<pid_t> taken;
  // `taken` keeps a root that is also another root's child from being listed twice, and ends the
  // walk even if the snapshot's parent links form a loop.
  auto take = [&](int i) {
    const ProcessInfo& p = all[i];
    if (p.pid == self || p.uid != uid || taken.contains(p.pid)) return false;
    taken.insert(p.pid);
    out.append(p);
    return true;
  };
  QList<int> roots;
  for (int i = 0; i < all.size(); ++i) {
    const ProcessInfo& p = all[i];
    if (p.exe.isEmpty() || !path_inside(p.exe, install_dir)) continue;
    if (names.contains(p.name) || helper_names.contains(p.name)) roots.append(i);
  }
  // Children of our program (its web-engine helpers) belong to it wherever their file lies.
  QList<int> queue;
  for (int i : roots)
    if (take(i)) queue.append(i);
  while (!queue.isEmpty()) {
    const int i = queue.takeFirst();
    for (int c : children.value(all[i].pid))
      if (take(c)) queue.append(c);
  }
  return out;
}

// A different start time means the pid now belongs to another process. A zombie counts as ended,
// so waiting does not depend on its parent collecting it.
bool process_running(pid_t pid, unsigned long long start_ticks) {
  char state = '?';
  pid_t ppid = 0;
  unsigned long long start = 0;
  if (!parse_stat(read_small_file(QStringLiteral("/proc/%1/stat").arg(pid)), &state, &ppid, &start)) return false;
  if (start != start_ticks) return false;
  return state != 'Z' && state != 'X';
}

// pkexec sets PKEXEC_UID and sudo sets SUDO_UID. The result is -1 when we are not root or when
// neither variable holds a positive id, so root itself is not reported as a requesting user.
long requesting_user() {
  if (::geteuid() != 0) return -1;
  for (const char* var : {"PKEXEC_UID", "SUDO_UID"}) {
    bool ok = false;
    const long uid = qEnvironmentVariable(var).toLong(&ok);
    if (ok && uid > 0) return uid;
  }
  return -1;
}

// Forks twice: the child opens a new session, forks the grandchild and exits at once, so the
// program is not our child and leaves us no zombie to collect. The grandchild gives up root's
// rights and runs the program. A pipe brings back its pid and, if it could not run the program, an
// errno value.
StartResult start_detached_as_user(const QString& program, const QStringList& args,
                                   const QString& working_dir, uid_t uid) {
  StartResult r;
  errno = 0;
  const passwd* pw = ::getpwuid(uid);
  if (!pw) {
    r.error = QStringLiteral("unknown user %1").arg(uid);
    return r;
  }
  const gid_t gid = pw->pw_gid;
  // Copied because getpwuid returns storage that a later call may overwrite.
  const std::string user = pw->pw_name;
  const std::string home = pw->pw_dir;
  std::vector<gid_t> groups(64);
  int ngroups = static_cast<int>(groups.size());
  // When the buffer is too small the call returns -1 and puts the needed count in `ngroups`: a
  // user in 100 groups gets a second call with room for 100. If that fails too, the program runs
  // without supplementary groups.
  if (::getgrouplist(user.c_str(), gid, groups.data(), &ngroups) < 0) {
    groups.resize(static_cast<size_t>(ngroups));
    if (::getgrouplist(user.c_str(), gid, groups.data(), &ngroups) < 0) ngroups = 0;
  }
  groups.resize(static_cast<size_t>(ngroups));

  // Everything the child needs is prepared before fork: after it only plain system calls run.
  std::vector<std::string> argv_s{QFile::encodeName(program).toStdString()};
  for (const QString& a : args) argv_s.push_back(a.toLocal8Bit().toStdString());
  std::vector<char*> argv;
  // `argv` points into the strings of `argv_s`, which must not change from here until execve;
  // `envp` and `env_s` are tied in the same way.
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; e && *e; ++e) {
    const std::string kv(*e);
    // The three user entries are replaced below by the target user's. The pkexec and sudo entries
    // are dropped so that the started program sees no requesting user.
    if (kv.rfind("HOME=", 0) == 0 || kv.rfind("USER=", 0) == 0 || kv.rfind("LOGNAME=", 0) == 0 ||
        kv.rfind("PKEXEC_UID=", 0) == 0 || kv.rfind("SUDO_", 0) == 0)
      continue;
    env_s.push_back(kv);
  }
  env_s.push_back("HOME=" + home);
  env_s.push_back("USER=" + user);
  env_s.push_back("LOGNAME=" + user);
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string wd = QFile::encodeName(working_dir).toStdString();

  int fds[2];
  // Close-on-exec doubles as the success signal: a successful execve closes the write end, and the
  // parent reads end of file where an error would have been.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    r.error = QString::fromLocal8Bit(std::strerror(errno));
    return r;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    r.error = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fds[0]);
    ::close(fds[1]);
    return r;
  }
  if (child == 0) {
    ::close(fds[0]);
    ::setsid();
    const pid_t grand = ::fork();
    // Covers a failed fork as well, where the -1 is sent as the pid. _exit skips the exit handlers
    // and the output buffers copied from the parent.
    if (grand != 0) {
      const long long p = grand;
      if (::write(fds[1], &p, sizeof(p)) < 0) {}
      ::_exit(grand < 0 ? 1 : 0);
    }
    int err = 0;
    // The order is fixed: setgroups and setgid need root, so they come before setuid. Afterwards
    // setuid(0) has to fail; if it succeeds, the rights were not really given up and the program
    // is not run. The folder change comes last, so it is made with the target user's rights.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
        ::setuid(0) == 0) {
      err = errno ? errno : EPERM;
    } else if (!wd.empty() && ::chdir(wd.c_str()) != 0) {
      err = errno;
    } else {
      ::execve(argv[0], argv.data(), envp.data());
      err = errno;
    }
    // Reached only after a failed step, since a successful execve does not return.
    if (::write(fds[1], &err, sizeof(err)) < 0) {}
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  long long grand = 0;
  ssize_t n = ::read(fds[0], &grand, sizeof(grand));
  int err = 0;
  // The parent closed its own write end above; with it still open, this read would never see end
  // of file after a successful start.
  const ssize_t m = n == sizeof(grand) ? ::read(fds[0], &err, sizeof(err)) : 0;
  ::close(fds[0]);
  if (n != sizeof(grand) || grand <= 0) {
    r.error = QStringLiteral("fork failed");
  } else if (m == sizeof(err)) {
    r.error = QString::fromLocal8Bit(std::strerror(err));
  } else {
    r.ok = true;
    r.pid = grand;
  }
  return r;
}

namespace {

class SystemProcessControl : public ProcessControl {
 public:
  // Blocks for roughly `grace_ms` plus one second at most. The result names the processes that
  // were sent SIGTERM, whether or not they ended, and repeats a name shared by several of them.
  QStringList end_processes(const QString& install_dir, const QStringList& names,
                            const QStringList& helper_names, int grace_ms) override {
    // Raised through pkexec we are root: the program to end is the asking user's.
    const long asker = requesting_user();
    const uid_t uid = asker > 0 ? static_cast<uid_t>(asker) : ::getuid();
    const QList<ProcessInfo> targets =
        select_own_processes(list_processes(), install_dir, names, helper_names, uid, ::getpid());
    struct Target {
      ProcessInfo info;
      int fd;
    };
    std::vector<Target> live;
    QStringList signalled;
    for (const ProcessInfo& p : targets) {
      // -1 where the kernel has no process descriptors; send then falls back to kill.
      const int fd = open_pidfd(p.pid);
      // Checked after opening: the handle now pins the process we looked at, not a reused pid.
      if (!process_running(p.pid, p.start_ticks)) {
        if (fd >= 0) ::close(fd);
        continue;
      }
      live.push_back({p, fd});
      if (send(live.back(), SIGTERM)) signalled.append(p.name);
    }
    wait_all(live, grace_ms);
    // Only processes that outlived the grace time, with the same start time, are killed.
    for (Target& t : live)
      if (process_running(t.info.pid, t.info.start_ticks)) send(t, SIGKILL);
    wait_all(live, 1000);
    for (Target& t : live)
      if (t.fd >= 0) ::close(t.fd);
    return signalled;
  }

  bool needs_elevation(const QString& install_dir) override {
    if (::geteuid() == 0) return false;
    // Creating and renaming files in a folder takes write and search permission on it. A missing
    // folder gives true as well.
    return ::access(QFile::encodeName(install_dir).constData(), W_OK | X_OK) != 0;
  }

  // Runs "pkexec env KEY=value... program args" and returns the exit code, or -1 when it could not
  // be started or ended by a crash.
  int run_elevated(const QString& program, const QStringList& args) override {
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    const QString env = QStandardPaths::findExecutable(QStringLiteral("env"));
    if (pkexec.isEmpty() || env.isEmpty()) return -1;
    // pkexec clears the environment; these entries let the raised copy reach the display,
    // the same per-user folder (named through APPDATA, so no home folder of ours is needed
    // and root leaves no files in it) and the same settings.
    QStringList argv{env};
    const QStringList keep{"DISPLAY", "XAUTHORITY", "LANG", "QT_QPA_PLATFORM"};
    const QStringList all = QProcess::systemEnvironment();
    for (const QString& kv : all) {
      const QString key = kv.section('=', 0, 0);
      if (keep.contains(key) || key.startsWith(QLatin1String("VELMAR_SETTING_"))) argv.append(kv);
    }
    // Without this variable an X client looks in its own home folder, which for the raised copy is
    // not ours.
    if (qEnvironmentVariableIsEmpty("XAUTHORITY")) {
      const QString xauth = QDir::home().filePath(QStringLiteral(".Xauthority"));
      if (QFileInfo::exists(xauth)) argv.append(QStringLiteral("XAUTHORITY=") + xauth);
    }
    // user_data_dir adds the folder name to APPDATA, so the parent is passed: /home/u/.local/share
    // for /home/u/.local/share/VelmarMapDownloader.
    argv.append(QStringLiteral("APPDATA=") + QFileInfo(user_data_dir()).absolutePath());
    // Must follow the assignments: env takes the first argument without '=' as the command.
    argv.append(program);
    argv.append(args);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(pkexec, argv);
    if (!p.waitForStarted(10000)) return -1;
    // Waits in slices of 100 ms and handles events in between, so windows stay responsive. Slots
    // can therefore run during this call, and callers must be ready for that.
    while (!p.waitForFinished(100)) {
      // waitForFinished also returns false for a process that has already ended, so the state has
      // to be checked to leave the loop.
      if (p.state() == QProcess::NotRunning) break;
      QCoreApplication::processEvents();
    }
    if (p.exitStatus() != QProcess::NormalExit) return -1;
    return p.exitCode();
  }

  StartResult start_detached(const QString& program, const QStringList& args,
                             const QString& working_dir) override {
    const long uid = requesting_user();
    // Raised for another user, we must not hand root's rights on to the program.
    if (uid > 0) return start_detached_as_user(program, args, working_dir, static_cast<uid_t>(uid));
    StartResult r;
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setWorkingDirectory(working_dir);
    qint64 pid = 0;
    r.ok = p.startDetached(&pid);
    r.pid = pid;
    if (!r.ok) r.error = p.errorString();
    return r;
  }

 private:
  // A template because Target is local to end_processes; it needs the members `info` and `fd`.
  // Without a descriptor the start time is compared just before kill.
  template <typename T>
  static bool send(T& t, int sig) {
    if (t.fd >= 0) return pidfd_signal(t.fd, sig) == 0;
    if (!process_running(t.info.pid, t.info.start_ticks)) return false;
    return ::kill(t.info.pid, sig) == 0;
  }

  template <typename T>
  static void wait_all(const std::vector<T>& live, int ms) {
    const int step = 20;
    // Returns as soon as none of them runs. With `ms` at 50 it checks at 0, 20 and 40; with 0 it
    // does not wait at all.
    for (int waited = 0; waited < ms; waited += step) {
      bool any = false;
      for (const T& t : live)
        if (process_running(t.info.pid, t.info.start_ticks)) any = true;
      if (!any) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(step));
    }
  }
};

}  // namespace

// The object is made on the first call and shared by later ones; the class has no data members.
ProcessControl& system_process_control() {
  static SystemProcessControl instance;
  return instance;
}

}  // namespace velmar::platform
