/*
 * Turns a map command into a script and guidance for the globe page, or into guidance alone for
 * the flat map. The lookup functions are plain tables; the router picks the target, reads its
 * table and orders the page call against the status text.
 */
#include "ui/shell/map_commands.h"

#include "ui/map/map_bridge.h"

namespace velmar::ui {

GlobeCall globe_call(MapCommand command) {
  switch (command) {
    case MapCommand::MeasureDistance:
      return {QStringLiteral("startMeasure('distance');"), QStringLiteral("测距模式：单击加点，双击结束")};
    case MapCommand::MeasureArea:
      return {QStringLiteral("startMeasure('area');"), QStringLiteral("测面积模式：单击加顶点，双击结束")};
    case MapCommand::Rectangle:
      return {QStringLiteral("startDraw('rectangle');"), QStringLiteral("请在地图上绘制矩形选择下载区域（三维）")};
    case MapCommand::Polygon:
      return {QStringLiteral("startDraw('polygon');"), QStringLiteral("请在地图上绘制多边形选择下载区域（三维）")};
    case MapCommand::Ellipse:
      return {QStringLiteral("startDraw('circle');"), QStringLiteral("请在地图上绘制椭圆选择下载区域（三维）")};
    case MapCommand::ScreenRange:
      break;
  }
  return {QStringLiteral("getScreenExtentAndDownload();"), QStringLiteral("正在获取三维屏幕范围...")};
}

FlatGuidance flat_guidance(MapCommand command) {
  switch (command) {
    case MapCommand::MeasureDistance:
      return {QStringLiteral("请在地图上单击绘制折线，双击结束测量"), false};
    case MapCommand::MeasureArea:
      return {QStringLiteral("请在地图上单击绘制多边形，双击结束测量"), false};
    case MapCommand::Rectangle:
      return {QStringLiteral("请在地图上绘制矩形选择下载区域"), true};
    case MapCommand::Polygon:
      return {QStringLiteral("请在地图上绘制多边形选择下载区域"), true};
    case MapCommand::Ellipse:
      return {QStringLiteral("请在地图上绘制椭圆选择下载区域"), true};
    case MapCommand::ScreenRange:
      break;
  }
  // The screen range ends here with empty text and before_call false; the router's status helper
  // drops empty text, so nothing is written for it.
  return {};
}

bool route_map_command(MapCommand command, const MapCommandTargets& targets) {
  const auto status = [&targets](const QString& text) {
    if (targets.map_status && !text.isEmpty()) targets.map_status(text);
  };
  // With globe_shown set but a null bridge, the command takes the flat path.
  if (targets.globe_shown && targets.globe) {
    const GlobeCall call = globe_call(command);
    targets.globe->run_script(call.script);
    status(call.guidance);
    return true;
  }
  // An unset guard lets the command through. A refusal returns false like a flat run does, so the
  // result does not tell whether run_flat was called.
  if (targets.allowed_on_flat && !targets.allowed_on_flat()) return false;
  const FlatGuidance guidance = flat_guidance(command);
  // Rectangle shows its text and then runs; MeasureArea runs and then shows its text.
  if (guidance.before_call) status(guidance.text);
  if (targets.run_flat) targets.run_flat(command);
  if (!guidance.before_call) status(guidance.text);
  return false;
}

}  // namespace velmar::ui
