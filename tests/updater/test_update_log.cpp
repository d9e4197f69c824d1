// The updater's lines in the shared log file.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/env_guard.h"
#include "update_log.h"

#include <functional>
#include <unistd.h>

using namespace velmar::updater;

namespace {
// A missing file and an empty one both come back as an empty array, so a check that some text is
// absent also passes when no log exists.
QByteArray read_log() {
  QFile f(get_log_path());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

TEST(UpdateLog, LinesGoToTheSharedLogFileInTheirForm) {
  const QString appdata = QString::fromLocal8Bit(qgetenv("APPDATA"));
  // Stops here on an empty value, because the expected path below would then start at the root
  // folder.
  ASSERT_FALSE(appdata.isEmpty());
  EXPECT_EQ(get_log_path(), appdata + "/VelmarMapDownloader/logs/velmar_map.log");
  EXPECT_TRUE(QFileInfo(appdata + "/VelmarMapDownloader/logs").isDir());
  // The count of lines below holds only if the log starts from nothing.
  QFile::remove(get_log_path());

  // The time is passed in, so the whole line can be compared, including the newline that
  // format_log_line adds itself.
  EXPECT_EQ(format_log_line("abc", false, "2024-01-31 08:05:09"), "[INFO] 2024-01-31 08:05:09 - abc\n");
  EXPECT_EQ(format_log_line("坏了", true, "2024-01-31 08:05:09"), "[ERROR] 2024-01-31 08:05:09 - 坏了\n");

  log("abc");
  // log stamps the current time, so the tagged lines are matched by pattern below instead of by
  // exact text.
  log("更新失败\ntrace line", true);
  const QByteArray text = read_log();
  EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
  const QStringList lines = QString::fromUtf8(text).split('\n');
  // The two calls write three newlines, one of them inside the second message, so the split gives
  // four pieces, the last one empty. The assertion also guards the indexing below.
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(QRegularExpression("^\\[INFO\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - abc$").match(lines[0]).hasMatch())
      << lines[0].toStdString();
  EXPECT_TRUE(QRegularExpression("^\\[ERROR\\] [-0-9]{10} [:0-9]{8} - 更新失败$").match(lines[1]).hasMatch());
  // A trace continues on the next line without tag or time.
  EXPECT_EQ(lines[2], "trace line");
  EXPECT_EQ(lines[3], "");
}

TEST(UpdateLog, AnUnwritableLogLosesTheLineAndNothingElse) {
  QFile::remove(get_log_path());
  log("first");
  // A folder in the file's place cannot be opened for appending, even by root.
  const QString path = get_log_path();
  // The first line has created the file, and mkdir fails while anything of that name exists.
  QFile::remove(path);
  ASSERT_TRUE(QDir().mkdir(path));
  log("lost");
  // rmdir removes only an empty folder, so its success also shows that nothing was written inside.
  ASSERT_TRUE(QDir().rmdir(path));
  log("after");
  // One failed write must not silence later ones: the next call has to create the file again and
  // append to it.
  EXPECT_TRUE(QString::fromUtf8(read_log()).endsWith(" - after\n"));
  EXPECT_FALSE(read_log().contains("lost"));
}

// With raised rights the log lies in the asking user's folder, which that user controls: root
// writes only into the user's own regular file, never through a link, into a hard link of another
// file or inside a folder that is not the user's.
TEST(UpdateLog, RaisedOnlyTheAskingUsersOwnFileIsWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: writes as the raised updater for another user (nobody)";
  const uid_t user = 65534;
  QTemporaryDir tmp;
  velmar::test::EnvGuard appdata("APPDATA");
  velmar::test::EnvGuard asker("PKEXEC_UID");
  qputenv("APPDATA", QFile::encodeName(tmp.path()));
  const QString user_dir = tmp.path() + "/VelmarMapDownloader";
  const QString logs = user_dir + "/logs";
  const QString path = logs + "/velmar_map.log";
  const QString root_file = tmp.path() + "/root_file";
  const QString root_dir = tmp.path() + "/root_dir";
  // lchown changes a link itself and not its target, so handing a path to the user can never hand
  // over root's file behind it.
  const auto own = [&](const QString& p) { return ::lchown(QFile::encodeName(p).constData(), user, user) == 0; };
  // The test runs as root, so a file made here belongs to root until own() gives it away.
  const auto make = [](const QString& p, const QByteArray& text) {
    QFile f(p);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
  };
  struct Case {
    const char* what;
    // Returns void because the ASSERT macros inside the setups leave their function with a plain
    // return.
    std::function<void()> setup;
    bool written;
  };
  const Case cases[] = {
      {"the user's file", [&] { ASSERT_TRUE(make(path, "") && own(path)); }, true},
      {"no file yet", [] {}, true},
      {"a link to root's file", [&] { ASSERT_TRUE(QFile::link(root_file, path)); }, false},
      {"a hard link of root's file",
       [&] { ASSERT_EQ(::link(QFile::encodeName(root_file).constData(), QFile::encodeName(path).constData()), 0); },
       false},
      {"root's file", [&] { ASSERT_TRUE(make(path, "")); }, false},
      {"logs a link to root's folder",
       [&] {
         // The real folder has to go first, since a link cannot be created over an existing name.
         // The log path then leads into root_dir, which must still be empty at the end.
         ASSERT_TRUE(QDir(logs).removeRecursively());
         ASSERT_TRUE(QFile::link(root_dir, logs));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from fresh folders. Links inside are removed as links, so root_file and
    // root_dir outlive the cleanup.
    QDir(user_dir).removeRecursively();
    QFile::remove(logs);
    ASSERT_TRUE(QDir().mkpath(logs));
    ASSERT_TRUE(QDir().mkpath(root_dir));
    // mkpath ran as root, so both folders must be given to the user, or even the cases that expect
    // a line would have a folder of the wrong owner.
    ASSERT_TRUE(own(user_dir) && own(logs));
    ASSERT_TRUE(make(root_file, "root only\n"));
    c.setup();
    // Set just around the one call, so only this line is logged on behalf of the asking user.
    qputenv("PKEXEC_UID", QByteArray::number(user));
    log("raised line");
    qunsetenv("PKEXEC_UID");
    QFile f(path);
    // In the link cases this reads root's file through the link, so a line written there would
    // show up here too.
    const QByteArray text = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    EXPECT_EQ(text.contains("raised line"), c.written);
    if (c.written) {
      struct stat st {};
      // lstat describes the entry itself, so a link in the file's place would not pass with its
      // target's owner.
      ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
      EXPECT_EQ(st.st_uid, user);  // the user can still write the file after us
    }
    QFile root(root_file);
    ASSERT_TRUE(root.open(QIODevice::ReadOnly));
    EXPECT_EQ(root.readAll(), "root only\n");
    EXPECT_TRUE(QDir(root_dir).isEmpty());
  }
}
