/*
 * Installs an update archive over an existing program folder and undoes the changes when a step
 * fails. run_install_sequence() drives one InstallSteps object in a fixed order: end the old
 * program, back up key files, empty the work folder, unpack, overwrite, register what stayed
 * locked, clean up. The journal ties the steps together: overwriting appends an entry for each
 * change it made, roll_back() plays the entries backwards, and clean_up() drops them, after which
 * there is no way back. Separate helpers copy an archive into a private folder and hash a file.
 */
#include "install_steps.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/platform.h"
#include "update_log.h"
#include "updater_files.h"

namespace velmar::updater {

namespace {

// Uses lstat(), so a dangling link counts as existing and a link to a folder is not a folder.
// `is_dir` is left as it was when nothing is there, so callers preset it to false.
bool lexists(const QString& path, bool* is_dir = nullptr) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  if (is_dir) *is_dir = S_ISDIR(st.st_mode);
  return true;
}

// Removes a file, a link or a whole folder without following links.
bool remove_path(const QString& path) {
  bool dir = false;
  if (!lexists(path, &dir)) return true;
  if (!dir) return ::unlink(QFile::encodeName(path).constData()) == 0;
  return QDir(path).removeRecursively();
}

QStringList sorted_entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                             QDir::Name);
}

}  // namespace

QString main_program_name() { return QString::fromUtf8(build::MAIN_PROGRAM_NAME); }

QStringList critical_file_names() {
  QStringList names{main_program_name()};
  for (const char* const* lib = build::SHIPPED_LIBRARIES; *lib; ++lib) names.append(QString::fromUtf8(*lib));
  return names;
}

void InstallObserver::wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

platform::ReplaceResult FileOps::replace_file(const QString& src, const QString& dest) {
  return platform::replace_file(src, dest);
}

