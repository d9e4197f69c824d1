// Where a job's files go and the unique names that keep them apart: the safe name, the export
// target of every layout, and names already borne by jobs or by files left on disk.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ui/download/job_files.h"

using namespace velmar::ui;

namespace {

TEST(SafeJobName, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"北京", "北京"}, {"a/b:c", "abc"}, {"???", "task"}, {"  x|y  ", "xy"}, {R"(a\b*c"d<e>f|g)", "abcdefg"},
      {"  ", "task"},
  };
  for (const auto& [name, safe] : cases) {
    EXPECT_EQ(safe_job_name(QString::fromUtf8(name)), QString::fromUtf8(safe)) << name;
  }
}

TEST(ExportTarget, EveryLayout) {
  struct Case {
    const char* layout;
    const char* folder;
    const char* output;
    const char* worker;
  };
  const Case cases[] = {
      {"XYZ_标准瓦片", "/data/tiles/北京_XYZ", "/data/tiles/北京_XYZ", "xyz"},
      {"TMS_标准瓦片", "/data/tiles/北京_TMS", "/data/tiles/北京_TMS", "tms"},
      {"MBTiles_离线包", "/data/tiles/北京_MBTiles", "/data/tiles/北京_MBTiles/北京_MBTiles.mbtiles", "mbtiles"},
      {"ArcGIS_Server_缓存", "/data/tiles/北京_ArcGIS_Server_缓存", "/data/tiles/北京_ArcGIS_Server_缓存", "arcgis"},
  };
  for (const Case& c : cases) {
    const auto t = auto_export_target(QString::fromUtf8(c.layout), "/data/tiles", "北京");
    ASSERT_TRUE(t) << c.layout;
    EXPECT_EQ(t->folder, QString::fromUtf8(c.folder));
    EXPECT_EQ(t->output, QString::fromUtf8(c.output));
    EXPECT_EQ(t->worker_layout, QString::fromUtf8(c.worker));
  }
  // The safe name goes into the paths.
  EXPECT_EQ(auto_export_target("XYZ_标准瓦片", "/data", "a/b:c")->folder, "/data/abc_XYZ");
  // Other texts, and a record without a layout (read as "XYZ"), export nothing.
  for (const char* other : {"XYZ", "", "xyz_标准瓦片", "MBTiles"})
    EXPECT_FALSE(auto_export_target(QString::fromUtf8(other), "/data", "北京")) << other;
}

TEST(UniqueName, JobsAndFilesOnDisk) {
  // "<save>" stands for the folder of the case; jobs elsewhere are in another folder.
  const QString save = "<save>";
  const QString other = "/elsewhere";
  struct Case {
    const char* what;
    const char* requested;
    QList<ExistingJob> jobs;
    const char* on_disk;  // a file or folder made in the save folder first ("" none)
    const char* expected;
  };
  const Case cases[] = {
      {"free", "北京", {}, "", "北京"},
      {"two taken", "区域A", {{"区域A", save}, {"区域A(1)", save}}, "", "区域A(2)"},
      {"gap is reused", "区域A", {{"区域A", save}, {"区域A(2)", save}}, "", "区域A(1)"},
      {"taken in another folder", "区域A", {{"区域A", other}}, "", "区域A(1)"},
      {"store of a removed job", "北京", {}, "北京.db", "北京(1)"},
      {"export of a removed job", "北京", {}, "北京_XYZ", "北京(1)"},
      {"MBTiles export left", "北京", {}, "北京_MBTiles", "北京(1)"},
      {"ArcGIS export left", "北京", {}, "北京_ArcGIS_Server_缓存", "北京(1)"},
      {"sanitises alike in the same folder", "ab", {{"a/b", save}}, "", "ab(1)"},
      {"sanitises alike elsewhere", "ab", {{"a/b", other}}, "", "ab"},
      {"store of a name that sanitises alike", "a:b", {}, "ab.db", "a:b(1)"},
  };
  for (const Case& c : cases) {
    QTemporaryDir fresh;
    const QString folder = fresh.path();
    QList<ExistingJob> jobs;
    for (ExistingJob j : c.jobs) {
      if (j.save_path == save) j.save_path = folder;
      jobs << j;
    }
    const QString made = QString::fromUtf8(c.on_disk);
    if (made.endsWith(".db")) {
      QFile f(QDir(folder).filePath(made));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    } else if (!made.isEmpty()) {
      ASSERT_TRUE(QDir(folder).mkpath(made));
    }
    EXPECT_EQ(unique_task_name(QString::fromUtf8(c.requested), jobs, folder), QString::fromUtf8(c.expected)) << c.what;
  }
}

TEST(UniqueName, FilePathsOfAJob) {
  const QStringList paths = job_file_paths("/d", "北京");
  EXPECT_EQ(paths,
            QStringList({"/d/北京.db", "/d/北京_XYZ", "/d/北京_TMS", "/d/北京_MBTiles", "/d/北京_ArcGIS_Server_缓存"}));
}

}  // namespace
