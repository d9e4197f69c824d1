// The updater's lines in the shared log file.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update_log.h"

using namespace velmar::updater;

namespace {
QByteArray read_log() {
  QFile f(get_log_path());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

TEST(UpdateLog, LinesGoToTheSharedLogFileInTheirForm) {
  const QString appdata = QString::fromLocal8Bit(qgetenv("APPDATA"));
  ASSERT_FALSE(appdata.isEmpty());
  EXPECT_EQ(get_log_path(), appdata + "/VelmarMapDownloader/logs/velmar_map.log");
  EXPECT_TRUE(QFileInfo(appdata + "/VelmarMapDownloader/logs").isDir());
  QFile::remove(get_log_path());

  EXPECT_EQ(format_log_line("abc", false, "2024-01-31 08:05:09"), "[INFO] 2024-01-31 08:05:09 - abc\n");
  EXPECT_EQ(format_log_line("坏了", true, "2024-01-31 08:05:09"), "[ERROR] 2024-01-31 08:05:09 - 坏了\n");

  log("abc");
  log("更新失败\ntrace line", true);
  const QByteArray text = read_log();
  EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
  const QStringList lines = QString::fromUtf8(text).split('\n');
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
  QFile::remove(path);
  ASSERT_TRUE(QDir().mkdir(path));
  log("lost");
  ASSERT_TRUE(QDir().rmdir(path));
  log("after");
  EXPECT_TRUE(QString::fromUtf8(read_log()).endsWith(" - after\n"));
  EXPECT_FALSE(read_log().contains("lost"));
}
