/*
 * Turns the parameters of a download job into JSON and back. Reading goes through
 * `DownloadParams::from_json`, which stops at the first required number it can't find and
 * otherwise fills in defaults, handing each layer to `MapSourceEntry` and each box edge to
 * `Degrees`. Keys outside the two tables below are collected into `extra` on reading and appended
 * last on writing, so a record survives a round trip with them. A new typed field therefore needs
 * its key in the matching table as well as in both conversions.
 */
#include "core/jobs/download_params.h"

#include <cmath>

#include "utils/json_read.h"

namespace velmar {

namespace {

const char* const kKnownKeys[] = {"task_name", "map_sources", "save_path", "image_format", "min_zoom", "max_zoom",
                                  "threads",   "min_lat",     "max_lat",   "min_lon",      "max_lon",  "export_format",
                                  "polygons",  "enable_crop", "timeout",   "map_name"};
const char* const kEntryKeys[] = {"name", "url_template", "crs", "turn", "is_tianditu"};

// Takes the table by reference to array so that N is deduced and the loop needs no separate
// length. `object` must be a JSON object, since the loop asks each element for its key. The result
// keeps the order of the input.
template <size_t N>
ordered_json unknown_keys(const ordered_json& object, const char* const (&known)[N]) {
  ordered_json out = ordered_json::object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool is_known = false;
    for (const char* k : known) is_known = is_known || it.key() == k;
    if (!is_known) out[it.key()] = it.value();
  }
  return out;
}

// A key already in `out` wins, so an entry in `extra` can't overwrite a typed field written before
// it.
void append(ordered_json& out, const ordered_json& extra) {
  for (auto it = extra.begin(); it != extra.end(); ++it)
    if (!out.contains(it.key())) out[it.key()] = it.value();
}

std::string s(const QString& q) { return q.toStdString(); }

}  // namespace

// `get<double>` throws on a value that is not a number; `DownloadParams::from_json` checks
// `is_number` first.
Degrees Degrees::from_json(const ordered_json& number) {
  Degrees d(number.get<double>());
  // Decided by how the number was written, not by its value: 116 counts as whole, 116.0 does not.
  d.whole_ = number.is_number_integer();
  return d;
}

ordered_json Degrees::to_json() const {
  if (whole_) return static_cast<long long>(value_);
  return value_;
}

QString Degrees::text() const {
  if (whole_) return QString::number(static_cast<long long>(value_));
  return QString::fromStdString(float_text(value_));
}

MapSourceEntry MapSourceEntry::from_json(const ordered_json& entry) {
  MapSourceEntry e;
  e.name = json_read::text_or(entry, "name");
  e.url_template = json_read::text_or(entry, "url_template");
  e.crs = json_read::text_or(entry, "crs");
  e.turn = json_read::text(entry, "turn");
  // An absent key leaves the optional unset, and `to_json` then leaves the key out instead of
  // writing false.
  if (const ordered_json* v = json_read::member(entry, "is_tianditu")) e.is_tianditu = json_read::as_bool_loose(*v);
  if (entry.is_object()) e.extra = unknown_keys(entry, kEntryKeys);
  return e;
}

ordered_json MapSourceEntry::to_json() const {
  ordered_json out = ordered_json::object();
  out["name"] = s(name);
  out["url_template"] = s(url_template);
  out["crs"] = s(crs);
  if (turn) out["turn"] = s(*turn);
  if (is_tianditu) out["is_tianditu"] = *is_tianditu;
  append(out, extra);
  return out;
}

// Absent and present optionals differ, so an entry without `is_tianditu` is unequal to one that
// has it as false. `extra` compares with its key order, because ordered JSON objects are stored as
// sequences.
bool MapSourceEntry::operator==(const MapSourceEntry& o) const {
  return name == o.name && url_template == o.url_template && crs == o.crs && turn == o.turn &&
         is_tianditu == o.is_tianditu && extra == o.extra;
}

