#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/env_guard.h"
#include <sys/stat.h>

#include "platform/platform.h"

using namespace velmar::platform;

using velmar::test::EnvGuard;

TEST(Platform, UserDataDirRules) {
  EnvGuard a("APPDATA"), x("XDG_DATA_HOME");
  struct Case { const char* appdata; const char* xdg; QString expect; };
  const QString home = QDir::homePath();
  const Case cases[] = {
      {"/tmp/ad", "/tmp/xdg", "/tmp/ad/VelmarMapDownloader"},
      {"", "/tmp/xdg", "/tmp/xdg/VelmarMapDownloader"},
      {nullptr, "/tmp/xdg", "/tmp/xdg/VelmarMapDownloader"},
      {nullptr, nullptr, home + "/.local/share/VelmarMapDownloader"},
      {"", "", home + "/.local/share/VelmarMapDownloader"},
  };
  for (const Case& c : cases) {
    c.appdata ? qputenv("APPDATA", c.appdata) : qunsetenv("APPDATA");
    c.xdg ? qputenv("XDG_DATA_HOME", c.xdg) : qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(user_data_dir(), c.expect) << (c.appdata ? c.appdata : "(unset)");
  }
}

TEST(Platform, PrivateTempDirIsOwnedAnd0700) {
  const QString dir = private_temp_dir();
  ASSERT_FALSE(dir.isEmpty());
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(Platform, ExclusiveFileNeverReusesAName) {
  QTemporaryDir tmp;
  const QString a = create_exclusive_file(tmp.path(), "velmar_update.zip");
  const QString b = create_exclusive_file(tmp.path(), "velmar_update.zip");
  EXPECT_EQ(QFileInfo(a).fileName(), "velmar_update.zip");
  ASSERT_FALSE(b.isEmpty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(QFileInfo(b).fileName().startsWith("velmar_update_"));
  EXPECT_TRUE(b.endsWith(".zip"));
  // A planted link at the name is not followed.
  QFile::link("/etc/passwd", tmp.filePath("planted.txt"));
  const QString c = create_exclusive_file(tmp.path(), "planted.txt");
  EXPECT_NE(QFileInfo(c).fileName(), "planted.txt");
}

TEST(Platform, MemoryAndDiskQueries) {
  EXPECT_GT(available_physical_memory(), 0u);
  QTemporaryDir tmp;
  const std::int64_t here = free_disk_space(tmp.path());
  EXPECT_GT(here, 0);
  // A folder not made yet: the disk it would be made on (its nearest existing parent).
  const std::int64_t later = free_disk_space(tmp.filePath("not/made/yet"));
  EXPECT_GT(later, 0);
  EXPECT_NEAR(double(later), double(here), 1024.0 * 1024 * 1024);
  EXPECT_FALSE(QFileInfo::exists(tmp.filePath("not")));
}
