// The real updater program on a temporary install folder, offscreen: the archive's new
// program replaces the old one and is started; a damaged archive brings the old one back.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "zip_builder.h"

using velmar::testing::ZipEntry;

namespace {

const char kProgram[] = "#!/bin/sh\necho %1 > \"$(dirname \"$0\")/marker\"\n";

QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Polls for at most 1000 rounds of 20 ms, about 20 seconds, and returns an empty array after that.
// An empty file counts as not there yet, because the shell creates the marker before echo fills
// it.
QByteArray wait_for_file(const QString& path) {
  for (int i = 0; i < 1000; ++i) {
    const QByteArray text = read(path).trimmed();
    if (!text.isEmpty()) return text;
    QThread::msleep(20);
  }
  return {};
}

// Drops the time so that messages can be compared exactly: "[INFO] 2024-01-31 08:05:09 - abc"
// becomes "INFO abc". A line of another form is kept with a MALFORMED prefix, so it breaks the
// comparison instead of vanishing.
QStringList log_messages(const QString& log_file) {
  QStringList out;
  const QRegularExpression form(QStringLiteral("^\\[(INFO|ERROR)\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - (.*)$"));
  for (const QString& line : QString::fromUtf8(read(log_file)).split('\n', Qt::SkipEmptyParts)) {
    const QRegularExpressionMatch m = form.match(line);
    out.append(m.hasMatch() ? m.captured(1) + " " + m.captured(2) : "MALFORMED " + line);
  }
  return out;
}

}  // namespace

TEST(UpdaterProgram, InstallsAndStartsTheNewProgramOrBringsBackTheOldOne) {
  const QString updater = QString::fromLocal8Bit(qgetenv("VELMAR_BIN_DIR")) + "/updater";
  ASSERT_TRUE(QFileInfo(updater).isExecutable()) << updater.toStdString();
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged archive" : "good archive");
    QTemporaryDir tmp;
    // The blank in the name checks that the path survives as one argument all the way to the
    // started program.
    const QString install = tmp.path() + "/install dir";
    const QString main_exe = install + "/VelmarMap";
    const QString zip = tmp.path() + "/update.zip";
    QDir().mkpath(install + "/resources");
    {
      QFile f(main_exe);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QString::fromLatin1(kProgram).arg("old").toUtf8());
    }
    ::chmod(QFile::encodeName(main_exe).constData(), 0755);
    QFile keep(install + "/resources/x.txt");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("old x");
    keep.close();

    std::vector<ZipEntry> entries{{"VelmarMap", QString::fromLatin1(kProgram).arg("new").toStdString(), S_IFREG | 0755},
                                  {"resources/x.txt", "NEW-X-CONTENT-STORED"}};
    // Stored without compression, the text stands literally in the archive, where damage_file can
    // find it.
    entries[1].store = true;
    ASSERT_TRUE(velmar::testing::build_zip(zip, entries));
    if (damaged) {
      // Flips one byte of the content and keeps its length, so the archive's structure stays
      // intact but the entry no longer matches its checksum.
      ASSERT_TRUE(velmar::testing::damage_file(zip, "NEW-X-CONTENT"));
    }
    QFile z(zip);
    ASSERT_TRUE(z.open(QIODevice::ReadOnly));
    // Taken after the damage, so the digest fits the damaged archive too and the failure comes
    // while unpacking, not at the digest check.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(z.readAll(), QCryptographicHash::Sha256).toHex());
    z.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", tmp.path() + "/appdata");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Removed so that the updater does not inherit an asking user from the shell that runs the
    // tests.
    env.remove("PKEXEC_UID");
    env.remove("SUDO_UID");
    // Sets the updater's waits to zero through the environment, as the program runs in its own
    // process.
    for (const char* key : {"KILL_WAIT_MS", "TERM_GRACE_MS", "TOP_RETRY_MS", "TREE_RETRY_MS", "NOTICE_WAIT_MS",
                            "ERROR_WAIT_MS", "RESTART_WAIT_MS", "REBOOT_NOTICE_WAIT_MS"})
      env.insert(QStringLiteral("VELMAR_SETTING_UPDATER_") + key, "0");
    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(tmp.path());
    run.start(updater, {zip, install, main_exe, digest});
    ASSERT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    // The exit code is 0 in both rounds, so success or failure shows only in the files and the
    // log.
    EXPECT_EQ(run.exitCode(), 0);

    // The program the updater started writes the marker.
    EXPECT_EQ(wait_for_file(install + "/marker"), damaged ? "old" : "new");
    EXPECT_EQ(read(install + "/resources/x.txt"), damaged ? "old x" : "NEW-X-CONTENT-STORED");
    // The archive is gone after a good update but stays after a failed one.
    EXPECT_EQ(QFileInfo::exists(zip), damaged);
    // Only the good round is held to this; with a damaged archive the condition is false whether
    // the folder exists or not.
    EXPECT_FALSE(QFileInfo::exists(install + "/temp_update") && !damaged);

    const QStringList lines = log_messages(tmp.path() + "/appdata/VelmarMapDownloader/logs/velmar_map.log");
    // Both rounds share these lines, because the damage is noticed only after the old processes
    // were ended and the backup was made.
    const QStringList head{"INFO 更新包路径: " + zip,
                           "INFO 安装目录: " + install,
                           "INFO 正在尝试结束旧的主程序进程...",
                           "INFO 已尝试结束进程: VelmarMap",
                           "INFO 已尝试结束进程: QtWebEngineProcess",
                           "INFO 关键文件备份完成"};
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(lines.mid(0, head.size()), head);
    if (damaged) {
      // Only the beginning is compared, since the reason for the failure follows it.
      EXPECT_TRUE(lines[head.size()].startsWith("ERROR 解压失败: ")) << lines[head.size()].toStdString();
      EXPECT_EQ(lines.last(), "INFO 正在启动原版本程序...");
    } else {
      // Compares the whole rest of the log, so an extra or missing line fails as well.
      EXPECT_EQ(lines.mid(head.size()),
                (QStringList{"INFO 解压完成", "INFO 开始覆盖文件...", "INFO 更新完成！", "INFO 正在启动主程序..."}));
    }
    EXPECT_FALSE(lines.contains("INFO 请求管理员权限..."));
  }
}
