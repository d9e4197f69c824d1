/*
 * Answers questions about folders, temporary files, memory and disk space with system calls, /proc
 * and Qt. Private storage is made with explicit modes, 0700 for folders and 0600 for files,
 * instead of relying on the umask. make_user_path builds on ensure_user_data_dir, and
 * private_temp_dir turns to a fallback folder remembered for the process when the usual name is
 * taken. One mutex guards both that memory and the warning handler.
 */
#include "platform/platform.h"

#include "platform/processes.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <functional>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QRandomGenerator>
#include <QStorageInfo>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar::platform {

namespace {
// An unset variable and an empty one both come back empty, so callers need to test only isEmpty.
QString env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }
}  // namespace

// SystemProcessControl::run_elevated passes this folder's parent as APPDATA, so the first branch
// must keep leading back to the same folder.
QString user_data_dir() {
  const QString appdata = env("APPDATA");
  if (!appdata.isEmpty()) return QDir(appdata).filePath(APP_NAME);
  QString base = env("XDG_DATA_HOME");
  if (base.isEmpty()) base = QDir::home().filePath(".local/share");
  return QDir(base).filePath(APP_NAME);
}

QString ensure_user_data_dir() {
  const QString dir = user_data_dir();
  const QFileInfo info(dir);
  // Only the parents go through mkpath, which uses the default mode. The folder itself is made by
  // mkdir below, so it is closed to others from the start.
  if (!QDir().mkpath(info.absolutePath())) return {};
  const QByteArray path = QFile::encodeName(dir);
  // EEXIST is accepted because stat below decides what stands there. stat follows links, so a link
  // to a folder will do.
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  // Folders made 0755 by earlier versions are closed to other users.
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::chmod(path.constData(), st.st_mode & 0700);
  return dir;
}

bool make_user_path(const QString& dir) {
  // Must come before mkpath, which would create a missing data folder with the default mode.
  // path_inside is also true for the data folder itself.
  if (path_inside(dir, user_data_dir()) && ensure_user_data_dir().isEmpty()) return false;
  return QDir().mkpath(dir);
}

// O_CREAT with O_EXCL fails on a name already in use and leaves what is there untouched; that
// EEXIST counts as success.
bool create_private_file(const QString& path) {
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == EEXIST;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A result of zero also ends the loop, which might otherwise spin without progress.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

QString executable_dir() {
  // applicationDirPath needs the application object; before there is one, the link in /proc names
  // the running file.
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  const QFileInfo exe(QStringLiteral("/proc/self/exe"));
  return QFileInfo(exe.symLinkTarget()).absolutePath();
}

QString install_dir() {
  const QString forced = env("VELMAR_INSTALL_DIR");
  // A relative override is resolved against the current folder.
  if (!forced.isEmpty()) return QDir(forced).absolutePath();
  return executable_dir();
}

namespace {

std::mutex& platform_mutex() {
  static std::mutex m;
  return m;
}

// Hold platform_mutex while reading or setting the handler through this reference.
std::function<void(const QString&)>& warning_handler() {
  static std::function<void(const QString&)> handler;
  return handler;
}

// The handler is copied under the lock and called after its release, so one that itself calls
// set_warning_handler does not deadlock on the mutex.
void warn(const QString& text) {
  std::function<void(const QString&)> handler;
  {
    std::lock_guard<std::mutex> lock(platform_mutex());
    handler = warning_handler();
  }
  if (handler)
    handler(text);
  else
    qWarning("%s", qUtf8Printable(text));
}

// A real folder (lstat: a link planted at the name is refused, never followed), owned by us; opened to others it is
// closed again. False when anything else stands at `path`.
bool own_private_folder(const QByteArray& path) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return false;
  // Type and owner are checked before the chmod, because chmod follows links and must reach only a
  // folder of ours.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  return (st.st_mode & 0777) == 0700 || ::chmod(path.constData(), 0700) == 0;
}

// The folder of this run that stands in for a taken `velmarmap-<uid>` under `base`: made once by
// mkdtemp (0700, a fresh name nobody can take before us) and kept while it stays ours.
QString fallback_temp_dir(const QString& base, const QString& taken) {
  static std::map<QString, QString> made;  // base -> our folder
  QString dir;
  {
    // Held from the lookup through mkdtemp, so two threads cannot each make a folder for one base.
    // warn takes the same mutex, so the calls to it must stay outside this block.
    std::lock_guard<std::mutex> lock(platform_mutex());
    const auto it = made.find(base);
    // Checked on each call: if the remembered folder has been removed or replaced, a new one is
    // made.
    if (it != made.end() && own_private_folder(QFile::encodeName(it->second))) return it->second;
    QByteArray name = QFile::encodeName(QDir(base).filePath(QStringLiteral("velmarmap-%1-XXXXXX").arg(::getuid())));
    if (::mkdtemp(name.data())) {
      dir = QFile::decodeName(name);
      made[base] = dir;
    }
  }
  if (dir.isEmpty()) {
    warn(QStringLiteral("[PLATFORM] 私有临时文件夹 %1 已被占用（非本用户所有或为链接），也无法另建私有文件夹")
             .arg(taken));
    return {};
  }
  // Reached only when a folder has just been made; a remembered one returns above, so later calls
  // do not repeat the warning.
  warn(
      QStringLiteral("[PLATFORM] 私有临时文件夹 %1 已被占用（非本用户所有或为链接），本次运行改用 %2").arg(taken, dir));
  return dir;
}

}  // namespace

