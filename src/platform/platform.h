#pragma once
// Our stand-in for the desktop platform services the program needs (folders, temp files,
// memory and disk queries, opening things with the desktop, interface fonts).
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>

namespace velmar::platform {

// Folder name of the per-user data folder.
inline constexpr const char* APP_NAME = "VelmarMapDownloader";

// $APPDATA/VelmarMapDownloader when APPDATA is set and not empty, else
// ${XDG_DATA_HOME:-~/.local/share}/VelmarMapDownloader. Not created.
QString user_data_dir();

// Folder of the running executable (VELMAR_INSTALL_DIR overrides it, for tests).
QString install_dir();

// Folder of the running executable itself, ignoring any override.
QString executable_dir();

// A private per-user temporary folder (mode 0700, owned by us), created when missing.
// Returns an empty string when it cannot be made safe.
QString private_temp_dir();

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
