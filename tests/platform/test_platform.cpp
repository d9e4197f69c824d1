/*
 * Runs the platform layer's folder, temporary-file and resource queries against the real file
 * system and environment. The tests on folders steer the code through environment variables, each
 * held by a guard for the length of the test, and then inspect what was made with lstat. The test
 * of a taken temporary name also collects warnings through a handler that is shared by the whole
 * process, so it has to be removed before the list it writes to goes away.
 */
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/env_guard.h"
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/platform.h"

using namespace velmar::platform;

using velmar::test::EnvGuard;

TEST(Platform, UserDataDirRules) {
  EnvGuard a("APPDATA"), x("XDG_DATA_HOME");
  // A null pointer means the variable is unset, "" that it is set but empty; the two must give the
  // same result. APPDATA wins over XDG_DATA_HOME, and with neither the folder falls back to
  // .local/share in the home folder.
  struct Case { const char* appdata; const char* xdg; QString expect; };
  const QString home = QDir::homePath();
  const Case cases[] = {
      {"/tmp/ad", "/tmp/xdg", "/tmp/ad/VelmarMapDownloader"},
      {"", "/tmp/xdg", "/tmp/xdg/VelmarMapDownloader"},
      {nullptr, "/tmp/xdg", "/tmp/xdg/VelmarMapDownloader"},
      {nullptr, nullptr, home + "/.local/share/VelmarMapDownloader"},
      {"", "", home + "/.local/share/VelmarMapDownloader"},
  };
  for (const Case& c : cases) {
    c.appdata ? qputenv("APPDATA", c.appdata) : qunsetenv("APPDATA");
    c.xdg ? qputenv("XDG_DATA_HOME", c.xdg) : qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(user_data_dir(), c.expect) << (c.appdata ? c.appdata : "(unset)");
  }
}

