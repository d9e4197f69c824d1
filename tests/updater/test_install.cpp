// The install sequence over a fake install folder, with the platform layer replaced by fakes
// (nothing is ended or started for real).
#include <QRegularExpression>

#include "install_fixture.h"
#include "install_steps.h"
#include "platform/file_replace.h"

using namespace velmar::testing;
using namespace velmar::updater;

namespace {

// Runs the whole sequence against real files in the temporary folder, while processes and file
// replacement go through fakes that a test can make refuse or fail. The fakes and the observer
// live for one test and keep collecting across runs, so a test that loops clears what it counts or
// looks just at the last entry.
class InstallSequence : public InstallFolderTest {
 protected:
  FakeProcesses procs;
  FakeFileOps files;
  RecordingObserver observer;
  InstallPolicy policy;

  void SetUp() override {
    InstallFolderTest::SetUp();
    // Sets the waits to 0 so that retries and notices take no time; the rest of the policy keeps
    // its defaults.
    UpdaterTimings& t = policy.timings;
    t.kill_wait_ms = t.term_grace_ms = t.top_retry_ms = t.tree_retry_ms = t.notice_wait_ms = 0;
    t.error_wait_ms = t.restart_wait_ms = t.reboot_notice_wait_ms = 0;
  }

  // The paths are read at the time of the call, so a test may point install and main_exe elsewhere
  // before running.
  RunResult run() { return run_install_sequence({zip, install, main_exe}, policy, procs, files, observer); }
};

}  // namespace

