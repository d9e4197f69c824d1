// The first 3-D page root of a run clears what earlier runs left, but never the root of a run
// that still holds its lock (another instance of the program). Its own program, so this is the
// first root of the process.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSysInfo>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "ui/map/globe_page_generator.h"

using namespace velmar;

TEST(GlobeRoot, EarlierRunsAreRemovedLiveOnesKept) {
  const QString parent = QDir(platform::private_temp_dir()).filePath("globe_pages");
  ASSERT_TRUE(QDir().mkpath(parent + "/run1x000001/page1"));   // no lock at all
  ASSERT_TRUE(QDir().mkpath(parent + "/run2x000002/page4"));   // held by a live run
  ASSERT_TRUE(QDir().mkpath(parent + "/run3x000003/cesium"));  // lock of a process that is gone
  QLockFile live(parent + "/run2x000002.lock");
  ASSERT_TRUE(live.tryLock(0));
  {
    QFile dead(parent + "/run3x000003.lock");
    ASSERT_TRUE(dead.open(QIODevice::WriteOnly));
    dead.write("4194301\n" + QCoreApplication::applicationName().toUtf8() + "\n" +
               QSysInfo::machineHostName().toUtf8() + "\n");
  }
  QFile other(parent + "/notes.txt");
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();

  const QString root = ui::globe_page_root();
  ASSERT_FALSE(root.isEmpty());
  EXPECT_EQ(QFileInfo(root).absolutePath(), parent);
  QStringList left = QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  left.sort();
  const QString own = QFileInfo(root).fileName();
  QStringList expected = {"notes.txt", "run2x000002", "run2x000002.lock", own, own + ".lock"};
  expected.sort();
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(QFileInfo::exists(parent + "/run2x000002/page4"));
  // The same root for the rest of the run.
  EXPECT_EQ(ui::globe_page_root(), root);
}
