#pragma once
// The parameters of one download job: what the download settings dialog fills in, what the job
// reads, and what the job list saves as the job's `params`. `to_json` writes the keys in the
// order the dialog gives them (task_name, map_sources, save_path, image_format, min_zoom,
// max_zoom, threads, min_lat, max_lat, min_lon, max_lon, export_format, polygons, enable_crop,
// then timeout and map_name when set, then keys this program does not know, kept as they came);
// `from_json` reads that form and saved records of earlier runs. Plain values, no threads.
#include <QString>

#include <optional>
#include <vector>

#include "core/geo/polygon_list.h"
#include "utils/json_text.h"

namespace velmar {

// A coordinate of the record in degrees. It remembers whether the record wrote it as an
// integer, so a record read and written again keeps its text ("116" stays "116", "40.0" stays
// "40.0"); values set in code are reals.
class Degrees {
 public:
  Degrees(double value = 0.0) : value_(value) {}  // NOLINT: a coordinate is used as a double
  static Degrees from_json(const ordered_json& number);
  operator double() const { return value_; }
  bool written_whole() const { return whole_; }
  ordered_json to_json() const;
  // Metadata text: an integer as its digits, a real as its shortest text with a fraction.
  QString text() const;

 private:
  double value_;
  bool whole_ = false;
};

// One layer of a job.
struct MapSourceEntry {
  QString name;                                 // key into the catalogue
  QString url_template;                         // used when the catalogue has no template for the name
  QString crs;                                  // "WGS84" or "GCJ02"; compared by the launcher, not the job
  std::optional<QString> turn;                  // two-digit layer-order code; "08" when absent
  std::optional<bool> is_tianditu;              // not read by the job
  ordered_json extra = ordered_json::object();  // other keys, kept in their order

  // Missing or mistyped fields read as empty (a turn that is not text as absent).
  static MapSourceEntry from_json(const ordered_json& entry);
  ordered_json to_json() const;
  bool operator==(const MapSourceEntry& o) const;
};

struct DownloadParams {
  static constexpr int DEFAULT_THREADS = 8;
  static constexpr double DEFAULT_TIMEOUT_S = 10.0;

  QString task_name = QStringLiteral("未命名任务");
  std::vector<MapSourceEntry> map_sources;       // in the user's order
  QString save_path;                             // folder of the tile store
  QString image_format = QStringLiteral("png");  // "png", "jpg", "jpeg", "bmp" or "gif"
  int min_zoom = 0;                              // both ends included
  int max_zoom = 0;
  int threads = DEFAULT_THREADS;               // fetch threads; the job keeps it within 1 to 16
  Degrees min_lat, max_lat, min_lon, max_lon;  // the region's box, WGS84
  std::optional<QString> export_format;        // the launcher's export layout; not read by the job
  std::optional<PolygonList> polygons;         // written as null when absent (cropping off)
  bool enable_crop = false;
  std::optional<double> timeout;    // seconds per tile request
  std::optional<QString> map_name;  // the launcher's fallback source name
  ordered_json extra = ordered_json::object();

  // False with "缺少参数 <key>" when a required key (min_zoom, max_zoom, min_lat, max_lat,
  // min_lon, max_lon) is missing or not a number, or when `record` is not an object. Other
  // keys fall back to their defaults.
  static std::optional<DownloadParams> from_json(const ordered_json& record, QString* error = nullptr);
  ordered_json to_json() const;

  bool has_polygons() const { return polygons && !polygons->empty(); }
  double timeout_s() const { return timeout.value_or(DEFAULT_TIMEOUT_S); }
  // map_sources as JSON, each entry with its keys in order.
  ordered_json map_sources_json() const;
  static std::vector<MapSourceEntry> map_sources_from_json(const ordered_json& list);
};

}  // namespace velmar
