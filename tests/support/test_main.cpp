// Test main: every test program gets its own empty per-user folder and a QApplication.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  // Never touch the real per-user folder: APPDATA (and XDG_DATA_HOME) point at a fresh folder.
  static QTemporaryDir appdata(QDir::tempPath() + "/velmar-test-XXXXXX");
  if (qEnvironmentVariableIsEmpty("VELMAR_TEST_KEEP_APPDATA")) {
    qputenv("APPDATA", QFile::encodeName(appdata.path() + "/appdata"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(appdata.path() + "/xdg"));
    // Qt's settings store (QSettings) too.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(appdata.path() + "/config"));
    // The private temporary folder lives below XDG_RUNTIME_DIR: one per test program, so
    // tests running side by side never share fixed temporary names.
    QDir().mkpath(appdata.path() + "/run");
    QFile::setPermissions(appdata.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(appdata.path() + "/run"));
  }
  // Listing the tests (CTest discovery) needs no application and no display.
  for (int i = 1; i < argc; ++i)
    if (QByteArray(argv[i]) == "--gtest_list_tests") {
      ::testing::InitGoogleTest(&argc, argv);
      return RUN_ALL_TESTS();
    }
  // Web views need a real display (Xvfb) and Chromium without its sandbox (CI runs as root);
  // every other test runs offscreen.
  if (QByteArray(argv[0]).endsWith("_webtest")) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
      std::fprintf(stderr, "web-view tests need a display: run them under xvfb-run -a\n");
      return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
      qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --ignore-gpu-blocklist --disable-gpu-compositing");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Resources live beside the programs in build/bin, as they would installed.
  if (qEnvironmentVariableIsEmpty("VELMAR_BIN_DIR")) qputenv("VELMAR_BIN_DIR", VELMAR_BUILD_BIN_DIR);
  if (qEnvironmentVariableIsEmpty("VELMAR_INSTALL_DIR")) qputenv("VELMAR_INSTALL_DIR", qgetenv("VELMAR_BIN_DIR"));
  // Outside addresses are never reached: proxies from the environment are dropped.
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    qunsetenv(v);
  // Web views share OpenGL contexts with the application; this must precede the app.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
