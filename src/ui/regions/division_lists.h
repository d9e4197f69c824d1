#pragma once
// The three division lists that ship with the program (data/division: province.txt "name,code",
// city.txt "province,city,code", county.txt "city,county,code"; UTF-8, one record a line) and
// the two readers over them: the tree's reader, which keeps file order and hangs children
// under their parent's NAME, and the mapping reader, which maps codes to names for the display
// names of the district chooser.
//
// Pure functions over files; no widgets. Any thread.
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmar {
struct AdministrativeDivision;
}

namespace velmar::ui {

inline const QString DEFAULT_DIVISION_DIR = QStringLiteral("data/division");

// A relative division folder is taken below the install folder, whatever the working folder.
QString resolve_division_dir(const QString& division_dir = DEFAULT_DIVISION_DIR);

struct DivisionEntry {
  QString name;
  QString code;
  bool operator==(const DivisionEntry& o) const { return name == o.name && code == o.code; }
};

// What the tree shows, read before the first item is made.
struct DivisionTreeLists {
  QList<DivisionEntry> provinces;                 // first appearance order; a repeated name takes the last code
  QHash<QString, QList<DivisionEntry>> cities;    // province name -> cities in file order
  QHash<QString, QList<DivisionEntry>> counties;  // city name -> counties in file order
};

// The tree reader. Fails with the loader's message ("division目录不存在: ...",
// "省级区划文件不存在: ...", "省级区划文件为空或格式不正确", "加载区划数据失败: ...").
struct DivisionTreeRead {
  std::optional<DivisionTreeLists> lists;
  QString error;
};
DivisionTreeRead read_division_tree_lists(const QString& division_dir);

// A map that keeps the order in which codes first appeared (a repeated code keeps its place
// and takes the last value).
template <class V>
struct OrderedCodeMap {
  QStringList order;
  QHash<QString, V> values;
  void insert(const QString& code, const V& value) {
    if (!values.contains(code)) order << code;
    values.insert(code, value);
  }
  bool contains(const QString& code) const { return values.contains(code); }
  V value(const QString& code) const { return values.value(code); }
  int size() const { return order.size(); }
};

struct DivisionMappings {
  OrderedCodeMap<QString> provinces;                 // code -> province name
  OrderedCodeMap<QPair<QString, QString>> cities;    // code -> (province name, city name)
  OrderedCodeMap<QPair<QString, QString>> counties;  // code -> (city name, county name)
};

// The mapping reader: never fails; a missing file gives an empty map, a reading error is
// logged ("加载行政区划映射失败: ...") and the maps read so far are returned.
DivisionMappings load_division_mappings(const QString& division_dir = DEFAULT_DIVISION_DIR);

// Display text of a district for the chooser: "{name}({city})", "{name}({province}-{city})",
// "{name}({province})" or "{name}({adcode})".
QString get_full_district_name(const AdministrativeDivision& district, const DivisionMappings& maps);

}  // namespace velmar::ui