TEST_F(InstallSequence, InstallsTheArchiveAndStartsTheNewProgram) {
  // The archive holds two names that must not be installed as they are: "updater", the file of the
  // running program, and "pending_replacements.txt", the updater's own list, which an archive must
  // not supply.
  ASSERT_TRUE(build_zip(zip, {
                                 {"updater", "new updater", S_IFREG | 0755},
                                 {"new_updater", "new updater", S_IFREG | 0755},
                                 {"VelmarMap", "new main", S_IFREG | 0755},
                                 {"resources/a.txt", "new a"},
                                 {"resources/sub/b.txt", "new b"},
                                 {"docs/readme.txt", "readme"},
                                 {"pending_replacements.txt", "x\ty"},
                             }));
  const RunResult r = run();
  EXPECT_EQ(r.outcome, InstallOutcome::Installed);
  EXPECT_TRUE(r.program_started);
  EXPECT_EQ(procs.started, QStringList{main_exe});
  EXPECT_EQ(procs.ended_in, QStringList{install});
  EXPECT_EQ(procs.ended_names, (QStringList{"VelmarMap", "QtWebEngineProcess"}));

  // The running updater's own file is left alone; its successor arrives beside it.
  EXPECT_EQ(read("updater"), "old updater");
  EXPECT_EQ(read("new_updater"), "new updater");
  EXPECT_EQ(read("VelmarMap"), "new main");
  // The executable bit has to survive unpacking and copying, or the new program could not be
  // started.
  EXPECT_EQ(mode("VelmarMap"), 0755);
  EXPECT_EQ(mode("new_updater"), 0755);
  // Folder merge: new and replaced files arrive, files the archive lacks stay.
  EXPECT_EQ(read("resources/a.txt"), "new a");
  EXPECT_EQ(mode("resources/a.txt"), 0644);
  EXPECT_EQ(read("resources/sub/b.txt"), "new b");
  EXPECT_EQ(read("resources/keep.txt"), "keep");
  EXPECT_EQ(read("docs/readme.txt"), "readme");
  EXPECT_FALSE(exists("pending_replacements.txt"));
  EXPECT_FALSE(exists("temp_update"));
  EXPECT_FALSE(QFileInfo::exists(zip));
  EXPECT_EQ(read("backup_before_update/VelmarMap"), "old main");
  // The folder that holds the replaced files for a rollback is removed once the install has
  // succeeded, while the backup of the key files stays.
  EXPECT_FALSE(exists("backup_before_update/replaced"));

  // The range is the number of archive entries, 7, and includes the two that are not installed.
  // The bar moves during unpacking; the later steps change just the text.
  EXPECT_EQ(observer.ranges, QList<int>{7});
  EXPECT_EQ(observer.values, (QList<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(observer.texts, (QStringList{"正在关闭旧版本程序...", "正在备份关键文件...", "程序升级中，请稍等...",
                                         "正在覆盖文件...", "正在清理临时文件...", "更新成功！正在重启程序..."}));
  EXPECT_EQ(log_lines(), (QStringList{"INFO 正在尝试结束旧的主程序进程...", "INFO 已尝试结束进程: VelmarMap",
                                      "INFO 已尝试结束进程: QtWebEngineProcess", "INFO 关键文件备份完成",
                                      "INFO 解压完成", "INFO 开始覆盖文件...", "INFO 更新完成！",
                                      "INFO 正在启动主程序..."}));
}

TEST_F(InstallSequence, LockedFilesAreStagedAndAppliedAtTheNextStart) {
  // A file whose own name already starts with "new_" must not be confused with a staged copy. Its
  // staged name gets a second prefix, "new_new_thing", and the pending list maps it back to
  // "new_thing".
  write("new_thing", "old thing");
  ASSERT_TRUE(build_zip(zip, {
                                 {"VelmarMap", "new main", S_IFREG | 0755},
                                 {"data.bin", "new data"},
                                 {"new_thing", "new thing"},
                                 {"resources/a.txt", "new a"},
                             }));
  // Files are named here by their last path part, so "a.txt" locks resources/a.txt.
  files.refused = {"data.bin", "new_thing", "a.txt"};
  const RunResult r = run();
  EXPECT_EQ(r.outcome, InstallOutcome::InstalledRestartNeeded);
  // With files still waiting for a restart the program is not started, since it would run with a
  // mix of old and new files.
  EXPECT_TRUE(procs.started.isEmpty());
  // Three locked files with five tries each give 15. The file inside the resources folder gets the
  // same number of tries as the top-level ones.
  EXPECT_EQ(files.refusals, 15);
  EXPECT_EQ(read("VelmarMap"), "new main");
  EXPECT_EQ(read("data.bin"), "old data");
  EXPECT_EQ(read("new_data.bin"), "new data");
  EXPECT_EQ(read("new_new_thing"), "new thing");
  // A nested file is staged beside its target, in the same folder, and both paths in the list are
  // relative to the install folder.
  EXPECT_EQ(read("resources/new_a.txt"), "new a");

  const auto pending = velmar::platform::read_pending_replacements(install);
  ASSERT_EQ(pending.size(), 3);
  EXPECT_EQ(pending[0].staged, "new_data.bin");
  EXPECT_EQ(pending[0].target, "data.bin");
  EXPECT_EQ(pending[1].staged, "new_new_thing");
  EXPECT_EQ(pending[1].target, "new_thing");
  EXPECT_EQ(pending[2].staged, "resources/new_a.txt");
  EXPECT_EQ(pending[2].target, "resources/a.txt");
  const QStringList lines = log_lines();
  EXPECT_TRUE(lines.contains("INFO 文件被锁定，将标记为重启后替换: data.bin"));
  EXPECT_TRUE(lines.contains("INFO 文件被锁定，将标记为重启后替换: resources/a.txt"));
  EXPECT_TRUE(lines.contains("INFO 已安排重启替换: new_data.bin -> data.bin"));
  EXPECT_TRUE(lines.contains("INFO 已安排重启替换: new_new_thing -> new_thing"));
  EXPECT_EQ(lines.mid(lines.size() - 2),
            (QStringList{"INFO 更新完成！", "INFO 部分核心文件需要重启计算机才能完成更新。"}));
  EXPECT_EQ(observer.texts.last(), "更新完成，但部分文件需要重启电脑才能替换。");

  // What the main program does before it starts next time.
  const auto applied = velmar::platform::apply_pending_replacements(install);
  EXPECT_EQ(applied.applied, 3);
  EXPECT_TRUE(applied.failed.isEmpty());
  EXPECT_EQ(read("data.bin"), "new data");
  EXPECT_EQ(read("new_thing"), "new thing");
  EXPECT_EQ(read("resources/a.txt"), "new a");
  EXPECT_FALSE(exists("new_data.bin"));
  EXPECT_FALSE(exists("pending_replacements.txt"));
}

TEST_F(InstallSequence, AFailurePartWayRestoresEveryFileAndStartsTheOldProgram) {
  write("cc.bin", "old cc");
  // Takes the very name under which data.bin would be staged. Staging overwrites it, so the
  // rollback has to bring this older content back as well instead of just deleting the staged
  // file.
  write("new_data.bin", "an older staged copy");
  // Both policies must leave the same result. When the run goes on after the failure, later items
  // may change too before everything is undone.
  for (const bool stop_at_first : {false, true}) {
    SCOPED_TRACE(stop_at_first ? "stop at the first failure" : "go on after a failure");
    QFile::remove(velmar::updater::get_log_path());
    procs.started.clear();
    policy.stop_at_first_failure = stop_at_first;
    // Taken anew in each pass, after the previous pass has been rolled back, so the second pass
    // also starts from the old files.
    const QMap<QString, QString> before = snapshot();
    ASSERT_TRUE(build_zip(zip, {
                                   {"VelmarMap", "new main", S_IFREG | 0755},
                                   {"data.bin", "new data"},
                                   {"docs/readme.txt", "readme"},
                                   {"resources/a.txt", "new a"},
                                   {"resources/fresh/c.txt", "new c"},
                                   {"cc.bin", "new cc"},
                               }));
    files.refused = {"data.bin"};  // staged, then undone with the rest
    files.failing = {"cc.bin"};
    const RunResult r = run();
    EXPECT_EQ(r.outcome, InstallOutcome::Failed);
    // A failed update still starts the program, which works because the old files are back before
    // that.
    EXPECT_EQ(procs.started, QStringList{main_exe});
    EXPECT_EQ(snapshot(), before);
    // The snapshot does not see empty folders, so the folders created by the update are checked by
    // name.
    EXPECT_FALSE(exists("docs"));
    EXPECT_FALSE(exists("resources/fresh"));
    EXPECT_FALSE(exists("pending_replacements.txt"));
    // The saved copies are gone after the rollback too, so a later update does not find leftovers
    // from this one.
    EXPECT_FALSE(exists("backup_before_update/replaced"));
    EXPECT_TRUE(log_has_prefix("ERROR 处理文件 cc.bin 时出错: write "));
    EXPECT_TRUE(log_lines().contains("ERROR 文件覆盖失败，已恢复原文件"));
    EXPECT_EQ(observer.texts.last(), "文件覆盖失败，已恢复原版本");
  }
}

TEST_F(InstallSequence, AnEmptyArchiveInstallsNothingAndStartsTheProgram) {
  ASSERT_TRUE(write_empty_zip(zip));
  const QMap<QString, QString> before = snapshot();
  const RunResult r = run();
  EXPECT_EQ(r.outcome, InstallOutcome::Installed);
  // A range of 0 is announced but no value follows, as there is no entry to finish. The run still
  // counts as installed and starts the program.
  EXPECT_EQ(observer.ranges, QList<int>{0});
  EXPECT_TRUE(observer.values.isEmpty());
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(procs.started, QStringList{main_exe});
}

TEST_F(InstallSequence, ADamagedArchiveKeepsTheOldFilesAndStartsTheOldProgram) {
  // One archive cannot be opened at all; the other opens and breaks at its second entry. Both must
  // leave the install untouched.
  for (const bool not_a_zip : {true, false}) {
    SCOPED_TRACE(not_a_zip ? "not an archive" : "damaged entry");
    QFile::remove(velmar::updater::get_log_path());
    procs.started.clear();
    const QMap<QString, QString> before = snapshot();
    if (not_a_zip) {
      QFile f(zip);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write("PK garbage");
    } else {
      // VelmarMap is intact and unpacks before zdata.bin fails. Its old content must still be in
      // place afterwards: nothing is copied from the work folder until the whole archive has been
      // unpacked.
      std::vector<ZipEntry> entries{{"VelmarMap", "new main", S_IFREG | 0755},
                                    {"zdata.bin", "CONTENT-THAT-GETS-DAMAGED"}};
      // Keeps the marker text uncompressed so that damage_file can find it in the archive.
      entries[1].store = true;
      ASSERT_TRUE(build_zip(zip, entries));
      ASSERT_TRUE(damage_file(zip, "CONTENT-THAT-GETS"));
    }
    const RunResult r = run();
    EXPECT_EQ(r.outcome, InstallOutcome::Failed);
    EXPECT_EQ(snapshot(), before);
    // The backup is made before unpacking, so it exists even though no file was replaced.
    EXPECT_EQ(read("backup_before_update/VelmarMap"), "old main");
    EXPECT_EQ(procs.started, QStringList{main_exe});
    EXPECT_TRUE(log_has_prefix("ERROR 解压失败: "));
    EXPECT_TRUE(observer.texts.contains("解压失败"));
    // The archive is deleted after a success but kept after this failure.
    EXPECT_TRUE(QFileInfo::exists(zip));
  }
}

TEST_F(InstallSequence, AMissingInstallFolderIsCaughtByTheGuard) {
  ASSERT_TRUE(build_zip(zip, {{"VelmarMap", "new main"}}));
  // Points the run at a folder that was never created; the archive itself is good.
  install = tmp.path() + "/gone";
  main_exe = install + "/VelmarMap";
  const RunResult r = run();
  EXPECT_EQ(r.outcome, InstallOutcome::Failed);
  EXPECT_TRUE(log_has_prefix("ERROR 更新发生未捕获异常: "));
  // The exception ends in a normal Failed result with a message for the user and does not leave
  // run_install_sequence.
  EXPECT_EQ(observer.texts.last(), "更新发生错误，请查看日志");
  // The update must not create the folder and leave half an install in it.
  EXPECT_FALSE(QFileInfo::exists(install));
  // The start of the old program is tried and its failure logged.
  procs.start_ok = false;
  // A second run over the same missing folder, now with a start that fails. That failure is logged
  // and does not throw out of the sequence.
  run();
  EXPECT_TRUE(log_has_prefix("ERROR 启动主程序失败: "));
}

TEST_F(InstallSequence, AWorkFolderLeftBehindIsOnlyAWarning) {
  ASSERT_TRUE(build_zip(zip, {{"VelmarMap", "new main", S_IFREG | 0755}}));
  files.kept = {"temp_update"};
  const RunResult r = run();
  EXPECT_EQ(r.outcome, InstallOutcome::Installed);
  EXPECT_EQ(read("VelmarMap"), "new main");
  EXPECT_EQ(procs.started, QStringList{main_exe});
  EXPECT_TRUE(log_has_prefix("INFO 警告：临时文件无法删除: "));
  // The start line comes last, so the warning about the leftover folder did not cut the sequence
  // short.
  EXPECT_EQ(log_lines().last(), "INFO 正在启动主程序...");
}
