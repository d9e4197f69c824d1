/*
 * Writes map tiles and their metadata into an MBTiles file, which is an SQLite database, and
 * supplies the tile geometry and metadata rows that go with it. A writer is opened first, then
 * takes metadata and batches of tiles in any order, each batch in one transaction, and ends with
 * finish, which leaves WAL mode and closes the file. The open connection in _db is the shared
 * state: inserting or reading without it throws.
 */
#include "core/store/mbtiles_writer.h"

#include "core/store/sqlite_support.h"
#include "utils/json_text.h"
#include "utils/logging.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cmath>

namespace velmar {

// Each zoom level halves the value, as the tiles along the equator double: 1 at zoom 0, 8 at zoom
// 3.
double resolution_for_zoom(int z) { return EARTH_CIRCUMFERENCE / std::ldexp(1.0, z) / TILE_SIZE; }

// Gives the north-west corner of a tile by the inverse Web Mercator formula, with y counted from
// the north. Tile 0,0 at zoom 0 gives -180 and about 85.05; tile 1,1 at zoom 1 gives 0,0.
LonLat tile_to_lonlat(int x, int y, int z) {
  const double n = std::ldexp(1.0, z);
  const double lon = x / n * 360.0 - 180.0;
  const double lat = std::atan(std::sinh(M_PI * (1.0 - 2.0 * y / n))) * (180.0 / M_PI);
  return {lon, lat};
}

LonLatBox tile_bbox(int x, int y, int z) {
  const LonLat nw = tile_to_lonlat(x, y, z);
  // The south-east corner is the north-west corner of the diagonal neighbour. For the last column
  // x + 1 equals the tile count, which gives longitude 180.
  const LonLat se = tile_to_lonlat(x + 1, y + 1, z);
  return {nw.lon, se.lat, se.lon, nw.lat};
}

// Grows the box to cover b by plain comparison, without wrapping: boxes on either side of the 180°
// meridian join to one that spans -180 to 180.
void BoundsAccumulator::add(const LonLatBox& b) {
  box.west = std::min(box.west, b.west);
  box.south = std::min(box.south, b.south);
  box.east = std::max(box.east, b.east);
  box.north = std::max(box.north, b.north);
}

QString epsg3857_wkt(int child_indent) {
  // (depth below PROJCS, clause)
  static const std::pair<int, const char*> lines[] = {
      {-1, "PROJCS[\"WGS 84 / Pseudo-Mercator\","},
      {0, "GEOGCS[\"WGS 84\","},
      {1, "DATUM[\"WGS_1984\","},
      {2, "SPHEROID[\"WGS 84\",6378137,298.257223563,"},
      {3, "AUTHORITY[\"EPSG\",\"7030\"]],"},
      {2, "AUTHORITY[\"EPSG\",\"6326\"]],"},
      {1, "PRIMEM[\"Greenwich\",0,"},
      {2, "AUTHORITY[\"EPSG\",\"8901\"]],"},
      {1, "UNIT[\"degree\",0.0174532925199433,"},
      {2, "AUTHORITY[\"EPSG\",\"9122\"]],"},
      {1, "AUTHORITY[\"EPSG\",\"4326\"]],"},
      {0, "PROJECTION[\"Mercator_1SP\"],"},
      {0, "PARAMETER[\"central_meridian\",0],"},
      {0, "PARAMETER[\"scale_factor\",1],"},
      {0, "PARAMETER[\"false_easting\",0],"},
      {0, "PARAMETER[\"false_northing\",0],"},
      {0, "UNIT[\"metre\",1,"},
      {1, "AUTHORITY[\"EPSG\",\"9001\"]],"},
      {0, "AXIS[\"X\",EAST],"},
      {0, "AXIS[\"Y\",NORTH],"},
      {0, "EXTENSION[\"PROJ4\",\"+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 "
          "+units=m +nadgrids=@null +wktext +no_defs\"],"},
      {0, "AUTHORITY[\"EPSG\",\"3857\"]]"},
  };
  QStringList out;
  for (const auto& [depth, text] : lines) {
    // The first line stays at the margin whatever child_indent is; with child_indent 4, a clause
    // at depth 2 gets 4 + 4 * 2 = 12 spaces.
    const int indent = depth < 0 ? 0 : child_indent + 4 * depth;
    out << QString(indent, QLatin1Char(' ')) + QString::fromLatin1(text);
  }
  return out.join(QLatin1Char('\n'));
}

// All values are text, as the metadata table stores them. Bounds are joined as
// west,south,east,north and the center as lon,lat,zoom; wkt_indent changes only the blanks in the
// WKT.
MetadataRows mbtiles_metadata(const QString& format, const LonLatBox& bounds, const MapCenter& center,
                              int minzoom, int maxzoom, int wkt_indent) {
  auto num = [](double v) { return QString::fromStdString(float_text(v)); };
  return {
      {"version", "1.3"},
      {"name", "MBTiles"},
      {"type", "baselayer"},
      {"format", format},
      {"tile width", "256"},
      {"tile_height", "256"},
      {"bounds", QStringList{num(bounds.west), num(bounds.south), num(bounds.east), num(bounds.north)}.join(',')},
      {"center", QStringList{num(center.lon), num(center.lat), QString::number(center.zoom)}.join(',')},
      {"minzoom", QString::number(minzoom)},
      {"maxzoom", QString::number(maxzoom)},
      {"description", QStringLiteral("MBTiles由墨舟地图助手创建")},
      {"crs wkt", epsg3857_wkt(wkt_indent)},
      {"crs wkid", "3857"},
      {"axis_positive_direction", "ENU"},
      {"axis_origin", "0,0"},
  };
}

MBTilesWriter::MBTilesWriter(QString db_path) : _db_path(std::move(db_path)) {}

MBTilesWriter::~MBTilesWriter() { close(); }

void MBTilesWriter::open() {
  // Lets a writer be opened again: the old connection is released before the file is opened anew.
  close();
  auto db = open_sqlite(_db_path);
  // Must come before the tables are created, because SQLite fixes the page size once the database
  // has content.
  db->exec("PRAGMA page_size=4096");
  db->exec(
      "CREATE TABLE IF NOT EXISTS metadata (name TEXT PRIMARY KEY, value TEXT);"
      "CREATE TABLE IF NOT EXISTS tiles ("
      " zoom_level INTEGER NOT NULL,"
      " tile_column INTEGER NOT NULL,"
      " tile_row INTEGER NOT NULL,"
      " resolution REAL,"
      " tile_data BLOB,"
      " PRIMARY KEY (zoom_level, tile_column, tile_row))");
  // Taken over only after the tables exist, so an exception above leaves the writer closed, not
  // half open.
  _db = std::move(db);
}

namespace {

// BEGIN ... COMMIT that rolls back when left without commit.
class WriteTx {
 public:
  // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not in the
  // middle of a batch.
  explicit WriteTx(SQLite::Database& db) : _db(db) { _db.exec("BEGIN IMMEDIATE"); }
  void commit() {
    _db.exec("COMMIT");
    // Set only after COMMIT succeeds; if that throws, the destructor still rolls back.
    _done = true;
  }
  // May run while another exception is on its way, when a second one would end the program, so a
  // failed ROLLBACK is swallowed.
  ~WriteTx() {
    if (_done) return;
    try {
      _db.exec("ROLLBACK");
    } catch (const std::exception&) {
    }
  }

