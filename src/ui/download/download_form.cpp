/*
 * Does the arithmetic and checking behind the download settings. The catalog's limits are narrowed
 * to a shared zoom range, which then gives the starting zoom values; the tile count becomes a size
 * text; and the filled form is checked and copied into job parameters. The functions keep no state
 * between calls.
 */
#include "ui/download/download_form.h"

#include <algorithm>
#include <cmath>

#include "core/catalog/tile_service_manager.h"

namespace velmar::ui {

QStringList export_layout_texts() {
  return {QStringLiteral("XYZ_标准瓦片"), QStringLiteral("TMS_标准瓦片"), QStringLiteral("MBTiles_离线包"),
          QStringLiteral("ArcGIS_Server_缓存")};
}

QStringList image_format_texts() {
  return {QStringLiteral("PNG"), QStringLiteral("JPG"), QStringLiteral("JPEG"), QStringLiteral("BMP"),
          QStringLiteral("GIF")};
}

// Intersects the ranges: sources with 3-18 and 5-16 give 5-16. With 1-5 and 8-18 the ends cross (8
// > 5), so the full range comes back marked incompatible.
ZoomRange shared_zoom_range(const TileServiceManager& catalog, const std::vector<MapSourceEntry>& sources) {
  ZoomRange r;
  for (const MapSourceEntry& s : sources) {
    r.min_zoom = std::max(r.min_zoom, catalog.get_map_min_zoom(s.name));
    r.max_zoom = std::min(r.max_zoom, catalog.get_map_max_zoom(s.name));
  }
  if (r.min_zoom > r.max_zoom) return ZoomRange{ZOOM_FLOOR, ZOOM_CEILING, false};
  return r;
}

// A range of 10-14 stays 10-14, and 0-22 gives 8-16. For 0-6 the clipped ends are 8 and 6, which
// cross, so 0-6 is used whole.
std::pair<int, int> initial_zoom_values(const ZoomRange& range) {
  const int lower = std::max(range.min_zoom, DEFAULT_MIN_ZOOM);
  const int upper = std::min(range.max_zoom, DEFAULT_MAX_ZOOM);
  if (lower > upper) return {range.min_zoom, range.max_zoom};
  return {lower, upper};
}

namespace {

QString grouped(qint64 n) {
  QString digits = QString::number(n < 0 ? -n : n);
  // Working from the right keeps the remaining positions valid: 1234567 becomes 1234,567 and then
  // 1,234,567. Stopping at 0 avoids a leading comma.
  for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
  return n < 0 ? QStringLiteral("-") + digits : digits;
}

}  // namespace

QString format_estimate(qint64 tiles, int source_count) {
  // 1000 tiles from 2 sources are 111000 KB, shown as 108.40 MB.
  const double kb = static_cast<double>(tiles) * AVG_TILE_SIZE_KB * source_count;
  QString size;
  QString unit;
  if (kb >= 1073741824.0) {
    size = QString::number(kb / 1073741824.0, 'f', 2);
    unit = QStringLiteral("TB");
  } else if (kb >= 1048576.0) {
    size = QString::number(kb / 1048576.0, 'f', 2);
    unit = QStringLiteral("GB");
  } else if (kb >= 1024.0) {
    size = QString::number(kb / 1024.0, 'f', 2);
    unit = QStringLiteral("MB");
  } else {
    // One tile of one source is 55.5 KB and shows 56; three are 166.5 KB and show 166.
    size = QString::number(static_cast<qint64>(std::nearbyint(kb)));
    unit = QStringLiteral("KB");
  }
  return QStringLiteral("%1 张  (约 %2 %3)").arg(grouped(tiles), size, unit);
}

// The first failed check decides the message; on success `refusal` is left untouched.
std::optional<DownloadParams> build_download_params(const DownloadForm& form, const std::optional<AreaInfo>& area,
                                                    const std::vector<MapSourceEntry>& sources, QString* refusal) {
  const auto refuse = [refusal](const char* text) {
    if (refusal) *refusal = QString::fromUtf8(text);
    return std::nullopt;
  };
  const QString name = form.task_name.trimmed();
  const QString path = form.save_path.trimmed();
  if (name.isEmpty()) return refuse("请输入任务名称");
  if (path.isEmpty()) return refuse("请选择保存路径");
  if (!area) return refuse("没有可用的范围信息");

  DownloadParams p;
  p.task_name = name;
  for (const MapSourceEntry& s : sources) {
    MapSourceEntry e;
    e.name = s.name;
    e.url_template = s.url_template;
    e.crs = s.crs;
    e.turn = s.turn;
    p.map_sources.push_back(e);
  }
  p.save_path = path;
  // Several layers are composited into one PNG.
  p.image_format = sources.size() > 1 ? QStringLiteral("png") : form.image_format.toLower();
  p.min_zoom = form.min_zoom;
  p.max_zoom = form.max_zoom;
  p.threads = form.threads;
  p.min_lat = area->min_lat;
  p.max_lat = area->max_lat;
  p.min_lon = area->min_lon;
  p.max_lon = area->max_lon;
  p.export_format = form.export_format;
  // enable_crop is passed on even when the area has no polygons, so it does not by itself mean
  // that polygons are set.
  if (form.enable_crop && area->polygons && !area->polygons->empty()) p.polygons = *area->polygons;
  p.enable_crop = form.enable_crop;
  return p;
}

QString map_type_text(const QStringList& names) {
  // An empty list gives an empty text, as value(0) tolerates a missing element.
  if (names.size() <= 1) return names.value(0);
  return names.join(QStringLiteral(" + ")) + QStringLiteral(" (组合下载)");
}

}  // namespace velmar::ui