std::vector<MapSourceEntry> DownloadParams::map_sources_from_json(const ordered_json& list) {
  std::vector<MapSourceEntry> out;
  if (!list.is_array()) return out;
  for (const ordered_json& e : list) out.push_back(MapSourceEntry::from_json(e));
  return out;
}

ordered_json DownloadParams::map_sources_json() const {
  ordered_json out = ordered_json::array();
  for (const MapSourceEntry& e : map_sources) out.push_back(e.to_json());
  return out;
}

std::optional<DownloadParams> DownloadParams::from_json(const ordered_json& record, QString* error) {
  // Returns `nullopt` so that a failing check can report and leave in one statement. Checks run in
  // the order zooms, then box, so a record lacking both `max_zoom` and `min_lat` names `max_zoom`.
  const auto missing = [&](const char* key) {
    if (error) *error = QStringLiteral("缺少参数 %1").arg(QLatin1String(key));
    return std::nullopt;
  };
  if (!record.is_object()) return missing("task_name");
  DownloadParams p;
  p.task_name = json_read::text_or(record, "task_name", p.task_name);
  if (const ordered_json* v = json_read::member(record, "map_sources")) p.map_sources = map_sources_from_json(*v);
  p.save_path = json_read::text_or(record, "save_path");
  p.image_format = json_read::text_or(record, "image_format", p.image_format);
  // Pairs each key with the field it fills, so both zooms share one check and one error path.
  for (auto [key, field] : {std::pair{"min_zoom", &p.min_zoom}, std::pair{"max_zoom", &p.max_zoom}}) {
    const auto v = json_read::integer(record, key);
    if (!v) return missing(key);
    *field = int(*v);
  }
  p.threads = int(json_read::integer_or(record, "threads", DEFAULT_THREADS));
  for (auto [key, field] : {std::pair{"min_lat", &p.min_lat}, std::pair{"max_lat", &p.max_lat},
                            std::pair{"min_lon", &p.min_lon}, std::pair{"max_lon", &p.max_lon}}) {
    const ordered_json* v = json_read::member(record, key);
    if (!v || !v->is_number()) return missing(key);
    *field = Degrees::from_json(*v);
  }
  p.export_format = json_read::text(record, "export_format");
  if (const ordered_json* v = json_read::array_member(record, "polygons")) p.polygons = polygon_list_from_json(*v);
  if (const ordered_json* v = json_read::member(record, "enable_crop"))
    p.enable_crop = json_read::as_bool_loose(*v).value_or(false);
  p.timeout = json_read::real(record, "timeout");
  p.map_name = json_read::text(record, "map_name");
  p.extra = unknown_keys(record, kKnownKeys);
  return p;
}

ordered_json DownloadParams::to_json() const {
  ordered_json out = ordered_json::object();
  out["task_name"] = s(task_name);
  out["map_sources"] = map_sources_json();
  out["save_path"] = s(save_path);
  out["image_format"] = s(image_format);
  out["min_zoom"] = min_zoom;
  out["max_zoom"] = max_zoom;
  out["threads"] = threads;
  out["min_lat"] = min_lat.to_json();
  out["max_lat"] = max_lat.to_json();
  out["min_lon"] = min_lon.to_json();
  out["max_lon"] = max_lon.to_json();
  if (export_format) out["export_format"] = s(*export_format);
  // The key is written even without polygons, as null, unlike the optional fields around it, which
  // are left out when unset.
  out["polygons"] = polygons ? polygon_list_to_json(*polygons) : ordered_json();
  out["enable_crop"] = enable_crop;
  // A timeout of 10.0 is written as 10, while 2.5 stays 2.5. The bound of 1e15 keeps the cast
  // within the range of long long.
  if (timeout) {
    // Seconds are whole in saved records; keep them so.
    if (std::isfinite(*timeout) && *timeout == std::floor(*timeout) && std::fabs(*timeout) < 1e15)
      out["timeout"] = static_cast<long long>(*timeout);
    else
      out["timeout"] = *timeout;
  }
  if (map_name) out["map_name"] = s(*map_name);
  append(out, extra);
  return out;
}

}  // namespace velmar
