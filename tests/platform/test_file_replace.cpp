// Replacing installed files and the pending list of replacements the main program applies.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_replace.h"

using namespace velmar::platform;

namespace {

// Makes the parent folders as needed. The file is closed when f goes out of scope, so its content
// is on disk for the next call. A failed ASSERT_TRUE leaves only this helper, not the test that
// called it.
void write(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(content);
}

// The marker keeps a missing file apart from an empty one and shows up in the failure message.
QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

TEST(FileReplace, ReplacesARunningProgramKeepingModeAndTime) {
  QTemporaryDir tmp;
  const QString target = tmp.path() + "/VelmarMap";
  // A real program is needed, because Linux refuses to open a running executable for writing. The
  // replacement has to put a new file under the name and cannot overwrite the old one in place.
  QFile::copy("/bin/sleep", target);
  ::chmod(QFile::encodeName(target).constData(), 0755);
  QProcess running;
  running.start(target, {"300"});
  ASSERT_TRUE(running.waitForStarted(5000));

  const QString src = tmp.path() + "/new";
  write(src, "#!/bin/sh\necho new\n");
  ::chmod(QFile::encodeName(src).constData(), 0750);
  // The first entry is the access time, the second the modification time, and only the second is
  // checked. Together with mode 0750 against the target's 0755 it shows that both are taken from
  // the source.
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), times, 0);

  const ReplaceResult r = replace_file(src, target);
  ASSERT_TRUE(r.ok()) << r.error.toStdString();
  EXPECT_EQ(read(target), "#!/bin/sh\necho new\n");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  // The process goes on running from the old file, which lives until its last user lets go,
  // although the name now leads to the new one.
  EXPECT_EQ(running.state(), QProcess::Running);
  // No temporary file is left beside the target.
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
  running.kill();
  running.waitForFinished(5000);
}

TEST(FileReplace, FailuresAreToldApart) {
  QTemporaryDir tmp;
  write(tmp.path() + "/src", "x");
  QDir().mkpath(tmp.path() + "/folder");
  EXPECT_EQ(replace_file(tmp.path() + "/missing", tmp.path() + "/t").status, ReplaceStatus::Failed);
  // A file cannot be renamed over a folder, and the error has to name the target that stood in the
  // way.
  const ReplaceResult in_the_way = replace_file(tmp.path() + "/src", tmp.path() + "/folder");
  EXPECT_EQ(in_the_way.status, ReplaceStatus::Failed);
  EXPECT_TRUE(in_the_way.error.contains("folder"));
  EXPECT_EQ(replace_file(tmp.path() + "/src", tmp.path() + "/no/such/dir/t").status, ReplaceStatus::Failed);
}

TEST(FileReplace, PendingListRoundTrip) {
  QTemporaryDir tmp;
  const QString dir = tmp.path();
  write(dir + "/new_lib.so", "new lib");
  write(dir + "/lib.so", "old lib");
  write(dir + "/sub/new_f", "new f");
  write(dir + "/sub/f", "old f");
  ASSERT_TRUE(add_pending_replacements(dir, {{"new_lib.so", "lib.so"}}));
  // Adding lib.so again drops its earlier entry and appends the new one, so the list reads sub/f,
  // lib.so and not the other way round.
  ASSERT_TRUE(add_pending_replacements(dir, {{"sub/new_f", "sub/f"}, {"new_lib.so", "lib.so"}}));
  const auto listed = read_pending_replacements(dir);
  ASSERT_EQ(listed.size(), 2);  // a target is listed once
  EXPECT_EQ(listed[0].target, "sub/f");
  EXPECT_EQ(listed[1].target, "lib.so");

  QString error;
  // One bad path refuses the call and gives a reason; the two entries already listed stay and are
  // applied below.
  EXPECT_FALSE(add_pending_replacements(dir, {{"../outside", "lib.so"}}, &error));
  EXPECT_FALSE(error.isEmpty());

  const PendingApplyResult r = apply_pending_replacements(dir);
  EXPECT_EQ(r.applied, 2);
  EXPECT_EQ(read(dir + "/lib.so"), "new lib");
  EXPECT_EQ(read(dir + "/sub/f"), "new f");
  // Applying moves the staged file to its target, and the list itself goes once no entry is left,
  // so a second call finds nothing to do.
  EXPECT_FALSE(QFileInfo::exists(dir + "/new_lib.so"));
  EXPECT_FALSE(QFileInfo::exists(dir + "/" + PENDING_LIST_NAME));
  EXPECT_EQ(apply_pending_replacements(dir).applied, 0);
}

TEST(FileReplace, HostileOrFailingPendingEntries) {
  QTemporaryDir tmp;
  const QString dir = tmp.path() + "/install";
  // Lies one level above the install folder, so "../outside" leads to an existing file and is
  // refused for its form, not for being absent.
  write(tmp.path() + "/outside", "secret");
  write(dir + "/new_a", "new a");
  write(dir + "/new_b", "new b");
  QDir().mkpath(dir + "/b/full");  // a non-empty folder cannot be renamed over
  // Each entry is a staged path, a tab and a target. The comment and the line without a tab are
  // skipped, and four entries are dropped for "..", an absolute path or a drive letter. That
  // leaves a, b and gone: a is applied, b fails on the folder, and gone has no staged file, so it
  // counts as neither.
  write(dir + "/" + PENDING_LIST_NAME,
        "# comment\n../outside\ta\n/etc/passwd\ta\nnew_a\t../../x\nC:/x\ta\nnew_a\ta\nnew_b\tb\nnew_gone\tgone\njunk line\n");
  const auto listed = read_pending_replacements(dir);
  ASSERT_EQ(listed.size(), 3);
  const PendingApplyResult r = apply_pending_replacements(dir);
  EXPECT_EQ(r.applied, 1);
  EXPECT_EQ(r.failed, QStringList{"b"});
  EXPECT_EQ(read(dir + "/a"), "new a");
  EXPECT_EQ(read(tmp.path() + "/outside"), "secret");
  // The failed entry stays for the next start; the applied and the vanished ones leave.
  const auto left = read_pending_replacements(dir);
  ASSERT_EQ(left.size(), 1);
  EXPECT_EQ(left[0].staged, "new_b");
}

TEST(FileReplace, PlainRelativePaths) {
  // Judged by the parts of the path, not by where it ends up: "a/../b" would stay inside the
  // folder and is still refused. The tab is refused as well, since it separates the two fields of
  // a pending entry.
  const struct {
    const char* path;
    bool plain;
  } cases[] = {{"a", true},     {"a/b.txt", true}, {"", false},      {"/a", false},   {"../a", false},
               {"a/../b", false}, {"a//b", false},  {"./a", false},   {"C:/a", false}, {"a\\b", false},
               {"a\tb", false}};
  for (const auto& c : cases) EXPECT_EQ(is_plain_relative_path(QString::fromUtf8(c.path)), c.plain) << c.path;
}
