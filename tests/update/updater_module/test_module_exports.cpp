// The threaded updater ships as a shared library of its own: it exports its classes and the
// program does not load it.
#include <gtest/gtest.h>

#include "support/module_exports.h"

TEST(UpdaterModule, ExportsItsClassesAndIsNotLoadedByTheProgram) {
  velmar::test::expect_module_beside_program(
      "libvelmar_updater_module.so",
      {"velmar::updater_module::UpdateWorker::run()", "velmar::updater_module::UpdateWorker::UpdateWorker(",
       "velmar::updater_module::UpdateProgressDialog::start_update(",
       "velmar::updater_module::UpdateProgressDialog::UpdateProgressDialog("});
}
