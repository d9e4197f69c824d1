/*
 * Carries out one updater run from its command line and shows it in a window. run_updater checks
 * the arguments, hands the work to a raised process when the install folder needs it, and
 * otherwise checks the archive before run_install_sequence. The steps report through
 * DialogObserver, whose pump and wait process events themselves because no event loop is running.
 * Failures are logged and shown for a moment; the return value does not tell them from success.
 */
#include "updater_run.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include "progress_dialog.h"
#include "update_log.h"

namespace velmar::updater {

void DialogObserver::set_text(const QString& text) { dialog_.set_text(text); }
void DialogObserver::set_progress_range(int maximum) { dialog_.set_progress_range(maximum); }
void DialogObserver::set_progress_value(int value) { dialog_.set_progress_value(value); }
// Counts reported by the steps are dropped, so this observer leaves the window's file count label
// untouched.
void DialogObserver::file_count(int, int) {}
void DialogObserver::pump() { QApplication::processEvents(); }

// Alternates event processing with sleeps of at most 20 ms, the last one cut to the time left:
// with no events, 50 ms is slept as about 20, 20 and 10. Zero or a negative time still processes
// events once.
void DialogObserver::wait(int ms) {
  // The window keeps painting while we wait; the steps go on only after the wait.
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    const qint64 left = ms - timer.elapsed();
    if (left <= 0) break;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(static_cast<unsigned long>(std::min<qint64>(20, left)));
  }
  QApplication::processEvents();
}

namespace {

// The raised updater's copy of the archive; its folder goes when the run ends, however it ends.
struct PrivateCopy {
  explicit PrivateCopy(FileOps& f) : files(f) {}
  // Removes the whole tree, so folder must only ever name the one made for the copy. It stays
  // empty when no copy was made, and then nothing is removed.
  ~PrivateCopy() {
    if (!folder.isEmpty()) files.remove_tree(folder);
  }
  FileOps& files;
  QString folder;
};

}  // namespace

int run_updater(const QStringList& arguments, const QString& own_program, platform::ProcessControl& processes,
                FileOps& files) {
  UpdateProgressDialog dialog;
  DialogObserver observer(dialog);
  InstallPolicy policy;
  policy.timings = UpdaterTimings::current();
  dialog.set_text(QStringLiteral("正在初始化更新程序..."));
  // Holds the tip on screen before the caller goes on to start the old program or close the
  // window.
  const auto notice = [&](const QString& tip, int ms) {
    dialog.set_text(tip);
    observer.wait(ms);
  };
  try {
    // The first entry is the program itself, so three real arguments make four entries. With
    // fewer, the main program's path may be missing, so none is started here.
    if (arguments.size() < 4) {
      log(QStringLiteral("参数错误。用法: updater.exe <update.zip路径> <安装目录> <主程序exe路径>"));
      notice(QStringLiteral("更新参数错误"), policy.timings.notice_wait_ms);
    } else {
      InstallRequest request{arguments[1], arguments[2], arguments[3]};
      // An optional fourth argument carries the archive's expected SHA-256.
      const QString digest = arguments.size() > 4 ? arguments[4].trimmed().toLower() : QString();
      log(QStringLiteral("更新包路径: ") + request.zip_path);
      log(QStringLiteral("安装目录: ") + request.install_dir);
      if (processes.needs_elevation(request.install_dir)) {
        log(QStringLiteral("请求管理员权限..."));
        // Skips the program name and passes the digest on only if there is one. Any status not
        // handled below ends this run without starting the main program from here.
        const int status = processes.run_elevated(own_program, arguments.mid(1, digest.isEmpty() ? 3 : 4));
        if (status == -1 || status == 126 || status == 127) {
          // Refused or impossible: nothing was changed, so the old program comes back.
          log(QStringLiteral("未获得管理员权限，更新未进行"), true);
          notice(QStringLiteral("未获得管理员权限，更新未进行"), policy.timings.notice_wait_ms);
          start_main_program(processes, request.main_exe);
        }
      } else if (!QFileInfo(request.zip_path).isFile()) {
        log(QStringLiteral("错误：更新包不存在 - ") + request.zip_path, true);
        notice(QStringLiteral("更新包文件不存在"), policy.timings.notice_wait_ms);
        start_main_program(processes, request.main_exe);
      } else {
        // Raised for another user, we trust nothing that user could still change: the digest
        // is required, and the archive is hashed and unpacked as a copy of our own.
        const QString given_zip = request.zip_path;
        const bool raised = processes.raised_for() > 0;
        PrivateCopy copy(files);
        bool usable = true;
        if (raised && digest.isEmpty()) {
          log(QStringLiteral("以管理员权限更新时必须提供更新包校验值: ") + given_zip, true);
          usable = false;
        } else if (raised) {
          QString error;
          // From here on the request names the copy, so the hash and the unpacking read the same
          // file; given_zip keeps the original path for the log.
          request.zip_path = copy_to_private_folder(given_zip, &error);
          if (request.zip_path.isEmpty()) {
            log(QStringLiteral("复制更新包失败: ") + error, true);
            usable = false;
          } else {
            copy.folder = QFileInfo(request.zip_path).absolutePath();
          }
        }
        // The order counts: an unusable archive is never hashed, and a malformed digest fails
        // before the file is read. An unreadable file hashes to an empty string, which cannot
        // equal a 64-digit digest.
        const bool digest_ok =
            usable &&
            (digest.isEmpty() || (QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(digest).hasMatch() &&
                                  file_sha256(request.zip_path) == digest));
        if (!digest_ok) {
          // An unusable archive has already logged its own reason above.
          if (usable) log(QStringLiteral("更新包校验失败: ") + given_zip, true);
          notice(QStringLiteral("更新包校验失败"), policy.timings.notice_wait_ms);
          start_main_program(processes, request.main_exe);
        } else {
          run_install_sequence(request, policy, processes, files, observer);
        }
      }
    }
  } catch (const std::exception& e) {
    // The private copy is already gone by now, removed as the exception left its block; the dialog
    // was created outside the try and can still show the notice.
    log(QStringLiteral("更新发生未捕获异常: ") + QString::fromUtf8(e.what()), true);
    notice(QStringLiteral("更新发生错误，请查看日志"), policy.timings.error_wait_ms);
  }
  dialog.close();
  return 0;
}

}  // namespace velmar::updater
