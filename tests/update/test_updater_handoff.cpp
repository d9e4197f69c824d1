// The main program's side of the hand-off: archive address, the updater copy in the private
// temporary folder, the process test, and the atomic swap of a delivered updater.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "support/wait_for.h"
#include "update/updater_handoff.h"

using namespace velmar::update;

namespace {

// True only if the whole of the data was written and the mode was set. The chmod after closing
// gives exactly the mode asked for, whatever the umask, and also changes a file that was there
// before.
bool write(const QString& path, const QByteArray& data, int mode = 0644) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) return false;
  f.close();
  return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike here.
QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// lstat looks at a link itself and not at its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits; -1 stands for failure and matches no mode.
int mode_of(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

ino_t inode_of(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// With both addresses present, the one built from _server_base and the version wins. The
// update_url counts only when no base is there.
TEST(UpdaterHandoff, ArchiveAddressAndUsableManifests) {
  EXPECT_EQ(archive_url({{"_server_base", "http://127.0.0.1:1/velmar/update"},
                         {"latest_version", "2.2.0"},
                         {"update_url", "http://127.0.0.1:1/other.zip"}}),
            "http://127.0.0.1:1/velmar/update/releases/v2.2.0/update.zip");
  EXPECT_EQ(archive_url({{"latest_version", "2.2.0"}, {"update_url", "http://127.0.0.1:1/other.zip"}}),
            "http://127.0.0.1:1/other.zip");

  struct Case {
    QVariantMap info;
    bool usable;
  };
  // The version must be a string of numeric parts, with blanks around them allowed, so the number
  // 3 fails. The digest only has to be there and not be empty: "ab" passes, as its length is not
  // looked at here.
  const Case cases[] = {
      {{{"latest_version", "2.2.0"}, {"sha256", "ab"}}, true},
      {{{"latest_version", " 2 . 10 "}, {"sha256", "AB"}}, true},
      {{{"latest_version", "2.2-beta"}, {"sha256", "ab"}}, false},
      {{{"latest_version", "2..2"}, {"sha256", "ab"}}, false},
      {{{"latest_version", 3}, {"sha256", "ab"}}, false},
      {{{"latest_version", "2.2.0"}}, false},
      {{{"latest_version", "2.2.0"}, {"sha256", ""}}, false},
      {{{"sha256", "ab"}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(manifest_usable(c.info), c.usable) << c.info.value("latest_version").toString().toStdString();
}

// Each path stays one list entry, so blanks need no quoting. Only the digest is changed: " ABCD "
// is trimmed and put in lower case.
TEST(UpdaterHandoff, ArgumentsStayWhole) {
  EXPECT_EQ(updater_arguments("/tmp/a b/update.zip", "/opt/Velmar Map", "/opt/Velmar Map/VelmarMap", " ABCD "),
            (QStringList{"/tmp/a b/update.zip", "/opt/Velmar Map", "/opt/Velmar Map/VelmarMap", "abcd"}));
}

TEST(UpdaterHandoff, CopyGoesToThePrivateFolderWithModeAndTime) {
  QTemporaryDir tmp;
  const QString source = tmp.path() + "/install dir/updater";
  QDir().mkpath(QFileInfo(source).path());
  ASSERT_TRUE(write(source, "#!/bin/sh\nexit 0\n", 0755));
  // A time far in the past, so a copy stamped with the current time would be noticed.
  const QDateTime old_time = QDateTime::fromSecsSinceEpoch(1600000000);
  {
    // ReadWrite opens without truncating, and the block closes the file before it is copied.
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(old_time, QFileDevice::FileModificationTime));
  }
  const QString private_dir = velmar::platform::private_temp_dir();
  ASSERT_FALSE(private_dir.isEmpty());
  // Something left at the copy's name, even a link to a file of the user's, is never written through.
  const QString victim = tmp.path() + "/victim";
  ASSERT_TRUE(write(victim, "keep me"));
  const QString usual = QDir(private_dir).filePath("velmar_updater");
  // QFile::link does not replace an existing name, so a copy left by an earlier run has to go
  // first.
  QFile::remove(usual);
  ASSERT_TRUE(QFile::link(victim, usual));

  QString error;
  const QString copy = copy_updater_to_temp(source, &error);
  ASSERT_FALSE(copy.isEmpty()) << error.toStdString();
  EXPECT_EQ(QFileInfo(copy).path(), private_dir);
  EXPECT_EQ(copy, usual);
  EXPECT_FALSE(QFileInfo(copy).isSymLink());
  EXPECT_EQ(read(copy), read(source));
  EXPECT_EQ(mode_of(copy), 0755);
  EXPECT_EQ(mode_of(private_dir), 0700);
  EXPECT_EQ(QFileInfo(copy).lastModified(), old_time);
  EXPECT_EQ(read(victim), "keep me");

  // The mode follows the source, never above 0755.
  ASSERT_TRUE(write(source, "x", 0777));
  EXPECT_EQ(mode_of(copy_updater_to_temp(source, &error)), 0755);
  ASSERT_TRUE(write(source, "x", 0700));
  EXPECT_EQ(mode_of(copy_updater_to_temp(source, &error)), 0700);

  EXPECT_TRUE(copy_updater_to_temp(tmp.path() + "/missing", &error).isEmpty());
  EXPECT_TRUE(error.contains("missing")) << error.toStdString();
}

TEST(UpdaterHandoff, ProcessTestFindsOurProcessByName) {
  QTemporaryDir tmp;
  const QString program = tmp.path() + "/Velmar_Probe_Sleeper";
  // A copy of sleep under a name of its own cannot be mixed up with other processes. Its 20
  // characters are also more than the 15 that Linux keeps as a process's short name, so matching
  // that alone would not find it.
  ASSERT_TRUE(QFile::copy("/bin/sleep", program));
  ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0755), 0);
  EXPECT_FALSE(is_process_running("velmar_probe_sleeper"));
  QProcess p;
  p.start(program, {"30"});
  ASSERT_TRUE(p.waitForStarted());
  // Polls, because the child may need a moment to show up under its new name. The upper case shows
  // that case is ignored.
  EXPECT_TRUE(velmar::test::wait_for([] { return is_process_running("VELMAR_PROBE_SLEEPER"); }, 10000));
  p.kill();
  // Waiting also collects the ended child, so no zombie entry keeps its name in the process list
  // for the next test.
  p.waitForFinished();
  EXPECT_FALSE(is_process_running("velmar_probe_sleeper"));
}

TEST(UpdaterHandoff, SwapIsOneRename) {
  QTemporaryDir tmp;
  const QString dir = tmp.path();
  QString error;
  // Nothing delivered: nothing to do.
  ASSERT_TRUE(write(dir + "/updater", "old"));
  // An absent new_updater counts as success, so callers need not look for it first.
  EXPECT_TRUE(swap_in_new_updater(dir, &error));
  EXPECT_EQ(read(dir + "/updater"), "old");

  ASSERT_TRUE(write(dir + "/new_updater", "new", 0755));
  // The inode is read before the swap. Finding the same one under the final name proves a rename,
  // since a copy would have its own.
  const ino_t fresh = inode_of(dir + "/new_updater");
  EXPECT_TRUE(swap_in_new_updater(dir, &error)) << error.toStdString();
  EXPECT_EQ(read(dir + "/updater"), "new");
  EXPECT_EQ(inode_of(dir + "/updater"), fresh);  // moved, not copied
  EXPECT_EQ(mode_of(dir + "/updater"), 0755);
  EXPECT_FALSE(QFileInfo::exists(dir + "/new_updater"));

  // A rename that fails leaves both as they were: the old updater is never deleted first.
  ASSERT_TRUE(QDir().mkpath(dir + "/new_updater/inner"));
  EXPECT_FALSE(swap_in_new_updater(dir, &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(read(dir + "/updater"), "new");
  EXPECT_TRUE(QFileInfo(dir + "/new_updater/inner").isDir());
}

TEST(UpdaterHandoff, SelfUpdateWaitsForTheUpdaterWithoutBlocking) {
  struct Case {
    const char* what;
    bool delivered;
    // The probe answers true for this many calls. With 2 it says true, true, false, so the swap
    // comes at the third probe. With 100 and 4 attempts it never says false, and the wait ends
    // after four.
    int running_tests;  // tests that find an updater running
    int attempts;
    bool swapped;
    int probes;
  };
  const Case cases[] = {
      {"nothing delivered", false, 0, 20, false, 0},
      {"no updater running: first test", true, 0, 20, true, 1},
      {"updater ends after two tests", true, 2, 20, true, 3},
      {"updater never ends", true, 100, 4, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir tmp;
    ASSERT_TRUE(write(tmp.path() + "/updater", "old"));
    if (c.delivered) ASSERT_TRUE(write(tmp.path() + "/new_updater", "new"));
    UpdaterSelfUpdate swap(tmp.path());
    int probes = 0;
    QStringList names;
    swap.set_process_probe([&](const QString& name) {
      names << name;
      return ++probes <= c.running_tests;
    });
    swap.set_pacing(5, c.attempts);
    // The spy is attached before start(), because the end may come within that call when no
    // updater is running.
    QSignalSpy done(&swap, &UpdaterSelfUpdate::finished);
    swap.start();
    if (c.running_tests > 0) {
      // The waiting is paced by a timer: start() came back at once.
      EXPECT_EQ(done.count(), 0);
      EXPECT_TRUE(swap.active());
    }
    ASSERT_TRUE(velmar::test::wait_for([&] { return done.count() == 1; }, 10000));
    EXPECT_EQ(done.at(0).at(0).toBool(), c.swapped);
    // With nothing delivered the probe is not asked at all, so the delivered file is looked for
    // before any process.
    EXPECT_EQ(probes, c.probes);
    if (!names.isEmpty()) EXPECT_EQ(names.first(), "updater");
    EXPECT_EQ(read(tmp.path() + "/updater"), c.swapped ? "new" : "old");
    // After a swap the delivered file is gone under its old name; after giving up it still lies
    // there untouched.
    EXPECT_EQ(QFileInfo::exists(tmp.path() + "/new_updater"), c.delivered && !c.swapped);
  }
}
