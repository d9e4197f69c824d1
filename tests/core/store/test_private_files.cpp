// What the program keeps in the per-user folder is the user's alone: the folder 0700 (an older,
// open one is tightened at start), the log file and the databases 0600, whatever the umask.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/task_manager.h"
#include "core/store/poi_storage.h"
#include "platform/platform.h"
#include "support/env_guard.h"
#include "utils/logging.h"

using namespace velmar;

namespace {

int mode_of(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return int(st.st_mode & 07777);
}

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    qputenv("APPDATA", QFile::encodeName(tmp.path()));
    old_umask = ::umask(022);  // the usual one, under which files come out 0644
  }
  void TearDown() override {
    ::umask(old_umask);
    reset_logging();
  }
  QString user_dir() const { return tmp.path() + "/VelmarMapDownloader"; }

  QTemporaryDir tmp;
  test::EnvGuard appdata{"APPDATA"};
  mode_t old_umask = 0;
};

}  // namespace

TEST_F(PrivateFiles, FolderLogAndDatabasesAreTheUsersAlone) {
  setup_logging(LogLevel::Warning, true);
  LOG_WARNING(get_logger("app"), QStringLiteral("一行"));
  {
    TileServiceManager catalog;
    ASSERT_TRUE(catalog.add_custom_map("私有源", "https://tiles.example.test/{z}/{x}/{y}.png?key=k"));
    ASSERT_TRUE(catalog.save_user_tianditu_token("abc"));
    TaskManager jobs;
    POIStorage pois;
    ASSERT_TRUE(pois.add_group(QStringLiteral("组")).has_value());
  }
  EXPECT_EQ(mode_of(user_dir()), 0700);
  struct Case {
    const char* path;
    int mode;
  };
  const Case cases[] = {
      {"logs/velmar_map.log", 0600}, {"custom_map/db/custom_maps.db", 0600}, {"tasks/tasks.db", 0600},
      {"poi_data/poi.db", 0600},     {"tianditu_token.ini", 0600},
  };
  for (const Case& c : cases) EXPECT_EQ(mode_of(user_dir() + "/" + c.path), c.mode) << c.path;
  // Journal files of the databases take the database's mode.
  for (const QString& name : QDir(user_dir() + "/poi_data").entryList(QDir::Files))
    EXPECT_EQ(mode_of(user_dir() + "/poi_data/" + name), 0600) << name.toStdString();
}

TEST_F(PrivateFiles, AnOpenFolderOfAnEarlierVersionIsTightenedAtStart) {
  ASSERT_TRUE(QDir().mkpath(user_dir() + "/custom_map/db"));
  ASSERT_EQ(::chmod(QFile::encodeName(user_dir()).constData(), 0755), 0);
  setup_logging(LogLevel::Warning, true);
  EXPECT_EQ(mode_of(user_dir()), 0700);
  // A folder that is not the per-user one keeps its mode.
  const QString other = tmp.path() + "/elsewhere";
  ASSERT_TRUE(platform::make_user_path(other));
  EXPECT_EQ(mode_of(other), 0755);
}
