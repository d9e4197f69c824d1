// The updater's start: arguments, raised rights, the archive check and its digest.
#include <QCryptographicHash>

#include <functional>

#include "install_fixture.h"
#include "ui/updater_run.h"
#include "utils/settings.h"

using namespace velmar::testing;
using namespace velmar::updater;

namespace {

class UpdaterStart : public InstallFolderTest {
 protected:
  FakeProcesses procs;
  FakeFileOps files;
  const QString own = "/opt/velmar/tmp/velmar_updater";

  QByteArray saved_tmpdir;

  void SetUp() override {
    InstallFolderTest::SetUp();
    // The checks count private copies in the temporary folder: one of this test's own, so
    // updates run by tests side by side never show up in the count.
    saved_tmpdir = qgetenv("TMPDIR");
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/temp"));
    QFile::setPermissions(tmp.path() + "/temp", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TMPDIR", QFile::encodeName(tmp.path() + "/temp"));
    ASSERT_EQ(QDir::tempPath(), tmp.path() + "/temp");
    for (const char* key : {"kill_wait_ms", "term_grace_ms", "top_retry_ms", "tree_retry_ms", "notice_wait_ms",
                            "error_wait_ms", "restart_wait_ms", "reboot_notice_wait_ms"})
      velmar::settings::set_override(QStringLiteral("updater/") + key, 0);
    ASSERT_TRUE(build_zip(zip, {{"VelmarMap", "new main", S_IFREG | 0755}}));
  }
  void TearDown() override {
    velmar::settings::clear_overrides();
    if (saved_tmpdir.isNull())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", saved_tmpdir);
  }

  int run(const QStringList& args) { return run_updater(QStringList{own} + args, own, procs, files); }

  QString digest() const {
    QFile f(zip);
    f.open(QIODevice::ReadOnly);
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
  }
};

}  // namespace

TEST_F(UpdaterStart, TooFewArgumentsChangeNothing) {
  EXPECT_EQ(run({zip, install}), 0);
  EXPECT_EQ(log_lines(), QStringList{"INFO 参数错误。用法: updater.exe <update.zip路径> <安装目录> <主程序exe路径>"});
  EXPECT_TRUE(procs.ended_in.isEmpty());
  EXPECT_TRUE(procs.started.isEmpty());
  EXPECT_EQ(read("VelmarMap"), "old main");
}

TEST_F(UpdaterStart, WithoutRightsTheUpdaterRelaunchesItselfRaised) {
  procs.elevation_needed = true;
  // The install folder's blank survives: arguments travel as a list.
  run({zip, install, main_exe, digest(), "ignored"});
  ASSERT_EQ(procs.elevated_runs.size(), 1);
  EXPECT_EQ(procs.elevated_runs[0], (QStringList{own, zip, install, main_exe, digest()}));
  EXPECT_EQ(log_lines(), (QStringList{"INFO 更新包路径: " + zip, "INFO 安装目录: " + install, "INFO 请求管理员权限..."}));
  EXPECT_TRUE(procs.ended_in.isEmpty());
  EXPECT_TRUE(procs.started.isEmpty());
  EXPECT_EQ(read("VelmarMap"), "old main");

  // Refused rights: nothing was changed and the old program comes back.
  for (const int refused : {126, 127, -1}) {
    procs.elevated_runs.clear();
    procs.started.clear();
    procs.elevated_status = refused;
    run({zip, install, main_exe});
    EXPECT_EQ(procs.elevated_runs[0], (QStringList{own, zip, install, main_exe}));
    EXPECT_EQ(procs.started, QStringList{main_exe});
    EXPECT_EQ(read("VelmarMap"), "old main");
  }
}

TEST_F(UpdaterStart, AMissingArchiveEndsNothing) {
  run({tmp.path() + "/none.zip", install, main_exe});
  EXPECT_TRUE(log_lines().contains("ERROR 错误：更新包不存在 - " + tmp.path() + "/none.zip"));
  EXPECT_TRUE(procs.ended_in.isEmpty());
  EXPECT_FALSE(exists("backup_before_update"));
  EXPECT_EQ(procs.started, QStringList{main_exe});
}

// Raised for another user, the updater takes no archive without its digest, and it installs a
// private copy of what it checked: an archive swapped after the check (here while the old
// program is being ended) is not what gets installed.
TEST_F(UpdaterStart, RaisedTheDigestIsRequiredAndTheCheckedCopyIsInstalled) {
  procs.asker = 1000;
  run({zip, install, main_exe});
  EXPECT_EQ(read("VelmarMap"), "old main");
  EXPECT_TRUE(procs.ended_in.isEmpty());
  EXPECT_TRUE(log_lines().contains("ERROR 以管理员权限更新时必须提供更新包校验值: " + zip));
  EXPECT_EQ(procs.started, QStringList{main_exe});

  const QStringList copies_before = QDir(QDir::tempPath()).entryList({"velmar_update_*"}, QDir::Dirs);
  const QString checked = digest();
  procs.started.clear();
  procs.on_end = [&] { ASSERT_TRUE(build_zip(zip, {{"VelmarMap", "swapped main", S_IFREG | 0755}})); };
  run({zip, install, main_exe, checked});
  EXPECT_EQ(read("VelmarMap"), "new main");
  EXPECT_EQ(procs.ended_in.size(), 1);
  EXPECT_EQ(procs.started, QStringList{main_exe});
  // The copy went with its folder; the archive handed over is its user's to remove.
  EXPECT_EQ(QDir(QDir::tempPath()).entryList({"velmar_update_*"}, QDir::Dirs), copies_before);
  EXPECT_TRUE(QFileInfo::exists(zip));
}

TEST_F(UpdaterStart, ThePrivateCopyIsOursAloneAndNeverMadeThroughALink) {
  QString error;
  const QString copy = copy_to_private_folder(zip, &error);
  ASSERT_FALSE(copy.isEmpty()) << error.toStdString();
  const QString folder = QFileInfo(copy).absolutePath();
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(file_sha256(copy), digest());
  ASSERT_TRUE(QDir(folder).removeRecursively());

  const QStringList before = QDir(QDir::tempPath()).entryList({"velmar_update_*"}, QDir::Dirs);
  ASSERT_TRUE(QFile::link(zip, tmp.path() + "/link.zip"));
  EXPECT_TRUE(copy_to_private_folder(tmp.path() + "/link.zip", &error).isEmpty());
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(copy_to_private_folder(tmp.path() + "/none.zip", &error).isEmpty());
  EXPECT_EQ(QDir(QDir::tempPath()).entryList({"velmar_update_*"}, QDir::Dirs), before);
}

TEST_F(UpdaterStart, TheOptionalDigestIsCheckedBeforeAnythingChanges) {
  // The archive is rebuilt for each case (its entries carry the time they were made), so a
  // case names how its digest derives from the archive's own.
  const struct {
    const char* name;
    std::function<QString(const QString&)> digest;
    bool installs;
  } cases[] = {
      {"no digest", [](const QString&) { return QString(); }, true},
      {"matching", [](const QString& d) { return d; }, true},
      {"matching in capitals", [](const QString& d) { return d.toUpper(); }, true},
      {"another archive's", [](const QString&) { return QString(64, 'a'); }, false},
      {"not a digest", [](const QString&) { return QStringLiteral("xyz"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("VelmarMap", "old main", 0755);
    ASSERT_TRUE(build_zip(zip, {{"VelmarMap", "new main", S_IFREG | 0755}}));
    QFile::remove(get_log_path());
    procs.started.clear();
    procs.ended_in.clear();
    QStringList args{zip, install, main_exe};
    const QString given = c.digest(digest());
    if (!given.isNull()) args.append(given);
    run(args);
    EXPECT_EQ(read("VelmarMap"), c.installs ? "new main" : "old main");
    EXPECT_EQ(procs.started, QStringList{main_exe});
    EXPECT_EQ(procs.ended_in.size(), c.installs ? 1 : 0);
    EXPECT_EQ(log_lines().contains("ERROR 更新包校验失败: " + zip), !c.installs);
  }
}
