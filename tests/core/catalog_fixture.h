/*
 * SetUp moves APPDATA into a new temporary folder, and appdata() and scratch() build paths below
 * it. Both need SetUp to have run, as dir_ is null before that, and they only compose names
 * without creating folders.
 */
#pragma once
// Each catalogue test gets an empty per-user folder of its own and no settings overrides.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "support/env_guard.h"
#include "utils/settings.h"

namespace velmar::testing {

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    qputenv("APPDATA", QFile::encodeName(dir_->path() + "/appdata"));
    settings::clear_overrides();
  }
  void TearDown() override {
    settings::clear_overrides();
  }
  QString appdata() const { return dir_->path() + "/appdata/VelmarMapDownloader"; }
  QString scratch(const QString& name) const { return dir_->path() + "/" + name; }

 private:
  // Constructed with the fixture, hence before SetUp overwrites the variable.
  velmar::test::EnvGuard appdata_guard_{"APPDATA"};
  velmar::test::EnvGuard install_guard_{"VELMAR_INSTALL_DIR"};
  std::unique_ptr<QTemporaryDir> dir_;
};

}  // namespace velmar::testing
