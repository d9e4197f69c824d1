#include "update_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/processes.h"

namespace velmar::updater {

namespace {

bool owned_folder(int fd, uid_t owner) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == owner;
}

// With raised rights the log lies in the asking user's folder, which that user controls: the
// per-user folder, its "logs" and the file must be theirs, no link is followed and only the file
// itself may be created (then handed to the user), so root never writes where the user points.
int open_log_raised(const QString& path, uid_t owner) {
  const QFileInfo file(path);
  const QString logs_dir = file.absolutePath();
  const int top = ::open(QFile::encodeName(QFileInfo(logs_dir).absolutePath()).constData(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!owned_folder(top, owner)) {
    if (top >= 0) ::close(top);
    return -1;
  }
  const int logs = ::openat(top, QFile::encodeName(QFileInfo(logs_dir).fileName()).constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(top);
  if (!owned_folder(logs, owner)) {
    if (logs >= 0) ::close(logs);
    return -1;
  }
  const QByteArray name = QFile::encodeName(file.fileName());
  // O_NONBLOCK: a FIFO planted there must not hold the updater.
  int fd = ::openat(logs, name.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::openat(logs, name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const passwd* pw = fd >= 0 ? ::getpwuid(owner) : nullptr;
    if (fd >= 0 && (!pw || ::fchown(fd, owner, pw->pw_gid) != 0)) {
      ::close(fd);
      ::unlinkat(logs, name.constData(), 0);
      fd = -1;
    }
  }
  ::close(logs);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner || st.st_nlink != 1)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

QString get_log_path() {
  const QString dir = QDir(platform::user_data_dir()).filePath(QStringLiteral("logs"));
  // Raised, nothing is created in the asking user's folder but the file (see log()).
  if (platform::requesting_user() <= 0) platform::make_user_path(dir);
  return QDir(dir).filePath(QStringLiteral("velmar_map.log"));
}

QString format_log_line(const QString& message, bool error, const QString& time_text) {
  return QStringLiteral("%1 %2 - %3\n")
      .arg(error ? QStringLiteral("[ERROR]") : QStringLiteral("[INFO]"), time_text, message);
}

void log(const QString& message, bool error) {
  // The path follows the per-user folder in force at each call, so a test that points it
  // elsewhere is followed.
  const QString path = get_log_path();
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  const QByteArray line = format_log_line(message, error, stamp).toUtf8();
  const long asker = platform::requesting_user();
  const int fd = asker > 0
                     ? open_log_raised(path, static_cast<uid_t>(asker))
                     : ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line, so lines of the main program and ours interleave whole.
  platform::write_all(fd, line.constData(), static_cast<std::size_t>(line.size()));
  ::close(fd);
}

}  // namespace velmar::updater
