#pragma once
// Checks and conversions of the user map source editor: online template checks, local tile
// folders as "file://" templates and back, a quick scan of a local XYZ folder, and copying a
// chosen logo into the user logo folder.
//
// Pure functions of their arguments and the file system; any thread. Warnings go to the logger
// "custom_source_ops".
#include <QString>

#include <optional>
#include <utility>

namespace velmar::ui {

// (valid, message): online templates must be http(s) with a host that has a dot (or is
// "localhost"); local ones must start with "file://", a drive ("D:/") or "/". A template without
// any tile placeholder is valid; only a warning is logged.
std::pair<bool, QString> validate_tile_url(const QString& url, bool is_online);

// A local folder (or a template typed with placeholders) as a "file://" template:
// D:\tiles\osm + "jpg" -> file:///D:/tiles/osm/{z}/{x}/{y}.jpg. Empty for an empty path.
QString normalize_local_path(const QString& path, const QString& image_format);

// The folder of a stored local template, as the editor shows it again:
// file:///D:/tiles/osm/{z}/{x}/{y}.jpg -> D:/tiles/osm; file:///data/t/{z}/{x}/{y}.png -> /data/t.
QString local_dir_from_template(const QString& url_template);

// The folder a local template reads from, cut before its first placeholder, trailing "/" and
// "\" stripped: what the editor checks for existence. Empty when nothing is left.
QString local_dir_to_verify(const QString& url_template);

// True for a folder that names the same place from any working folder.
bool is_absolute_local_dir(const QString& folder);

// What a scan of a local XYZ folder found: the zoom range of its numbered folders (0..22), the
// centre of a sample tile at the deepest zoom, and the most frequent tile format ("jpeg" counted
// as "jpg"). Each part is absent when not found; no zoom range means nothing was found.
struct LocalTileScan {
  std::optional<int> min_zoom;
  std::optional<int> max_zoom;
  std::optional<double> center_lon;
  std::optional<double> center_lat;
  std::optional<QString> format;
};
// Lists the root, the deepest zoom folder (lazily) and its column folders up to the first that
// holds a numbered tile; a folder that cannot be read counts as one without zoom levels.
LocalTileScan scan_local_tile_dir(const QString& dir_path);

// Places `chosen` (an image file) in the logo folder and returns the name it has there, or an
// error text. A file already lying in the logo folder is used as it is (never copied over
// itself); any other file is copied, with its time stamps, under its own name or, when that
// name is taken, under a new unique one, so no other source's logo is replaced.
struct LogoCopy {
  QString name;   // file name inside the logo folder; empty on failure
  QString error;  // user-facing reason on failure
};
LogoCopy copy_logo_into(const QString& chosen, const QString& logo_dir);

}  // namespace velmar::ui
