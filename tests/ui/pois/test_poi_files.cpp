// Point-of-interest files: the four export formats (exact JSON texts, the Shapefile's fields and
// byte cuts, the workbook read back with OGR), the export dialog flow, round trips, and the
// import readers on fixtures made here.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <cpl_conv.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/platform.h"
#include "support/ui/recording_prompter.h"
#include "ui/pois/poi_exporter.h"
#include "ui/pois/poi_importer.h"

using namespace velmar;
using velmar::ui::POIExporter;
using velmar::ui::POIImporter;
using velmar::ui::PoiPoint;
using velmar::ui::PoiReadResult;

namespace {

// unique_ptr skips its deleter for null, so a failed open or create needs no special case. Closing
// also flushes, so a dataset written through Ds is complete on disk only after that.
struct DsClose {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Ds = std::unique_ptr<GDALDataset, DsClose>;

Ds open_ogr(const QString& path, const char* const* options = nullptr) {
  GDALAllRegister();
  return Ds(static_cast<GDALDataset*>(
      GDALOpenEx(QFile::encodeName(path).constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, options, nullptr)));
}

// For LONG_DESC the four characters taken 22 times give 88, and the three appended make 91, or 273
// bytes of UTF-8.
QString repeat(const QString& s, int n) {
  QString out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A description of 90 Chinese characters: 270 bytes, over the DBF width of 254.
const QString LONG_DESC = repeat(QStringLiteral("长城内外"), 22) + QStringLiteral("尽朝晖");

POI make(qint64 id, const QString& name, double lng, double lat, std::optional<qint64> group, const QString& desc,
         const QString& created, const QString& updated, int visible) {
  POI p;
  p.id = id;
  p.name = name;
  p.lng = lng;
  p.lat = lat;
  p.group_id = group;
  p.description = desc;
  p.created_time = created;
  p.updated_time = updated;
  p.visible = visible;
  return p;
}

// Two contrasting points. The first takes the caller's group, has a description too long for the
// Shapefile and is visible; the second has quotes in its name, no group, a null description and
// visible 0. Each has a fraction of a second on one of its times.
QList<POI> sample(std::optional<qint64> group) {
  return {make(1, "天安门", 116.0, 40.0, group, LONG_DESC, "2024-05-01T08:30:15.123456", "2024-05-02T09:00:00", 1),
          make(2, "外滩 \"Bund\"", 121.490317, 31.241701, std::nullopt, QString(), "2024-05-01T08:30:15",
               "2024-05-03T10:11:12.5", 0)};
}

QString read_text(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return QString::fromUtf8(f.readAll());
}

// The ASSERT leaves only this helper, not the calling test. The file is flushed and closed when f
// goes out of scope, before the caller reads it.
void write_text(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// A workbook with one sheet of the given columns; a cell of type OFTReal is written as a
// number when its text reads as one, empty texts stay empty cells.
void write_xlsx(const QString& path, const QList<std::pair<QString, OGRFieldType>>& columns,
                const QList<QStringList>& rows) {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("XLSX");
  ASSERT_NE(driver, nullptr);
  // Zero sizes with GDT_Unknown ask for a vector dataset. The workbook is complete once ds closes
  // at the end of this function.
  Ds ds(driver->Create(QFile::encodeName(path).constData(), 0, 0, 0, GDT_Unknown, nullptr));
  ASSERT_TRUE(ds);
  OGRLayer* layer = ds->CreateLayer("Sheet1", nullptr, wkbNone, nullptr);
  for (const auto& [name, type] : columns) {
    OGRFieldDefn defn(name.toUtf8().constData(), type);
    ASSERT_EQ(layer->CreateField(&defn), OGRERR_NONE);
  }
  for (const QStringList& row : rows) {
    OGRFeature* f = OGRFeature::CreateFeature(layer->GetLayerDefn());
    for (int i = 0; i < row.size(); ++i)
      if (!row[i].isEmpty()) f->SetField(i, row[i].toUtf8().constData());
    ASSERT_EQ(layer->CreateFeature(f), OGRERR_NONE);
    OGRFeature::DestroyFeature(f);
  }
}

// A null geometry gives a record without a shape. The unique_ptr makes the struct move-only, so
// the tests fill their vectors with push_back; an initializer list would need copies.
struct ShpFeature {
  std::unique_ptr<OGRGeometry> geometry;
  QString name;  // empty: unset
};

// With wkbUnknown as type, the Shapefile driver takes the layer's shape type from the first
// geometry written. name_field lets a test spell the column differently.
void write_shapefile(const QString& path, OGRwkbGeometryType type, std::vector<ShpFeature> features,
                     const char* name_field = "name") {
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("ESRI Shapefile");
  Ds ds(driver->Create(QFile::encodeName(path).constData(), 0, 0, 0, GDT_Unknown, nullptr));
  ASSERT_TRUE(ds);
  // Given null, CSLSetNameValue starts a new list. CreateLayer does not take it over, hence the
  // CSLDestroy after the call.
  char** options = CSLSetNameValue(nullptr, "ENCODING", "UTF-8");
  OGRLayer* layer = ds->CreateLayer("points", nullptr, type, options);
  CSLDestroy(options);
  OGRFieldDefn name(name_field, OFTString);
  ASSERT_EQ(layer->CreateField(&name), OGRERR_NONE);
  for (ShpFeature& sf : features) {
    OGRFeature* f = OGRFeature::CreateFeature(layer->GetLayerDefn());
    if (!sf.name.isEmpty()) f->SetField(0, sf.name.toUtf8().constData());
    // SetGeometry stores a copy, so sf keeps owning its geometry and nothing is freed twice.
    if (sf.geometry) f->SetGeometry(sf.geometry.get());
    ASSERT_EQ(layer->CreateFeature(f), OGRERR_NONE);
    OGRFeature::DestroyFeature(f);
  }
}

std::unique_ptr<OGRGeometry> wkt(const char* text) {
  OGRGeometry* g = nullptr;
  OGRGeometryFactory::createFromWkt(text, nullptr, &g);
  return std::unique_ptr<OGRGeometry>(g);
}

QStringList names_of(const PoiReadResult& r) {
  QStringList out;
  for (const PoiPoint& p : r.points) out << p.name;
  return out;
}

}  // namespace

// ---- text helpers ----

TEST(POIExportText, Utf8PrefixCutsOnCharacterBoundaries) {
  // chars and bytes are separate limits, and the tighter one decides. After one letter, three-byte
  // characters stop at 1 + 16 × 3 = 49 bytes; after two letters they fill exactly 50. In 254 bytes
  // 84 of them fit (252), as the 85th would need 255.
  struct Case {
    QString text;
    int chars;
    int bytes;
    QString expected;
  };
  // The emoji takes two QChar units and four bytes. With chars = 1 the whole pair is expected, so
  // chars counts characters and not units; with 10 bytes two of the three fit, using 8.
  const Case cases[] = {
      {repeat("a", 60), 50, 50, repeat("a", 50)},
      {repeat("中", 17), 50, 50, repeat("中", 16)},    // 51 bytes: the 17th does not fit
      {repeat("中", 84), 255, 254, repeat("中", 84)},  // 252 bytes
      {repeat("中", 85), 255, 255, repeat("中", 85)},  // exactly 255 bytes
      {repeat("中", 90), 255, 254, repeat("中", 84)},
      {"a" + repeat("中", 20), 50, 50, "a" + repeat("中", 16)},
      {"ab" + repeat("中", 20), 50, 50, "ab" + repeat("中", 16)},
      {QString::fromUtf8("\xF0\x9F\x98\x80") + "x", 1, 50, QString::fromUtf8("\xF0\x9F\x98\x80")},  // a pair
      {repeat(QString::fromUtf8("\xF0\x9F\x98\x80"), 3), 10, 10, repeat(QString::fromUtf8("\xF0\x9F\x98\x80"), 2)},
      {"", 50, 50, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const QByteArray cut = POIExporter::utf8_prefix(c.text, c.chars, c.bytes);
    EXPECT_LE(cut.size(), c.bytes);
    EXPECT_EQ(QString::fromUtf8(cut), c.expected);
  }
}

TEST(POIExportText, SafeFileNames) {
  // Slashes and backslashes are removed, and so are leading dots and blanks: " .. /x" loses its
  // slash, then everything before the "x". Dots further in stay, so ".v2" survives. Where nothing
  // is left, as for "...", the name falls back to 兴趣点.
  const std::pair<const char*, const char*> cases[] = {
      {"兴趣点", "兴趣点"},
      {"分组_../../etc_兴趣点", "分组_....etc_兴趣点"},
      {"../secret", "secret"},
      {".hidden", "hidden"},
      {" .. /x", "x"},
      {"a\\b/c", "abc"},
      {"...", "兴趣点"},
      {"", "兴趣点"},
      {"兴趣点_故宫.v2", "兴趣点_故宫.v2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(POIExporter::safe_file_name(QString::fromUtf8(in)), out) << in;
}

TEST(POIExportText, WorkbookTimes) {
  // A "T" marks the form to convert: it becomes a blank and the fraction is cut, so
  // 08:30:15.123456 ends as 08:30:15. Text without a "T" passes through, fraction included.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01T08:30:15.123456", "2024-05-01 08:30:15"},
      {"2024-05-01T08:30:15", "2024-05-01 08:30:15"},
      {"2024-05-01 08:30:15.5", "2024-05-01 08:30:15.5"},  // no "T": unchanged
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(POIExporter::excel_time(in), out) << in;
}

// ---- an older workbook (.xls), which GDAL reads but cannot write ----

namespace {

// Little-endian bytes of an integer.
template <typename T>
QByteArray le(T v) {
  // The size of T fixes how many bytes are written, which is why callers cast their values: a
  // plain int literal would add four bytes where the layout wants two. The 16-bit value 0x0809
  // comes out as 09 08.
  QByteArray out;
  for (std::size_t i = 0; i < sizeof(T); ++i) out += char((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
  return out;
}

// A record is its type, the length of its data and the data, so four bytes come before the data.
// BIFF8 limits the data of one record to 8224 bytes and nothing here splits longer data, so the
// string table has to stay within that.
QByteArray biff_record(std::uint16_t type, const QByteArray& data) {
  return le(type) + le(std::uint16_t(data.size())) + data;
}

QByteArray biff_bof(std::uint16_t kind) {
  return biff_record(0x0809, le(std::uint16_t(0x0600)) + le(kind) + le(std::uint16_t(0x0DBB)) +
                                 le(std::uint16_t(0x07CC)) + le(std::uint32_t(0)) + le(std::uint32_t(6)));
}

// One sheet "Sheet1" of text cells and number cells (a cell reading as a number), blanks left out,
// as a BIFF8 stream in a compound file of 512-byte sectors. The stream must reach the
// compound file's 4096-byte cut-off (smaller streams live in its mini stream): give enough rows.
bool write_xls(const QString& path, const QList<QStringList>& rows) {
  // strings and sst grow together, so the position of a text in strings is also its position in
  // the table written to the file. Text cells store only that index. A repeated text is stored
  // once, while text_cells still counts each use.
  QStringList strings;
  QByteArray sst;
  std::uint32_t text_cells = 0;
  QByteArray cells;
  for (int r = 0; r < rows.size(); ++r)
    for (int c = 0; c < rows[r].size(); ++c) {
      const QString& cell = rows[r][c];
      if (cell.isEmpty()) continue;  // a blank cell has no record
      bool number = false;
      const double v = cell.toDouble(&number);
      const QByteArray at = le(std::uint16_t(r)) + le(std::uint16_t(c)) + le(std::uint16_t(0));
      if (number) {
        // memcpy takes the bit pattern of the double without the undefined behaviour of a pointer
        // cast; le then puts the eight bytes in file order.
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        cells += biff_record(0x0203, at + le(bits));
        continue;
      }
      if (!strings.contains(cell)) {
        strings << cell;
        // The count is in UTF-16 units, and the units follow as they lie in memory. Unlike the
        // values passed through le, this relies on a little-endian machine.
        sst += le(std::uint16_t(cell.size())) + char(1) +
               QByteArray(reinterpret_cast<const char*>(cell.utf16()), cell.size() * 2);
      }
      ++text_cells;
      cells += biff_record(0x00FD, at + le(std::uint32_t(strings.indexOf(cell))));
    }
  QByteArray globals = biff_bof(0x0005) + biff_record(0x0042, le(std::uint16_t(1200)));
  for (int i = 0; i < 16; ++i)
    globals += biff_record(0x00E0, le(std::uint16_t(0)) + le(std::uint16_t(0)) +
                                       le(std::uint16_t(i < 15 ? 0xFFF5 : 0x0001)) + QByteArray(14, '\0'));
  // Built before the record that names the sheet, because its size is part of the offset stored
  // there.
  const QByteArray tail =
      biff_record(0x00FC, le(text_cells) + le(std::uint32_t(strings.size())) + sst) + biff_record(0x000A, QByteArray());
  const QByteArray name = "Sheet1";
  // Offset of the sheet part from the start of the stream. The record that holds it is not
  // appended yet, so its size is added by hand: 4 bytes of record header, 8 of fixed data and 6
  // for "Sheet1", 18 in all. If that record changes, this sum must change with it, or the offset
  // points into the wrong place.
  const int sheet_at = globals.size() + 4 + 8 + name.size() + tail.size();
  globals +=
      biff_record(0x0085, le(std::uint32_t(sheet_at)) + QByteArray(2, '\0') + char(name.size()) + char(0) + name);
  int columns = 0;
  for (const QStringList& row : rows) columns = std::max(columns, int(row.size()));
  const QByteArray sheet =
      biff_bof(0x0010) +
      biff_record(0x0200, le(std::uint32_t(0)) + le(std::uint32_t(rows.size())) + le(std::uint16_t(0)) +
                              le(std::uint16_t(columns)) + le(std::uint16_t(0))) +
      cells + biff_record(0x000A, QByteArray());
  QByteArray stream = globals + tail + sheet;
  if (stream.size() < 4096) return false;

  // Sectors: the stream, one directory sector, one allocation-table sector.
  constexpr int kSector = 512;
  // Rounded up: 5000 bytes need (5000 + 511) / 512 = 10 sectors. Sector 0 is the one after the
  // header, so the stream takes 0 to n - 1, followed by the directory and the allocation table.
  // The final write has to keep that order.
  const std::uint32_t n = (stream.size() + kSector - 1) / kSector;
  const std::uint32_t dir = n, fat = n + 1;
  // One table sector holds 512 / 4 = 128 entries, one per sector, and fat is the highest sector
  // number used. So n may reach 126, a stream of 64,512 bytes; a longer one would need a second
  // table sector.
  if (fat >= kSector / 4) return false;
  const std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;
  // Taken before the padding, since the directory entry has to give the true length of the stream.
  const std::int32_t length = stream.size();
  stream.append(QByteArray(n * kSector - stream.size(), '\0'));
  QByteArray table;
  // The entry of a stream sector names the next sector, and the last one ends the chain; the
  // directory is a chain of one. With n = 10, entries 0 to 8 hold 1 to 9, entries 9 and 10 hold
  // kEnd, entry 11 marks the table itself, and 12 to 127 are free.
  for (std::uint32_t i = 0; i < kSector / 4; ++i)
    table += le(i + 1 < n ? i + 1 : i < n || i == dir ? kEnd : i == fat ? 0xFFFFFFFD : kFree);
  // An entry is 128 bytes: 64 for the zero-padded name, 16 for its length, the type and the links,
  // 36 zeros and 12 for start and size. The name length is in bytes and counts a closing zero
  // unit, so "Workbook" gives 18.
  const auto entry = [&](const QString& entry_name, char type, std::uint32_t child, std::uint32_t start,
                         std::uint32_t size) {
    QByteArray e(reinterpret_cast<const char*>(entry_name.utf16()), entry_name.size() * 2);
    e += QByteArray(64 - e.size(), '\0');
    e += le(std::uint16_t((entry_name.size() + 1) * 2)) + type + char(1) + le(kFree) + le(kFree) + le(child);
    e += QByteArray(36, '\0') + le(start) + le(size) + le(std::uint32_t(0));
    return e;
  };
  // The root's child is entry 1, the workbook stream, which starts at sector 0. The two empty
  // entries added next fill the directory to 4 × 128 = 512 bytes, one full sector.
  QByteArray directory = entry("Root Entry", 5, 1, kEnd, 0) + entry("Workbook", 2, kFree, 0, std::uint32_t(length));
  directory += entry(QString(), 0, kFree, 0, 0) + entry(QString(), 0, kFree, 0, 0);
  QByteArray header = QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(16, '\0');
  header += le(std::uint16_t(0x3E)) + le(std::uint16_t(3)) + le(std::uint16_t(0xFFFE)) + le(std::uint16_t(9)) +
            le(std::uint16_t(6)) + QByteArray(6, '\0');
  header += le(std::uint32_t(0)) + le(std::uint32_t(1)) + le(dir) + le(std::uint32_t(0)) + le(std::uint32_t(4096)) +
            le(kEnd) + le(std::uint32_t(0)) + le(kEnd) + le(std::uint32_t(0)) + le(fat);
  // The fields so far make 80 bytes, and 108 entries of 4 bytes bring the header to 512. fat,
  // appended last above, opens the list of table sectors; the free entries after it say there are
  // no more.
  for (int i = 0; i < 108; ++i) header += le(kFree);
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(header + stream + directory + table) > 0;
}

}  // namespace

// ---- writers ----

TEST(POIExportFormats, GeoJsonAndJsonGoldenText) {
  // The first point has every value, the second lacks its description, group and times, so the
  // expected texts show both outcomes.
  const QList<POI> pois{
      make(1, "天安门", 116.0, 40.0, 3, "城楼", "2024-05-01T08:30:15.123456", "2024-05-02T09:00:00", 1),
      make(2, "外滩", 121.490317, 31.241701, std::nullopt, QString(), QString(), QString(), 0)};
  // The whole file is compared, so the indent, the order of members, the ".0" on whole
  // coordinates, the unescaped Chinese text and the missing final newline are all fixed. An absent
  // value is written as null, not left out.
  const QString geojson = R"({
  "type": "FeatureCollection",
  "features": [
    {
      "type": "Feature",
      "geometry": {
        "type": "Point",
        "coordinates": [
          116.0,
          40.0
        ]
      },
      "properties": {
        "id": 1,
        "name": "天安门",
        "description": "城楼",
        "group_id": 3,
        "visible": 1,
        "created_time": "2024-05-01T08:30:15.123456",
        "updated_time": "2024-05-02T09:00:00"
      }
    },
    {
      "type": "Feature",
      "geometry": {
        "type": "Point",
        "coordinates": [
          121.490317,
          31.241701
        ]
      },
      "properties": {
        "id": 2,
        "name": "外滩",
        "description": null,
        "group_id": null,
        "visible": 0,
        "created_time": null,
        "updated_time": null
      }
    }
  ]
})";
  // Here the members are flat and visible comes last, after the times, whereas the GeoJSON
  // properties put it before them.
  const QString json = R"([
  {
    "id": 1,
    "name": "天安门",
    "lng": 116.0,
    "lat": 40.0,
    "description": "城楼",
    "group_id": 3,
    "created_time": "2024-05-01T08:30:15.123456",
    "updated_time": "2024-05-02T09:00:00",
    "visible": 1
  },
  {
    "id": 2,
    "name": "外滩",
    "lng": 121.490317,
    "lat": 31.241701,
    "description": null,
    "group_id": null,
    "created_time": null,
    "updated_time": null,
    "visible": 0
  }
])";
  QTemporaryDir dir;
  QString error;
  ASSERT_TRUE(POIExporter::_to_geojson(pois, dir.filePath("a.geojson"), &error)) << error.toStdString();
  ASSERT_TRUE(POIExporter::_to_json(pois, dir.filePath("a.json"), &error)) << error.toStdString();
  EXPECT_EQ(read_text(dir.filePath("a.geojson")), geojson);
  EXPECT_EQ(read_text(dir.filePath("a.json")), json);
}

TEST(POIExportFormats, ShapefileFieldsGroupsAndByteCuts) {
  // The writer reads group names from the per-user store.
  POIStorage store;
  ASSERT_TRUE(store.ready());
  const qint64 g = *store.add_group(repeat("名", 20));
  QList<POI> pois = sample(g);
  pois << make(3, repeat("很长的名字", 12), 1.5, -2.25, 424242, "", "", "", 1);  // group gone, 60 chars
  QTemporaryDir dir;
  QString error;
  ASSERT_TRUE(POIExporter::_to_shapefile(pois, dir.filePath("点.shp"), &error)) << error.toStdString();
  for (const char* part : {".shp", ".shx", ".dbf", ".prj", ".cpg"})
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("点") + part))) << part;
  // Nothing of the work folder is left behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 5);
  EXPECT_EQ(read_text(dir.filePath("点.cpg")).trimmed(), "UTF-8");

