#pragma once
// Our stand-in for the desktop platform services the program needs (folders, temp files,
// memory and disk queries, opening things with the desktop, interface fonts).
#include <QString>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmar::platform {

// Folder name of the per-user data folder.
inline constexpr const char* APP_NAME = "VelmarMapDownloader";

// $APPDATA/VelmarMapDownloader when APPDATA is set and not empty, else
// ${XDG_DATA_HOME:-~/.local/share}/VelmarMapDownloader. Not created.
QString user_data_dir();

// The per-user folder, created with mode 0700 when missing (its parents as usual) and
// tightened to 0700 when it is ours and open to others: it holds user sources, the job list
// and the token. Empty when it cannot be made.
QString ensure_user_data_dir();

// Creates the folder `dir` with its missing parents; when it lies in the per-user folder, that
// folder is made private first (ensure_user_data_dir). False when the folder is not there after.
bool make_user_path(const QString& dir);

// Creates `path` as an empty file of mode 0600 when it is missing (never through a link), so a
// database opened there afterwards is private, with its journal files, which SQLite creates with
// the database's mode. An existing file is left as it is. False when it cannot be created.
bool create_private_file(const QString& path);

// Writes all `size` bytes to `fd`, going on after short writes and interruptions; false when a
// write fails.
bool write_all(int fd, const char* data, std::size_t size);

// Folder of the running executable (VELMAR_INSTALL_DIR overrides it, for tests).
QString install_dir();

// Folder of the running executable itself, ignoring any override.
QString executable_dir();

// A private per-user temporary folder (mode 0700, owned by us): velmarmap-<uid> under
// XDG_RUNTIME_DIR, else under the temporary folder, created when missing. When that name is
// taken by something not ours (another user's folder, a link, a file), it is left alone, a
// warning is given and a fresh folder velmarmap-<uid>-XXXXXX made by mkdtemp beside it serves
// for the rest of the run. Returns an empty string when no private folder can be had.
QString private_temp_dir();

// Where the platform layer's warnings go (the program's log once logging is set up); without
// a handler they go to qWarning. Any thread.
void set_warning_handler(std::function<void(const QString&)> handler);

// Creates a new file exclusively (O_CREAT|O_EXCL, mode 0600) inside `dir` with the given
// name; when the name exists, a name with a random six-character suffix before the extension
// is tried. Returns the path created, or empty on failure.
QString create_exclusive_file(const QString& dir, const QString& name);

// Opens a folder or link with the desktop's handler; false when nothing handled it.
bool open_with_desktop(const QUrl& url);
// Replaces the desktop's handler (tests record instead of opening); an empty one restores it.
void set_desktop_opener(std::function<bool(const QUrl&)> opener);

// Physical memory the system can still give out, in bytes (0 when unknown).
std::uint64_t available_physical_memory();

// Free space for an unprivileged user on the file system of `folder`, in bytes; -1 on error.
// A folder that does not exist yet is looked up through its nearest existing parent.
std::int64_t free_disk_space(const QString& folder);

// Maps the Windows interface fonts to the CJK font installed here.
void install_font_substitutions();

}  // namespace velmar::platform
