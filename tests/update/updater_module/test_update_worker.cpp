// The threaded install over a fake install folder: the four signals in order for each case,
// all or nothing on a stop or a failure, locked files staged and registered, the own updater
// replaced.
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <functional>

#include "platform/file_replace.h"
#include "support/wait_for.h"
#include "update_worker.h"
#include "updater/install_fixture.h"

using namespace velmar;
using namespace velmar::testing;
using velmar::updater_module::UpdateWorker;

namespace {

// File operations that can stop the worker or fail on chosen names.
struct HookedFileOps : FakeFileOps {
  // Called with the destination path ahead of the fake's own replace, so a test can act at the
  // moment one named file is being written. It may stay empty; the check in replace_file then
  // falls straight through to FakeFileOps.
  std::function<void(const QString& dest)> before;
  platform::ReplaceResult replace_file(const QString& src, const QString& dest) override {
    if (before) before(dest);
    return FakeFileOps::replace_file(src, dest);
  }
};

class ThreadedInstall : public InstallFolderTest {
 protected:
  // The waits are set to 0 through the environment before a test body builds its worker. qputenv
  // changes the whole process and nothing here puts the old values back, so they stay 0 for tests
  // that run later in the same binary.
  void SetUp() override {
    InstallFolderTest::SetUp();
    for (const char* key : {"KILL_WAIT_MS", "THREADED_KILL_WAIT_MS", "TERM_GRACE_MS", "TOP_RETRY_MS", "TREE_RETRY_MS"})
      qputenv((QByteArray("VELMAR_SETTING_UPDATER_") + key).constData(), "0");
  }

  // Runs the worker on this thread and returns its signals in order.
  QStringList run(UpdateWorker& worker) {
    // The lambdas below hold a reference to this local list and stay connected until the worker is
    // destroyed. Call run() once per worker; a second call would let the first set of connections
    // write to a list that is gone.
    QStringList events;
    QObject::connect(&worker, &UpdateWorker::status_signal, [&](const QString& t) { events << "status " + t; });
    QObject::connect(&worker, &UpdateWorker::progress_signal,
                     [&](int a, int b) { events << QString("progress %1/%2").arg(a).arg(b); });
    QObject::connect(&worker, &UpdateWorker::file_count_signal,
                     [&](int a, int b) { events << QString("count %1/%2").arg(a).arg(b); });
    // arg(bool) prints 1 or 0, so a success reads "finished 1 ..." and a failure "finished 0 ..."
    // in the expected lists.
    QObject::connect(&worker, &UpdateWorker::finished_signal,
                     [&](bool ok, const QString& m) { events << QString("finished %1 %2").arg(ok).arg(m); });
    // run() is called directly instead of through a thread start. The connections have no receiver
    // object, so each lambda runs inside the emit, the list keeps the order of emission and no
    // event loop is needed.
    worker.run();
    return events;
  }

  FakeProcesses procs;
  HookedFileOps files;
};

// The statuses that come before the archive is opened. They appear even when the archive is
// missing or the worker was stopped beforehand, so the expected lists of those tests start with
// them too.
const QStringList kSteps{"status 正在关闭旧版本程序...", "status 正在备份关键文件...", "status 正在解压更新包..."};

}  // namespace

TEST_F(ThreadedInstall, EmptyArchive) {
  {
    // libzip writes no file for an archive without entries: the end record alone.
    QFile f(zip);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The explicit length and the 18 zero bytes make a 22-byte record whose entry count is zero.
    // That is a valid archive, unlike the text written in the next test.
    f.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
  }
  UpdateWorker worker(zip, install, main_exe, &procs, &files);
  // Opening reports the total even when it is 0. No "count" event follows because there is no item
  // to copy, yet the cleaning step still runs and the install ends as a success.
  EXPECT_EQ(run(worker), (kSteps + QStringList{"progress 0/0", "status 正在覆盖文件...", "status 正在清理临时文件...",
                                               "finished 1 更新完成"}));
  EXPECT_TRUE(worker.files_to_restart().isEmpty());
  EXPECT_EQ(procs.ended_names, (QStringList{"VelmarMap", "QtWebEngineProcess"}));
  EXPECT_FALSE(exists("temp_update"));
  EXPECT_FALSE(QFileInfo::exists(zip));
  EXPECT_TRUE(procs.started.isEmpty());  // the window starts the program, not the worker
}

