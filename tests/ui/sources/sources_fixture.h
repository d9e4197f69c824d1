#pragma once
// Shared by the user-source tests: the catalogue tests' empty per-user folder per test and no
// settings overrides, and small helpers to lay out tile folders.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "core/catalog_fixture.h"

namespace velmar::test {

class SourcesTest : public velmar::testing::CatalogTest {
 protected:
  QString logo_dir() const { return appdata() + "/custom_map/map_logos"; }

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
};

}  // namespace velmar::test
