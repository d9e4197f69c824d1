// The threaded updater ships as a shared library of its own: it exports its classes and the
// program does not load it.
#include <QFileInfo>

#include <gtest/gtest.h>

#include "support/module_exports.h"

TEST(UpdaterModule, ExportsItsClassesAndIsNotLoadedByTheProgram) {
  const QString bin = qEnvironmentVariable("VELMAR_BIN_DIR");
  const QString library = bin + "/libvelmar_updater_module.so";
  ASSERT_TRUE(QFileInfo::exists(library)) << library.toStdString();
  const QStringList symbols = velmar::test::exported_symbols(library);
  for (const char* entry :
       {"velmar::updater_module::UpdateWorker::run()", "velmar::updater_module::UpdateWorker::UpdateWorker(",
        "velmar::updater_module::UpdateProgressDialog::start_update(",
        "velmar::updater_module::UpdateProgressDialog::UpdateProgressDialog("}) {
    bool found = false;
    for (const QString& s : symbols) found = found || s.startsWith(QLatin1String(entry));
    EXPECT_TRUE(found) << entry;
  }
  ASSERT_TRUE(QFileInfo::exists(bin + "/VelmarMap"));
  const QStringList needed = velmar::test::needed_libraries(bin + "/VelmarMap");
  ASSERT_FALSE(needed.isEmpty());
  EXPECT_FALSE(needed.contains("libvelmar_updater_module.so"));
}
