#pragma once
// What the program sets up before it builds its main window, for the web tests that build one:
// the test's own per-user folder, no settings overrides but a patient page probe, an unknown
// network, the page scripts, the globe library's presence and the test's prompter.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ui/common/prompter.h"
#include "ui/map/globe_page_generator.h"
#include "ui/map/map_page_template.h"
#include "ui/map/page_markup.h"
#include "utils/network_status.h"
#include "utils/settings.h"

namespace velmar::test {

inline ::testing::AssertionResult prepare_window_test(const QTemporaryDir& appdata, ui::Prompter* prompter) {
  if (!appdata.isValid()) return ::testing::AssertionFailure() << "no temporary per-user folder";
  qputenv("APPDATA", QFile::encodeName(appdata.path()));
  QApplication::setQuitOnLastWindowClosed(false);
  set_network_status(NETWORK_STATUS_UNKNOWN);
  settings::clear_overrides();
  // A busy machine is no lost network: a page probe that times out would take the pages offline.
  settings::set_override(ui::page_settings::kProbeTimeoutMs, 60000);
  QString error;
  if (!ui::init_js_template(&error)) return ::testing::AssertionFailure() << error.toStdString();
  if (!QFile::exists(ui::globe_library_dir() + "/Cesium.js"))
    return ::testing::AssertionFailure() << "no globe library in " << ui::globe_library_dir().toStdString();
  ui::set_prompter(prompter);
  return ::testing::AssertionSuccess();
}

}  // namespace velmar::test