TEST_F(ThreadedInstall, MissingOrDamagedArchive) {
  // Both cases must end the same way. The log is removed at the top of each pass, so the error
  // line found below was written by that pass and not by the one before.
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "not a zip");
    QFile::remove(updater::get_log_path());
    QFile::remove(zip);
    if (!missing) {
      QFile f(zip);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("this is no archive");
    }
    UpdateWorker worker(zip, install, main_exe, &procs, &files);
    // No "progress" event is expected: the total is unknown until the archive has been opened, and
    // here opening fails.
    EXPECT_EQ(run(worker), (kSteps + QStringList{"finished 0 解压更新包失败"}));
    EXPECT_TRUE(log_has_prefix("ERROR 解压失败: "));
    // The work folder is created before unpacking and is left behind, empty, after this failure.
    EXPECT_TRUE(exists("temp_update"));
    EXPECT_TRUE(QDir(install + "/temp_update").isEmpty());
    EXPECT_EQ(read("VelmarMap"), "old main");
  }
}

TEST_F(ThreadedInstall, StopBeforeUnpacking) {
  ASSERT_TRUE(build_zip(zip, {{"VelmarMap", "new main", S_IFREG | 0755}, {"data.bin", "new data"}}));
  UpdateWorker worker(zip, install, main_exe, &procs, &files);
  // A stop asked for before run() is remembered and not reset. The worker still goes through the
  // first steps and opens the archive, giving "progress 0/2", and gives up before the first entry.
  worker.stop();
  EXPECT_EQ(run(worker), (kSteps + QStringList{"progress 0/2", "finished 0 解压更新包失败"}));
  // A stop ends with the same signal text as a damaged archive. The empty log tells them apart,
  // since a real failure writes an ERROR line.
  EXPECT_TRUE(log_lines().isEmpty());
  EXPECT_EQ(read("VelmarMap"), "old main");
}

TEST_F(ThreadedInstall, StopWhileOverwritingPutsEverythingBack) {
  ASSERT_TRUE(build_zip(
      zip, {{"VelmarMap", "new main", S_IFREG | 0755}, {"data.bin", "new data"}, {"resources/a.txt", "new a"}}));
  // The snapshot skips the backup and work folders, so what the updater leaves there does not
  // count as a change to the install.
  const auto before = snapshot();
  UpdateWorker worker(zip, install, main_exe, &procs, &files);
  // The first item is being written when the stop comes: it finishes, the next does not start.
  files.before = [&](const QString& dest) {
    if (dest == install + "/VelmarMap") worker.stop();
  };
  const QStringList events = run(worker);
  // Cuts off the steps and the unpacking progress. The total is 3 because items are top-level
  // names: the resources folder counts as one, however many files it holds.
  EXPECT_EQ(events.mid(events.indexOf("status 正在覆盖文件...")),
            (QStringList{"status 正在覆盖文件...", "count 1/3", "finished 0 文件覆盖失败"}));
  EXPECT_EQ(snapshot(), before);  // the replaced file went back
}

