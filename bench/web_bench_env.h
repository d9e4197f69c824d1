#pragma once
// What every web-view benchmark does first: run again under a virtual display when there is
// none, and give the run a per-user folder and private temporary folder of its own, the
// installation's resources beside the programs, no proxies and Chromium's test flags.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace velmar::bench {

// Without a display: runs this program again under xvfb-run and returns its exit code;
// with one: -1 (go on here).
inline int rerun_under_display(int argc, char** argv, const char* name) {
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) return -1;
  QCoreApplication probe(argc, argv);
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QStringLiteral("xvfb-run"),
              {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1600x1200x24"),
               QCoreApplication::applicationFilePath()});
  if (!child.waitForStarted() || !child.waitForFinished(-1)) {
    std::fprintf(stderr, "%s needs a display or xvfb-run\n", name);
    return 1;
  }
  return child.exitCode();
}

// Points the environment at `home` (kept by the caller for the whole run). False when the
// folder is unusable.
inline bool prepare_web_bench_env(const QTemporaryDir& home, const char* argv0) {
  if (!home.isValid()) return false;
  qputenv("APPDATA", QFile::encodeName(home.path() + "/appdata"));
  QDir().mkpath(home.path() + "/run");
  QFile::setPermissions(home.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path() + "/run"));
  if (qEnvironmentVariableIsEmpty("VELMAR_INSTALL_DIR")) {
    const QString bin = QFileInfo(QString::fromLocal8Bit(argv0)).absoluteDir().filePath("../bin");
    if (QFileInfo::exists(bin + "/resources/ol/ol.js"))
      qputenv("VELMAR_INSTALL_DIR", QFile::encodeName(QDir(bin).canonicalPath()));
  }
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    qunsetenv(v);
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --ignore-gpu-blocklist --disable-gpu-compositing");
  return true;
}

}  // namespace velmar::bench
