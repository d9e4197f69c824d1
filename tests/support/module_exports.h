#pragma once
// What a shared library exports and what a program loads, read with binutils (nm, readelf):
// the extension modules beside the program must export their entry points and must not be
// among the program's needed libraries.
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace velmar::test {

// Demangled names of the defined dynamic symbols of `library` (nm -D -C --defined-only).
inline QStringList exported_symbols(const QString& library) {
  QProcess nm;
  nm.start(QStringLiteral("nm"),
           {QStringLiteral("-D"), QStringLiteral("-C"), QStringLiteral("--defined-only"), library});
  if (!nm.waitForFinished(60000) || nm.exitCode() != 0) return {};
  QStringList names;
  for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    const int space = line.indexOf(' ', line.indexOf(' ') + 1);  // "<address> <type> <name>"
    if (space > 0) names << line.mid(space + 1);
  }
  return names;
}

// The NEEDED entries of a program or library (readelf -d).
inline QStringList needed_libraries(const QString& binary) {
  QProcess readelf;
  readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), binary});
  if (!readelf.waitForFinished(60000) || readelf.exitCode() != 0) return {};
  QStringList out;
  const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[(.+)\\]"));
  auto it = needed.globalMatch(QString::fromUtf8(readelf.readAllStandardOutput()));
  while (it.hasNext()) out << it.next().captured(1);
  return out;
}

// The module `library` (a file in build/bin) exports each entry point of `entries` (demangled
// names, matched from their start) and VelmarMap does not need it.
inline void expect_module_beside_program(const QString& library, const QStringList& entries) {
  const QString bin = qEnvironmentVariable("VELMAR_BIN_DIR");
  const QStringList symbols = exported_symbols(bin + "/" + library);
  ASSERT_FALSE(symbols.isEmpty()) << library.toStdString();
  for (const QString& entry : entries) {
    bool found = false;
    for (const QString& s : symbols) found = found || s.startsWith(entry);
    EXPECT_TRUE(found) << entry.toStdString();
  }
  const QStringList needed = needed_libraries(bin + "/VelmarMap");
  ASSERT_FALSE(needed.isEmpty());
  EXPECT_FALSE(needed.contains(library));
}

}  // namespace velmar::test
