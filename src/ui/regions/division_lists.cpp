/*
 * Turns the three comma-separated lists into parent-to-children lists for the tree or code-to-name
 * maps for display names. Both readers go through record_lines, which hands on trimmed lines with
 * at least one comma and throws ReadError; each reader catches it. The tree reader answers such an
 * error with a text and no lists, while the mapping reader logs it and returns what it has.
 * get_full_district_name then works on the maps alone, without touching the files.
 */
#include "ui/regions/division_lists.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <stdexcept>

#include "core/services/region_api.h"
#include "utils/folders.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& logger() { return get_logger(QStringLiteral("ui.regions")); }

// Keeps the message as a QString beside the base's std::string, so the catch blocks can put it
// into their texts without converting bytes back.
class ReadError : public std::runtime_error {
 public:
  explicit ReadError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
  QString text() const { return text_; }

 private:
  QString text_;
};

// The file's lines, stripped, without the empty ones and those without a comma. Throws
// ReadError when the file cannot be read or is not UTF-8.
QStringList record_lines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw ReadError(QStringLiteral("%1: %2").arg(path, file.errorString()));
  const QByteArray bytes = file.readAll();
  QTextCodec::ConverterState state;
  QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
  // The codec replaces malformed bytes instead of failing, so without this check damaged names
  // would enter the lists as if they were real.
  if (state.invalidChars > 0)
    throw ReadError(QStringLiteral("%1: 不是有效的 UTF-8 文本").arg(QFileInfo(path).fileName()));
  // trimmed() does not remove a byte order mark; left in, it would become part of the first
  // record's first field, and that name would match no child's parent.
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList out;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (!line.isEmpty() && line.contains(QLatin1Char(','))) out << line;
  }
  return out;
}

// Empty fields are kept, so positions hold: "A, B ,1" gives A, B, 1 and "A,,1" gives A, an empty
// text, 1.
QStringList fields(const QString& line) {
  QStringList parts = line.split(QLatin1Char(','));
  for (QString& p : parts) p = p.trimmed();
  return parts;
}

// city.txt / county.txt: parent name -> children in file order.
QHash<QString, QList<DivisionEntry>> read_children(const QString& path) {
  QHash<QString, QList<DivisionEntry>> children;
  // A missing list is no error here: the tree then simply has no children at that level.
  if (!QFileInfo::exists(path)) return children;
  for (const QString& line : record_lines(path)) {
    const QStringList f = fields(line);
    if (f.size() < 3) continue;
    // The first child of a parent creates its list. Fields after the third are ignored, and
    // repeated children stay as separate entries.
    children[f[0]].append({f[1], f[2]});
  }
  return children;
}

}  // namespace

QString resolve_division_dir(const QString& division_dir) {
  if (QDir::isAbsolutePath(division_dir)) return QDir::cleanPath(division_dir);
  return QDir::cleanPath(QDir(get_base_path()).filePath(division_dir));
}

// Takes the folder as given, unlike load_division_mappings: a relative path would be looked up
// from the working folder, so resolve_division_dir has to be applied beforehand.
DivisionTreeRead read_division_tree_lists(const QString& division_dir) {
  DivisionTreeRead result;
  if (!QFileInfo(division_dir).isDir()) {
    result.error = QStringLiteral("division目录不存在: %1").arg(division_dir);
    return result;
  }
  const QString province_path = QDir::toNativeSeparators(QDir(division_dir).filePath(QStringLiteral("province.txt")));
  if (!QFileInfo::exists(province_path)) {
    result.error = QStringLiteral("省级区划文件不存在: %1").arg(province_path);
    return result;
  }
  try {
    DivisionTreeLists lists;
    // Province name to its position in lists.provinces, so a repeated name is found without a
    // scan.
    QHash<QString, int> index;
    for (const QString& line : record_lines(province_path)) {
      const int comma = line.indexOf(QLatin1Char(','));
      const QString name = line.left(comma).trimmed();
      const QString code = line.mid(comma + 1).trimmed();  // everything after the first comma
      if (index.contains(name)) {
        // "A,1", "B,2", "A,3" therefore gives A with code 3, then B with code 2.
        lists.provinces[index.value(name)].code = code;
      } else {
        index.insert(name, lists.provinces.size());
        lists.provinces.append({name, code});
      }
    }
    if (lists.provinces.isEmpty()) {
      result.error = QStringLiteral("省级区划文件为空或格式不正确");
      return result;
    }
    lists.cities = read_children(QDir(division_dir).filePath(QStringLiteral("city.txt")));
    lists.counties = read_children(QDir(division_dir).filePath(QStringLiteral("county.txt")));
    // Set only after all reads have succeeded, so a result with an error text has no lists.
    result.lists = std::move(lists);
  } catch (const ReadError& e) {
    result.error = QStringLiteral("加载区划数据失败: %1").arg(e.text());
  }
  return result;
}

