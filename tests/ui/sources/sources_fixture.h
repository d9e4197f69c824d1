#pragma once
// Shared by the user-source tests: an empty per-user folder per test, no settings overrides,
// and small helpers to lay out tile folders.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "support/env_guard.h"
#include "utils/settings.h"

namespace velmar::test {

class SourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir_->isValid());
    qputenv("APPDATA", QFile::encodeName(dir_->path() + "/appdata"));
    settings::clear_overrides();
  }
  void TearDown() override { settings::clear_overrides(); }

  QString appdata() const { return dir_->path() + "/appdata/VelmarMapDownloader"; }
  QString logo_dir() const { return appdata() + "/custom_map/map_logos"; }
  QString scratch(const QString& name) const { return dir_->path() + "/" + name; }

  static void write_file(const QString& path, const QByteArray& bytes = QByteArray("tile")) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
  }
  static QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // An XYZ folder with one tile per zoom folder in [lo, hi] and, at `hi`, the tile (x, y).
  QString tile_tree(const QString& name, int lo, int hi, int x, int y, const QString& ext = "png") const {
    const QString root = scratch(name);
    for (int z = lo; z <= hi; ++z) write_file(QStringLiteral("%1/%2/%3/%4.%5").arg(root).arg(z).arg(x).arg(y).arg(ext));
    return root;
  }

 private:
  EnvGuard appdata_guard_{"APPDATA"};
  std::unique_ptr<QTemporaryDir> dir_;
};

}  // namespace velmar::test
