// Program-to-page half of the bridge: every command writes one script and hands it to the
// script sink. Values enter scripts only as JSON literals (texts as JSON strings with <, U+2028
// and U+2029 escaped, numbers in their shortest exact form), and every script is filled in one
// pass (QString::arg with several arguments), so a value is never scanned for placeholders.
#include <QFile>
#include <QDir>

#include "core/catalog/tile_service_manager.h"
#include "ui/map/map_bridge.h"
#include "ui/map/page_input.h"
#include "utils/folders.h"
#include "utils/json_text.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& logger() { return get_logger(QStringLiteral("page_bridge")); }

// Does not use the double overload of QString::arg, which prints six significant digits by
// default: 116.397428 would reach the page as 116.397 and shift a point by tens of metres.
QString num(double v) { return QString::fromStdString(float_text(v)); }

// JSON as a script expression (lists, numbers, texts).
QString js_json(const ordered_json& value) {
  // Non-ASCII text, such as Chinese place names, stays readable in the script instead of turning
  // into escape sequences. The < is still escaped, and the script engine reads it back as the same
  // character, so a name containing a tag arrives unchanged.
  JsonStyle style;
  style.ascii_only = false;
  style.escape_lt = true;
  return QString::fromStdString(dump_json(value, style));
}

QString lit(const QString& text) { return js_string_literal(text); }

