/*
 * Prepares the hand-off from the main program to the updater, and later puts a newly delivered
 * updater in place. The free functions share no state: they turn a manifest into an archive
 * address, judge whether it can be offered, copy the updater and build its arguments.
 * UpdaterSelfUpdate is a small timer loop: start() looks for the delivered file, then attempt()
 * asks the probe whether the updater still runs and either re-arms the timer or renames the file.
 */
#include "update/updater_handoff.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/file_replace.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "update/version_check.h"
#include "utils/logging.h"

namespace velmar::update {
namespace {

Logger& lg() { return get_logger(QStringLiteral("app")); }

}  // namespace

QString archive_url(const QVariantMap& info) {
  const QString base = info.value(QStringLiteral("_server_base")).toString();
  if (base.isEmpty()) return info.value(QStringLiteral("update_url")).toString();
  // The two-argument arg() fills both markers in one pass, so a "%2" inside the base is not
  // expanded.
  return QStringLiteral("%1/releases/v%2/update.zip")
      .arg(base, info.value(QStringLiteral("latest_version")).toString());
}

bool manifest_usable(const QVariantMap& info) {
  const QVariant latest = info.value(QStringLiteral("latest_version"));
  const QVariant digest = info.value(QStringLiteral("sha256"));
  // The type test comes first because toString() would also turn a number into text; only a real
  // string counts as a version.
  if (latest.type() != QVariant::String || !parse_version(latest.toString())) return false;
  return digest.type() == QVariant::String && !digest.toString().isEmpty();
}

QString copy_updater_to_temp(const QString& updater_path, QString* error) {
  const auto fail = [&](const QString& text) {
    if (error) *error = text;
    return QString();
  };
  QFile src(updater_path);
  if (!src.open(QIODevice::ReadOnly)) return fail(updater_path + QStringLiteral(": ") + src.errorString());
  const QString dir = platform::private_temp_dir();
  if (dir.isEmpty()) return fail(QStringLiteral("无法创建私有临时目录"));
  const QString usual = QDir(dir).filePath(QString::fromLatin1(UPDATER_COPY_FILE));
  // A copy left by an earlier update goes first (the folder is ours alone); when it cannot,
  // the copy takes another fresh name.
  QFile::remove(usual);
  // The name may differ from `usual`, so the code below and the caller must use the returned path.
  const QString path = platform::create_exclusive_file(dir, QString::fromLatin1(UPDATER_COPY_FILE));
  if (path.isEmpty()) return fail(QStringLiteral("无法创建更新器副本"));
  QFile dest(path);
  bool ok = dest.open(QIODevice::WriteOnly);
  while (ok && !src.atEnd()) {
    // Copies in 64 KiB blocks. An empty block before the end means the read failed, and a short
    // write also ends the loop.
    const QByteArray block = src.read(1 << 16);
    ok = !block.isEmpty() && dest.write(block) == block.size();
  }
  // Flushed before the file time is set below, since a later write would change the modification
  // time again.
  ok = ok && src.error() == QFileDevice::NoError && dest.flush();
  // Read before close(), which can reset the error text.
  const QString dest_error = dest.errorString();
  if (ok) {
    const QFileInfo info(updater_path);
    // Only bits present in both the source and this mask survive: 0775 becomes 0755, while 0700
    // stays 0700.
    const QFileDevice::Permissions mask = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser |
                                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther;
    ok = dest.setPermissions(info.permissions() & mask) &&
         dest.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
  }
  dest.close();
  if (!ok) {
    // A half-written copy must not stay behind to be started later.
    QFile::remove(path);
    return fail(path + QStringLiteral(": ") + dest_error);
  }
  return path;
}

QStringList updater_arguments(const QString& zip_path, const QString& install_dir, const QString& main_exe,
                              const QString& sha256) {
  // The order is positional. The digest is normalised here, so " AB12 " is passed on as "ab12".
  return {zip_path, install_dir, main_exe, sha256.trimmed().toLower()};
}

bool is_process_running(const QString& name) {
  try {
    for (const platform::ProcessInfo& p : platform::list_processes())
      if (p.name.compare(name, Qt::CaseInsensitive) == 0) return true;
  } catch (...) {
  }
  return false;
}

bool swap_in_new_updater(const QString& install_dir, QString* error) {
  const QDir dir(install_dir);
  const QString fresh = dir.filePath(QString::fromLatin1(NEW_UPDATER_FILE));
  if (!QFileInfo::exists(fresh)) return true;
  return platform::rename_over(fresh, dir.filePath(QString::fromLatin1(UPDATER_FILE)), error);
}

UpdaterSelfUpdate::UpdaterSelfUpdate(QString install_dir, QObject* parent)
    : QObject(parent), install_dir_(std::move(install_dir)), probe_(is_process_running) {
  // Single shot, because each attempt() decides for itself whether another test follows.
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &UpdaterSelfUpdate::attempt);
}

void UpdaterSelfUpdate::set_pacing(int interval_ms, int attempts) {
  // Clamped so that a negative interval means no wait and at least one test is made.
  interval_ms_ = std::max(0, interval_ms);
  attempts_ = std::max(1, attempts);
}

void UpdaterSelfUpdate::start() {
  // finished may be emitted before start() returns, here or from the first attempt(), so connect
  // to it beforehand.
  if (!QFileInfo::exists(QDir(install_dir_).filePath(QString::fromLatin1(NEW_UPDATER_FILE)))) {
    emit finished(false);
    return;
  }
  LOG_INFO(lg(), QStringLiteral("[STARTUP] 检测到 new_updater.exe，开始执行更新器自更新..."));
  tried_ = 0;
  attempt();
}

void UpdaterSelfUpdate::attempt() {
  ++tried_;
  if (probe_(QString::fromLatin1(UPDATER_FILE))) {
    // With the defaults of 20 tests and 3000 ms there are 19 waits, so giving up takes about 57
    // seconds.
    if (tried_ < attempts_) {
      timer_.start(interval_ms_);
    } else {
      LOG_WARNING(lg(), QStringLiteral("[STARTUP] updater.exe 进程一直未退出，放弃替换"));
      emit finished(false);
    }
    return;
  }
  QString error;
  if (!swap_in_new_updater(install_dir_, &error)) {
    LOG_ERROR(lg(), QStringLiteral("[STARTUP] 更新器自更新失败: ") + error);
    emit finished(false);
    return;
  }
  LOG_INFO(lg(), QStringLiteral("[STARTUP] 更新器自更新成功！new_updater.exe 已重命名为 updater.exe"));
  emit finished(true);
}

}  // namespace velmar::update