  Ds ds = open_ogr(dir.filePath("点.shp"));
  ASSERT_TRUE(ds);
  OGRLayer* layer = ds->GetLayer(0);
  EXPECT_EQ(wkbFlatten(layer->GetGeomType()), wkbPoint);
  ASSERT_NE(layer->GetSpatialRef(), nullptr);
  EXPECT_STREQ(layer->GetSpatialRef()->GetAuthorityCode(nullptr), "4326");
  OGRFeatureDefn* defn = layer->GetLayerDefn();
  struct Field {
    const char* name;
    OGRFieldType type;
    int width;
    int precision;
  };
  // GDAL reads a 10-digit integer column as a 64-bit one.
  const Field expected[] = {{"id", OFTInteger64, 10, 0}, {"name", OFTString, 50, 0}, {"group_name", OFTString, 50, 0},
                            {"desc", OFTString, 254, 0}, {"lng", OFTReal, 15, 8},    {"lat", OFTReal, 15, 8}};
  ASSERT_EQ(defn->GetFieldCount(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(defn->GetFieldDefn(i)->GetNameRef(), expected[i].name);
    EXPECT_EQ(defn->GetFieldDefn(i)->GetType(), expected[i].type);
    EXPECT_EQ(defn->GetFieldDefn(i)->GetWidth(), expected[i].width);
    EXPECT_EQ(defn->GetFieldDefn(i)->GetPrecision(), expected[i].precision);
  }
  // GetNextFeature returns a feature the caller must destroy, which the deleter does. Each reset
  // below fetches the next feature and then destroys the old one.
  std::unique_ptr<OGRFeature, void (*)(OGRFeature*)> f(layer->GetNextFeature(), OGRFeature::DestroyFeature);
  EXPECT_EQ(f->GetFieldAsInteger(0), 1);
  EXPECT_EQ(QString::fromUtf8(f->GetFieldAsString(1)), "天安门");
  // 20 characters of 3 bytes: 16 fit into 50 bytes.
  EXPECT_EQ(QString::fromUtf8(f->GetFieldAsString(2)), repeat("名", 16));
  // 90 characters: 84 fit into 254 bytes, none split.
  EXPECT_EQ(QString::fromUtf8(f->GetFieldAsString(3)), LONG_DESC.left(84));
  EXPECT_DOUBLE_EQ(f->GetGeometryRef()->toPoint()->getX(), 116.0);
  EXPECT_DOUBLE_EQ(f->GetFieldAsDouble(5), 40.0);
  f.reset(layer->GetNextFeature());
  EXPECT_STREQ(f->GetFieldAsString(2), "");  // no group
  EXPECT_STREQ(f->GetFieldAsString(3), "");  // no description
  EXPECT_EQ(QString::fromUtf8(f->GetFieldAsString(1)), "外滩 \"Bund\"");
  f.reset(layer->GetNextFeature());
  EXPECT_STREQ(f->GetFieldAsString(2), "");  // its group is gone
  // Of the name's 180 bytes 48 remain: 16 characters, as a 17th would need 51 and the column holds
  // 50.
  EXPECT_EQ(QString::fromUtf8(f->GetFieldAsString(1)), repeat("很长的名字", 12).left(16));
  EXPECT_DOUBLE_EQ(f->GetFieldAsDouble(4), 1.5);
  // The store opened without a path is not in the temporary folder, so the group has to be taken
  // out again.
  store.delete_group(g);
}

TEST(POIExportFormats, WorkbookReadBackWithOgr) {
  QTemporaryDir dir;
  QString error;
  ASSERT_TRUE(POIExporter::_to_excel(sample(7), dir.filePath("表.xlsx"), &error)) << error.toStdString();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"表.xlsx"});
  Ds ds = open_ogr(dir.filePath("表.xlsx"));
  ASSERT_TRUE(ds);
  ASSERT_EQ(ds->GetLayerCount(), 1);
  OGRLayer* layer = ds->GetLayer(0);
  EXPECT_STREQ(layer->GetName(), "Sheet1");
  OGRFeatureDefn* defn = layer->GetLayerDefn();
  QStringList headers;
  for (int i = 0; i < defn->GetFieldCount(); ++i) headers << QString::fromUtf8(defn->GetFieldDefn(i)->GetNameRef());
  EXPECT_EQ(headers, QStringList({"id", "名称", "经度(wgs84)", "纬度(wgs84)", "描述", "分组ID", "创建时间", "更新时间",
                                  "可见"}));
  EXPECT_EQ(layer->GetFeatureCount(), 2);
  std::unique_ptr<OGRFeature, void (*)(OGRFeature*)> f(layer->GetNextFeature(), OGRFeature::DestroyFeature);
  EXPECT_EQ(f->GetFieldAsInteger64(0), 1);
  EXPECT_EQ(QString::fromUtf8(f->GetFieldAsString(1)), "天安门");
  EXPECT_EQ(defn->GetFieldDefn(2)->GetType(), OFTReal);  // numbers, not text
  EXPECT_DOUBLE_EQ(f->GetFieldAsDouble(2), 116.0);
  EXPECT_EQ(QString::fromUtf8(f->GetFieldAsString(4)), LONG_DESC);  // kept whole here
  EXPECT_EQ(f->GetFieldAsInteger64(5), 7);
  // The dashes show that the cell is text: a date field would be printed by OGR with slashes.
  EXPECT_STREQ(f->GetFieldAsString(6), "2024-05-01 08:30:15");
  EXPECT_STREQ(f->GetFieldAsString(7), "2024-05-02 09:00:00");
  EXPECT_EQ(QString::fromUtf8(f->GetFieldAsString(8)), "是");
  f.reset(layer->GetNextFeature());
  EXPECT_FALSE(f->IsFieldSetAndNotNull(4));  // empty description cell
  EXPECT_FALSE(f->IsFieldSetAndNotNull(5));  // empty group cell
  EXPECT_STREQ(f->GetFieldAsString(7), "2024-05-03 10:11:12");
  EXPECT_EQ(QString::fromUtf8(f->GetFieldAsString(8)), "否");
}

