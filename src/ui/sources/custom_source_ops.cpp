#include "ui/sources/custom_source_ops.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

#include "core/catalog/tile_service_manager.h"
#include "core/tiles/tile_math.h"
#include "platform/platform.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& lg() { return get_logger(QStringLiteral("custom_source_ops")); }

// Shared by the address check and the path functions, so a new placeholder added here is
// recognised by all of them. Other braces, such as {s}, do not count as tile coordinates.
const QStringList& placeholders() {
  static const QStringList kAll = {QStringLiteral("{z}"),  QStringLiteral("{x}"),       QStringLiteral("{y}"),
                                   QStringLiteral("{-y}"), QStringLiteral("{quadkey}"), QStringLiteral("{q}")};
  return kAll;
}

bool has_placeholder(const QString& text) {
  for (const QString& p : placeholders())
    if (text.contains(p)) return true;
  return false;
}

// "D:/..." : a drive letter, a colon and a slash at the start.
bool is_drive_path(const QString& path) {
  return path.size() >= 3 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':') && path.at(2) == QLatin1Char('/');
}

QString with_file_prefix(const QString& path) {
  if (path.startsWith(QLatin1String("file://"))) return path;
  if (is_drive_path(path)) return QStringLiteral("file:///") + path;
  if (path.startsWith(QLatin1Char('/'))) return QStringLiteral("file://") + path;
  return path;
}

// A whole number in 0..limit written in decimal digits only.
std::optional<int> folder_number(const QString& name, int limit) {
  static const QRegularExpression kDigits(QStringLiteral("^[0-9]+$"));
  // Nine digits at most (999999999) always fit an int, so toInt below cannot overflow. With a
  // limit of 22, "12" gives 12, while "23", "-1" and "z5" give nothing.
  if (!kDigits.match(name).hasMatch() || name.size() > 9) return std::nullopt;
  const int n = name.toInt();
  if (n > limit) return std::nullopt;
  return n;
}

// Unlike folder_number this allows a sign and any length, so callers must still check the
// conversion for overflow.
bool is_whole_number(const QString& name) {
  static const QRegularExpression kInt(QStringLiteral("^[+-]?[0-9]+$"));
  return kInt.match(name).hasMatch();
}

QString strip_trailing_separators(QString path) {
  while (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))) path.chop(1);
  return path;
}

}  // namespace

// Returns true with an empty text, or false with the message for the user. A local address must
// use forward slashes after the drive letter: "D:/tiles" passes, but "D:\tiles" does not until
// normalize_local_path has converted it.
std::pair<bool, QString> validate_tile_url(const QString& url_in, bool is_online) {
  const QString url = url_in.trimmed();
  if (url.isEmpty()) return {false, QStringLiteral("地图地址不能为空")};
  if (!is_online) {
    if (url.startsWith(QLatin1String("file://")) || url.mid(1, 2) == QLatin1String(":/") ||
        url.startsWith(QLatin1Char('/')))
      return {true, QString()};
    return {false, QStringLiteral("本地地图地址必须以 file:// 或盘符（如 D:/）开头")};
  }
  const QString lower = url.toLower();
  if (!lower.startsWith(QLatin1String("http://")) && !lower.startsWith(QLatin1String("https://")))
    return {false, QStringLiteral("在线地图地址必须以 http:// 或 https:// 开头")};

  // The host part lies between "//" and the next "/", "?" or "#"; braces of a template ({s})
  // are allowed in it, so no URL parser is asked.
  const int start = url.indexOf(QStringLiteral("//")) + 2;
  int end = url.size();
  for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
    const int at = url.indexOf(stop, start);
    if (at >= 0 && at < end) end = at;
  }
  QString netloc = url.mid(start, end - start);
  // Login details before the last "@" are not part of the host and would confuse the checks below.
  if (netloc.contains(QLatin1Char('@'))) netloc = netloc.mid(netloc.lastIndexOf(QLatin1Char('@')) + 1);
  if (netloc.contains(QLatin1Char('[')) != netloc.contains(QLatin1Char(']')))
    return {false, QStringLiteral("无效的网址格式：%1").arg(QStringLiteral("Invalid IPv6 URL"))};
  if (netloc.isEmpty()) return {false, QStringLiteral("无效的网址格式：缺少域名")};
  // The port is cut off first, so "localhost:8080" is compared as "localhost". Any other host
  // needs a dot.
  const QString domain = netloc.section(QLatin1Char(':'), 0, 0);
  if (domain != QLatin1String("localhost") && !domain.contains(QLatin1Char('.')))
    return {false, QStringLiteral("无效的域名：%1").arg(domain)};

  // Only logged, not refused: an address without tile placeholders is still accepted.
  if (!has_placeholder(url))
    LOG_WARNING(lg(),
                QStringLiteral("URL 中未包含瓦片坐标占位符（{z},{x},{y} 或 {quadkey}），可能无法正确拼接瓦片地址。"));
  return {true, QString()};
}

