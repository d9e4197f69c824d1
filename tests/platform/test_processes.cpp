// Ending our own processes on real processes: copies of /bin/sleep and /bin/sh named like
// the main program, inside and outside a temporary install folder.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>
#include <csignal>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/processes.h"

using namespace velmar::platform;

namespace {

// Returns the path of the copy, or an empty string when copying failed, which callers check with
// isEmpty(). An old file at the target goes first because QFile::copy never overwrites.
QString copy_program(const QString& from, const QString& to) {
  QDir().mkpath(QFileInfo(to).absolutePath());
  QFile::remove(to);
  if (!QFile::copy(from, to)) return {};
  // Only the owner may run the copy, so a test that starts it as another user has to widen these
  // rights first.
  QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return to;
}

// Waits (bounded) until the process with this pid shows the given executable.
bool wait_for_exe(qint64 pid, const QString& exe) {
  // Between fork and exec a child still shows its parent's executable, so the link is polled: 500
  // tries 10 ms apart, about 5 seconds. The kernel reports a resolved path, so exe must hold no
  // symlinks to match.
  for (int i = 0; i < 500; ++i) {
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (link == exe) return true;
    QThread::msleep(10);
  }
  return false;
}

bool alive(qint64 pid) {
  for (const ProcessInfo& p : list_processes())
    if (p.pid == pid) return true;
  return false;
}

// Owns the child: when a failed ASSERT leaves a test early, the QProcess destructor kills what
// still runs. pid stays 0 if the program did not start.
struct Started {
  std::unique_ptr<QProcess> proc;
  qint64 pid = 0;
};

Started start(const QString& program, const QStringList& args) {
  Started s;
  s.proc = std::make_unique<QProcess>();
  s.proc->start(program, args);
  // The pid is kept apart because processId() gives 0 once the process has ended, and the tests
  // look it up after that.
  if (s.proc->waitForStarted(5000)) s.pid = s.proc->processId();
  return s;
}

// Does nothing for a process that has already ended, so it can be called whatever the test found.
void stop(Started& s) {
  if (s.proc && s.proc->state() != QProcess::NotRunning) {
    s.proc->kill();
    s.proc->waitForFinished(5000);
  }
}

}  // namespace

TEST(Processes, OnlyTheProgramInTheInstallFolderIsEnded) {
  QTemporaryDir tmp;
  const QString inside = copy_program("/bin/sleep", tmp.path() + "/install/VelmarMap");
  const QString outside = copy_program("/bin/sleep", tmp.path() + "/install2/VelmarMap");  // a prefix look-alike
  ASSERT_FALSE(inside.isEmpty());
  ASSERT_FALSE(outside.isEmpty());
  // 300 seconds far outlast the test, so a sleep that is gone was ended and did not just finish.
  Started ours = start(inside, {"300"});
  Started same_name = start(outside, {"300"});
  Started unrelated = start("/bin/sleep", {"300"});
  ASSERT_TRUE(wait_for_exe(ours.pid, inside));
  ASSERT_TRUE(wait_for_exe(same_name.pid, outside));

  const QStringList signalled = system_process_control().end_processes(
      tmp.path() + "/install", {"VelmarMap"}, {"QtWebEngineProcess"}, 3000);
  // The list holds names, not pids, so the look-alike with the same file name is checked through
  // its own state below.
  EXPECT_EQ(signalled, QStringList{"VelmarMap"});
  // waitForFinished also reaps the child, so no zombie is left under its pid when alive() looks.
  EXPECT_TRUE(ours.proc->waitForFinished(5000));
  EXPECT_FALSE(alive(ours.pid));
  EXPECT_EQ(same_name.proc->state(), QProcess::Running);
  EXPECT_EQ(unrelated.proc->state(), QProcess::Running);
  EXPECT_TRUE(alive(same_name.pid));
  EXPECT_TRUE(alive(unrelated.pid));
  stop(same_name);
  stop(unrelated);
}