TEST(POIExportFormats, RoundTripThroughEveryFormat) {
  POIStorage store;
  const qint64 g = *store.add_group("景点");
  QList<POI> pois = sample(g);
  // Longitude 0.0 catches a writer or reader that takes zero for a missing value.
  pois << make(3, "零点", 0.0, -33.5, std::nullopt, "", "", "", 1);
  struct Format {
    const char* ext;
    bool (*write)(const QList<POI>&, const QString&, QString*);
    PoiReadResult (*read)(const QString&);
  };
  const Format formats[] = {{".shp", &POIExporter::_to_shapefile, &POIImporter::_read_shapefile},
                            {".xlsx", &POIExporter::_to_excel, &POIImporter::_read_excel},
                            {".geojson", &POIExporter::_to_geojson, &POIImporter::_read_geojson},
                            {".json", &POIExporter::_to_json, &POIImporter::_read_json}};
  QTemporaryDir dir;
  for (const Format& f : formats) {
    SCOPED_TRACE(f.ext);
    const QString path = dir.filePath(QStringLiteral("兴趣点") + f.ext);
    QString error;
    ASSERT_TRUE(f.write(pois, path, &error)) << error.toStdString();
    // Writing again replaces the file.
    ASSERT_TRUE(f.write(pois, path, &error)) << error.toStdString();
    EXPECT_EQ(POIImporter::reader_for(path), f.read);
    const PoiReadResult r = f.read(path);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_EQ(r.points.size(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r.points[i].name, pois[i].name);
      EXPECT_DOUBLE_EQ(r.points[i].lng, pois[i].lng);
      EXPECT_DOUBLE_EQ(r.points[i].lat, pois[i].lat);
    }
  }
  store.delete_group(g);
}

