/*
 * Builds a small installed program with known contents and modes in a temporary folder, and reads
 * it back after an update has run over it. The base SetUp creates the files and clears the update
 * log, so a derived fixture has to call it before its own setup. Tests take a snapshot before the
 * run and compare it with one taken afterwards to prove that a failed update changed nothing. The
 * log helpers turn the log file into short lines without their times, which makes whole logs
 * comparable.
 */
#pragma once
// A fake install folder in a temporary folder, with helpers to read it back and to read the
// update log.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update_log.h"
#include "updater_fakes.h"
#include "zip_builder.h"

namespace velmar::testing {

class InstallFolderTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString install;
  QString zip;
  QString main_exe;

  void SetUp() override {
    // The space in the folder name makes each test also cover paths with spaces.
    install = tmp.path() + "/install dir";
    zip = tmp.path() + "/update.zip";
    main_exe = install + "/VelmarMap";
    QDir().mkpath(install);
    write("VelmarMap", "old main", 0755);
    write("updater", "old updater", 0755);
    write("data.bin", "old data");
    write("resources/a.txt", "old a");
    write("resources/keep.txt", "keep");
    // The log lies at a path chosen by the updater, not inside tmp, so lines from an earlier test
    // would otherwise still be there.
    QFile::remove(updater::get_log_path());
  }

  // Creates missing parent folders and sets the mode after closing, so the process umask has no
  // influence on it. A failed open ends this helper but not the calling test.
  void write(const QString& rel, const QByteArray& content, int mode = 0644) {
    const QString path = install + "/" + rel;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode));
  }

  QByteArray read(const QString& rel) const {
    QFile f(install + "/" + rel);
    // The marker keeps a missing file distinct from an empty one in comparisons.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }

  int mode(const QString& rel) const {
    struct stat st {};
    if (::stat(QFile::encodeName(install + "/" + rel).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
  }

  bool exists(const QString& rel) const { return QFileInfo::exists(install + "/" + rel); }

  // Every installed file with its content and mode, leaving out the updater's own folders.
  QMap<QString, QString> snapshot() const {
    QMap<QString, QString> out;
    // Lists files and no folders, so an empty folder left behind does not show up in a comparison;
    // tests check for those with exists().
    QDirIterator it(install, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString rel = QDir(install).relativeFilePath(it.next());
      if (rel.startsWith("backup_before_update/") || rel.startsWith("temp_update/")) continue;
      // The mode is printed in octal, for example "old main mode 755", so a lost executable bit
      // shows as a difference.
      out[rel] = QString::fromUtf8(read(rel)) + QStringLiteral(" mode %1").arg(mode(rel), 0, 8);
    }
    return out;
  }

  // The update log's lines as "INFO message" / "ERROR message", checking each line's form.
  static QStringList log_lines() {
    QFile f(updater::get_log_path());
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    const QRegularExpression form(
        QStringLiteral("^\\[(INFO|ERROR)\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - (.*)$"));
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
      const QRegularExpressionMatch m = form.match(line);
      // A line of the wrong form is kept with a marker, so it breaks an exact comparison instead
      // of vanishing.
      out.append(m.hasMatch() ? m.captured(1) + " " + m.captured(2) : "MALFORMED " + line);
    }
    return out;
  }

  static bool log_has_prefix(const QString& prefix) {
    for (const QString& l : log_lines())
      if (l.startsWith(prefix)) return true;
    return false;
  }
};

}  // namespace velmar::testing
