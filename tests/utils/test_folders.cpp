/*
 * Checks where the per-user folder, the log file, the custom map files and the install folder lie,
 * and which calls create folders on disk. The first test points the environment at a temporary
 * folder and compares the paths with it. The next two delete the per-user folder that the current
 * environment names, so they must run with an environment that points to a disposable one.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/env_guard.h"

#include "utils/folders.h"
#include "utils/logging.h"

using velmar::test::EnvGuard;

// Every user of the per-user folder (folders, log file) lands in the same place, whatever
// the environment says.
TEST(Folders, PerUserFolderIsOneFolderForEveryModule) {
  EnvGuard a("APPDATA"), x("XDG_DATA_HOME");
  QTemporaryDir tmp;
  struct Case { const char* appdata; QString xdg; QString expect; };
  // An empty APPDATA counts the same as an unset one: both fall back to XDG_DATA_HOME. That
  // variable is set in the first case too, which shows that APPDATA wins.
  const Case cases[] = {
      {"set", tmp.filePath("xdg"), tmp.filePath("appdata/VelmarMapDownloader")},
      {"", tmp.filePath("xdg"), tmp.filePath("xdg/VelmarMapDownloader")},
      {nullptr, tmp.filePath("xdg"), tmp.filePath("xdg/VelmarMapDownloader")},
  };
  for (const Case& c : cases) {
    // The text in the case only tells unset, empty and set apart; the value used is a path under
    // the temporary folder.
    if (!c.appdata) qunsetenv("APPDATA");
    else qputenv("APPDATA", *c.appdata ? QFile::encodeName(tmp.filePath("appdata")) : QByteArray());
    qputenv("XDG_DATA_HOME", QFile::encodeName(c.xdg));
    EXPECT_EQ(velmar::get_appdata_path(), c.expect);
    EXPECT_EQ(velmar::log_file_path(), c.expect + "/logs/velmar_map.log");
    EXPECT_EQ(QFileInfo(velmar::get_custom_maps_db_path()).absolutePath(), c.expect + "/custom_map/db");
    EXPECT_EQ(velmar::get_custom_maps_logos_path(), c.expect + "/custom_map/map_logos");
  }
}

TEST(Folders, PerUserFolderIsNotCreatedByAsking) {
  const QString dir = velmar::get_appdata_path();
  // Clears what earlier tests may have left, so the folder could exist afterwards only if asking
  // had created it.
  QDir(dir).removeRecursively();
  velmar::get_appdata_path();
  EXPECT_FALSE(QFileInfo::exists(dir));
}

TEST(Folders, CustomSourcePathsCreateTheirFolderEveryTime) {
  QDir(velmar::get_appdata_path()).removeRecursively();
  const QString first = velmar::get_custom_maps_db_path();
  const QString second = velmar::get_custom_maps_db_path();
  EXPECT_EQ(first, second);
  EXPECT_EQ(QFileInfo(first).fileName(), "custom_maps.db");
  EXPECT_TRUE(QFileInfo(QFileInfo(first).absolutePath()).isDir());
  EXPECT_FALSE(QFileInfo::exists(first));  // only the folder, the file belongs to its store
  // Opening for writing creates the file, which works only if its folder is really there.
  QFile db(second);
  EXPECT_TRUE(db.open(QIODevice::WriteOnly));

  const QString logos = velmar::get_custom_maps_logos_path();
  EXPECT_TRUE(QFileInfo(logos).isDir());
  // Deleted between two calls, so the second must create it again rather than rely on the first.
  QDir(logos).removeRecursively();
  EXPECT_TRUE(QFileInfo(velmar::get_custom_maps_logos_path()).isDir());
}

TEST(Folders, InstallFolderHoldsTheResources) {
  // The test main points the install folder at build/bin, where the build puts resources/.
  const QString base = velmar::get_base_path();
  // An empty path would make QDir look in the current folder.
  ASSERT_FALSE(base.isEmpty());
  EXPECT_TRUE(QFileInfo(base).isDir());
  EXPECT_TRUE(QFileInfo(QDir(base).filePath("resources")).isDir()) << base.toStdString();
}