// ---- the export dialog ----

TEST(POIExportDialog, FlowFiltersFoldersAndBoxes) {
  test::RecordingPrompter prompts;
  test::ScopedPrompter scope(prompts);
  QList<QUrl> opened;
  // The opener stays set until replaced and captures opened by reference, so the end of the test
  // resets it; a later call would otherwise write to a list that is gone.
  platform::set_desktop_opener([&](const QUrl& u) {
    opened << u;
    return true;
  });
  // The exporter remembers its last folder between calls, so it is cleared first. With none
  // remembered the dialog starts in the home folder, as checked below.
  POIExporter::set_last_export_dir({});
  QTemporaryDir dir;

  POIExporter::export_pois({}, nullptr);
  ASSERT_EQ(prompts.message_titles(), QStringList{"提示"});
  EXPECT_EQ(prompts.message_texts(), QStringList{"没有可导出的兴趣点"});
  EXPECT_TRUE(prompts.of_kind("save_file").isEmpty());

  // Cancelled: nothing written, nothing said.
  POIExporter::export_pois(sample(std::nullopt), nullptr, "../../.x/兴趣点_故宫");
  ASSERT_EQ(prompts.of_kind("save_file").size(), 1);
  const auto ask = prompts.of_kind("save_file")[0];
  EXPECT_EQ(ask.title, "导出兴趣点");
  EXPECT_EQ(ask.text, "Shapefile (*.shp);;Excel (*.xlsx);;GeoJSON (*.geojson);;JSON (*.json)");
  // Without its slashes the name is "....x兴趣点_故宫", and then the leading dots go. Stripping dots
  // only before the slashes were removed would leave some in front, since the later ones still
  // stood behind a slash.
  EXPECT_EQ(ask.dir, QDir::home().filePath("x兴趣点_故宫"));
  EXPECT_EQ(prompts.records.size(), 2);

  // typed is what the file dialog returns and written is the path expected on disk. An extension
  // that matches the filter in either case is kept and a missing one is added. A different one is
  // not replaced but extended: points.json under the GeoJSON filter becomes points.json.geojson.
  struct Case {
    QString typed;
    QString filter;
    QString written;
  };
  const Case cases[] = {
      {dir.filePath("points.GEOJSON"), "GeoJSON (*.geojson)", dir.filePath("points.GEOJSON")},
      {dir.filePath("points.json"), "GeoJSON (*.geojson)", dir.filePath("points.json.geojson")},
      {dir.filePath("points"), "JSON (*.json)", dir.filePath("points.json")},
      {dir.filePath("points"), "Excel (*.xlsx)", dir.filePath("points.xlsx")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written.toStdString());
    prompts.records.clear();
    opened.clear();
    prompts.answer_file(c.typed, c.filter);
    POIExporter::export_pois(sample(std::nullopt), nullptr);
    EXPECT_TRUE(QFileInfo::exists(c.written));
    ASSERT_EQ(prompts.message_titles(), QStringList{"导出成功"});
    EXPECT_EQ(prompts.message_texts()[0], QStringLiteral("已导出 2 个兴趣点至:\n") + c.written);
    EXPECT_EQ(prompts.of_kind("message")[0].buttons, QStringList{"确认"});
    // Opened however the box closed (the recorder closes it with its escape answer).
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
  }
  EXPECT_EQ(POIExporter::last_export_dir(), dir.path());

  // A failed write: the box tells, and the next export still starts in that folder.
  prompts.records.clear();
  opened.clear();
  const QString missing = dir.filePath("gone/points.json");
  prompts.answer_file(missing, "JSON (*.json)");
  POIExporter::export_pois(sample(std::nullopt), nullptr);
  ASSERT_EQ(prompts.message_titles(), QStringList{"导出失败"});
  EXPECT_TRUE(opened.isEmpty());
  // No answer is queued this time, so nothing is exported; the call only puts the starting folder
  // on record.
  POIExporter::export_pois(sample(std::nullopt), nullptr);
  EXPECT_EQ(prompts.of_kind("save_file").last().dir, dir.filePath("gone/兴趣点"));
  platform::set_desktop_opener({});
  POIExporter::set_last_export_dir({});
}