bool FileOps::rename_path(const QString& from, const QString& to, QString* error) {
  // rename() works only within one file system; overwrite() uses this to move folders out of the
  // work folder, which lies inside the install folder.
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
  if (error) *error = QStringLiteral("rename %1 -> %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(errno)));
  return false;
}

bool FileOps::remove_tree(const QString& path) { return remove_path(path); }

InstallSteps::InstallSteps(InstallRequest request, InstallPolicy policy, platform::ProcessControl& processes,
                           FileOps& files, InstallObserver& observer)
    : request_(std::move(request)), policy_(policy), processes_(processes), files_(files), observer_(observer) {
  request_.install_dir = QDir::cleanPath(QDir(request_.install_dir).absolutePath());
}

QString InstallSteps::work_dir() const { return QDir(request_.install_dir).filePath(QString::fromLatin1(WORK_DIR_NAME)); }
QString InstallSteps::backup_dir() const { return QDir(request_.install_dir).filePath(QString::fromLatin1(BACKUP_DIR_NAME)); }

void InstallSteps::log_line(const QString& message, bool error) const {
  if (policy_.step_log_lines || error) log(message, error);
}

void InstallSteps::end_old_program() {
  log_line(QStringLiteral("正在尝试结束旧的主程序进程..."));
  const QStringList names{main_program_name()};
  const QStringList helpers{QString::fromLatin1(WEB_ENGINE_PROCESS_NAME)};
  processes_.end_processes(request_.install_dir, names, helpers, policy_.timings.term_grace_ms);
  for (const QString& name : names + helpers) log_line(QStringLiteral("已尝试结束进程: ") + name);
  // Gives ended processes time to go away before later steps touch their files.
  observer_.wait(policy_.timings.kill_wait_ms);
  observer_.pump();
}

void InstallSteps::backup_critical_files() {
  if (!QFileInfo(request_.install_dir).isDir())
    throw InstallError(QStringLiteral("install folder missing: %1").arg(request_.install_dir).toStdString());
  const QString dir = backup_dir();
  // An old backup is removed whole, so the folder holds files of this run only. Failures here
  // throw and reach the catch block of run_install_sequence(), which starts the old program again.
  if (lexists(dir)) {
    if (!remove_path(dir)) throw InstallError(QStringLiteral("cannot remove %1").arg(dir).toStdString());
    observer_.pump();
  }
  if (!QDir(request_.install_dir).mkdir(QString::fromLatin1(BACKUP_DIR_NAME)))
    throw InstallError(QStringLiteral("cannot create %1").arg(dir).toStdString());
  QStringList names = critical_file_names();
  if (policy_.backup_own_updater) names.append(QString::fromLatin1(UPDATER_FILE_NAME));
  for (const QString& name : names) {
    const QString src = QDir(request_.install_dir).filePath(name);
    // A critical file that is not installed is skipped, not treated as an error.
    if (!QFileInfo(src).isFile()) continue;
    const platform::ReplaceResult r = files_.replace_file(src, QDir(dir).filePath(name));
    if (!r.ok()) throw InstallError(r.error.toStdString());
    observer_.pump();
  }
  log_line(QStringLiteral("关键文件备份完成"));
  observer_.pump();
}

QString InstallSteps::prepare_work_folder() {
  const QString dir = work_dir();
  // Leftovers of an earlier run have to go: overwrite() takes whatever lies in this folder as part
  // of the update.
  if (lexists(dir)) {
    if (!remove_path(dir)) throw InstallError(QStringLiteral("cannot remove %1").arg(dir).toStdString());
    observer_.pump();
  }
  if (!QDir().mkpath(dir)) throw InstallError(QStringLiteral("cannot create %1").arg(dir).toStdString());
  observer_.pump();
  return dir;
}

ExtractResult InstallSteps::unpack() {
  ExtractHooks hooks;
  hooks.opened = [this](int total) {
    observer_.set_progress_range(total);
  };
  // When this returns false the result comes back with `ok` false, and run_install_sequence()
  // handles it like a failed unpacking.
  hooks.keep_going = [this] { return observer_.keep_going(); };
  hooks.entry_done = [this](int done, int) { observer_.set_progress_value(done); };
  hooks.skipped_link = [this](const QString& name) { log_line(QStringLiteral("跳过符号链接: ") + name); };
  ExtractResult r = extract_archive(request_.zip_path, work_dir(), hooks);
  if (r.ok) log_line(QStringLiteral("解压完成"));
  return r;
}

bool InstallSteps::is_reserved_name(const QString& name) const {
  // The updater's own folders and the pending list are never replaced by an archive item.
  return name == QLatin1String(BACKUP_DIR_NAME) || name == QLatin1String(WORK_DIR_NAME) ||
         name == QLatin1String(platform::PENDING_LIST_NAME);
}

// Keeps the present file at `path` so that roll_back() can restore it. Backups are named by a
// running number, since files from different folders can share a name. The caller stores the
// returned path in the journal.
bool InstallSteps::keep_aside(const QString& path, QString* backup, QString* error) {
  const QString dir = QDir(backup_dir()).filePath(QString::fromLatin1(ROLLBACK_DIR_NAME));
  if (!QDir().mkpath(dir)) {
    *error = QStringLiteral("cannot create %1").arg(dir);
    return false;
  }
  *backup = QDir(dir).filePath(QString::number(++aside_count_));
  // A hard link keeps the old file at no cost: the replacement is a new file renamed over.
  if (::link(QFile::encodeName(path).constData(), QFile::encodeName(*backup).constData()) == 0) return true;
  const platform::ReplaceResult r = platform::replace_file(path, *backup);
  if (!r.ok()) {
    *error = r.error;
    return false;
  }
  return true;
}

// Replaces `dest`, or puts the new file beside it under a prefixed name when it stays locked. The
// old file is kept aside before the first attempt, because after a success there would be nothing
// left to restore.
InstallSteps::FileOutcome InstallSteps::install_file(const QString& src, const QString& dest,
                                                     const QString& shown_name, int retry_ms, QString* error) {
  bool dest_is_dir = false;
  const bool existed = lexists(dest, &dest_is_dir);
  if (existed && dest_is_dir) {
    *error = QStringLiteral("%1: a folder is in the way").arg(dest);
    return FileOutcome::Failed;
  }
  QString backup;
  if (existed && !keep_aside(dest, &backup, error)) return FileOutcome::Failed;
  // At least one attempt is made, even with a setting of 0 or less.
  const int attempts = std::max(1, policy_.timings.copy_attempts);
  for (int i = 0; i < attempts; ++i) {
    const platform::ReplaceResult r = files_.replace_file(src, dest);
    if (r.ok()) {
      // Journalled only after the change took place, so roll_back() does not touch files that were
      // never replaced.
      journal_.append({existed, dest, backup});
      return FileOutcome::Replaced;
    }
    // A plain failure ends the attempts at once; another status counts as locked and is retried
    // after retry_ms. With 3 attempts and 500 ms, staging starts after 1500 ms of waiting, as the
    // last attempt is followed by a wait too.
    if (r.status == platform::ReplaceStatus::Failed) {
      *error = r.error;
      return FileOutcome::Failed;
    }
    observer_.wait(retry_ms);
  }
  log(QStringLiteral("文件被锁定，将标记为重启后替换: ") + shown_name);
  const QFileInfo di(dest);
  // Same folder and name with STAGED_PREFIX in front; register_staged() cuts the prefix off again
  // to find the target.
  const QString staged = di.absoluteDir().filePath(QString::fromLatin1(STAGED_PREFIX) + di.fileName());
  bool staged_is_dir = false;
  const bool staged_existed = lexists(staged, &staged_is_dir);
  if (staged_existed && staged_is_dir) {
    *error = QStringLiteral("%1: a folder is in the way").arg(staged);
    return FileOutcome::Failed;
  }
  QString staged_backup;
  // A staged file from an earlier update may still be waiting here, so it too is kept for
  // roll_back().
  if (staged_existed && !keep_aside(staged, &staged_backup, error)) return FileOutcome::Failed;
  const platform::ReplaceResult r = files_.replace_file(src, staged);
  if (!r.ok()) {
    *error = r.error;
    return FileOutcome::Failed;
  }
  // Names the staged path, not `dest`, which has not changed.
  journal_.append({staged_existed, staged, staged_backup});
  staged_.append(staged);
  return FileOutcome::Staged;
}

bool InstallSteps::merge_tree(const QString& src, const QString& dest, const QString& rel, QString* error) {
  bool is_dir = false;
  if (!lexists(dest, &is_dir)) {
    if (!QDir().mkdir(dest)) {
      *error = QStringLiteral("cannot create %1").arg(dest);
      return false;
    }
    // Written before the contents are entered, so the backward roll_back() empties the folder
    // first and removes it last.
    journal_.append({false, dest, QString()});
    observer_.pump();
  } else if (!is_dir) {
    *error = QStringLiteral("%1: a file is in the way").arg(dest);
    return false;
  }
  for (const QString& name : sorted_entries(src)) {
    const QString s = QDir(src).filePath(name);
    const QString d = QDir(dest).filePath(name);
    bool sub_dir = false;
    lexists(s, &sub_dir);
    if (sub_dir) {
      if (!merge_tree(s, d, rel + '/' + name, error)) return false;
      continue;
    }
    // A file that stays locked inside a folder is staged like a top-level one, so the
    // install never leaves a silent mix of versions.
    if (install_file(s, d, rel + '/' + name, policy_.timings.tree_retry_ms, error) == FileOutcome::Failed)
      return false;
    observer_.pump();
  }
  return true;
}

bool InstallSteps::overwrite() {
  const QString work = work_dir();
  const QStringList items = sorted_entries(work);
  int done = 0;
  for (const QString& name : items) {
    // A stop returns false like a failure, so the caller undoes the items already done.
    if (!observer_.keep_going()) return false;
    const QString src = QDir(work).filePath(name);
    const QString dest = QDir(request_.install_dir).filePath(name);
    if ((policy_.skip_own_updater && name == QLatin1String(UPDATER_FILE_NAME)) || is_reserved_name(name)) {
      observer_.file_count(++done, items.size());
      continue;
    }
    bool src_dir = false;
    lexists(src, &src_dir);
    QString error;
    bool ok = true;
    if (src_dir) {
      bool dest_dir = false;
      // An existing folder is merged, which leaves files the archive does not have. A new one
      // moves over in a single rename with one journal entry, and undoing it removes the whole
      // folder.
      if (lexists(dest, &dest_dir)) {
        ok = merge_tree(src, dest, name, &error);
      } else {
        ok = files_.rename_path(src, dest, &error);
        if (ok) journal_.append({false, dest, QString()});
      }
    } else {
      ok = install_file(src, dest, name, policy_.timings.top_retry_ms, &error) != FileOutcome::Failed;
    }
    if (!ok) {
      ++failures_;
      log(QStringLiteral("处理文件 %1 时出错: %2").arg(name, error), true);
      // Without this setting the remaining items are still tried and their errors logged, but the
      // return value is false all the same.
      if (policy_.stop_at_first_failure) return false;
    }
    observer_.file_count(++done, items.size());
    observer_.pump();
  }
  return failures_ == 0;
}

bool InstallSteps::register_staged() {
  if (staged_.isEmpty()) return true;
  const QDir root(request_.install_dir);
  QList<platform::PendingReplacement> entries;
  for (const QString& staged : staged_) {
    const QFileInfo fi(staged);
    const QString target = fi.absoluteDir().filePath(fi.fileName().mid(int(std::strlen(STAGED_PREFIX))));
    // Both paths are stored relative to the install folder: "/opt/app/lib/a.so" under "/opt/app"
    // becomes "lib/a.so".
    entries.append({root.relativeFilePath(staged), root.relativeFilePath(target)});
  }
  QString error;
  if (!platform::add_pending_replacements(request_.install_dir, entries, &error)) {
    log(QStringLiteral("安排重启替换失败: ") + error, true);
    return false;
  }
  for (const platform::PendingReplacement& e : entries) {
    log(QStringLiteral("已安排重启替换: %1 -> %2").arg(QFileInfo(e.staged).fileName(), QFileInfo(e.target).fileName()));
    observer_.pump();
  }
  return true;
}

void InstallSteps::roll_back() {
  // Backwards, because later changes can lie inside folders that earlier entries created.
  for (int i = journal_.size() - 1; i >= 0; --i) {
    const JournalEntry& e = journal_[i];
    bool ok = true;
    // Not `replaced` means nothing was there before, so undoing is removing.
    if (!e.replaced) {
      ok = remove_path(e.path);
    } else if (::rename(QFile::encodeName(e.backup).constData(), QFile::encodeName(e.path).constData()) != 0) {
      ok = platform::replace_file(e.backup, e.path).ok();
    }
    if (!ok) log(QStringLiteral("恢复文件失败: ") + e.path, true);
  }
  journal_.clear();
  staged_.clear();
  remove_path(QDir(backup_dir()).filePath(QString::fromLatin1(ROLLBACK_DIR_NAME)));
}

void InstallSteps::clean_up(QString* warning) {
  const QString work = work_dir();
  // The new files are already in place, so a leftover work folder is only a warning.
  if (!files_.remove_tree(work) && warning) *warning = QStringLiteral("cannot remove %1").arg(work);
  QFile::remove(request_.zip_path);
  remove_path(QDir(backup_dir()).filePath(QString::fromLatin1(ROLLBACK_DIR_NAME)));
  // `staged_` is kept, since run_install_sequence() still asks staged() after this to see if a
  // restart is needed.
  journal_.clear();
  observer_.pump();
}

bool start_main_program(platform::ProcessControl& processes, const QString& main_exe) {
  const platform::StartResult r = processes.start_detached(main_exe, {}, QDir::currentPath());
  if (!r.ok) log(QStringLiteral("启动主程序失败: ") + r.error, true);
  return r.ok;
}

RunResult run_install_sequence(const InstallRequest& request, const InstallPolicy& policy,
                               platform::ProcessControl& processes, FileOps& files, InstallObserver& observer) {
  RunResult result;
  InstallSteps steps(request, policy, processes, files, observer);
  const auto start_old = [&] {
    log(QStringLiteral("正在启动原版本程序..."));
    result.program_started = start_main_program(processes, request.main_exe);
  };
  try {
    observer.set_text(QStringLiteral("正在关闭旧版本程序..."));
    steps.end_old_program();
    observer.set_text(QStringLiteral("正在备份关键文件..."));
    steps.backup_critical_files();
    observer.set_text(QStringLiteral("程序升级中，请稍等..."));
    steps.prepare_work_folder();
    const ExtractResult unpacked = steps.unpack();
    // overwrite() has not run yet, so the journal is empty and there is nothing to roll back.
    if (!unpacked.ok) {
      log(QStringLiteral("解压失败: ") + unpacked.error, true);
      observer.set_text(QStringLiteral("解压失败"));
      observer.wait(policy.timings.notice_wait_ms);
      start_old();
      return result;
    }
    observer.set_text(QStringLiteral("正在覆盖文件..."));
    log(QStringLiteral("开始覆盖文件..."));
    // register_staged() runs only after a full overwrite; if either fails, the journal also covers
    // the staged files.
    if (!steps.overwrite() || !steps.register_staged()) {
      steps.roll_back();
      log(QStringLiteral("文件覆盖失败，已恢复原文件"), true);
      observer.set_text(QStringLiteral("文件覆盖失败，已恢复原版本"));
      observer.wait(policy.timings.notice_wait_ms);
      start_old();
      return result;
    }
    observer.set_text(QStringLiteral("正在清理临时文件..."));
    QString warning;
    steps.clean_up(&warning);
    if (!warning.isEmpty()) log(QStringLiteral("警告：临时文件无法删除: ") + warning);
    log(QStringLiteral("更新完成！"));
    // The main program is not started in this case, as some files are still the old ones until a
    // restart.
    if (!steps.staged().isEmpty()) {
      result.outcome = InstallOutcome::InstalledRestartNeeded;
      observer.set_text(QStringLiteral("更新完成，但部分文件需要重启电脑才能替换。"));
      log(QStringLiteral("部分核心文件需要重启计算机才能完成更新。"));
      observer.wait(policy.timings.reboot_notice_wait_ms);
      return result;
    }
    result.outcome = InstallOutcome::Installed;
    observer.set_text(QStringLiteral("更新成功！正在重启程序..."));
    log(QStringLiteral("正在启动主程序..."));
    observer.wait(policy.timings.restart_wait_ms);
    result.program_started = start_main_program(processes, request.main_exe);
    return result;
  } catch (const std::exception& e) {
    log(QStringLiteral("更新发生未捕获异常: ") + QString::fromUtf8(e.what()), true);
    observer.set_text(QStringLiteral("更新发生错误，请查看日志"));
    // With an empty journal, as when an early step threw, this restores nothing and only removes
    // the rollback folder.
    steps.roll_back();
    observer.wait(policy.timings.error_wait_ms);
    start_old();
    result.outcome = InstallOutcome::Failed;
    return result;
  }
}

namespace {

// A folder where only its owner (root here) renames or removes entries: owned by us and either
// closed to others or sticky.
bool safe_base(const QString& dir) {
  struct stat st {};
  if (::lstat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  // No write access for group and others, or else the sticky bit: 0755 passes, 01777 passes, 0775
  // does not.
  return (st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

// Copies the archive into a fresh folder that only the current user can enter and returns the
// copy's path, or an empty string with `error` set. On success the folder stays, and removing it
// is up to the caller.
QString copy_to_private_folder(const QString& zip_path, QString* error) {
  QString base = QDir::tempPath();
  if (!safe_base(base)) base = QStringLiteral("/tmp");
  if (!safe_base(base)) {
    *error = QStringLiteral("no safe temporary folder");
    return {};
  }
  QByteArray pattern = QFile::encodeName(QDir(base).filePath(QStringLiteral("velmar_update_XXXXXX")));
  if (!::mkdtemp(pattern.data())) {  // mode 0700
    *error = QStringLiteral("mkdtemp %1: %2").arg(base, QString::fromLocal8Bit(std::strerror(errno)));
    return {};
  }
  // mkdtemp() has replaced the X letters in `pattern` in place, so this is the real folder name.
  const QString folder = QFile::decodeName(pattern);
  const QString copy = QDir(folder).filePath(QStringLiteral("update.zip"));
  // O_NONBLOCK keeps a FIFO at this path from hanging the open. The type is then checked with
  // fstat() on the open descriptor, so the file checked is the file read.
  const int in = ::open(QFile::encodeName(zip_path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const int out =
      ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st {};
  bool ok = in >= 0 && out >= 0 && ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok)
    *error = QStringLiteral("%1: %2").arg(zip_path, QString::fromLocal8Bit(std::strerror(in < 0 ? errno : EINVAL)));
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) *error = QStringLiteral("read %1: %2").arg(zip_path, QString::fromLocal8Bit(std::strerror(errno)));
      // A read of 0 bytes is the end of the file and the one successful way out of the loop.
      ok = n == 0;
      break;
    }
    if (!platform::write_all(out, buf, static_cast<std::size_t>(n))) {
      *error = QStringLiteral("write %1: %2").arg(copy, QString::fromLocal8Bit(std::strerror(errno)));
      ok = false;
    }
  }
  if (in >= 0) ::close(in);
  // A late write error can show up at close, so the copy counts as good only after it.
  if (out >= 0 && ::close(out) != 0 && ok) {
    *error = QStringLiteral("close %1").arg(copy);
    ok = false;
  }
  if (!ok) {
    remove_path(folder);
    return {};
  }
  return copy;
}

// Reads the file in pieces to its end and gives 64 lowercase hex digits. A failure gives an empty
// string, so callers must test for that before comparing.
QString file_sha256(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&f)) return {};
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace velmar::updater