void set_warning_handler(std::function<void(const QString&)> handler) {
  std::lock_guard<std::mutex> lock(platform_mutex());
  warning_handler() = std::move(handler);
}

QString private_temp_dir() {
  QString base = env("XDG_RUNTIME_DIR");
  if (base.isEmpty() || !QFileInfo(base).isDir()) base = QDir::tempPath();
  const QString dir = QDir(base).filePath(QStringLiteral("velmarmap-%1").arg(::getuid()));
  const QByteArray path = QFile::encodeName(dir);
  // EEXIST is not yet a failure: own_private_folder decides whether what stands there can be used.
  const bool made = ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
  if (made && own_private_folder(path)) return dir;
  // Whoever made the name first (another user, a link) gets no say over our pages: the name is
  // left alone and this run works in a folder of its own.
  return fallback_temp_dir(base, dir);
}

QString create_exclusive_file(const QString& dir, const QString& name) {
  const QFileInfo info(name);
  const QString stem = info.completeBaseName();
  // The split is at the last dot, so "a.tar.gz" becomes a name such as "a.tar_k3x9qz.gz". A name
  // without a suffix gets no dot.
  const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    QString candidate = name;
    if (attempt > 0) {
      QString tag;
      // bounded(36) gives 0 to 35, the 26 letters and 10 digits, and so never the terminating
      // zero.
      for (int i = 0; i < 6; ++i) tag += QChar(kAlphabet[QRandomGenerator::global()->bounded(36)]);
      candidate = stem + "_" + tag + suffix;
    }
    const QString full = QDir(dir).filePath(candidate);
    const int fd = ::open(QFile::encodeName(full).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return full;
    }
    // Only a taken name is worth another try; a missing folder, for example, would fail the same
    // way for each candidate.
    if (errno != EEXIST) return {};
  }
  return {};
}

namespace {
std::function<bool(const QUrl&)>& desktop_opener() {
  static std::function<bool(const QUrl&)> opener;
  return opener;
}
}  // namespace

bool open_with_desktop(const QUrl& url) {
  // A replacement takes the request alone: its answer is returned, and the desktop is not tried
  // after it.
  if (desktop_opener()) return desktop_opener()(url);
  return QDesktopServices::openUrl(url);
}

void set_desktop_opener(std::function<bool(const QUrl&)> opener) { desktop_opener() = std::move(opener); }

std::uint64_t available_physical_memory() {
  QFile f(QStringLiteral("/proc/meminfo"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> lines = f.readAll().split('\n');
  for (const QByteArray& line : lines) {
    if (line.startsWith("MemAvailable:")) {
      const QList<QByteArray> parts = line.simplified().split(' ');
      // The file counts in units of 1024 bytes: "MemAvailable: 8000000 kB" splits into three parts
      // and gives 8192000000.
      if (parts.size() >= 2) return parts[1].toULongLong() * 1024ULL;
    }
  }
  return 0;
}

std::int64_t free_disk_space(const QString& folder) {
  // A folder not made yet will be made on the disk of its nearest existing parent.
  QString path = QDir::cleanPath(QDir(folder).absolutePath());
  while (!QFileInfo(path).isDir()) {
    const QString parent = QFileInfo(path).path();
    // The parent of "/" is "/" itself, which ends the climb. With /data/maps/new missing, the loop
    // tries /data/maps, then /data.
    if (parent == path) return -1;
    path = parent;
  }
  QStorageInfo info(path);
  if (!info.isValid()) return -1;
  info.refresh();
  return info.bytesAvailable();
}

void install_font_substitutions() {
  const QString cjk = QStringLiteral("Noto Sans CJK SC");
  // Substitutions are looked up by family name, so the Latin and the Chinese name of a font each
  // need an entry.
  for (const char* family : {"Microsoft YaHei", "微软雅黑", "SimSun", "宋体", "SimHei", "黑体"})
    QFont::insertSubstitution(QString::fromUtf8(family), cjk);
}

}  // namespace velmar::platform
