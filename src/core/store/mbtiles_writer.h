#pragma once
// MBTiles output shared by the tile export and the tile-folder packer: the file layout, the
// per-level ground resolution, tile corner geometry and the 15 metadata rows.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <memory>
#include <vector>

namespace SQLite {
class Database;
}

namespace velmar {

inline constexpr double EARTH_CIRCUMFERENCE = 40075016.686;  // metres
inline constexpr int TILE_SIZE = 256;                         // pixels per tile side
inline constexpr int MBTILES_BATCH_SIZE = 5000;               // tile rows per insert transaction

// Metres per pixel of level z: EARTH_CIRCUMFERENCE / 2^z / TILE_SIZE.
double resolution_for_zoom(int z);

struct LonLat {
  double lon = 0;
  double lat = 0;
};
// North-west corner of tile (x, y) at level z (XYZ rows).
LonLat tile_to_lonlat(int x, int y, int z);

struct LonLatBox {
  double west = 0;
  double south = 0;
  double east = 0;
  double north = 0;
};
LonLatBox tile_bbox(int x, int y, int z);

// A running union of tile boxes; starts empty (west 180, east -180, south 90, north -90).
struct BoundsAccumulator {
  LonLatBox box{180.0, 90.0, -180.0, -90.0};
  void add(const LonLatBox& b);
};

// XYZ row -> TMS row (rows counted from the south edge).
inline int tms_row(int z, int y) { return int((qint64(1) << z) - 1 - y); }

// One row of the MBTiles `tiles` table; tile_row is the TMS row.
struct MBTilesRow {
  int zoom_level = 0;
  int tile_column = 0;
  int tile_row = 0;
  double resolution = 0;
  QByteArray tile_data;
};

using MetadataRows = QList<QPair<QString, QString>>;

// The EPSG:3857 definition written into "crs wkt": 22 lines, no final line feed, the direct
// children of PROJCS indented by `child_indent` blanks and 4 more for each deeper level. The
// tile export writes 16, the folder packer 12; WKT readers ignore the layout.
QString epsg3857_wkt(int child_indent = 16);

// Centre of a tileset: longitude, latitude and zoom.
struct MapCenter {
  double lon = 0;
  double lat = 0;
  int zoom = 0;
};

// The 15 metadata rows in their fixed order. `format` is written as given ("png", "jpeg",
// "jpg", ...); numbers of bounds and centre in their shortest round-trip form.
MetadataRows mbtiles_metadata(const QString& format, const LonLatBox& bounds, const MapCenter& center,
                              int minzoom, int maxzoom, int wkt_indent = 16);

// Writes one MBTiles file (WAL, synchronous NORMAL, 10 MB cache, page size 4096). Both
// tables are created only when missing and rows are INSERT OR REPLACE, so an existing file
// is added to. Failures throw std::runtime_error. One writer is used on one thread.
class MBTilesWriter {
 public:
  explicit MBTilesWriter(QString db_path);
  ~MBTilesWriter();
  MBTilesWriter(const MBTilesWriter&) = delete;
  MBTilesWriter& operator=(const MBTilesWriter&) = delete;

  const QString& db_path() const { return _db_path; }
  // Opens or creates the file (creating its folder) and the two tables.
  void open();
  bool is_open() const { return bool(_db); }
  // Inserts or replaces (name, value) pairs in one transaction.
  void insert_metadata(const MetadataRows& rows);
  // Inserts or replaces the rows in one transaction; on failure the transaction is rolled
  // back (none of the rows stays) and the failure passed on.
  void bulk_insert(const std::vector<MBTilesRow>& rows);
  // The metadata rows the file holds now (name -> value).
  QMap<QString, QString> read_metadata();
  // After the last commit: puts the file back on a rollback journal and closes it, so the
  // delivered file opens read-only anywhere (a WAL file needs write access to its folder).
  // Returns false, with a warning logged, when the switch failed (another connection still has
  // the file open); the file is complete either way.
  bool finish();
  void close();

 private:
  QString _db_path;
  std::unique_ptr<SQLite::Database> _db;
};

}  // namespace velmar