TEST(Processes, TheProgramsWebEngineChildrenGoWithItAndNoOtherOnes) {
  QTemporaryDir tmp;
  // The main program is a shell copy that starts a web-engine helper from elsewhere.
  const QString shell = copy_program("/bin/sh", tmp.path() + "/install/VelmarMap");
  // The helper lies outside the install folder, so only its parent ties it to the program. The
  // foreign copy has the same name but another parent.
  const QString helper = copy_program("/bin/sleep", tmp.path() + "/qt/libexec/QtWebEngineProcess");
  const QString foreign = copy_program("/bin/sleep", tmp.path() + "/other/QtWebEngineProcess");
  ASSERT_FALSE(shell.isEmpty());
  const QString pid_file = tmp.path() + "/helper.pid";
  // $! is the pid of the helper put in the background. The closing wait keeps the shell running as
  // its parent; without it the shell would exit and the helper would lose the link being tested.
  Started ours = start(shell, {"-c", QStringLiteral("\"%1\" 300 & echo $! > \"%2\"; wait").arg(helper, pid_file)});
  Started other = start(foreign, {"300"});
  ASSERT_TRUE(wait_for_exe(ours.pid, shell));
  ASSERT_TRUE(wait_for_exe(other.pid, foreign));
  qint64 helper_pid = 0;
  // The file may be missing or still empty at first; both leave helper_pid at 0 and lead to
  // another try.
  for (int i = 0; i < 500 && helper_pid == 0; ++i) {
    QFile f(pid_file);
    if (f.open(QIODevice::ReadOnly)) helper_pid = f.readAll().trimmed().toLongLong();
    if (helper_pid == 0) QThread::msleep(10);
  }
  ASSERT_GT(helper_pid, 0);
  // The shell can write the pid before the helper's exec, while that pid still shows the shell
  // copy's path.
  ASSERT_TRUE(wait_for_exe(helper_pid, helper));

  system_process_control().end_processes(tmp.path() + "/install", {"VelmarMap"}, {"QtWebEngineProcess"}, 3000);
  EXPECT_TRUE(ours.proc->waitForFinished(5000));
  // The helper is the shell's child, so there is no QProcess to ask and it is looked up by pid.
  EXPECT_FALSE(alive(helper_pid));
  EXPECT_EQ(other.proc->state(), QProcess::Running);
  stop(other);
}

// Works on an invented process list, so other users and fixed pids need no real processes. The
// last two arguments of the selection are the user, 1000, and the caller's own pid, 70.
TEST(Processes, SelectionKeepsToTheUserTheFolderAndTheNames) {
  auto p = [](pid_t pid, pid_t ppid, uid_t uid, const QString& exe) {
    ProcessInfo i;
    i.pid = pid;
    i.ppid = ppid;
    i.uid = uid;
    i.exe = exe;
    i.name = QFileInfo(exe).fileName();
    return i;
  };
  const QList<ProcessInfo> all{
      p(10, 1, 1000, "/opt/vm/VelmarMap"),                // ours
      p(11, 10, 1000, "/usr/lib/qt5/QtWebEngineProcess"),  // its helper
      p(12, 11, 1000, "/usr/lib/qt5/QtWebEngineProcess"),  // the helper's child
      p(20, 1, 1001, "/opt/vm/VelmarMap"),                 // another user's copy
      p(30, 1, 1000, "/opt/vm2/VelmarMap"),                // another folder with our folder's prefix
      p(40, 1, 1000, "/usr/lib/qt5/QtWebEngineProcess"),   // another program's helper
      p(50, 1, 1000, "/opt/vm/tools/QtWebEngineProcess"),  // a helper shipped in the folder
      p(60, 1, 1000, "/opt/vm/notes.txt"),                 // other names in the folder stay
      p(70, 1, 1000, "/opt/vm/VelmarMap"),                 // ourselves
  };
  QList<pid_t> picked;
  for (const ProcessInfo& i : select_own_processes(all, "/opt/vm/", {"VelmarMap"}, {"QtWebEngineProcess"}, 1000, 70))
    picked.append(i.pid);
  // Sorted so that the check does not depend on the order of the selection.
  std::sort(picked.begin(), picked.end());
  // 11 comes in through its parent 10, and 12 through 11, so descent is followed over more than
  // one step. 50 has parent 1 and counts for its folder and name; 40 has the same name but neither
  // link.
  EXPECT_EQ(picked, (QList<pid_t>{10, 11, 12, 50}));

  EXPECT_TRUE(path_inside("/opt/vm/a/b", "/opt/vm"));
  // The dots are resolved before comparing: /opt/vm/../vm/x becomes /opt/vm/x. A slash at the end
  // of the folder makes no difference.
  EXPECT_TRUE(path_inside("/opt/vm/../vm/x", "/opt/vm/"));
  EXPECT_FALSE(path_inside("/opt/vm2/x", "/opt/vm"));
  EXPECT_FALSE(path_inside("/opt/x", "/opt/vm"));
}