// ---- readers ----

TEST(POIImport, ShapefileReader) {
  QTemporaryDir dir;
  // An unnamed point is numbered by its place among the points kept: 鼓楼 is the second, so the next
  // unnamed one is 点3. The feature without geometry is dropped and uses no number, so the last is
  // 点4, not 点5.
  std::vector<ShpFeature> points;
  points.push_back({wkt("POINT (116.1 39.1)"), ""});
  points.push_back({wkt("POINT (116.2 39.2)"), "鼓楼"});
  points.push_back({wkt("POINT (116.3 39.3)"), ""});
  points.push_back({nullptr, "无几何"});
  points.push_back({wkt("POINT (116.4 39.4)"), ""});
  write_shapefile(dir.filePath("pts.shp"), wkbUnknown, std::move(points));
  PoiReadResult r = POIImporter::_read_shapefile(dir.filePath("pts.shp"));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(names_of(r), QStringList({"点1", "鼓楼", "点3", "点4"}));
  EXPECT_DOUBLE_EQ(r.points[3].lng, 116.4);
  EXPECT_DOUBLE_EQ(r.points[3].lat, 39.4);

  std::vector<ShpFeature> upper;
  upper.push_back({wkt("POINT (1 2)"), "大写"});
  write_shapefile(dir.filePath("upper.shp"), wkbPoint, std::move(upper), "NAME");
  EXPECT_EQ(names_of(POIImporter::_read_shapefile(dir.filePath("upper.shp"))), QStringList{"大写"});

  // Polygons and multi-points are no points.
  std::vector<ShpFeature> polygons;
  polygons.push_back({wkt("POLYGON ((0 0,1 0,1 1,0 0))"), "面"});
  write_shapefile(dir.filePath("poly.shp"), wkbPolygon, std::move(polygons));
  std::vector<ShpFeature> multi;
  multi.push_back({wkt("MULTIPOINT ((1 1),(2 2))"), "多点"});
  write_shapefile(dir.filePath("multi.shp"), wkbMultiPoint, std::move(multi));
  // A readable file with other shapes is no error: ok holds and the list is empty. The missing
  // file further down fails with a message instead.
  for (const char* name : {"poly.shp", "multi.shp"}) {
    r = POIImporter::_read_shapefile(dir.filePath(name));
    EXPECT_TRUE(r.ok) << name;
    EXPECT_TRUE(r.points.isEmpty()) << name;
  }

  r = POIImporter::_read_shapefile(dir.filePath("missing.shp"));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.isEmpty());
}

