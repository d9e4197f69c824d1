/*
 * Replaces files by copy and rename, and keeps a text list of replacements still to be made.
 * replace_file writes a temporary file in the target's own folder, so the final rename stays
 * within one folder. The list functions pass the same entries around: reading filters them, adding
 * merges new ones into what was read and rewrites the list, and applying renames staged files onto
 * their targets and rewrites the list with those that failed.
 */
#include "platform/file_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar::platform {

namespace {

// Errors that more rights or a later attempt may clear. ENOSPC, for example, is not among them and
// becomes Failed.
bool refused_errno(int e) {
  return e == EACCES || e == EPERM || e == EBUSY || e == ETXTBSY || e == EROFS;
}

// Takes the errno value as an argument, because the close and unlink calls on the way out may
// change errno before the message is built.
ReplaceResult failure(int e, const QString& what, const QString& path) {
  ReplaceResult r;
  r.status = refused_errno(e) ? ReplaceStatus::Refused : ReplaceStatus::Failed;
  r.error = QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(e)));
  return r;
}

// The leading '#' makes read_pending_replacements skip this line.
const char kHeader[] = "# VelmarMap pending replacements: staged<TAB>target, relative to the install folder";

}  // namespace

// Contents, mode and times all go to the temporary file before the rename, so a failure in an
// earlier step leaves `dest` as it was.
ReplaceResult replace_file(const QString& src, const QString& dest) {
  const QByteArray s = QFile::encodeName(src);
  const QByteArray d = QFile::encodeName(dest);
  const int in = ::open(s.constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failure(errno, QStringLiteral("open"), src);
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno ? errno : EINVAL;
    ::close(in);
    return failure(e, QStringLiteral("read"), src);
  }
  // lstat judges a link by itself: a link to a folder passes, and the rename then replaces the
  // link, not the folder behind it. A `dest` that does not exist passes too.
  struct stat dst {};
  if (::lstat(d.constData(), &dst) == 0 && S_ISDIR(dst.st_mode)) {
    ::close(in);
    return failure(EISDIR, QStringLiteral("replace"), dest);
  }
  const QFileInfo di(dest);
  // For /opt/app/tool the template is /opt/app/.tool.new-XXXXXX. mkostemp writes the chosen
  // letters into this buffer, so `tmpl` holds the real name from then on.
  QByteArray tmpl = QFile::encodeName(di.absolutePath() + "/." + di.fileName() + ".new-XXXXXX");
  const int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return failure(e, QStringLiteral("create"), QFile::decodeName(tmpl));
  }
  // For failures while both descriptors are still open. `e` is copied at the call, before close
  // and unlink can change errno.
  auto abandon = [&](int e, const QString& what) {
    ::close(in);
    ::close(out);
    ::unlink(tmpl.constData());
    return failure(e, what, dest);
  };
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof(buf));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno, QStringLiteral("read"));
    }
    // write may take less than asked: with 65536 bytes read and 40960 written, `off` becomes 40960
    // and the next call writes the remaining 24576.
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return abandon(errno, QStringLiteral("write"));
      }
      off += w;
    }
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // mkostemp creates the file with mode 0600, so the source's mode is set explicitly; 07777
  // includes the set-user-ID, set-group-ID and sticky bits. The times follow the last write, which
  // would otherwise change them again.
  if (::fchmod(out, st.st_mode & 07777) != 0) return abandon(errno, QStringLiteral("chmod"));
  ::futimens(out, times);
  // The data must be on disk before the name points to it; otherwise a power loss could leave
  // `dest` empty or short.
  if (::fsync(out) != 0) return abandon(errno, QStringLiteral("sync"));
  ::close(in);
  // close can still report a delayed write error. The descriptor must not be closed a second time,
  // so abandon is not used from here on.
  if (::close(out) != 0) {
    const int e = errno;
    ::unlink(tmpl.constData());
    return failure(e, QStringLiteral("write"), dest);
  }
  if (::rename(tmpl.constData(), d.constData()) != 0) {
    const int e = errno;
    ::unlink(tmpl.constData());
    return failure(e, QStringLiteral("replace"), dest);
  }
  ReplaceResult ok;
  ok.status = ReplaceStatus::Ok;
  return ok;
}