TEST(Processes, RaisedRightsOnlyWhenTheFolderIsNotWritable) {
  QTemporaryDir tmp;
  EXPECT_FALSE(system_process_control().needs_elevation(tmp.path()));
  // The expected answer depends on who runs the tests, as an ordinary user normally cannot write
  // to the root folder.
  if (::geteuid() == 0) {
    EXPECT_FALSE(system_process_control().needs_elevation("/proc/1"));  // root needs nothing more
  } else {
    EXPECT_TRUE(system_process_control().needs_elevation("/"));
  }
}

TEST(Processes, DetachedStartsUseAnArgumentList) {
  QTemporaryDir tmp;
  // Clears what pkexec or sudo may have left in the environment, so that no asking user plays a
  // part in this start.
  qunsetenv("PKEXEC_UID");
  qunsetenv("SUDO_UID");
  // After sh -c the first argument following the script becomes $0, so this path is the file
  // written to and "$@" holds just the three values after it. printf repeats its format for each
  // of them.
  const QString out = tmp.path() + "/out";
  // A blank, a quote and a $ reach the program unchanged: no shell is involved.
  const StartResult r = system_process_control().start_detached(
      "/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "'q'", "$HOME"}, tmp.path());
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  QByteArray text;
  // A detached start leaves no QProcess to wait on. The shell creates the file before printf fills
  // it, so empty text means another try.
  for (int i = 0; i < 500 && text.isEmpty(); ++i) {
    QFile f(out);
    if (f.open(QIODevice::ReadOnly)) text = f.readAll();
    if (text.isEmpty()) QThread::msleep(10);
  }
  EXPECT_EQ(text, "a b|'q'|$HOME|");
  EXPECT_FALSE(system_process_control().start_detached(tmp.path() + "/missing", {}, tmp.path()).ok);
}

TEST(Processes, AsRootTheProgramStartsAsTheRequestingUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  QTemporaryDir tmp;
  // QTemporaryDir lets only its owner in, but here another user has to enter the folder and create
  // a file.
  QFile::setPermissions(tmp.path(), QFileDevice::Permissions(0x7777));
  const QString out = tmp.path() + "/id";
  qputenv("PKEXEC_UID", "65534");
  EXPECT_EQ(requesting_user(), 65534);
  const StartResult r = system_process_control().start_detached("/bin/sh", {"-c", "id -u > \"$0\"", out}, tmp.path());
  // Unset before the next ASSERT, so a failure there cannot carry the variable into later tests.
  qunsetenv("PKEXEC_UID");
  EXPECT_EQ(requesting_user(), -1);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  QByteArray text;
  for (int i = 0; i < 500 && text.isEmpty(); ++i) {
    QFile f(out);
    if (f.open(QIODevice::ReadOnly)) text = f.readAll().trimmed();
    if (text.isEmpty()) QThread::msleep(10);
  }
  EXPECT_EQ(text, "65534");
}

// Raised through pkexec the updater is root, but the program to end is the asking user's: it is
// ended, while root's own copy in the same folder is left alone.
TEST(Processes, RaisedTheRequestingUsersProgramIsEnded) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: starts the program as another user (nobody) and ends it raised";
  QTemporaryDir tmp;
  QFile::setPermissions(tmp.path(), QFileDevice::Permissions(0x7755));
  const QString program = copy_program("/bin/sleep", tmp.path() + "/install/VelmarMap");
  ASSERT_FALSE(program.isEmpty());
  QFile::setPermissions(tmp.path() + "/install", QFileDevice::Permissions(0x7755));
  // The asking user needs to enter each folder on the way and run the copy, which copy_program
  // left to its owner alone.
  QFile::setPermissions(program, QFileDevice::Permissions(0x7755));
  const StartResult users = start_detached_as_user(program, {"300"}, tmp.path(), 65534);
  ASSERT_TRUE(users.ok) << users.error.toStdString();
  // Both processes run the same file, so folder and name cannot tell them apart, only the user
  // can.
  Started roots = start(program, {"300"});
  ASSERT_TRUE(wait_for_exe(users.pid, program));
  ASSERT_TRUE(wait_for_exe(roots.pid, program));

  qputenv("PKEXEC_UID", "65534");
  const QStringList signalled =
      system_process_control().end_processes(tmp.path() + "/install", {"VelmarMap"}, {}, 3000);
  qunsetenv("PKEXEC_UID");
  EXPECT_EQ(signalled, QStringList{"VelmarMap"});
  EXPECT_FALSE(alive(users.pid));
  EXPECT_EQ(roots.proc->state(), QProcess::Running);
  stop(roots);
  // A detached process has no owner object to clean it up, so if the expectation above failed it
  // is killed here.
  if (alive(users.pid)) ::kill(pid_t(users.pid), SIGKILL);
}

