#pragma once
// The globe page under test: a loopback fake tile service, a recording bridge on a real web
// channel, a web view whose every request is recorded, and the page served by the loopback page
// server with the local CesiumJS copy beside it.
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QBuffer>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

#include <functional>
#include <ostream>
#include <memory>

#include "core/services/local_map_server.h"
#include "support/fake_http_service.h"
#include "support/wait_for.h"
#include "utils/folders.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace velmar::test {

// Records the address of every request the page makes (documents, scripts, tiles, workers).
class RecordingInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    QMutexLocker lock(&mutex_);
    urls_ << info.requestUrl();
  }
  QList<QUrl> urls() const {
    QMutexLocker lock(&mutex_);
    return urls_;
  }

 private:
  mutable QMutex mutex_;
  QList<QUrl> urls_;
};

class ConsolePage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  QStringList console;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString& source) override {
    console << QStringLiteral("%1:%2: %3").arg(source).arg(line).arg(message);
  }
};

// A 256 x 256 PNG tile: a colour field with a grid, so imagery is visible on a screenshot.
inline QByteArray fake_tile_png(const QColor& fill, bool labels) {
  QImage img(256, 256, QImage::Format_ARGB32);
  img.fill(labels ? Qt::transparent : fill);
  QPainter p(&img);
  if (labels) {
    p.setPen(QPen(fill, 3));
    p.drawLine(20, 200, 230, 60);
    p.drawEllipse(QPoint(128, 128), 18, 18);
  } else {
    p.setPen(QPen(fill.darker(130), 1));
    for (int i = 0; i <= 256; i += 32) {
      p.drawLine(i, 0, i, 256);
      p.drawLine(0, i, 256, i);
    }
    p.setPen(QPen(fill.lighter(140), 6));
    p.drawEllipse(QPoint(128, 128), 70, 50);
  }
  p.end();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

// A source entry of the page data.
struct FixtureSource {
  QString name, url, turn, group, crs;
  bool tianditu = false;
  bool custom = false;
};

inline QString html_escape(const QString& s) { return s.toHtmlEscaped().replace('\'', QStringLiteral("&#39;")); }

// The page markup the program generates, reduced to what the scripts use.
inline QString fixture_page_html(const QList<FixtureSource>& sources, const QString& scripts,
                                 const QString& cesium_prefix) {
  QJsonArray data;
  QString builtin, custom;
  for (const FixtureSource& s : sources) {
    QJsonObject o;
    o["name"] = s.name;
    o["url"] = s.url;
    o["turn"] = s.turn;
    o["min_zoom"] = 0;
    o["max_zoom"] = 18;
    o["is_tianditu"] = s.tianditu;
    o["coordinate_system"] = s.crs;
    data.append(o);
    const QString n = html_escape(s.name);
    QString item = QStringLiteral(
                       "<div class=\"map-item\" data-group=\"%1\" data-coord=\"%2\">"
                       "<div class=\"map-checkbox\" data-map=\"%3\" data-coord=\"%2\" data-turn=\"%4\" "
                       "data-min-zoom=\"0\" data-max-zoom=\"18\"></div>"
                       "<button class=\"map-btn\" data-map=\"%3\" title=\"%3\"><div class=\"map-placeholder\">%5</div>"
                       "<span class=\"map-name\">%3</span></button>")
                       .arg(s.custom ? "custom" : "builtin", s.crs, n, s.turn, html_escape(s.name.left(1)));
    if (s.custom)
      item += QStringLiteral(
                  "<div class=\"map-dropdown\"><button class=\"dropdown-trigger\">⋮</button><div class=\"dropdown-menu\">"
                  "<a href=\"#\" class=\"edit-map\" data-name=\"%1\">编辑</a>"
                  "<a href=\"#\" class=\"delete-map\" data-name=\"%1\">删除</a></div></div>")
                  .arg(n);
    item += "</div>";
    (s.custom ? custom : builtin) += item;
  }
  QString json = QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
  json.replace('<', QStringLiteral("\\u003c"));
  return QStringLiteral(R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>墨舟地图助手 - 三维地图</title>
<script src="%1/Cesium.js"></script>
<link rel="stylesheet" href="%1/Widgets/widgets.css">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<style>
html, body, #cesiumContainer { margin: 0; padding: 0; width: 100%; height: 100%; overflow: hidden; }
.cesium-widget-credits, .cesium-viewer-bottom { display: none !important; }
#cesiumContainer.draw-mode, #cesiumContainer.measure-mode { cursor: crosshair; }
.mode-switcher { position: absolute; top: 10px; left: 50px; z-index: 1000; display: flex; gap: 2px; }
.mode-btn { background: rgba(255,255,255,0.8); border: 1px solid #ccc; padding: 4px 10px; font: 12px "Microsoft YaHei"; }
.mode-btn.active { background: #1890ff; color: #fff; }
.custom-tools { position: absolute; top: 10px; left: 10px; z-index: 1000; display: flex; flex-direction: column; }
.custom-tools button { width: 26px; height: 26px; margin: 3px 0; background: #fff; border: 1px solid #ccc; }
.custom-tools button.active { background: #ff4d4f; color: #fff; }
.map-selector { position: absolute; top: 10px; right: 10px; z-index: 1000; font-family: "Microsoft YaHei"; }
.map-menu { background: rgba(255,255,255,0.95); min-width: 280px; padding: 8px; }
.tab-panel { display: none; } .tab-panel.active { display: block; }
.map-item { position: relative; display: inline-block; margin: 2px; }
.map-checkbox { position: absolute; top: 2px; left: 2px; width: 8px; height: 8px; border: 1px solid #aaa; background: #fff; }
.map-checkbox.checked { background: #1890ff; }
.map-placeholder { width: 50px; height: 50px; line-height: 50px; text-align: center; font-size: 24px; }
.dropdown-menu { display: none; } .dropdown-menu.show { display: block; }
.map-toolbar { position: absolute; right: 0; bottom: 0; background: rgba(255,255,255,0.5); font: 13px monospace; padding: 5px 12px; display: flex; gap: 15px; pointer-events: none; }
.area-label { background: rgba(255,255,255,0.9); border: 1px solid red; border-radius: 4px; padding: 6px 12px; font-size: 12px; font-weight: bold; color: #333; min-width: 200px; }
.area-label .title { color: red; text-align: center; border-bottom: 1px solid #f0c0c0; padding-bottom: 4px; margin-bottom: 4px; }
.area-label .info-line { display: flex; } .area-label .info-key { width: 55px; color: #666; font-weight: normal; }
.area-label .hint { color: red; font-size: 11px; text-align: center; border-top: 1px solid #f0c0c0; padding-top: 4px; margin-top: 4px; }
#infoLabel { position: absolute; transform: translate(-1px, -150px); }
</style></head><body>
<div id="cesiumContainer"></div>
<div class="mode-switcher"><button id="btn2d" class="mode-btn">二维地图</button><button id="btn3d" class="mode-btn active">三维地图</button><button id="btnTask" class="mode-btn">任务列表</button></div>
<div class="custom-tools"><button id="zoomInBtn" title="放大">+</button><button id="zoomOutBtn" title="缩小">−</button><div class="tool-spacer"></div><button id="rectBtn" title="矩形绘制">□</button><button id="polyBtn" title="多边形绘制">⬠</button><button id="circleBtn" title="圆形绘制">⬯</button><button id="distBtn" title="测距">📏</button><button id="areaBtn" title="测面积">📐</button><button id="clearBtn" title="清除绘制">⌧</button></div>
<div id="mapSelector3d" class="map-selector"><button id="currentMapBtn3d" class="map-btn active" title="2个图层"><div class="map-placeholder">天</div><span class="map-name">2个图层</span></button>
<div id="mapMenu3d" class="map-menu" style="display:none"><div class="menu-title">切换地图</div>
<div class="tabs"><button id="tabBuiltin3d" class="tab-btn active">常用地图</button><button id="tabCustom3d" class="tab-btn">自定义地图</button></div>
<div class="tab-content"><div id="builtinPanel3d" class="tab-panel active"><div class="maps-grid">%2</div></div>
<div id="customPanel3d" class="tab-panel"><div class="maps-grid"><div class="map-item add-map-item" data-group="custom" data-coord=""><div class="map-checkbox" style="visibility:hidden"></div><button id="addCustomMapBtn3d" class="map-btn add-btn"><div class="map-placeholder add-placeholder">+</div></button></div>%3</div></div></div></div></div>
<div id="mapToolbar" class="map-toolbar"><span id="mapSource">地图：--</span><span id="coordSys">坐标系：WGS84</span><span id="zoomLevel">级别：</span><span id="scale">比例尺：</span><span id="resolution">空间分辨率：</span><span id="offsetStatus">无偏移</span><span id="mouseCoords"></span></div>
<div id="infoLabel" class="area-label" style="display:none"></div>
<script>
var _allMapsData = %4;
%5
</script></body></html>
)")
      .arg(cesium_prefix, builtin, custom, json, scripts);
}

// The seven globe scripts of the installation, joined as the generator joins them.
inline QString read_globe_scripts(QString* missing) {
  const QStringList names = {"3d_utils.js",       "3d_camera.js", "3d_draw_shapes.js", "3d_measure.js",
                             "3d_interaction.js", "3d_layers.js", "3d_main.js"};
  QStringList parts;
  for (const QString& n : names) {
    QFile f(QDir(velmar::get_base_path()).filePath("src/static/3d/" + n));
    if (!f.open(QIODevice::ReadOnly)) {
      if (missing) *missing = f.fileName();
      return {};
    }
    parts << QString::fromUtf8(f.readAll());
  }
  return parts.join('\n');
}

inline bool copy_tree(const QString& from, const QString& to) {
  QDir src(from);
  if (!src.exists() || !QDir().mkpath(to)) return false;
  for (const QFileInfo& fi : src.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QString target = to + '/' + fi.fileName();
    if (fi.isDir()) {
      if (!copy_tree(fi.filePath(), target)) return false;
    } else if (!QFile::copy(fi.filePath(), target)) {
      return false;
    }
  }
  return true;
}

}  // namespace velmar::test
