// The layer-trace texts: the banner and the doubled-brace handler, the handler run under node
// on a stub page through its cases, and the module's exports.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "layer_trace.h"
#include "support/module_exports.h"

using namespace velmar::layer_trace;

namespace {

// The handler text is written with doubled braces; halving them turns "{{ '01'" into "{ '01'",
// which node can run.
QString halved(QString text) {
  text.replace(QStringLiteral("{{"), QStringLiteral("{"));
  text.replace(QStringLiteral("}}"), QStringLiteral("}"));
  return text;
}

// A missing key or a value that is not an array gives an empty list, not an error.
QStringList strings(const QJsonValue& v) {
  QStringList out;
  for (const QJsonValue& e : v.toArray()) out << e.toString();
  return out;
}

// Runs the stub page and returns its report.
QJsonObject run_trace_page() {
  // Declared before the process, so the folder is removed after the process object is gone, even
  // on an early return.
  QTemporaryDir dir;
  const QString toggle = dir.filePath("toggle.js");
  const QString banner = dir.filePath("banner.html");
  QFile t(toggle), b(banner);
  // An empty object stands for failure; callers assert that the report is not empty before reading
  // it.
  if (!t.open(QIODevice::WriteOnly) || !b.open(QIODevice::WriteOnly)) return {};
  // The handler alone is halved; the banner holds no braces and goes out as it is, script tags
  // included.
  t.write(halved(get_enhanced_toggle_function()).toUtf8());
  b.write(get_layer_trace_script().toUtf8());
  // Closing flushes both files, otherwise node could read them cut short.
  t.close();
  b.close();
  QProcess node;
  node.start(QStringLiteral(VELMAR_NODE),
             {QStringLiteral(VELMAR_LAYER_TRACE_TEST_DIR "/trace_page.js"), toggle, banner});
  // Also false when node could not be started, not just after the 60 seconds.
  if (!node.waitForFinished(60000)) return {};
  const QByteArray out = node.readAllStandardOutput();
  // An ASSERT cannot be used in a function that returns a value, so a bad exit code is noted with
  // node's error output and the report is still parsed.
  EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
  return QJsonDocument::fromJson(out).object();
}

}  // namespace

TEST(LayerTrace, Texts) {
  const QString banner = get_layer_trace_script();
  EXPECT_TRUE(banner.startsWith("<script>\n"));
  EXPECT_TRUE(banner.trimmed().endsWith("\n</script>"));
  // Without braces the banner reads the same whether or not doubled braces are halved later.
  EXPECT_FALSE(banner.contains('{'));
  EXPECT_FALSE(banner.contains('}'));

  const QString toggle = get_enhanced_toggle_function();
  EXPECT_FALSE(toggle.contains("<script"));
  // Doubled braces only: removing every pair leaves no brace.
  QString rest = toggle;
  // remove() edits the text in place and returns it, which allows the chain. A lone brace, or the
  // odd one of three, would be left over and fail the checks below.
  rest.remove(QStringLiteral("{{")).remove(QStringLiteral("}}"));
  EXPECT_FALSE(rest.contains('{'));
  EXPECT_FALSE(rest.contains('}'));
  EXPECT_TRUE(toggle.contains("var meanings = {{ '01'"));  // object literals start doubled
  EXPECT_LT(toggle.indexOf("function toggleCheckbox("), toggle.indexOf("function reorderLayersByTurn_DEBUG("));
  EXPECT_LT(toggle.indexOf("function reorderLayersByTurn_DEBUG("), toggle.indexOf("function verifyFinalState_DEBUG("));
}

