#pragma once
// Replacing installed files. A file is replaced by writing a copy beside it and renaming it
// over, which also works for a program that is running. Where a file still cannot be
// replaced, its staged copy is recorded in a pending list inside the install folder, which
// the main program applies before it starts next time.
#include <QList>
#include <QString>
#include <QStringList>

namespace velmar::platform {

enum class ReplaceStatus {
  Ok,
  Refused,  // access refused (permission, read-only, busy): worth another attempt
  Failed,   // anything else (disk full, input missing, a folder in the way)
};

struct ReplaceResult {
  ReplaceStatus status = ReplaceStatus::Failed;
  QString error;  // system text with the path concerned
  bool ok() const { return status == ReplaceStatus::Ok; }
};

// Copies `src` over `dest` through a temporary file in dest's folder and a rename, keeping
// the source's permission bits and modification time. `dest` is never seen half written.
ReplaceResult replace_file(const QString& src, const QString& dest);

// Renames `from` onto `to` in one step: `to` is replaced atomically, never deleted first.
// False with `error` set (system text) when the rename fails; both files then stay as they were.
bool rename_over(const QString& from, const QString& to, QString* error = nullptr);

// Name of the pending list inside the install folder.
inline constexpr const char* PENDING_LIST_NAME = "pending_replacements.txt";

struct PendingReplacement {
  QString staged;  // path relative to the install folder, "/" separated
  QString target;  // same
};

// The entries of the pending list (a missing list gives none). Entries that are not plain
// relative paths inside the install folder are dropped.
QList<PendingReplacement> read_pending_replacements(const QString& install_dir);

// Adds entries to the pending list in one atomic write; an entry for a target already listed
// replaces the older one. False with `error` set when the list cannot be written.
bool add_pending_replacements(const QString& install_dir, const QList<PendingReplacement>& entries,
                              QString* error = nullptr);

struct PendingApplyResult {
  int applied = 0;
  QStringList failed;  // targets whose staged copy could not be moved; they stay listed
};

// Moves every staged copy of the pending list onto its target. Applied entries, and entries
// whose staged copy is gone, leave the list; the list is removed once it is empty.
PendingApplyResult apply_pending_replacements(const QString& install_dir);

// True for a relative path without empty, "." or ".." parts, drive letters or backslashes.
bool is_plain_relative_path(const QString& path);

}  // namespace velmar::platform