TEST(POIImport, GeoJsonAndJsonReaders) {
  struct Case {
    const char* what;
    PoiReadResult (*read)(const QString&);
    const char* text;
    bool ok;
    QStringList names;
    QList<double> lngs;
  };
  // This reader turns a number into a name (15 into "15") and tries Name when name is empty.
  // Features with another shape, no geometry or a single coordinate are skipped without using a
  // number, so the fifth feature is 点2. A lone feature or bare geometry gives no points, but no
  // error either.
  const auto geo = &POIImporter::_read_geojson;
  // This reader accepts an array, a single object or an object with a features list. For a
  // coordinate it passes over null and empty text to the next spelling, but takes 0 as a value. An
  // object lacking a coordinate is skipped, whereas text that is no number fails the whole file,
  // good entries included.
  const auto json = &POIImporter::_read_json;
  const Case cases[] = {
      {"geojson names and skips",
       geo,
       R"({"type":"FeatureCollection","features":[
          {"type":"Feature","geometry":{"type":"Point","coordinates":[116.1,39.1]},"properties":{"name":15}},
          {"type":"Feature","geometry":{"type":"LineString","coordinates":[[1,2],[3,4]]},"properties":{}},
          {"type":"Feature","geometry":null,"properties":{"name":"无"}},
          {"type":"Feature","geometry":{"type":"Point","coordinates":[5]}},
          {"type":"Feature","geometry":{"type":"Point","coordinates":[116.2,39.2,50]},"properties":null},
          {"type":"Feature","geometry":{"type":"Point","coordinates":[116.3,39.3]},"properties":{"name":"","Name":"备用"}}]})",
       true,
       {"15", "点2", "备用"},
       {116.1, 116.2, 116.3}},
      {"geojson single feature",
       geo,
       R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"name":"a"}})",
       true,
       {},
       {}},
      {"geojson bare geometry", geo, R"({"type":"Point","coordinates":[1,2]})", true, {}, {}},
      {"geojson malformed", geo, R"({"type":)", false, {}, {}},
      {"json longitude latitude Name",
       json,
       R"([{"longitude":116.4,"latitude":39.9,"Name":"甲"},{"longitude":"121.5","latitude":"31.2","Name":"乙"}])",
       true,
       {"甲", "乙"},
       {116.4, 121.5}},
      {"json zero is a value", json, R"({"lng":0,"lat":51.5,"name":"格林尼治"})", true, {"格林尼治"}, {0.0}},
      {"json empty text falls through", json, R"([{"lng":"","x":116.4,"lat":39.9}])", true, {"未命名"}, {116.4}},
      {"json null falls through", json, R"([{"lng":null,"longitude":117,"y":30}])", true, {"未命名"}, {117.0}},
      {"json lacking a latitude",
       json,
       R"([{"lng":116.4,"name":"缺纬度"},{"lng":1,"lat":2,"name":"有"}])",
       true,
       {"有"},
       {1.0}},
      {"json not a number", json, R"([{"lng":1,"lat":2},{"lng":"abc","lat":39.9}])", false, {}, {}},
      {"json features member", json, R"({"features":[{"x":1,"y":2,"name":"特"}]})", true, {"特"}, {1.0}},
      {"json geojson saved as json",
       json,
       R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}}]})",
       true,
       {},
       {}},
      {"json malformed", json, "[1,", false, {}, {}},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir.filePath("in.json");
    write_text(path, QByteArray(c.text));
    const PoiReadResult r = c.read(path);
    ASSERT_EQ(r.ok, c.ok) << r.error.toStdString();
    if (!c.ok) {
      EXPECT_FALSE(r.error.isEmpty());
      continue;
    }
    EXPECT_EQ(names_of(r), c.names);
    ASSERT_EQ(r.points.size(), c.lngs.size());
    for (int i = 0; i < c.lngs.size(); ++i) EXPECT_DOUBLE_EQ(r.points[i].lng, c.lngs[i]);
  }
  EXPECT_FALSE(POIImporter::_read_json(dir.filePath("missing.json")).ok);
}

