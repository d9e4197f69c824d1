// The district handler's boundary export: the district is fetched again by the tree node's code,
// the user picks a file, and the boundary is written off the GUI thread.
#include <QDir>
#include <QFileInfo>

#include <exception>

#include "ui/common/background_call.h"
#include "ui/common/prompter.h"
#include "ui/regions/boundary_export.h"
#include "ui/regions/district_handler.h"
#include "ui/regions/district_handler_internal.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& logger() { return get_logger(QStringLiteral("ui.regions")); }

struct FormatInfo {
  // Holds its leading dot, so export_answer can append it straight to the district name.
  QString extension;
  QString filter;
};

// Unknown formats still get a usable dialog entry, ".json" with all files shown; export_answer
// turns them down once a path has been picked.
FormatInfo format_info(const QString& format) {
  if (format == QLatin1String("json")) return {QStringLiteral(".json"), QStringLiteral("GeoJSON 文件 (*.json)")};
  if (format == QLatin1String("geojson"))
    return {QStringLiteral(".geojson"), QStringLiteral("GeoJSON 文件 (*.geojson)")};
  if (format == QLatin1String("shp")) return {QStringLiteral(".shp"), QStringLiteral("Shapefile (*.shp)")};
  return {QStringLiteral(".json"), QStringLiteral("所有文件 (*)")};
}

}  // namespace

// An empty name ends the request here, with a warning and district_request_done; otherwise
// export_answer closes it. navigation_ is left alone, so an export neither outdates a selection or
// locate that is under way nor is dropped because of one.
void DistrictHandler::export_boundary(const DistrictInfo& info, const QString& export_format) {
  if (info.name.isEmpty()) {
    prompter().warning(dialog_parent(), QStringLiteral("导出失败"), QStringLiteral("区划信息无效"));
    emit district_request_done();
    return;
  }
  // By the node's code: a county sharing its name with another exports its own boundary.
  lookup(info.code.isEmpty() ? info.name : info.code,
         [this, info, export_format](const DistrictLookup& answer) { export_answer(info, export_format, answer); });
}

// Runs on the GUI thread as the callback of lookup. The error is tested first because a failed
// parse can leave has_district_list true; after that, a missing list, a list that parsed to
// nothing and a district without rings each get their own message.
void DistrictHandler::export_answer(const DistrictInfo& info, const QString& export_format,
                                    const DistrictLookup& answer) {
  const QString& district_name = info.name;
  const auto fail = [this](const QString& text) {
    prompter().warning(dialog_parent(), QStringLiteral("导出失败"), text);
    emit district_request_done();
  };
  if (!answer.error.isEmpty()) {
    prompter().critical(dialog_parent(), QStringLiteral("导出失败"),
                        QStringLiteral("获取边界数据出错: %1").arg(answer.error));
    emit district_request_done();
    return;
  }
  if (!answer.has_district_list) return fail(QStringLiteral("未找到 %1 的边界数据").arg(district_name));
  if (answer.districts.empty()) return fail(QStringLiteral("无法解析 %1 的边界数据").arg(district_name));
  // The first match is exported without the chooser, also when the node had no code and the
  // look-up went by name.
  const std::shared_ptr<AdministrativeDivision> district = answer.districts.front();
  if (!district->boundary || district->boundary->empty())
    return fail(QStringLiteral("%1 没有边界数据").arg(district_name));

  const FormatInfo fmt = format_info(export_format);
  FilePrompt ask;
  ask.parent = dialog_parent();
  ask.title = QStringLiteral("保存边界文件");
  // The suggested path joins the default folder, worked out from the last export folder, with name
  // and suffix: a district "A" exported as "shp" is offered as "A.shp".
  ask.dir = QDir(default_export_dir(_last_export_dir)).filePath(district_name + fmt.extension);
  ask.filter = fmt.filter;
  const QString path = prompter().save_file(ask).path;
  // A cancelled dialog is no failure: no box is shown, but the request is still reported as done.
  if (path.isEmpty()) {
    emit district_request_done();
    return;
  }
  // Remembered before the write starts, so the next dialog gets this folder even when writing
  // fails.
  _last_export_dir = QFileInfo(path).absolutePath();
  // "json" and "geojson" share one writer and differ only in suffix and filter. Any format other
  // than these and "shp" stops here, before background work begins.
  const bool geojson = export_format == QLatin1String("json") || export_format == QLatin1String("geojson");
  if (!geojson && export_format != QLatin1String("shp"))
    return fail(QStringLiteral("不支持的格式: %1").arg(export_format));

  // The service's own values; the boundary as fetched, in WGS84 whatever the map shows.
  const BoundaryAttributes attrs{district->name, district->adcode, district->center, district->level};
  const PolygonList boundary = *district->boundary;
  // The box names the file as written: a Shapefile name may have gained its ".shp".
  const QString written = geojson ? path : shapefile_path(path);
  // The first lambda runs off the GUI thread and captures its own rings, attributes and path but
  // not the handler, so it touches no member. Its returned text is handed to the second lambda on
  // the GUI thread, where boxes and status may be shown.
  run_in_background<QString>(
      this,
      [boundary, attrs, path, geojson](const StopToken&) {
        try {
          if (geojson)
            _export_geojson(boundary, attrs, path);
          else
            _export_shp(boundary, attrs, path);
          return QString();
        } catch (const std::exception& e) {
          const QString text = QString::fromUtf8(e.what());
          // An empty string means success to the second lambda, so an exception without text must
          // be given one or it would be reported as a finished export.
          return text.isEmpty() ? QStringLiteral("未知错误") : text;
        }
      },
      [this, written, district_name, export_format](QString error) {
        if (error.isEmpty()) {
          prompter().information(dialog_parent(), QStringLiteral("导出成功"),
                                 QStringLiteral("边界数据已导出到:\n%1").arg(written));
          status(QStringLiteral("已导出 %1 边界 (%2)").arg(district_name, export_format));
        } else {
          LOG_ERROR(logger(), QStringLiteral("写入文件出错: %1").arg(error));
          prompter().critical(dialog_parent(), QStringLiteral("导出失败"),
                              QStringLiteral("写入文件出错: %1").arg(error));
        }
        emit district_request_done();
      });
}

}  // namespace velmar::ui