 private:
  SQLite::Database& _db;
  bool _done = false;
};

SQLite::Database& need(const std::unique_ptr<SQLite::Database>& db) {
  if (!db) throw std::runtime_error("MBTiles file is not open");
  return *db;
}

}  // namespace

// All rows are stored or none. A name already present gets the new value.
void MBTilesWriter::insert_metadata(const MetadataRows& rows) {
  auto& db = need(_db);
  WriteTx tx(db);
  SQLite::Statement s(db, "INSERT OR REPLACE INTO metadata (name, value) VALUES (?, ?)");
  for (const auto& [name, value] : rows) {
    s.reset();
    s.bind(1, name.toStdString());
    s.bind(2, value.toStdString());
    s.exec();
  }
  s.reset();
  tx.commit();
}

void MBTilesWriter::bulk_insert(const std::vector<MBTilesRow>& rows) {
  auto& db = need(_db);
  WriteTx tx(db);
  // Declared after tx, so on an exception the statement is destroyed before the rollback runs.
  SQLite::Statement s(db,
                      "INSERT OR REPLACE INTO tiles (zoom_level, tile_column, tile_row, resolution, tile_data)"
                      " VALUES (?, ?, ?, ?, ?)");
  for (const auto& r : rows) {
    s.reset();
    s.bind(1, r.zoom_level);
    s.bind(2, r.tile_column);
    s.bind(3, r.tile_row);
    s.bind(4, r.resolution);
    // SQLite reads the tile bytes straight from the row, without a copy, so `rows` must stay
    // unchanged until the call returns.
    s.bindNoCopy(5, static_cast<const void*>(r.tile_data.constData()), r.tile_data.size());
    s.exec();
  }
  s.reset();
  tx.commit();
}

QMap<QString, QString> MBTilesWriter::read_metadata() {
  SQLite::Statement s(need(_db), "SELECT name, value FROM metadata");
  QMap<QString, QString> out;
  while (s.executeStep())
    out.insert(QString::fromStdString(s.getColumn(0).getString()), QString::fromStdString(s.getColumn(1).getString()));
  return out;
}

// Ends the writing and always closes the connection. True means that SQLite confirmed the "delete"
// journal mode; otherwise `mode` holds the mode still in force or the error text, for the log.
// Since need() sits inside the try, calling this on a closed writer gives false, not an exception.
bool MBTilesWriter::finish() {
  std::string mode;
  try {
    mode = need(_db).execAndGet("PRAGMA journal_mode=DELETE").getString();
  } catch (const std::exception& e) {
    mode = e.what();
  }
  close();
  if (mode == "delete") return true;
  LOG_WARNING(get_logger(QStringLiteral("mbtiles_writer")),
              QStringLiteral("MBTiles 文件仍为 WAL 模式，只读打开可能失败: %1 (%2)").arg(_db_path, QString::fromStdString(mode)));
  return false;
}

void MBTilesWriter::close() { _db.reset(); }

}  // namespace velmar
