// A web view loads a page built on the local OpenLayers copy and talks back through the
// web channel: the ground every page test stands on.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <functional>

#include "support/page_script.h"
#include "utils/folders.h"
#include "utils/json_text.h"

namespace {

// Registered on the web channel, so the page's script can call its public slots. Each call is kept
// as text in arrival order, which lets the test check the sequence as well as the fact of a call.
class Bridge : public QObject {
  Q_OBJECT
 public:
  QStringList calls;
 public slots:
  void pageReady(const QString& library, bool hasMap) {
    // The bool is formatted as a number: pageReady("ol", true) is stored as "pageReady:ol:1", and
    // false would end in 0.
    calls << QStringLiteral("pageReady:%1:%2").arg(library).arg(hasMap);
  }
  void rendered() { calls << QStringLiteral("rendered"); }
};

// Keeps the page's console lines, so a failing test shows what the page said.
class LoggingPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  QStringList console;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString& source) override {
    console << QStringLiteral("%1:%2: %3").arg(source).arg(line).arg(message);
  }
};

// Waits generously; the outcome, not the time taken, is what the tests check.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 60000) {
  // qWait() runs the event loop between checks; load signals and channel calls arrive through it,
  // so a plain sleep here would keep `done` from turning true.
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeout_ms) QTest::qWait(20);
  // Asked once more, so a condition met during the last wait before the timeout still counts.
  return done();
}

QVariant run_js(QWebEnginePage& page, const QString& script) {
  return velmar::test::run_page_script(page, script, nullptr, 60000);
}

}  // namespace

TEST(WebViewSmoke, PageWithOpenLayersCallsTheBridge) {
  const QString ol_dir = QDir(velmar::get_base_path()).filePath("resources/ol");
  ASSERT_TRUE(QFile::exists(ol_dir + "/ol.js")) << "run scripts/setup.sh: " << ol_dir.toStdString();

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // One arg() call fills all three places in a single pass, so a percent sign and digit inside a
  // file URL is not taken for a place marker. The script adds its rendercomplete handler before
  // render(), or the event could be missed, and calls pageReady() before that, which fixes the
  // order of the calls.
  const QString html = QStringLiteral(R"(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<link rel="stylesheet" href="%1">
<script src="%2"></script>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<style>html, body, #map { margin: 0; width: 100%; height: 100%; }</style>
</head><body><div id="map"></div>
<script>
var map = new ol.Map({
  target: 'map',
  layers: [new ol.layer.Vector({source: new ol.source.Vector({
    features: [new ol.Feature(new ol.geom.Point(ol.proj.fromLonLat([116.39, 39.91])))]})})],
  view: new ol.View({center: ol.proj.fromLonLat([116.39, 39.91]), zoom: 8})
});
new QWebChannel(qt.webChannelTransport, function (channel) {
  var bridge = channel.objects.bridge;
  bridge.pageReady(%3, map instanceof ol.Map);
  map.once('rendercomplete', function () { bridge.rendered(); });
  map.render();
});
</script></body></html>
)")
                           .arg(QUrl::fromLocalFile(ol_dir + "/ol.css").toString(),
                                QUrl::fromLocalFile(ol_dir + "/ol.js").toString(),
                                velmar::js_string_literal(QStringLiteral("ol")));
  QFile page_file(dir.filePath("smoke.html"));
  ASSERT_TRUE(page_file.open(QIODevice::WriteOnly));
  page_file.write(html.toUtf8());
  page_file.close();

  QWebEngineView view;
  auto* page = new LoggingPage(&view);
  view.setPage(page);
  Bridge bridge;
  QWebChannel channel;
  // The name must match channel.objects.bridge in the page, and the channel is attached before
  // load() so the script finds its transport.
  channel.registerObject(QStringLiteral("bridge"), &bridge);
  page->setWebChannel(&channel);

  // Two flags, so a failed load ends the wait at once and is then reported by its own check.
  bool loaded = false, load_ok = false;
  QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) {
    loaded = true;
    load_ok = ok;
  });
  // The #map element fills the page without margins, so this size comes back as "640x480" from
  // map.getSize() at the end.
  view.resize(640, 480);
  view.show();
  view.load(QUrl::fromLocalFile(page_file.fileName()));

  const auto console = [&] { return page->console.join('\n').toStdString(); };
  ASSERT_TRUE(wait_for([&] { return loaded; })) << console();
  ASSERT_TRUE(load_ok) << console();
  ASSERT_TRUE(wait_for([&] { return bridge.calls.contains("rendered"); })) << console();
  EXPECT_EQ(bridge.calls.value(0), "pageReady:ol:1");

  EXPECT_EQ(run_js(*page, "typeof map").toString(), "object");
  EXPECT_EQ(run_js(*page, "map instanceof ol.Map").toBool(), true);
  EXPECT_EQ(run_js(*page, "map.getSize().join('x')").toString(), "640x480") << console();
}

#include "test_smoke_webtest.moc"
