// Test main: every test program gets its own empty per-user folder and a QApplication.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // Never touch the real per-user folder: APPDATA (and XDG_DATA_HOME) point at a fresh folder.
  static QTemporaryDir appdata(QDir::tempPath() + "/velmar-test-XXXXXX");
  if (qEnvironmentVariableIsEmpty("VELMAR_TEST_KEEP_APPDATA")) {
    qputenv("APPDATA", QFile::encodeName(appdata.path() + "/appdata"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(appdata.path() + "/xdg"));
    // The private temporary folder lives below XDG_RUNTIME_DIR: one per test program, so
    // tests running side by side never share fixed temporary names.
    QDir().mkpath(appdata.path() + "/run");
    QFile::setPermissions(appdata.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(appdata.path() + "/run"));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Resources live beside the programs in build/bin, as they would installed.
  if (qEnvironmentVariableIsEmpty("VELMAR_INSTALL_DIR") && !qEnvironmentVariableIsEmpty("VELMAR_BIN_DIR"))
    qputenv("VELMAR_INSTALL_DIR", qgetenv("VELMAR_BIN_DIR"));
  // Outside addresses are never reached: proxies from the environment are dropped.
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    qunsetenv(v);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