TEST(POIImport, ExcelReader) {
  using Cols = QList<std::pair<QString, OGRFieldType>>;
  struct Case {
    const char* what;
    Cols columns;
    QList<QStringList> rows;
    bool ok;
    QStringList names;
    QList<double> lats;
  };
  // Title is not taken for a name column, so those points are numbered. A row with an empty or
  // non-numeric coordinate is skipped and the others are kept, while the JSON reader fails on
  // "abc". Of name and 名称 the column further right wins, and a whole number becomes "15", without
  // a decimal part.
  const Case cases[] = {
      {"english headers, no name column",
       {{"Longitude", OFTReal}, {"Latitude", OFTReal}, {"Title", OFTString}},
       {{"116.1", "39.1", "甲"}, {"116.2", "39.2", "乙"}},
       true,
       {"点1", "点2"},
       {39.1, 39.2}},
      {"empty latitude cell skipped, counter unmoved",
       {{"lng", OFTReal}, {"lat", OFTReal}},
       {{"116.1", "39.1"}, {"116.2", ""}, {"116.3", "39.3"}},
       true,
       {"点1", "点2"},
       {39.1, 39.3}},
      {"all text cells: the first row is still the header row",
       {{"经度", OFTString}, {"纬度", OFTString}, {"名称", OFTString}},
       {{"116.4", "39.9", "景山"}, {"abc", "39.9", "坏行"}, {"121.5", "31.2", "外滩"}},
       true,
       {"景山", "外滩"},
       {39.9, 31.2}},
      {"rightmost match wins, x and y exactly",
       {{"lng", OFTReal}, {"X", OFTReal}, {"y", OFTReal}, {"name", OFTString}, {"名称", OFTString}},
       {{"1", "116.5", "40.5", "英", "中"}},
       true,
       {"中"},
       {40.5}},
      {"whole numbers as names",
       {{"经度(wgs84)", OFTReal}, {"纬度(wgs84)", OFTReal}, {"名称", OFTInteger}},
       {{"116", "40", "15"}},
       true,
       {"15"},
       {40.0}},
      {"no latitude column", {{"lng", OFTReal}, {"高度", OFTReal}}, {{"116", "40"}}, false, {}, {}},
  };
  QTemporaryDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir.filePath(QStringLiteral("t%1.xlsx").arg(n++));
    write_xlsx(path, c.columns, c.rows);
    const PoiReadResult r = POIImporter::_read_excel(path);
    ASSERT_EQ(r.ok, c.ok) << r.error.toStdString();
    if (!c.ok) {
      EXPECT_EQ(r.error, "Excel 中未找到经度/纬度列");
      continue;
    }
    EXPECT_EQ(names_of(r), c.names);
    ASSERT_EQ(r.points.size(), c.lats.size());
    for (int i = 0; i < c.lats.size(); ++i) EXPECT_DOUBLE_EQ(r.points[i].lat, c.lats[i]);
  }
}

