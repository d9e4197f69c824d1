#pragma once
// Writes points of interest to a file of the user's choice: Shapefile, Excel workbook, GeoJSON
// or JSON. export_pois asks for the file (through the prompter), writes it, reports the result
// and opens the folder. Each file is small and written on the calling (GUI) thread.
//
// The writers create the file beside its final name and move it over only when complete, so a
// failed export leaves an older file of that name as it was. They never throw: false with a
// user-facing text.
#include <QList>
#include <QString>

#include "core/store/poi_storage.h"

class QWidget;

namespace velmar::ui {

class POIExporter {
 public:
  // DBF field names have at most 10 characters ("description" would not fit) and text widths
  // count bytes; 254 is the most a DBF text field holds.
  static constexpr const char* SHP_DESCRIPTION_FIELD = "desc";
  static constexpr int SHP_NAME_WIDTH = 50;
  static constexpr int SHP_GROUP_WIDTH = 50;
  static constexpr int SHP_DESCRIPTION_CHARS = 255;
  static constexpr int SHP_DESCRIPTION_WIDTH = 254;

  // Asks for the file and format, writes, and shows the outcome. `default_filename` is the
  // suggested name without extension (made safe with safe_file_name).
  static void export_pois(const QList<POI>& pois, QWidget* parent_widget,
                          const QString& default_filename = QStringLiteral("兴趣点"));
  // Opens an existing folder in the desktop's file browser.
  static void _open_directory(const QString& path);

  static bool _to_shapefile(const QList<POI>& pois, const QString& output_path, QString* error);
  static bool _to_excel(const QList<POI>& pois, const QString& output_path, QString* error);
  static bool _to_geojson(const QList<POI>& pois, const QString& output_path, QString* error);
  static bool _to_json(const QList<POI>& pois, const QString& output_path, QString* error);

  // The exact text the two JSON writers put into their files.
  static QByteArray geojson_text(const QList<POI>& pois);
  static QByteArray json_text(const QList<POI>& pois);

  // A suggested file name with path separators removed and no leading dots (so a name cannot
  // leave the chosen folder or hide the file); "兴趣点" when nothing is left.
  static QString safe_file_name(const QString& name);
  // The first `max_chars` characters of `text`, then cut to at most `max_bytes` UTF-8 bytes
  // without splitting a character.
  static QByteArray utf8_prefix(const QString& text, int max_chars, int max_bytes);
  // The workbook's time form: "T" -> blank and cut before the first "." (only for a text with
  // "T"); others unchanged.
  static QString excel_time(const QString& iso_time);

  // The folder of the last chosen export file in this run (empty at start).
  static QString last_export_dir();
  static void set_last_export_dir(const QString& dir);

 private:
  static QString last_export_dir_;
};

}  // namespace velmar::ui
