#pragma once
// Reads points of interest from Shapefile, GeoJSON, JSON and Excel files into plain lists of
// (lng, lat, name), in file order, coordinates as found (meant as WGS84, never shifted).
// Files written by POIExporter read back; files from elsewhere are read by the field names
// below. The readers never throw and touch no widget, so they may run off the GUI thread; a
// file they cannot read gives a failure with a user-facing text.
//
// Default names: "点{n}" (n = points accepted so far + 1) in the Shapefile, GeoJSON and Excel
// readers; "未命名" in the JSON reader.
#include <QList>
#include <QString>

class QWidget;

namespace velmar::ui {

class MapBridge;

struct PoiPoint {
  double lng = 0;
  double lat = 0;
  QString name;
};

struct PoiReadResult {
  bool ok = true;
  QList<PoiPoint> points;
  QString error;  // when !ok
};

class POIImporter {
 public:
  // Point features of the first layer; name from `name`, `Name` or `NAME`.
  static PoiReadResult _read_shapefile(const QString& path);
  // Point features of a FeatureCollection; name from the properties `name` or `Name`.
  static PoiReadResult _read_geojson(const QString& path);
  // A list of records (or `features`, or one record): `lng`/`longitude`/`x`,
  // `lat`/`latitude`/`y`, `name`/`Name`; a value that is not a number fails the file.
  static PoiReadResult _read_json(const QString& path);
  // The first sheet, its first row the headers (also for sheets of text cells); columns found
  // by header text, the rightmost match winning.
  static PoiReadResult _read_excel(const QString& path);

  // The reader for a file's extension (".shp", ".geojson", ".json", ".xlsx", ".xls", in any
  // letter case); null for another one.
  using Reader = PoiReadResult (*)(const QString&);
  static Reader reader_for(const QString& path);
  // The extension as found, with its dot ("" when none).
  static QString extension_of(const QString& path);

  // The open dialog's filters of both imports.
  static QString file_filter();

  // Shows the points of a file on the 2-D map for this run only (nothing stored).
  static void import_temporary(QWidget* parent, MapBridge* bridge);
  static void clear_temporary(MapBridge* bridge);
};

}  // namespace velmar::ui