TEST(POIImport, OlderWorkbookReader) {
  QList<QStringList> rows = {
      {"名称", "经度", "纬度"}, {"天安门", "116.397428", "39.909187"}, {"外滩", "121.490317", ""}};
  // Each row adds a text cell record of 14 bytes and two number records of 18, so 300 rows give
  // 15,000 bytes. That is above the 4096 write_xls demands and leaves ample room below the 64,512
  // its single table sector can map.
  for (int i = 0; i < 300; ++i)
    rows << QStringList{QStringLiteral("点%1").arg(i), QString::number(116 + i * 0.001), QString::number(39.5)};
  QTemporaryDir dir;
  const QString path = dir.filePath("兴趣点.xls");
  ASSERT_TRUE(write_xls(path, rows));
  ASSERT_EQ(POIImporter::reader_for(path), &POIImporter::_read_excel);
  const PoiReadResult r = POIImporter::_read_excel(path);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  ASSERT_EQ(r.points.size(), 301);  // the row without a latitude is skipped
  EXPECT_EQ(r.points[0].name, "天安门");
  EXPECT_DOUBLE_EQ(r.points[0].lng, 116.397428);
  EXPECT_DOUBLE_EQ(r.points[0].lat, 39.909187);
  EXPECT_EQ(r.points[300].name, "点299");
  // The last row holds 116 + 299 × 0.001. QString::number keeps six significant digits by default,
  // just enough for 116.299.
  EXPECT_DOUBLE_EQ(r.points[300].lng, 116.299);
}

TEST(POIImport, DispatchByExtension) {
  // Letter case does not matter, and a dot in a folder name is not taken for the extension. An
  // unknown or missing extension gives null, which a caller has to check before calling the
  // reader.
  EXPECT_EQ(POIImporter::reader_for("a.SHP"), &POIImporter::_read_shapefile);
  EXPECT_EQ(POIImporter::reader_for("a.GeoJSON"), &POIImporter::_read_geojson);
  EXPECT_EQ(POIImporter::reader_for("/x.y/a.json"), &POIImporter::_read_json);
  EXPECT_EQ(POIImporter::reader_for("a.XLSX"), &POIImporter::_read_excel);
  EXPECT_EQ(POIImporter::reader_for("a.xls"), &POIImporter::_read_excel);
  EXPECT_EQ(POIImporter::reader_for("a.kml"), nullptr);
  EXPECT_EQ(POIImporter::reader_for("noext"), nullptr);
  EXPECT_EQ(POIImporter::extension_of("dir/a.KML"), ".KML");
}
