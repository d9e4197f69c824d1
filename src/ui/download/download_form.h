#pragma once
// What the download settings dialog computes, apart from its widgets: the zoom range the
// chosen sources share, the spin boxes' first values, the estimate text and the download
// parameters built from the form. Plain functions, tested by tables.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "core/jobs/download_params.h"
#include "core/tiles/area_info.h"

namespace velmar {
class TileServiceManager;
}

namespace velmar::ui {

// Assumed size of one tile of one source, in KB of 1024 bytes.
inline constexpr double AVG_TILE_SIZE_KB = 55.5;
inline constexpr int DEFAULT_MIN_ZOOM = 8;
inline constexpr int DEFAULT_MAX_ZOOM = 16;
inline constexpr int ZOOM_FLOOR = 0;
inline constexpr int ZOOM_CEILING = 22;

// The four layouts of the export combo, in its order; the text is what the parameters carry.
QStringList export_layout_texts();
// The image formats of the format combo, in its order.
QStringList image_format_texts();

struct ZoomRange {
  int min_zoom = ZOOM_FLOOR;
  int max_zoom = ZOOM_CEILING;
  bool compatible = true;  // false: the sources share no level (the range is then 0 to 22)
};

// The levels every source offers (0 to 22 without sources).
ZoomRange shared_zoom_range(const TileServiceManager& catalog, const std::vector<MapSourceEntry>& sources);

// The spin boxes' first values inside `range`: 8 to 16 clipped to it, or the whole range when
// the clipped ends cross.
std::pair<int, int> initial_zoom_values(const ZoomRange& range);

// "{tiles} 张  (约 {size} {unit})": tiles grouped by commas, size = tiles x 55.5 KB x sources
// in TB, GB or MB with two decimals, or whole KB (an exact half to the even neighbour).
QString format_estimate(qint64 tiles, int source_count);

// The form as the user left it.
struct DownloadForm {
  QString task_name;
  QString save_path;
  QString export_format;  // a text of export_layout_texts()
  QString image_format;   // a text of image_format_texts()
  int min_zoom = DEFAULT_MIN_ZOOM;
  int max_zoom = DEFAULT_MAX_ZOOM;
  int threads = DownloadParams::DEFAULT_THREADS;
  bool enable_crop = true;
};

// The parameters of the job, or nothing with the refusal the user sees ("请输入任务名称",
// "请选择保存路径", "没有可用的范围信息"). Sources keep name, template, datum and layer code;
// several sources always give "png"; polygons only with cropping and only when the area has
// some (else null).
std::optional<DownloadParams> build_download_params(const DownloadForm& form, const std::optional<AreaInfo>& area,
                                                    const std::vector<MapSourceEntry>& sources,
                                                    QString* refusal = nullptr);

// "A", or "A + B (组合下载)" for several sources.
QString map_type_text(const QStringList& names);

}  // namespace velmar::ui