DivisionMappings load_division_mappings(const QString& division_dir) {
  DivisionMappings maps;
  const QDir dir(resolve_division_dir(division_dir));
  // One try covers the three files in order. If city.txt cannot be read, the provinces stay
  // filled, the cities are empty and county.txt is not opened.
  try {
    const QString province_path = dir.filePath(QStringLiteral("province.txt"));
    if (QFileInfo::exists(province_path))
      for (const QString& line : record_lines(province_path)) {
        const QStringList f = fields(line);
        maps.provinces.insert(f[1], f[0]);  // a line with a comma has at least two fields
      }
    const QString city_path = dir.filePath(QStringLiteral("city.txt"));
    if (QFileInfo::exists(city_path))
      for (const QString& line : record_lines(city_path)) {
        const QStringList f = fields(line);
        if (f.size() >= 3) maps.cities.insert(f[2], {f[0], f[1]});
      }
    const QString county_path = dir.filePath(QStringLiteral("county.txt"));
    if (QFileInfo::exists(county_path))
      for (const QString& line : record_lines(county_path)) {
        const QStringList f = fields(line);
        if (f.size() >= 3) maps.counties.insert(f[2], {f[0], f[1]});
      }
  } catch (const ReadError& e) {
    LOG_ERROR(logger(), QStringLiteral("加载行政区划映射失败: %1").arg(e.text()));
  }
  return maps;
}

// The code decides the level, tried as county, then city, then province. An unknown code is shown
// itself, in the brackets.
QString get_full_district_name(const AdministrativeDivision& district, const DivisionMappings& maps) {
  const QString& name = district.name;
  const QString& code = district.adcode;
  if (maps.counties.contains(code)) {
    const QString city_name = maps.counties.value(code).first;
    // A county record names only its city, so the province is found by scanning the cities for
    // that name. When two provinces have a city of the same name, the first in file order wins.
    for (const QString& city_code : maps.cities.order) {
      const auto pc = maps.cities.value(city_code);
      if (pc.second != city_name) continue;
      // A city listed under a province of the same name is written once, "name(city)" rather than
      // "name(city-city)".
      if (pc.first == city_name) return QStringLiteral("%1(%2)").arg(name, city_name);
      return QStringLiteral("%1(%2-%3)").arg(name, pc.first, city_name);
    }
    return QStringLiteral("%1(%2)").arg(name, city_name);
  }
  if (maps.cities.contains(code)) {
    const auto pc = maps.cities.value(code);
    if (pc.first == pc.second || pc.first.contains(pc.second)) return QStringLiteral("%1(%2)").arg(name, pc.second);
    return QStringLiteral("%1(%2-%3)").arg(name, pc.first, pc.second);
  }
  if (maps.provinces.contains(code)) return QStringLiteral("%1(%2)").arg(name, maps.provinces.value(code));
  return QStringLiteral("%1(%2)").arg(name, code);
}

}  // namespace velmar::ui