// Each key of the report is one scenario played on the stub page; the expectations below read them
// one after another.
TEST(LayerTrace, HandlerOnAStubPage) {
  const QJsonObject r = run_trace_page();
  ASSERT_FALSE(r.isEmpty());
  EXPECT_EQ(strings(r["functions"]),
            (QStringList{"reorderLayersByTurn_DEBUG", "toggleCheckbox", "verifyFinalState_DEBUG"}));

  // A group takes two map layers at most: the third is refused with one alert and the state stays
  // as it was.
  const QJsonObject third = r["third"].toObject();
  EXPECT_EQ(strings(third["alerts"]), QStringList{"同一组最多只能叠加2个地图图层"});
  EXPECT_TRUE(third["unchanged"].toBool());
  EXPECT_TRUE(third["d"].toBool());
  EXPECT_EQ(third["after"].toObject()["count"].toObject()["custom"].toInt(), 1);

  // A layer in another coordinate system is refused while the group has one. Once the group is
  // cleared its system is null again, and accepting the layer sets it to GCJ02.
  const QJsonObject mixed = r["mixed"].toObject();
  EXPECT_EQ(strings(mixed["refused"].toObject()["alerts"]), QStringList{"不能叠加不同坐标系的地图"});
  EXPECT_FALSE(mixed["refused"].toObject()["g"].toBool());
  EXPECT_TRUE(mixed["cleared"].toObject()["coord"].toObject()["builtin"].isNull());
  EXPECT_TRUE(mixed["g"].toBool());
  EXPECT_EQ(strings(mixed["accepted"].toObject()["active"]), QStringList{"G:01"});
  EXPECT_EQ(mixed["accepted"].toObject()["coord"].toObject()["builtin"].toString(), "GCJ02");

  // Both scenarios must end in the same state, so the stacking follows the codes and not the order
  // in the scenario's name. The trace names the scenario in a failure message.
  for (const char* order : {"order_N02_N01", "order_N01_N02"}) {
    SCOPED_TRACE(order);
    const QJsonObject o = r[order].toObject();
    EXPECT_EQ(strings(o["state"].toObject()["active"]), (QStringList{"N02:02", "N01:01"}));
    // Bottom to top: the 02 layer, the 01 layer, the drawing layer.
    EXPECT_EQ(strings(o["state"].toObject()["stack"]), (QStringList{"N02", "N01", "矢量绘制层"}));
    EXPECT_TRUE(o["correct"].toBool());
    EXPECT_FALSE(o["wrong"].toBool());
  }

  // Two layers share the code 03, so the code cannot rank them. Here the wrong mark is expected,
  // unlike in the two scenarios above.
  const QJsonObject equal = r["equal"].toObject();
  EXPECT_EQ(strings(equal["state"].toObject()["active"]), (QStringList{"B:03", "A:03"}));
  EXPECT_TRUE(equal["wrong"].toBool());

  const QJsonObject codes = r["codes"].toObject();
  EXPECT_TRUE(codes["a08"].toBool());
  EXPECT_TRUE(codes["unknown"].toBool());
  // The active list runs from the highest code down: 08, 04, 01.
  EXPECT_EQ(strings(codes["state"].toObject()["active"]), (QStringList{"A:08", "B:04", "C:01"}));

  const QJsonObject reuse = r["reuse"].toObject();
  // The layer object is created once and used again when the layer comes back on. The
  // notifications and the final checks must both number 3.
  EXPECT_EQ(strings(reuse["created"]), QStringList{"A"});
  EXPECT_TRUE(strings(reuse["off"].toObject()["active"]).isEmpty());
  EXPECT_EQ(strings(reuse["on"].toObject()["active"]), QStringList{"A:08"});
  EXPECT_EQ(reuse["notified"].toInt(), 3);
  EXPECT_EQ(reuse["verified"].toInt(), 3);

  // Refused calls leave nothing behind: no active layer, a count of 0, no notification, no final
  // check and no alert. What they do leave is the error mark.
  const QJsonObject refusals = r["refusals"].toObject();
  EXPECT_TRUE(strings(refusals["state"].toObject()["active"]).isEmpty());
  EXPECT_EQ(refusals["state"].toObject()["count"].toObject()["builtin"].toInt(), 0);
  EXPECT_EQ(refusals["notified"].toInt(), 0);
  EXPECT_EQ(refusals["verified"].toInt(), 0);
  EXPECT_TRUE(strings(refusals["alerts"]).isEmpty());
  EXPECT_TRUE(refusals["error"].toBool());
}

TEST(LayerTrace, EveryConsoleLineCarriesThePrefix) {
  const QJsonObject r = run_trace_page();
  ASSERT_FALSE(r.isEmpty());
  const QStringList banner = strings(r["banner"]);
  // The count has to hold before the fixed indexes are read; 17 and 18 are the closing rule and
  // the empty line after it.
  ASSERT_EQ(banner.size(), 19);
  EXPECT_EQ(banner.first(), QString(40, '='));
  EXPECT_EQ(banner[17], QString(40, '='));
  EXPECT_EQ(banner[18], "");
  EXPECT_EQ(banner[8], "[LAYER_TRACE]");
  EXPECT_TRUE(banner[2].startsWith("[LAYER_TRACE] 当前时间: "));
  EXPECT_EQ(banner[4], "[LAYER_TRACE]   01 = 注记层，优先级最高，应在最上层");
  // A line is empty, a rule, the prefix alone, or the prefix, a blank and text.
  const QRegularExpression form(QStringLiteral("^(|=+|\\[LAYER_TRACE\\]|\\[LAYER_TRACE\\] .+)$"));
  for (const QString& line : banner) EXPECT_TRUE(form.match(line).hasMatch()) << line.toStdString();
  const QStringList toggle = strings(r["toggle_lines"]);
  ASSERT_GT(toggle.size(), 30);
  // Stricter than the banner's form: the handler may print neither a bare rule nor the prefix
  // alone.
  const QRegularExpression toggle_form(QStringLiteral("^(|\\[LAYER_TRACE\\] .+)$"));
  for (const QString& line : toggle) EXPECT_TRUE(toggle_form.match(line).hasMatch()) << line.toStdString();
  // The start line comes after an empty line, the end line before one.
  const int start = toggle.indexOf("[LAYER_TRACE] ========== toggleCheckbox 开始 ==========");
  // indexOf gives -1 for a missing line, and 0 would leave no line before it to read.
  ASSERT_GT(start, 0);
  EXPECT_EQ(toggle[start - 1], "");
  const int end = toggle.indexOf("[LAYER_TRACE] ========== toggleCheckbox 结束 ==========");
  // A missing end line gives -1 and fails here as well.
  ASSERT_GT(end, start);
  EXPECT_EQ(toggle[end + 1], "");
}

TEST(LayerTrace, ModuleExportsItsFunctionsAndIsNotLoadedByTheProgram) {
  velmar::test::expect_module_beside_program(
      "liblayer_trace.so",
      {"velmar::layer_trace::get_layer_trace_script()", "velmar::layer_trace::get_enhanced_toggle_function()"});
}