// Both paths must lie on one file system; across a mount point rename fails with EXDEV.
bool rename_over(const QString& from, const QString& to, QString* error) {
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
  if (error) *error = QStringLiteral("%1 -> %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(errno)));
  return false;
}

// Judges the text alone. "bin/tool" passes; "/bin/tool", "bin//tool", "bin/", "../tool" and
// "C:tool" do not. Tabs and line breaks are refused because they separate fields and entries in
// the pending list.
bool is_plain_relative_path(const QString& path) {
  if (path.isEmpty() || path.startsWith('/') || path.contains('\\') || path.contains('\t') ||
      path.contains('\n') || path.contains('\r') || path.contains(':'))
    return false;
  for (const QString& part : path.split('/'))
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
  return true;
}

QList<PendingReplacement> read_pending_replacements(const QString& install_dir) {
  QList<PendingReplacement> out;
  QFile f(QDir(install_dir).filePath(QString::fromLatin1(PENDING_LIST_NAME)));
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    // trimmed also removes the carriage return of a CRLF line, which the path check would
    // otherwise refuse.
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QStringList parts = line.split('\t');
    if (parts.size() != 2) continue;
    PendingReplacement p{parts[0], parts[1]};
    if (!is_plain_relative_path(p.staged) || !is_plain_relative_path(p.target)) continue;
    out.append(p);
  }
  return out;
}

namespace {

// Rewrites the whole list. With no entries the file is removed instead, and a file already absent
// counts as success.
bool write_pending(const QString& install_dir, const QList<PendingReplacement>& entries, QString* error) {
  const QString path = QDir(install_dir).filePath(QString::fromLatin1(PENDING_LIST_NAME));
  if (entries.isEmpty()) {
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
      if (error) *error = QStringLiteral("remove %1 failed").arg(path);
      return false;
    }
    return true;
  }
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) {
    if (error) *error = f.errorString();
    return false;
  }
  QByteArray text = QByteArray(kHeader) + '\n';
  for (const PendingReplacement& p : entries) text += p.staged.toUtf8() + '\t' + p.target.toUtf8() + '\n';
  f.write(text);
  // QSaveFile remembers a failed write and reports it here; the old list stays in place until
  // commit succeeds.
  if (!f.commit()) {
    if (error) *error = f.errorString();
    return false;
  }
  return true;
}

}  // namespace

bool add_pending_replacements(const QString& install_dir, const QList<PendingReplacement>& entries,
                              QString* error) {
  // Nothing is written until each new entry has passed the check, so one bad entry leaves the list
  // unchanged.
  QList<PendingReplacement> all = read_pending_replacements(install_dir);
  for (const PendingReplacement& e : entries) {
    if (!is_plain_relative_path(e.staged) || !is_plain_relative_path(e.target)) {
      if (error) *error = QStringLiteral("not a relative path: %1 -> %2").arg(e.staged, e.target);
      return false;
    }
    // Runs backwards so a removal does not shift the entries still to be visited. With a -> x
    // listed, adding b -> x leaves b -> x alone; among new entries for one target, the last wins.
    for (int i = all.size() - 1; i >= 0; --i)
      if (all[i].target == e.target) all.removeAt(i);
    all.append(e);
  }
  return write_pending(install_dir, all, error);
}

PendingApplyResult apply_pending_replacements(const QString& install_dir) {
  PendingApplyResult result;
  const QList<PendingReplacement> entries = read_pending_replacements(install_dir);
  if (entries.isEmpty()) {
    // A list with nothing usable in it is dropped.
    QFile::remove(QDir(install_dir).filePath(QString::fromLatin1(PENDING_LIST_NAME)));
    return result;
  }
  const QDir dir(install_dir);
  QList<PendingReplacement> kept;
  for (const PendingReplacement& p : entries) {
    const QByteArray staged = QFile::encodeName(dir.filePath(p.staged));
    const QByteArray target = QFile::encodeName(dir.filePath(p.target));
    struct stat st {};
    if (::lstat(staged.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // nothing to apply
    if (::rename(staged.constData(), target.constData()) == 0) {
      ++result.applied;
    } else {
      result.failed.append(p.target);
      kept.append(p);
    }
  }
  // Written once, after the loop. If the program stops before this, applied entries are still
  // listed, but their staged files are gone, so the next run skips and drops them.
  write_pending(install_dir, kept, nullptr);
  return result;
}

}  // namespace velmar::platform