TEST(Processes, RaisedRelaunchGoesThroughPkexecWithAnArgumentList) {
  // A stand-in pkexec first on PATH records what it was asked to run and refuses.
  QTemporaryDir tmp;
  QDir().mkpath(tmp.path() + "/bin");
  const QString fake = tmp.path() + "/bin/pkexec";
  {
    // The inner scope closes the file before it is run; Linux refuses to execute a file that is
    // open for writing.
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_PKEXEC_OUT\"\nexit 126\n");
  }
  QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray old_path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(tmp.path() + "/bin:") + old_path);
  qputenv("FAKE_PKEXEC_OUT", QFile::encodeName(tmp.path() + "/args"));
  qputenv("VELMAR_SETTING_UPDATER_KILL_WAIT_MS", "7");
  const QByteArray old_display = qgetenv("DISPLAY");
  qputenv("DISPLAY", ":42");
  const int status = system_process_control().run_elevated("/tmp/my updater", {"/a b/update.zip", "$HOME", "x"});
  qputenv("PATH", old_path);
  qunsetenv("VELMAR_SETTING_UPDATER_KILL_WAIT_MS");
  // qgetenv gives a null array for an unset variable and an empty one for a variable set to
  // nothing, so each case is restored as it was.
  if (old_display.isNull()) qunsetenv("DISPLAY"); else qputenv("DISPLAY", old_display);
  EXPECT_EQ(status, 126);
  QFile out(tmp.path() + "/args");
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  const QStringList args = QString::fromUtf8(out.readAll()).split('\n', Qt::SkipEmptyParts);
  // Guards the indexing below: the env path plus the four words of the command make at least five.
  ASSERT_GE(args.size(), 5);
  EXPECT_TRUE(args[0].endsWith("/env"));
  EXPECT_TRUE(args.contains("DISPLAY=:42"));
  EXPECT_TRUE(args.contains("VELMAR_SETTING_UPDATER_KILL_WAIT_MS=7"));
  EXPECT_TRUE(args.contains("APPDATA=" + QFileInfo(velmar::platform::user_data_dir()).absolutePath()));
  // The pattern is anchored and ends in =, so the literal $HOME argument does not count as a
  // passed variable.
  EXPECT_FALSE(args.filter(QRegularExpression("^HOME=")).size());
  EXPECT_EQ(args.mid(args.size() - 4), (QStringList{"/tmp/my updater", "/a b/update.zip", "$HOME", "x"}));
}