QString normalize_local_path(const QString& path_in, const QString& image_format) {
  if (path_in.isEmpty()) return QString();
  QString path = path_in.trimmed();
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (has_placeholder(path)) return with_file_prefix(path);
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  path += QStringLiteral("{z}/{x}/{y}.") + image_format;
  return with_file_prefix(path);
}

QString local_dir_from_template(const QString& url_template) {
  QString path = url_template;
  if (path.startsWith(QLatin1String("file://"))) path = path.mid(7);
  if (path.startsWith(QLatin1Char('/')) && is_drive_path(path.mid(1))) path = path.mid(1);
  static const QRegularExpression kTail(QStringLiteral("\\{z\\}/\\{x\\}/\\{y\\}\\.[^/]*$"));
  path.remove(kTail);
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

QString local_dir_to_verify(const QString& url_template) {
  QString path = url_template;
  if (path.startsWith(QLatin1String("file://"))) {
    path = path.mid(7);
    if (path.startsWith(QLatin1Char('/')) && is_drive_path(path.mid(1))) path = path.mid(1);
  }
  // The earliest placeholder of any kind marks the end of the fixed part: "D:/t/{z}/{y}/{x}.png"
  // is cut before "{z}" and gives "D:/t". Without a placeholder the whole path is kept.
  int cut = path.size();
  for (const QString& p : placeholders()) {
    const int at = path.indexOf(p);
    if (at >= 0 && at < cut) cut = at;
  }
  return strip_trailing_separators(path.left(cut));
}

bool is_absolute_local_dir(const QString& folder) { return !folder.isEmpty() && QDir::isAbsolutePath(folder); }

// Fills the result in stages and returns early with what is known so far: nothing without a
// numbered level folder, only the zoom range without images, and no centre without a tile whose
// name is a number.
LocalTileScan scan_local_tile_dir(const QString& dir_path) {
  LocalTileScan out;
  const QFileInfo root_info(dir_path);
  if (dir_path.isEmpty() || !root_info.isDir()) return out;

  std::optional<int> lo, hi;
  QDirIterator levels(dir_path, QDir::Dirs | QDir::NoDotAndDotDot);
  while (levels.hasNext()) {
    levels.next();
    const std::optional<int> z = folder_number(levels.fileName(), 22);
    if (!z) continue;
    // Both bounds are set together, so a known lo means hi is known too. Only the extremes count:
    // folders "3" and "7" give 3 to 7 even if the levels between are missing.
    lo = lo ? std::min(*lo, *z) : *z;
    hi = hi ? std::max(*hi, *z) : *z;
  }
  if (!lo) return out;
  out.min_zoom = lo;
  out.max_zoom = hi;

  static const QStringList kImageExts = {"png", "jpg", "jpeg", "bmp", "gif"};
  QStringList order;  // extensions in the order first counted (ties go to the earlier)
  QMap<QString, int> counts;
  std::optional<std::pair<qint64, qint64>> sample;

  QDirIterator columns(QDir(dir_path).filePath(QString::number(*hi)), QDir::Dirs | QDir::NoDotAndDotDot);
  // Stops opening columns once a sample tile is found, which keeps a large folder quick to scan.
  // The inner loop still finishes the current column, so the format count covers all of its files.
  while (columns.hasNext() && !sample) {
    columns.next();
    const QString column_name = columns.fileName();
    if (!is_whole_number(column_name)) continue;
    QDirIterator files(columns.filePath(), QDir::Files);
    while (files.hasNext()) {
      files.next();
      const QString name = files.fileName();
      const int dot = name.lastIndexOf(QLatin1Char('.'));
      if (dot < 0) continue;
      QString ext = name.mid(dot + 1).toLower();
      if (!kImageExts.contains(ext)) continue;
      if (ext == QLatin1String("jpeg")) ext = QStringLiteral("jpg");
      if (!counts.contains(ext)) order << ext;
      counts[ext] += 1;
      if (!sample && is_whole_number(name.left(dot))) {
        bool ok_x = false, ok_y = false;
        const qint64 x = column_name.toLongLong(&ok_x);
        const qint64 y = name.left(dot).toLongLong(&ok_y);
        // A name with too many digits for 64 bits fails the conversion and is passed over; a later
        // file can still be the sample.
        if (ok_x && ok_y) sample = std::make_pair(x, y);
      }
    }
  }
  if (counts.isEmpty()) return out;
  QString best = order.first();
  for (const QString& ext : order)
    if (counts[ext] > counts[best]) best = ext;
  out.format = best;
  if (!sample) return out;

  // The corner of the tile one step further in x and y is this tile's opposite corner, so the mean
  // of the two gives its middle. The result is the centre of one sample tile, not of the whole
  // folder.
  const LngLat nw = tile_to_lat_lon(sample->first, sample->second, *hi);
  const LngLat se = tile_to_lat_lon(sample->first + 1, sample->second + 1, *hi);
  out.center_lon = (nw.lng + se.lng) / 2.0;
  out.center_lat = (nw.lat + se.lat) / 2.0;
  return out;
}

// Returns either the file name inside logo_dir with no error, or an empty name with the error
// text. The name may differ from the chosen one, so callers must store the returned name.
LogoCopy copy_logo_into(const QString& chosen, const QString& logo_dir) {
  const QFileInfo src(chosen);
  if (!src.isFile()) return {QString(), QStringLiteral("文件不存在: %1").arg(chosen)};
  if (!QDir().mkpath(logo_dir)) return {QString(), QStringLiteral("无法创建目录: %1").arg(logo_dir)};

  // Taken after mkpath, because a canonical path is empty for a folder that does not exist.
  // Canonical forms also make the comparison hold when links lead to the same folder.
  const QString folder = QFileInfo(logo_dir).canonicalFilePath();
  // Already one of the logo folder's files: a copy onto itself would only destroy it.
  if (src.canonicalPath() == folder && is_plain_logo_name(src.fileName())) return {src.fileName(), QString()};

  QString name = src.fileName();
  // An unusable name is replaced by "logo", keeping the extension only if it forms a plain name as
  // well.
  if (!is_plain_logo_name(name)) {
    const QString ext = src.suffix();
    name =
        QStringLiteral("logo") +
        (is_plain_logo_name(QStringLiteral("logo.") + ext) && !ext.isEmpty() ? QStringLiteral(".") + ext : QString());
  }
  // Created exclusively: a taken name gets a random suffix instead of replacing that file.
  const QString target = platform::create_exclusive_file(logo_dir, name);
  if (target.isEmpty()) return {QString(), QStringLiteral("无法在图标目录中创建文件")};

  QFile in(chosen);
  QFile out(target);
  QString error;
  if (!in.open(QIODevice::ReadOnly)) {
    error = in.errorString();
  } else if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    error = out.errorString();
  } else {
    while (error.isEmpty() && !in.atEnd()) {
      const QByteArray chunk = in.read(1 << 16);
      // An empty chunk alone is not a failure; only the file's error state tells a read error
      // apart. A short write, as on a full disk, ends the loop too.
      if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
        error = in.errorString();
      else if (out.write(chunk) != chunk.size())
        error = out.errorString();
    }
    // Written data may still sit in the buffer, so a write error can first show up here.
    if (error.isEmpty() && !out.flush()) error = out.errorString();
  }
  // Closed before a possible removal, since Windows does not delete a file that is still open.
  out.close();
  if (!error.isEmpty()) {
    QFile::remove(target);
    return {QString(), error};
  }
  // Times are set through a fresh handle after the last write, which would otherwise update them
  // again. Failure here is ignored, as the copy itself is complete.
  QFile stamped(target);
  if (stamped.open(QIODevice::ReadWrite)) {
    stamped.setFileTime(src.lastModified(), QFileDevice::FileModificationTime);
    stamped.setFileTime(src.lastRead(), QFileDevice::FileAccessTime);
  }
  return {QFileInfo(target).fileName(), QString()};
}

}  // namespace velmar::ui