// The scripts read a row by position: p[0] longitude, p[1] latitude, p[2] name and, with with_id,
// p[3] id. A point at 116.4, 39.9 named A with id 7 becomes [116.4, 39.9, "A", 7]. Changing the
// order here means changing the index reads in draw_pois and draw_temporary_pois too.
ordered_json poi_rows(const QList<PagePoi>& pois, bool with_id) {
  auto rows = ordered_json::array();
  for (const PagePoi& p : pois) {
    auto row = ordered_json::array({p.lng, p.lat, p.name.toStdString()});
    if (with_id) row.push_back(p.id);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The map pin used when annotation.png is missing: only <, > and # are percent-encoded, so the
// SVG's single quotes stay as they are (the URL travels as a JSON string).
const char kPinSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 36'>"
    "<path d='M12 0C6.5 0 2 4.5 2 10c0 6 10 18 10 18s10-12 10-18c0-5.5-4.5-10-10-10z' fill='#e74c3c' "
    "stroke='#ffffff' stroke-width='1.5'/>"
    "<circle cx='12' cy='10' r='3' fill='#ffffff'/></svg>";

// Removes the POI layer the bridge made and any other layer named "poiLayer".
const char kRemovePoiLayers[] =
    "  if (window.poiLayer) { map.removeLayer(window.poiLayer); window.poiLayer = null; }\n"
    "  map.getLayers().getArray().slice().forEach(function (layer) {\n"
    "    if (layer.get('name') === 'poiLayer') { map.removeLayer(layer); }\n"
    "  });\n";

// Holds a bare return, which is legal only inside a function body, so scripts that use it wrap
// themselves in (function () { ... })(). The typeof test is needed because naming an undeclared
// variable directly would throw.
const char kNoMapReturn[] = "  if (typeof map === 'undefined' || !map) { return; }\n";

}  // namespace

// Works out the icon once and keeps the whole data URL, prefix included, in poi_icon_base64_.
// Later calls return the kept text without reading the disk, so an icon file that is added or
// replaced after the first call is not noticed while that value is set.
QString MapBridge::poi_icon_data_url() {
  if (poi_icon_base64_) return *poi_icon_base64_;
  QFile file(QDir(get_base_path()).filePath(QStringLiteral("resources/icons/toolbar/annotation.png")));
  QByteArray bytes;
  if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  // A file that cannot be opened and a file that is empty both leave bytes empty, so both fall
  // back to the built-in pin.
  if (!bytes.isEmpty()) {
    poi_icon_base64_ = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
  } else {
    QString svg = QString::fromLatin1(kPinSvg);
    // Encoding turns <svg into %3Csvg and #e74c3c into %23e74c3c. A raw # would start the URL's
    // fragment and cut the image off there. The result contains text that looks like the
    // placeholders %3 and %23, so it must go into a script as one of several arguments of a single
    // arg call, not through chained calls.
    svg.replace('<', QLatin1String("%3C")).replace('>', QLatin1String("%3E")).replace('#', QLatin1String("%23"));
    poi_icon_base64_ = QStringLiteral("data:image/svg+xml,") + svg;
  }
  return *poi_icon_base64_;
}

// The JSON travels as a string literal and is parsed in the page, then merged by Object.assign:
// keys that are sent overwrite the page's entries, and keys that are not sent keep their old
// value. If the page has no _tokenizedUrls, the catch turns the error into a console warning.
void MapBridge::push_tokenized_urls_to_js() {
  if (!has_script_target() || !source_catalog_) return;
  const QString json = get_tokenized_urls();
  // An empty object would change nothing in the merge, so no script is sent.
  if (json == QLatin1String("{}")) return;
  run_script(QStringLiteral("try { Object.assign(_tokenizedUrls, JSON.parse(%1)); } "
                            "catch (e) { console.warn('Failed to push tokenized URLs:', e); }")
                 .arg(lit(json)));
}

// Replaces the whole POI layer with the given list; nothing is added to an earlier drawing. An
// empty list takes the clear_pois path, so the caller can pass its current list without testing it
// first.
void MapBridge::draw_pois(const QList<PagePoi>& pois) {
  if (!has_script_target()) {
    LOG_WARNING(logger(), QStringLiteral("[PAGE_BRIDGE] draw_pois: web_view 未设置"));
    return;
  }
  if (pois.isEmpty()) {
    LOG_DEBUG(logger(), QStringLiteral("[PAGE_BRIDGE] draw_pois: pois 为空，清除"));
    clear_pois();
    return;
  }
  // The old layers go just before the new one is built, so repeated calls leave one POI layer. The
  // cluster source merges points closer than 50 pixels and hands the style function a feature
  // whose 'features' holds the members: one member gives the pin with its name 35 pixels up, while
  // three members give a circle reading 3. The anchor [0.5, 1] puts the middle of the icon's
  // bottom edge on the point. The new layer is named 'poiLayer' so that the removal loop can find
  // it even when window.poiLayer is lost.
  const QString script =
      QStringLiteral(
          "(function () {\n"
          "  if (typeof map === 'undefined' || !map) {\n"
          "    console.error('[PAGE_BRIDGE] draw_pois: window.map 未定义');\n"
          "    return;\n"
          "  }\n"
          "  var pois = %1;\n"
          "  var icon = %2;\n"
          "%3"
          "  var features = pois.map(function (p) {\n"
          "    return new ol.Feature({geometry: new ol.geom.Point(ol.proj.fromLonLat([p[0], p[1]])),\n"
          "                           name: p[2], id: p[3]});\n"
          "  });\n"
          "  var cluster = new ol.source.Cluster({distance: 50,\n"
          "                                       source: new ol.source.Vector({features: features})});\n"
          "  var style = function (feature) {\n"
          "    var members = feature.get('features');\n"
          "    if (members.length === 1) {\n"
          "      return new ol.style.Style({\n"
          "        image: new ol.style.Icon({src: icon, width: 24, height: 24, anchor: [0.5, 1],\n"
          "                                  anchorXUnits: 'fraction', anchorYUnits: 'fraction'}),\n"
          "        text: new ol.style.Text({text: String(members[0].get('name')), offsetY: -35,\n"
          "                                 font: 'bold 14px \"Microsoft YaHei\"', textAlign: 'center',\n"
          "                                 fill: new ol.style.Fill({color: '#333333'}),\n"
          "                                 stroke: new ol.style.Stroke({color: '#f5f5f5', width: 2})})\n"
          "      });\n"
          "    }\n"
          "    return new ol.style.Style({\n"
          "      image: new ol.style.Circle({radius: 18, fill: new ol.style.Fill({color: '#ff7f50'}),\n"
          "                                  stroke: new ol.style.Stroke({color: '#ffffff', width: 2})}),\n"
          "      text: new ol.style.Text({text: String(members.length), font: 'bold 16px \"Microsoft YaHei\"',\n"
          "                               fill: new ol.style.Fill({color: '#ffffff'})})\n"
          "    });\n"
          "  };\n"
          "  window.poiLayer = new ol.layer.Vector({source: cluster, style: style});\n"
          "  window.poiLayer.set('name', 'poiLayer');\n"
          "  map.addLayer(window.poiLayer);\n"
          "  map.renderSync();\n"
          "  if (typeof bringPOIToTop === 'function') { bringPOIToTop(); }\n"
          "})();")
          .arg(js_json(poi_rows(pois, true)), lit(poi_icon_data_url()), QLatin1String(kRemovePoiLayers));
  run_script(script);
}

// Does nothing when no layer is present, so it may be called repeatedly. The removal loop walks a
// copy made by slice(), because removeLayer shortens the live array and a direct walk would skip
// the layer after each removed one.
void MapBridge::clear_pois() {
  run_script(
      QStringLiteral("(function () {\n%1%2})();").arg(QLatin1String(kNoMapReturn), QLatin1String(kRemovePoiLayers)));
}

// The answer does not come back through run_script: the page calls on_polygons_fetched on
// globalBridge with the JSON text. When getDrawnPolygons is missing or throws, the error is only
// written to the console and no call arrives, so a caller must not count on an answer.
// fetch_drawn_polygons is the variant with a callback.
void MapBridge::request_polygons_from_js() {
  run_script(
      QStringLiteral("(function () {\n"
                     "  try {\n"
                     "    var polygons = window.getDrawnPolygons();\n"
                     "    if (typeof globalBridge !== 'undefined' && globalBridge) {\n"
                     "      globalBridge.on_polygons_fetched(JSON.stringify(polygons));\n"
                     "    }\n"
                     "  } catch (e) {\n"
                     "    console.error('Failed to get polygons:', e);\n"
                     "  }\n"
                     "})();"));
}

// Answers through the same on_polygons_fetched as the 2-D request. A page without
// get3dDrawnPolygons reports an empty list here, where the 2-D script would report nothing.
void MapBridge::request_3d_polygons_from_js() {
  run_script(QStringLiteral(
      "(function () {\n"
      "  try {\n"
      "    var polygons = (typeof window.get3dDrawnPolygons === 'function') ? window.get3dDrawnPolygons() : [];\n"
      "    if (typeof globalBridge !== 'undefined' && globalBridge) {\n"
      "      globalBridge.on_polygons_fetched(JSON.stringify(polygons));\n"
      "    }\n"
      "  } catch (e) {\n"
      "    console.error('Failed to get 3D polygons:', e);\n"
      "  }\n"
      "})();"));
}

namespace {

// The page's answer to a polygon script: a JSON text, or null when the page failed.
PageValue<PolygonList> polygon_answer(const QVariant& result) {
  // The script's null, and the undefined that JSON.stringify gives for an undefined list, arrive
  // as something other than a string and become a bad value. An empty list arrives as the text []
  // and goes on to the parser, so a failure is not mistaken for a map without shapes.
  if (result.userType() != QMetaType::QString)
    return PageValue<PolygonList>::bad(QStringLiteral("页面未返回多边形数据"));
  return parse_polygon_list_json(result.toString());
}

// Runs `expression` (the page's polygon list) and returns it as JSON text.
QString polygon_query(const char* expression) {
  // The expression is pasted in as code, not as a literal, so it must be fixed text written in
  // this file, as in both callers, and never a value from outside.
  return QStringLiteral(
             "(function () {\n"
             "  try {\n"
             "    return JSON.stringify(%1);\n"
             "  } catch (e) {\n"
             "    console.error('Failed to get polygons:', e);\n"
             "    return null;\n"
             "  }\n"
             "})();")
      .arg(QLatin1String(expression));
}

}  // namespace

// The callback is moved into the lambda because the page may answer after this method has
// returned. The lambda holds no pointer to the bridge, only the callback itself.
void MapBridge::fetch_drawn_polygons(PolygonAnswer done) {
  run_script(polygon_query("window.getDrawnPolygons()"),
             [done = std::move(done)](const QVariant& result) { done(polygon_answer(result)); });
}

void MapBridge::fetch_3d_drawn_polygons(PolygonAnswer done) {
  // The test for the function makes a globe page that lacks it answer with an empty list instead
  // of an error.
  run_script(polygon_query("(typeof window.get3dDrawnPolygons === 'function') ? window.get3dDrawnPolygons() : []"),
             [done = std::move(done)](const QVariant& result) { done(polygon_answer(result)); });
}

// Sends the coordinates as they are given, with no datum shift, and sends an empty list too.
void MapBridge::draw_polygons_3d(const PolygonList& polygons) {
  run_script(QStringLiteral("draw3dPolygons(%1);").arg(js_json(polygon_list_to_json(polygons))));
}

void MapBridge::clear_shapes_3d() { run_script(QStringLiteral("clear3dShapes();")); }

// Takes latitude first, but Cesium's fromDegrees wants longitude first, so the arguments swap:
// latitude 39.9 and longitude 116.4 become fromDegrees(116.4, 39.9, height), with the height in
// metres. Without a viewer the script does nothing.
void MapBridge::set_center_3d(double lat, double lon, double height) {
  run_script(QStringLiteral("if (typeof viewer !== 'undefined' && viewer) {\n"
                            "  viewer.camera.flyTo({destination: Cesium.Cartesian3.fromDegrees(%1, %2, %3)});\n"
                            "}")
                 .arg(num(lon), num(lat), num(height)));
}

// Unlike the point commands, this passes both latitudes before both longitudes. The bounds are not
// sorted or checked here.
void MapBridge::draw_rectangle(double min_lat, double max_lat, double min_lon, double max_lon) {
  run_script(
      QStringLiteral("drawRectangle(%1, %2, %3, %4);").arg(num(min_lat), num(max_lat), num(min_lon), num(max_lon)));
}

void MapBridge::clear_shapes() { run_script(QStringLiteral("clearAllShapes();")); }

// Takes degrees and lets the page project them. As in set_center_3d, latitude comes first in the
// call and second in the script. The page's map must already exist, since this script does not
// test for it.
void MapBridge::set_center(double lat, double lon, int zoom) {
  run_script(QStringLiteral("map.getView().setCenter(ol.proj.fromLonLat([%1, %2]));\nmap.getView().setZoom(%3);")
                 .arg(num(lon), num(lat), QString::number(zoom)));
}

void MapBridge::draw_polygon(const PolygonRing& ring) {
  // An empty ring sends no script, so shapes already on the map stay as they are.
  if (ring.empty()) return;
  // Wraps the ring in a list of one to reuse the list converter, then takes element 0 back out,
  // because drawPolygon receives a single ring and drawPolygons a list of rings.
  run_script(QStringLiteral("drawPolygon(%1);").arg(js_json(polygon_list_to_json({ring}).at(0))));
}

// An empty list is still sent, unlike the empty ring in draw_polygon.
void MapBridge::draw_polygons(const PolygonList& polygons) {
  run_script(QStringLiteral("drawPolygons(%1);").arg(js_json(polygon_list_to_json(polygons))));
}

// The selection commands only start a tool in the page and return at once. Shapes drawn with it
// are read later through the request or fetch methods.
void MapBridge::start_rectangle_selection() { run_script(QStringLiteral("startRectangleSelection();")); }
void MapBridge::start_polygon_selection() { run_script(QStringLiteral("startPolygonSelection();")); }
void MapBridge::start_circle_selection() { run_script(QStringLiteral("startCircleSelection();")); }
void MapBridge::start_ellipse_selection() { run_script(QStringLiteral("startEllipseSelection();")); }
// Sends the same script as clear_shapes, so a change to one must be made to the other.
void MapBridge::clear_all_shapes() { run_script(QStringLiteral("clearAllShapes();")); }

void MapBridge::set_pan_mode(bool enable) {
  run_script(enable ? QStringLiteral("setPanMode(true);") : QStringLiteral("setPanMode(false);"));
}

void MapBridge::start_screen_range_download() { run_script(QStringLiteral("startScreenRangeDownload();")); }
void MapBridge::start_measure_distance() { run_script(QStringLiteral("startMeasureDistance();")); }
void MapBridge::start_measure_area() { run_script(QStringLiteral("startMeasureArea();")); }

// The centre is already in the view's projected coordinates, so fromLonLat is left out here,
// unlike in set_center. With Web Mercator, longitude 180 in set_center corresponds to x of about
// 20037508 here; passing degrees would land close to the point 0, 0.
void MapBridge::set_view_center_zoom(const QVariantList& center, int zoom) {
  const auto xy = parse_view_center(center);
  // A centre that does not parse leaves both position and zoom untouched.
  if (!xy.ok()) return;
  run_script(QStringLiteral("map.getView().setCenter([%1, %2]);\nmap.getView().setZoom(%3);")
                 .arg(num(xy->first), num(xy->second), QString::number(zoom)));
}

// The signal goes out before the scripts, so listeners on the program side run first.
void MapBridge::start_add_poi_mode() {
  emit enter_poi_add_mode();
  // The cross hair by class only: an inline cursor would outlast the mode and hide the drawing
  // tools' own cross hair.
  run_script(QStringLiteral("document.getElementById('map').classList.add('poi-mode');"));
  // Sent as a script of its own, so it still runs if the first one throws because the page has no
  // map element. exit_add_poi_mode does not set the flag back.
  run_script(QStringLiteral("currentPanMode = false;"));
}

void MapBridge::exit_add_poi_mode() {
  emit exit_poi_add_mode();
  run_script(QStringLiteral("document.getElementById('map').classList.remove('poi-mode');"));
}

// Draws into window.temporaryPoiLayer, which carries no layer name, so draw_pois and clear_pois
// leave it alone and the two sets can be shown together. The rows carry no id, and the points are
// not clustered.
void MapBridge::draw_temporary_pois(const QList<PagePoi>& pois) {
  if (pois.isEmpty()) {
    clear_temporary_pois();
    return;
  }
  // Each feature gets a style of its own, which takes precedence over the layer's style, because
  // the label text differs from point to point. The previous temporary layer is removed first, so
  // a second call replaces the first drawing.
  const QString script =
      QStringLiteral(
          "(function () {\n"
          "%1"
          "  var pois = %2;\n"
          "  var dot = function () {\n"
          "    return new ol.style.Circle({radius: 8, fill: new ol.style.Fill({color: '#52c41a'}),\n"
          "                                stroke: new ol.style.Stroke({color: '#ffffff', width: 2})});\n"
          "  };\n"
          "  if (window.temporaryPoiLayer) { map.removeLayer(window.temporaryPoiLayer); }\n"
          "  var source = new ol.source.Vector();\n"
          "  window.temporaryPoiLayer = new ol.layer.Vector({source: source, style: new ol.style.Style({\n"
          "    image: dot(), text: new ol.style.Text({text: '', offsetY: -20})})});\n"
          "  map.addLayer(window.temporaryPoiLayer);\n"
          "  pois.forEach(function (p) {\n"
          "    var feature = new ol.Feature({geometry: new ol.geom.Point(ol.proj.fromLonLat([p[0], p[1]])),\n"
          "                                 name: p[2]});\n"
          "    feature.setStyle(new ol.style.Style({image: dot(), text: new ol.style.Text({\n"
          "      text: String(p[2]), offsetY: -25, font: '12px \"Microsoft YaHei\"',\n"
          "      fill: new ol.style.Fill({color: '#000000'}),\n"
          "      stroke: new ol.style.Stroke({color: '#ffffff', width: 2})})}));\n"
          "    source.addFeature(feature);\n"
          "  });\n"
          "  map.renderSync();\n"
          "  if (typeof bringPOIToTop === 'function') { bringPOIToTop(); }\n"
          "})();")
          .arg(QLatin1String(kNoMapReturn), js_json(poi_rows(pois, false)));
  run_script(script);
}

// Setting the variable to null after the removal makes a second call a no-op.
void MapBridge::clear_temporary_pois() {
  run_script(QStringLiteral("(function () {\n%1"
                            "  if (window.temporaryPoiLayer) { map.removeLayer(window.temporaryPoiLayer); "
                            "window.temporaryPoiLayer = null; }\n"
                            "})();")
                 .arg(QLatin1String(kNoMapReturn)));
}

// Shows one locator marker at a time, made of an icon layer, a label overlay and a right-click
// handler that takes all three away again. Longitude comes first here, the reverse of set_center.
void MapBridge::add_2d_marker(double lng, double lat, const QString& label) {
  // The old handler must be unregistered before its variable is set to null, because
  // removeEventListener needs that same function object; otherwise handlers would pile up with
  // every marker. The label is set through textContent, so a name holding markup is shown as plain
  // text.
  const QString script =
      QStringLiteral(
          "(function () {\n"
          "%1"
          "  var point = ol.proj.fromLonLat([%2, %3]);\n"
          "  var label = %4;\n"
          "  var icon = %5;\n"
          "  var viewport = map.getViewport();\n"
          "  if (window.locatorMarkerLayer) { map.removeLayer(window.locatorMarkerLayer); }\n"
          "  if (window.locatorLabelOverlay) { map.removeOverlay(window.locatorLabelOverlay); }\n"
          "  if (window.locatorContextHandler) { viewport.removeEventListener('contextmenu', "
          "window.locatorContextHandler); }\n"
          "  window.locatorMarkerLayer = null;\n"
          "  window.locatorLabelOverlay = null;\n"
          "  window.locatorContextHandler = null;\n"
          "  var marker = new ol.Feature({geometry: new ol.geom.Point(point)});\n"
          "  window.locatorMarkerLayer = new ol.layer.Vector({\n"
          "    source: new ol.source.Vector({features: [marker]}),\n"
          "    style: new ol.style.Style({image: new ol.style.Icon({src: icon, width: 24, height: 24, anchor: [0.5, "
          "1],\n"
          "                                                       anchorXUnits: 'fraction', anchorYUnits: "
          "'fraction'})})\n"
          "  });\n"
          "  map.addLayer(window.locatorMarkerLayer);\n"
          "  var element = document.createElement('div');\n"
          "  element.textContent = label;\n"
          "  element.style.cssText = 'background: #ff4d4f; border: 1px solid #ffffff; border-radius: 6px; '\n"
          "    + 'padding: 4px 12px; font-size: 14px; font-family: Microsoft YaHei, sans-serif; font-weight: bold; '\n"
          "    + 'color: #ffffff; white-space: nowrap; box-shadow: 0 2px 8px rgba(0,0,0,0.2);';\n"
          "  window.locatorLabelOverlay = new ol.Overlay({element: element, position: point,\n"
          "                                               positioning: 'bottom-center', offset: [0, -25]});\n"
          "  map.addOverlay(window.locatorLabelOverlay);\n"
          "  window.locatorContextHandler = function () {\n"
          "    if (window.locatorMarkerLayer) { map.removeLayer(window.locatorMarkerLayer); }\n"
          "    if (window.locatorLabelOverlay) { map.removeOverlay(window.locatorLabelOverlay); }\n"
          "    window.locatorMarkerLayer = null;\n"
          "    window.locatorLabelOverlay = null;\n"
          "    viewport.removeEventListener('contextmenu', window.locatorContextHandler);\n"
          "    window.locatorContextHandler = null;\n"
          "  };\n"
          "  viewport.addEventListener('contextmenu', window.locatorContextHandler);\n"
          "})();")
          .arg(QLatin1String(kNoMapReturn), num(lng), num(lat), lit(label), lit(poi_icon_data_url()));
  run_script(script);
}

// Leaves drawing and replacement to the page's add3dMarker and sends it the same icon URL as the
// 2-D marker.
void MapBridge::add_3d_marker(double lng, double lat, const QString& label) {
  run_script(
      QStringLiteral("add3dMarker(%1, %2, %3, %4);").arg(num(lng), num(lat), lit(label), lit(poi_icon_data_url())));
}

void MapBridge::clear_3d_marker() { run_script(QStringLiteral("clear3dMarker();")); }

}  // namespace velmar::ui