TEST(Platform, PrivateTempDirIsOwnedAnd0700) {
  const QString dir = private_temp_dir();
  ASSERT_FALSE(dir.isEmpty());
  struct stat st {};
  // lstat does not follow links, so a link at this name would show up as a link and fail the
  // folder check.
  ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

// Another user (or a link) holding velmarmap-<uid> in the shared temporary folder: the name is
// refused and left as it is, a warning is given, and the run gets a fresh private folder of its
// own beside it, the same one on every call.
TEST(Platform, TakenTemporaryFolderNameGivesAFreshPrivateFolder) {
  EnvGuard runtime("XDG_RUNTIME_DIR"), tmpdir("TMPDIR");
  // With a runtime folder set, the private folder might not be looked for under TMPDIR, where the
  // cases plant their obstacles.
  qunsetenv("XDG_RUNTIME_DIR");
  QStringList warnings;
  set_warning_handler([&](const QString& text) { warnings << text; });
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    bool needs_root;
    // Puts the obstacle at the given name and returns whether that worked. scratch is the folder
    // above the shared one, where a link's target can lie outside it.
    std::function<bool(const QString& at, const QString& scratch)> plant;
  };
  const Case cases[] = {
      {"link to a folder of ours", false,
       [](const QString& at, const QString& scratch) {
         return QDir().mkdir(scratch + "/elsewhere") && QFile::link(scratch + "/elsewhere", at);
       }},
      {"dangling link", false, [](const QString& at, const QString&) { return QFile::link("/nonexistent/x", at); }},
      {"a file", false,
       [](const QString& at, const QString&) {
         QFile f(at);
         return f.open(QIODevice::WriteOnly);
       }},
      // As root a folder of another uid stands for another user's.
      {"another user's 0700 folder", true,
       [](const QString& at, const QString&) {
         return ::mkdir(QFile::encodeName(at).constData(), 0700) == 0 &&
                ::chown(QFile::encodeName(at).constData(), 65534, 65534) == 0;
       }},
      {"another user's open folder", true,
       [](const QString& at, const QString&) {
         // The mode given to mkdir is cut down by the umask, with 022 to 0755, so chmod has to set
         // the open mode explicitly.
         return ::mkdir(QFile::encodeName(at).constData(), 0777) == 0 &&
                ::chmod(QFile::encodeName(at).constData(), 0777) == 0 &&
                ::chown(QFile::encodeName(at).constData(), 65534, 65534) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a folder to another uid takes root, so these cases run only then.
    if (c.needs_root && !root) continue;
    QTemporaryDir scratch;
    const QString shared = scratch.filePath("tmp");
    ASSERT_TRUE(QDir().mkdir(shared));
    qputenv("TMPDIR", QFile::encodeName(shared));
    const QString taken = shared + QStringLiteral("/velmarmap-%1").arg(::getuid());
    ASSERT_TRUE(c.plant(taken, scratch.path()));
    // Taken before the call, so the state of the planted name can be compared afterwards.
    struct stat before {};
    ASSERT_EQ(::lstat(QFile::encodeName(taken).constData(), &before), 0);
    warnings.clear();

    const QString dir = private_temp_dir();
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_NE(dir, taken);
    EXPECT_EQ(QFileInfo(dir).path(), shared);
    // For uid 1000 the taken name is velmarmap-1000 and the fresh one starts with velmarmap-1000-,
    // in the same shared folder.
    EXPECT_TRUE(QFileInfo(dir).fileName().startsWith(QStringLiteral("velmarmap-%1-").arg(::getuid())));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(private_temp_dir(), dir);  // one folder for the whole run
    // One warning after two calls: the second returns the folder already made and says nothing
    // more. It has to name both the refused and the chosen folder.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(taken) && warnings[0].contains(dir)) << warnings[0].toStdString();
    // The taken name is neither changed nor followed.
    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(taken).constData(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    // In the first case this shows that nothing was created through the link. In the others the
    // folder does not exist, and QDir counts that as empty.
    EXPECT_TRUE(QDir(scratch.filePath("elsewhere")).isEmpty());
  }
  // A free name is still the usual folder, and nothing is said.
  QTemporaryDir scratch;
  // A new TMPDIR leads to a new choice: the fallback folder made for the last case is not handed
  // out again.
  qputenv("TMPDIR", QFile::encodeName(scratch.path()));
  warnings.clear();
  EXPECT_EQ(private_temp_dir(), scratch.filePath(QStringLiteral("velmarmap-%1").arg(::getuid())));
  EXPECT_TRUE(warnings.isEmpty());
  // The handler holds a reference to the local warnings list, so it must not stay installed after
  // the test returns.
  set_warning_handler(nullptr);
}

TEST(Platform, ExclusiveFileNeverReusesAName) {
  QTemporaryDir tmp;
  // The first call creates the file under the exact name, which is why the second has to choose
  // another, with the addition placed before the extension.
  const QString a = create_exclusive_file(tmp.path(), "velmar_update.zip");
  const QString b = create_exclusive_file(tmp.path(), "velmar_update.zip");
  EXPECT_EQ(QFileInfo(a).fileName(), "velmar_update.zip");
  ASSERT_FALSE(b.isEmpty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(QFileInfo(b).fileName().startsWith("velmar_update_"));
  EXPECT_TRUE(b.endsWith(".zip"));
  // A planted link at the name is not followed.
  QFile::link("/etc/passwd", tmp.filePath("planted.txt"));
  // An exclusive create treats a link as a name already taken, whatever it points to, so another
  // name is chosen.
  const QString c = create_exclusive_file(tmp.path(), "planted.txt");
  EXPECT_NE(QFileInfo(c).fileName(), "planted.txt");
}

TEST(Platform, MemoryAndDiskQueries) {
  EXPECT_GT(available_physical_memory(), 0u);
  QTemporaryDir tmp;
  const std::int64_t here = free_disk_space(tmp.path());
  EXPECT_GT(here, 0);
  // A folder not made yet: the disk it would be made on (its nearest existing parent).
  const std::int64_t later = free_disk_space(tmp.filePath("not/made/yet"));
  EXPECT_GT(later, 0);
  // Other programs may write to the disk between the two queries, so the values need only agree to
  // within 1 GiB.
  EXPECT_NEAR(double(later), double(here), 1024.0 * 1024 * 1024);
  // Asking about a folder must not create any part of its path.
  EXPECT_FALSE(QFileInfo::exists(tmp.filePath("not")));
}