TEST_F(ThreadedInstall, SecondOfThreeItemsFails) {
  ASSERT_TRUE(build_zip(
      zip, {{"VelmarMap", "new main", S_IFREG | 0755}, {"data.bin", "new data"}, {"resources/a.txt", "new a"}}));
  // The order is by character code, so the capital V of VelmarMap comes before the small d of
  // data.bin. One item is therefore already replaced when the failure hits, which gives the
  // rollback something to undo.
  files.failing = {"data.bin"};  // items go in name order: VelmarMap, data.bin, resources
  const auto before = snapshot();
  UpdateWorker worker(zip, install, main_exe, &procs, &files);
  const QStringList events = run(worker);
  EXPECT_EQ(events.mid(events.indexOf("status 正在覆盖文件...")),
            (QStringList{"status 正在覆盖文件...", "count 1/3", "finished 0 文件覆盖失败"}));
  EXPECT_TRUE(log_has_prefix("ERROR 处理文件 data.bin 时出错: "));
  // All or nothing: the first item is put back, the third was never touched.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ThreadedInstall, LockedFileStagedAndRegistered) {
  ASSERT_TRUE(build_zip(zip, {{"VelmarMap", "new main", S_IFREG | 0755}, {"data.bin", "new data"}}));
  files.refused = {"data.bin"};
  UpdateWorker worker(zip, install, main_exe, &procs, &files);
  const QStringList events = run(worker);
  // A locked file is not a failure: the result is still 1, and the text alone tells the user that
  // a restart is needed.
  EXPECT_EQ(events.last(), QString("finished 1 ") + UpdateWorker::RESTART_NEEDED_TEXT);
  // A staged item counts as processed, so the count still reaches the total.
  EXPECT_TRUE(events.contains("count 2/2"));
  // The replace is tried five times before the worker falls back to staging the file as "new_"
  // plus its name, beside the locked one.
  EXPECT_EQ(files.refusals, 5);
  EXPECT_EQ(read("data.bin"), "old data");
  EXPECT_EQ(read("new_data.bin"), "new data");
  EXPECT_EQ(read("VelmarMap"), "new main");
  // The worker reports full paths, while the pending list read below holds names relative to the
  // install folder.
  EXPECT_EQ(worker.files_to_restart(), QStringList{install + "/new_data.bin"});
  const auto pending = platform::read_pending_replacements(install);
  ASSERT_EQ(pending.size(), 1);
  EXPECT_EQ(pending[0].staged, "new_data.bin");
  EXPECT_EQ(pending[0].target, "data.bin");
  EXPECT_TRUE(log_has_prefix("INFO 文件被锁定，将标记为重启后替换: data.bin"));
  EXPECT_TRUE(log_has_prefix("INFO 已安排重启替换: new_data.bin -> data.bin"));
}

TEST_F(ThreadedInstall, OwnUpdaterReplacedAndBackedUp) {
  ASSERT_TRUE(build_zip(zip, {{"updater", "new updater", S_IFREG | 0755}, {"VelmarMap", "new main", S_IFREG | 0755}}));
  UpdateWorker worker(zip, install, main_exe, &procs, &files);
  const QStringList events = run(worker);
  EXPECT_EQ(events.last(), "finished 1 更新完成");
  // The worker treats "updater" like any other item. The install sequence in test_install.cpp
  // leaves that name alone and expects the old content.
  EXPECT_EQ(read("updater"), "new updater");
  EXPECT_EQ(mode("updater"), 0755);
  EXPECT_EQ(read("backup_before_update/updater"), "old updater");
  EXPECT_EQ(read("backup_before_update/VelmarMap"), "old main");
  // Progress per entry, file count per item, in order.
  EXPECT_EQ(events,
            (kSteps + QStringList{"progress 0/2", "progress 1/2", "progress 2/2", "status 正在覆盖文件...", "count 1/2",
                                  "count 2/2", "status 正在清理临时文件...", "finished 1 更新完成"}));
}

TEST_F(ThreadedInstall, LeftoverWorkFolderIsOnlyAWarning) {
  ASSERT_TRUE(build_zip(zip, {{"VelmarMap", "new main", S_IFREG | 0755}}));
  // The fake leaves this folder in place when asked to delete it. The new files are already
  // installed by then, so the result stays a success.
  files.kept = {"temp_update"};
  UpdateWorker worker(zip, install, main_exe, &procs, &files);
  EXPECT_EQ(run(worker).last(), "finished 1 更新完成");
  EXPECT_TRUE(log_has_prefix("INFO 警告：临时文件无法删除: "));
  EXPECT_EQ(read("VelmarMap"), "new main");
}
