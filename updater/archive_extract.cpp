/*
 * Unpacks a zip archive with libzip, one entry after another in archive order. Each name goes
 * through clean_entry_name(), which turns it into a relative path, make_folders() creates the
 * folders that path needs, and file data is then copied through a fixed 64 KiB buffer. The first
 * error ends the run with its text in the result and `ok` still false; what was written up to then
 * stays on disk, so the caller has to deal with a half-filled folder.
 */
#include "archive_extract.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar::updater {

namespace {

bool is_drive(const QString& part) {
  return part.size() == 2 && part[1] == ':' && part[0].isLetter() && part[0].unicode() < 128;
}

QString zip_text(zip_t* za) { return QString::fromUtf8(zip_error_strerror(zip_get_error(za))); }

QString errno_text(const QString& what, const QString& path) {
  return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Creates every missing folder of `rel` below `root`, refusing to pass through anything
// that is not a real folder (a link or a file).
bool make_folders(const QString& root, const QStringList& parts, QString* error) {
  QString path = root;
  for (const QString& part : parts) {
    path += '/' + part;
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0755) == 0) continue;
    // EEXIST is the usual case, since entries share folders; what stands there is then checked
    // with lstat(), which looks at a link itself and not at its target.
    if (errno != EEXIST) {
      *error = errno_text(QStringLiteral("mkdir"), path);
      return false;
    }
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *error = QStringLiteral("mkdir %1: a file is in the way").arg(path);
      return false;
    }
  }
  return true;
}

}  // namespace

// "C:\a\..\b?.txt" becomes "a/b_.txt": the drive and ".." are dropped, not resolved, so "a" stays.
// Two different names can thus land on one path, where the later file replaces the earlier.
QString clean_entry_name(const QString& name) {
  QString n = name;
  n.replace('\\', '/');
  QStringList out;
  const QStringList parts = n.split('/');
  for (int i = 0; i < parts.size(); ++i) {
    QString part = parts[i];
    if (i == 0 && is_drive(part)) continue;
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) continue;
    for (QChar& c : part)
      if (QStringLiteral(":<>|\"?*").contains(c) || c.unicode() < 32) c = '_';
    while (part.endsWith('.')) part.chop(1);
    if (part.isEmpty()) continue;
    out.append(part);
  }
  return out.join('/');
}

ExtractResult extract_archive(const QString& zip_path, const QString& target_dir, const ExtractHooks& hooks) {
  ExtractResult r;
  int zerr = 0;
  // Opened read-only, so the archive is discarded, with nothing to write back, on every way out.
  std::unique_ptr<zip_t, void (*)(zip_t*)> za(
      zip_open(QFile::encodeName(zip_path).constData(), ZIP_RDONLY, &zerr),
      [](zip_t* z) { if (z) zip_discard(z); });
  if (!za) {
    // There is no archive handle to ask after a failed open, so the text comes from a temporary
    // error object, copied out before zip_error_fini() ends it.
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    r.error = QStringLiteral("%1: %2").arg(zip_path, QString::fromUtf8(zip_error_strerror(&e)));
    zip_error_fini(&e);
    return r;
  }
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  r.total = static_cast<int>(count);
  if (hooks.opened) hooks.opened(r.total);
  const QString root = QDir::cleanPath(QDir(target_dir).absolutePath());
  for (zip_int64_t i = 0; i < count; ++i) {
    if (hooks.keep_going && !hooks.keep_going()) {
      r.stopped = true;
      r.error = QStringLiteral("stopped");
      return r;
    }
    const char* raw = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
    if (!raw) {
      r.error = zip_text(za.get());
      return r;
    }
    const QString name = QString::fromUtf8(raw);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(za.get(), static_cast<zip_uint64_t>(i), 0, &opsys, &attr);
    // The upper 16 bits hold the Unix mode: 0x81ED0000 gives 0100755, a regular executable file.
    // For other systems the mode is 0, so folders are known only by a trailing separator and files
    // get 0644.
    const mode_t unix_mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attr >> 16) : 0;
    const bool is_dir = name.endsWith('/') || name.endsWith('\\') || S_ISDIR(unix_mode);
    const QString rel = clean_entry_name(name);
    if (S_ISLNK(unix_mode)) {
      if (hooks.skipped_link) hooks.skipped_link(name);
    } else if (!rel.isEmpty()) {
      const QStringList parts = rel.split('/');
      if (is_dir) {
        if (!make_folders(root, parts, &r.error)) return r;
      } else {
        // The archive may lack folder entries: for "a/b/c.txt" this makes "a" and "a/b" first.
        if (!make_folders(root, parts.mid(0, parts.size() - 1), &r.error)) return r;
        const QString path = root + '/' + rel;
        zip_file_t* zf = zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0);
        if (!zf) {
          r.error = QStringLiteral("%1: %2").arg(name, zip_text(za.get()));
          return r;
        }
        const mode_t mode = (unix_mode & 0111) ? 0755 : 0644;
        const QByteArray p = QFile::encodeName(path);
        // A file left by an earlier entry of the same name is written anew, never followed.
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
          r.error = errno_text(QStringLiteral("create"), path);
          zip_fclose(zf);
          return r;
        }
        char buf[1 << 16];
        bool good = true;
        for (;;) {
          const zip_int64_t n = zip_fread(zf, buf, sizeof(buf));
          if (n == 0) break;
          if (n < 0) {
            r.error = QStringLiteral("%1: %2").arg(name, QString::fromUtf8(zip_error_strerror(zip_file_get_error(zf))));
            good = false;
            break;
          }
          // write() may take less than asked: if 4096 of 65536 bytes go out, the next round offers
          // the remaining 61440.
          for (zip_int64_t off = 0; off < n && good;) {
            const ssize_t w = ::write(fd, buf + off, static_cast<size_t>(n - off));
            if (w < 0) {
              if (errno == EINTR) continue;
              r.error = errno_text(QStringLiteral("write"), path);
              good = false;
            } else {
              off += w;
            }
          }
          if (!good) break;
        }
        zip_fclose(zf);
        // open() applies the umask and leaves the mode of an existing file alone, so the mode is
        // set again here; with umask 077 a 0755 file would otherwise end up 0700.
        if (good && ::fchmod(fd, mode) != 0) {
          r.error = errno_text(QStringLiteral("chmod"), path);
          good = false;
        }
        // A delayed write error can surface only here. The file is closed even after a failure,
        // and the first error text is kept.
        if (::close(fd) != 0 && good) {
          r.error = errno_text(QStringLiteral("write"), path);
          good = false;
        }
        if (!good) return r;
      }
    }
    // Counts handled entries, also folders, skipped links and names with nothing left, so the
    // progress reaches the total.
    ++r.written;
    if (hooks.entry_done) hooks.entry_done(r.written, r.total);
  }
  r.ok = true;
  return r;
}

}  // namespace velmar::updater
