// Drawing and measuring on the 2-D page with the library's geometry and a stand-in map: shapes
// by drag and by clicks, the program's polygons and their answer in WGS84 (also on a GCJ-02
// map), the area label as text, double and right clicks, measuring on the sphere, the visible
// box, select mode, pick mode and the point layers on top.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadFullPage, mapEvent} = require('./load_page');

const stock = [
  {name: '影像底图', url: 'http://h/img/{z}/{x}/{y}', turn: '03', coordinate_system: 'WGS84'},
  {name: '高德影像', url: 'http://h/gd/{z}/{x}/{y}', turn: '03', coordinate_system: 'GCJ02'}
];

function page(current, system) {
  const c = loadFullPage({page: {stock, current: current || '影像底图', system: system || 'WGS84'}});
  c.map.getView().setCenter(c.ol.proj.fromLonLat([116.4, 39.9]));
  c.map.getView().setZoom(10);
  return c;
}

const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what || ''} ${a} vs ${b}`);
const at = (c, lng, lat) => mapEvent(c, c.ol.proj.fromLonLat([lng, lat]));

// Drives a pointer tool (the shape tools) through down, moves and up.
function press(tool, down, moves, up) {
  assert.equal(tool.handleDownEvent(down), true);
  (moves || []).forEach((m) => tool.handleDragEvent(m));
  return tool.handleUpEvent(up);
}

function finishTimers(c) {
  c.runTimers();
  assert.equal(c.m2dToolActive(), false);
}

test('a rectangle dragged on the map is reported with the dragged corners', () => {
  const c = page();
  c.document.getElementById('rectBtn').click();
  assert.ok(c.document.getElementById('rectBtn').classList.contains('active'));
  assert.ok(c.document.getElementById('map').classList.contains('draw-mode'));
  const tool = c.m2dDraw.mode.interaction;
  press(tool, at(c, 116.3, 40.0), [at(c, 116.4, 39.95)], at(c, 116.5, 39.8));
  finishTimers(c);
  const [, minLat, maxLat, minLon, maxLon] = c.calls('on_rectangle_selected')[0];
  near(minLat, 39.8, 1e-9);
  near(maxLat, 40.0, 1e-9);
  near(minLon, 116.3, 1e-9);
  near(maxLon, 116.5, 1e-9);
  assert.equal(c.getDrawnPolygons().length, 1);
  assert.equal(c.getDrawnPolygons()[0].length, 4);
  assert.ok(!c.document.getElementById('rectBtn').classList.contains('active'));
});

test('two clicks make a shape too; a click on the same spot waits for the second corner', () => {
  const c = page();
  c.startEllipseSelection();
  const tool = c.m2dDraw.mode.interaction;
  press(tool, at(c, 116.3, 40.0), [], at(c, 116.3, 40.0));
  assert.equal(c.getDrawnPolygons().length, 0);
  tool.handleMoveEvent(at(c, 116.4, 39.9));
  press(tool, at(c, 116.5, 39.8), [], at(c, 116.5, 39.8));
  finishTimers(c);
  const ring = c.plain(c.calls('on_polygon_selected')[0][1]);
  assert.equal(ring.length, 64);
  const lats = ring.map((p) => p[0]), lngs = ring.map((p) => p[1]);
  near(Math.min(...lngs), 116.3, 1e-6);
  near(Math.max(...lngs), 116.5, 1e-6);
  near(Math.max(...lats), 40.0, 1e-3);
  // A circle: every point one radius (in map units) from the centre.
  c.startCircleSelection();
  press(c.m2dDraw.mode.interaction, at(c, 116.4, 39.9), [at(c, 116.45, 39.9)], at(c, 116.5, 39.9));
  finishTimers(c);
  const geom = c.m2dAreaFeatures()[1].getGeometry().getCoordinates()[0];
  const centre = c.ol.proj.fromLonLat([116.4, 39.9]), edge = c.ol.proj.fromLonLat([116.5, 39.9]);
  const r = Math.hypot(edge[0] - centre[0], edge[1] - centre[1]);
  for (const p of geom) near(Math.hypot(p[0] - centre[0], p[1] - centre[1]), r, 1e-6);
  // The right button does not draw.
  c.startRectangleSelection();
  assert.equal(c.m2dDraw.mode.interaction.handleDownEvent(Object.assign(at(c, 116, 39), {originalEvent: {isPrimary: true, button: 2}})), false);
});

test('a polygon reports its vertices from the third on, then the finished ring', () => {
  const c = page();
  c.document.getElementById('polyBtn').click();
  const draw = c.m2dDraw.mode.interaction;
  const geometry = new c.ol.geom.Polygon([[]]);
  const feature = new c.ol.Feature(geometry);
  draw.dispatchEvent({type: 'drawstart', feature});
  const pts = [[116.3, 39.8], [116.5, 39.8], [116.5, 40.0], [116.3, 40.0]].map((p) => c.ol.proj.fromLonLat(p));
  const pointer = c.ol.proj.fromLonLat([116.31, 40.01]);
  for (let n = 1; n <= 4; n++) geometry.setCoordinates([pts.slice(0, n).concat([pointer, pts[0]])]);
  const vertices = c.calls('on_polygon_vertices').map((v) => c.plain(v[1]).length);
  assert.deepEqual(vertices, [3, 4]);
  feature.setGeometry(new c.ol.geom.Polygon([pts.concat([pts[0]])]));
  draw.dispatchEvent({type: 'drawend', feature});
  finishTimers(c);
  const ring = c.plain(c.calls('on_polygon_selected')[0][1]);
  assert.equal(ring.length, 4);
  near(ring[2][0], 40.0, 1e-9);
  near(ring[2][1], 116.5, 1e-9);
});

test('the program\'s polygons come back as drawn; on a GCJ-02 map shifted back to WGS84', () => {
  const rings = [[[39.9, 116.3], [39.9, 116.5], [40.05, 116.5], [40.05, 116.3]], [[31.1, 121.3], [31.3, 121.6], [31, 121.6]]];
  const c = page();
  c.drawPolygons(rings);
  assert.equal(JSON.stringify(c.getDrawnPolygons()), JSON.stringify(rings));
  const info = JSON.parse(c.calls('on_multi_polygon_info')[0][1]);
  assert.deepEqual([info.min_lat, info.max_lat, info.min_lon, info.max_lon, info.polygon_count], [31, 40.05, 116.3, 121.6, 2]);
  const expected = c.ol.sphere.getArea(c.m2dAreaFeatures()[0].getGeometry()) / 1e6 +
                   c.ol.sphere.getArea(c.m2dAreaFeatures()[1].getGeometry()) / 1e6;
  near(info.area_km2, expected, 1e-9);
  // A new list replaces the drawn areas; an empty one clears them without a report.
  c.drawPolygons([rings[1]]);
  assert.equal(c.getDrawnPolygons().length, 1);
  c.drawPolygons([]);
  assert.equal(c.getDrawnPolygons().length, 0);
  assert.equal(c.calls('on_multi_polygon_info').length, 2);

  // The program shifts WGS84 into GCJ-02 before drawing on a GCJ-02 map; the page answers WGS84.
  const g = page('高德影像', 'GCJ02');
  const shifted = rings.map((r) => r.map((p) => { const s = g.m2dWgs84ToGcj02(p[1], p[0]); return [s[1], s[0]]; }));
  g.drawPolygons(shifted);
  const back = g.plain(g.getDrawnPolygons());
  back.forEach((ring, i) => ring.forEach((p, j) => {
    near(p[0], rings[i][j][0], 1e-6);
    near(p[1], rings[i][j][1], 1e-6);
  }));
  // The box the page reports is WGS84 as well.
  const gInfo = JSON.parse(g.calls('on_multi_polygon_info')[0][1]);
  near(gInfo.min_lon, 116.3, 1e-6);
  // Clicked points stay in the map's own system.
  g.map.fire('singleclick', at(g, 116.4, 39.9));
  near(g.calls('on_map_clicked')[0][1], 116.4, 1e-9);
  near(g.calls('on_map_clicked')[0][2], 39.9, 1e-9);
});

test('the program\'s rectangle and single polygon are reported like drawn ones', () => {
  const c = page();
  c.drawRectangle(39.8, 40.0, 116.3, 116.5);
  assert.deepEqual(c.plain(c.calls('on_rectangle_selected')[0].slice(1)), [39.8, 40.0, 116.3, 116.5]);
  c.drawPolygon([[39.9, 116.3], [39.9, 116.5], [40.0, 116.4]]);
  assert.equal(c.getDrawnPolygons().length, 1);
  assert.deepEqual(c.plain(c.calls('on_polygon_selected')[0][1]), [[39.9, 116.3], [39.9, 116.5], [40.0, 116.4]]);
  c.drawPolygon([]);
  c.drawRectangle('x', 1, 2, 3);
  assert.equal(c.getDrawnPolygons().length, 1);
});

test('the area label shows the figures as text and takes double and right clicks', () => {
  const c = page();
  c.drawPolygons([[[39.9, 116.3], [39.9, 116.5], [40.0, 116.5], [40.0, 116.3]]]);
  const label = c.m2dDraw.label.getElement();
  assert.ok(label.classList.contains('area-label'));
  const text = (cls) => label.querySelectorAll('.' + cls).map((e) => e.textContent);
  assert.deepEqual(text('title'), ['多边形区域']);
  assert.deepEqual(text('info-key'), ['面积', '周长', '宽 × 高']);
  const geom = c.m2dAreaFeatures()[0].getGeometry();
  assert.equal(text('info-value')[0], c.m2dFormatArea(c.ol.sphere.getArea(geom) / 1e6));
  assert.equal(text('info-value')[1], c.m2dFormatLength(c.ol.sphere.getLength(geom) / 1000));
  assert.match(text('info-value')[2], /^\d+\.\d\d × 11\.13 公里$/);
  assert.deepEqual(text('hint'), ['双击区域开始下载，右键清除']);
  c.drawPolygons([[[39.9, 116.3], [39.9, 116.5], [40.0, 116.5]], [[30, 110], [30, 111], [31, 111]]]);
  assert.deepEqual(c.m2dDraw.label.getElement().querySelectorAll('.title').map((e) => e.textContent), ['已加载 2 个多边形']);

  c.m2dDraw.label.getElement().dispatch('dblclick');
  const record = JSON.parse(c.calls('on_area_double_clicked')[0][1]);
  assert.deepEqual([record.min_lat, record.max_lat, record.min_lon, record.max_lon, record.polygon_count],
                   [30, 40, 110, 116.5, 2]);
  assert.ok(record.width_km > 0 && record.height_km > 0 && record.perimeter_km > 0 && record.area_km2 > 0);
  c.m2dDraw.label.getElement().dispatch('contextmenu');
  assert.equal(c.calls('on_area_right_clicked').length, 1);
  assert.equal(c.getDrawnPolygons().length, 0);
  assert.equal(c.m2dDraw.label, null);
});

test('a double click inside the area offers it without zooming; elsewhere it zooms', () => {
  const c = page();
  c.drawRectangle(39.8, 40.0, 116.3, 116.5);
  assert.equal(c.map.fire('dblclick', at(c, 117, 39.9)).handedOn, true);
  assert.equal(c.map.fire('dblclick', at(c, 116.4, 39.9)).handedOn, false);
  assert.equal(c.calls('on_area_double_clicked').length, 1);
  // The double click that ends a drawing belongs to it, also while the tool is still on.
  c.startRectangleSelection();
  press(c.m2dDraw.mode.interaction, at(c, 116.35, 39.85), [], at(c, 116.45, 39.95));
  assert.equal(c.map.fire('dblclick', at(c, 116.45, 39.95)).handedOn, false);
  c.runTimers();
  assert.equal(c.map.fire('dblclick', at(c, 116.4, 39.9)).handedOn, false);
  assert.equal(c.calls('on_area_double_clicked').length, 1);
});

test('a right click ends a drawing in progress; otherwise it clears every shape and tells the program', () => {
  const c = page();
  c.drawRectangle(39.8, 40.0, 116.3, 116.5);
  c.startPolygonSelection();
  c.map.getViewport().dispatch('contextmenu');
  assert.equal(c.m2dToolActive(), false);
  assert.equal(c.getDrawnPolygons().length, 1);
  assert.equal(c.calls('on_area_right_clicked').length, 0);
  const e = c.map.getViewport().dispatch('contextmenu');
  assert.equal(e.defaultPrevented, true);
  assert.equal(c.getDrawnPolygons().length, 0);
  assert.equal(c.calls('on_area_right_clicked').length, 1);
  // Escape ends a tool as well.
  c.startMeasureArea();
  c.document.dispatch('keydown', {key: 'Escape'});
  assert.equal(c.m2dToolActive(), false);
});

test('distances and areas are measured on the sphere and reported in km and km²', () => {
  const c = page();
  c.document.getElementById('distBtn').click();
  const line = new c.ol.geom.LineString([[116.3, 39.9], [116.5, 39.9], [116.5, 40.1]].map((p) => c.ol.proj.fromLonLat(p)));
  const lineFeature = new c.ol.Feature(line);
  c.m2dDraw.mode.interaction.dispatchEvent({type: 'drawstart', feature: lineFeature});
  c.m2dDraw.mode.interaction.dispatchEvent({type: 'drawend', feature: lineFeature});
  finishTimers(c);
  const km = c.calls('on_measure_distance_result')[0][1];
  // Two legs on the sphere of 6371008.8 m: east along 39.9°N, then north.
  const R = 6371.0088, rad = Math.PI / 180;
  const east = 2 * R * Math.asin(Math.cos(39.9 * rad) * Math.sin(0.1 * rad));
  near(km, east + R * 0.2 * rad, 1e-6);
  assert.equal(c.m2dDraw.measureLabels[0].getElement().textContent, '长度：' + c.m2dFormatLength(km));
  // A measurement is not a download area.
  assert.equal(c.getDrawnPolygons().length, 0);

  c.document.getElementById('areaBtn').click();
  const poly = new c.ol.geom.Polygon([[[116.3, 39.9], [116.5, 39.9], [116.5, 40.1], [116.3, 39.9]].map((p) => c.ol.proj.fromLonLat(p))]);
  const polyFeature = new c.ol.Feature(poly);
  c.m2dDraw.mode.interaction.dispatchEvent({type: 'drawend', feature: polyFeature});
  finishTimers(c);
  near(c.calls('on_measure_area_result')[0][1], c.ol.sphere.getArea(poly) / 1e6, 1e-12);
  c.clearAllShapes();
  assert.equal(c.m2dDraw.measureLabels.length, 0);
  assert.equal(c.m2dDraw.source.getFeatures().length, 0);
});

test('the visible box is reported for a screen-range download, in WGS84', () => {
  const c = page();
  c.map.size = [1000, 800];
  c.startScreenRangeDownload();
  const [, minLat, maxLat, minLon, maxLon] = c.calls('on_screen_extent_info')[0];
  const ext = c.map.getView().calculateExtent([1000, 800]);
  const sw = c.ol.proj.toLonLat([ext[0], ext[1]]), ne = c.ol.proj.toLonLat([ext[2], ext[3]]);
  assert.deepEqual([minLat, maxLat, minLon, maxLon], [sw[1], ne[1], sw[0], ne[0]]);
  assert.ok(minLon < 116.4 && maxLon > 116.4 && minLat < 39.9 && maxLat > 39.9);
  const g = page('高德影像', 'GCJ02');
  g.startScreenRangeDownload();
  const gcjBox = g.calls('on_screen_extent_info')[0];
  const w = g.m2dGcj02ToWgs84(sw[0], sw[1]);
  near(gcjBox[1], w[1], 1e-9);
  near(gcjBox[3], w[0], 1e-9);
});

test('select mode drags rectangles and leaves clicks to the map; pan mode drags the map', () => {
  const c = page();
  c.setPanMode(false);
  assert.equal(c.currentPanMode, false);
  const tool = c.m2dDraw.selectTool;
  assert.ok(c.map.getInteractions().getArray().includes(tool));
  press(tool, at(c, 116.3, 39.8), [], at(c, 116.3, 39.8));
  assert.equal(c.getDrawnPolygons().length, 0);
  c.map.fire('singleclick', at(c, 116.3, 39.8));
  assert.equal(c.calls('on_map_clicked').length, 1);
  press(tool, at(c, 116.3, 39.8), [at(c, 116.4, 39.9)], at(c, 116.5, 40.0));
  assert.equal(c.calls('on_rectangle_selected').length, 1);
  c.runTimers();
  c.setPanMode(true);
  assert.equal(c.m2dDraw.selectTool, null);
  assert.ok(!c.map.getInteractions().getArray().includes(tool));
});

test('pick mode gives clicks to the picker with the map\'s system until it is ended', () => {
  const g = page('高德影像', 'GCJ02');
  g.enableCoordinatePickMode();
  assert.ok(g.document.getElementById('map').classList.contains('pick-mode'));
  g.map.fire('singleclick', at(g, 116.4, 39.9));
  g.map.fire('singleclick', at(g, 116.41, 39.91));
  assert.equal(g.calls('on_coordinate_picked').length, 2);
  const [, lng, lat, system] = g.calls('on_coordinate_picked')[0];
  near(lng, 116.4, 1e-9);
  near(lat, 39.9, 1e-9);
  assert.equal(system, 'GCJ02');
  assert.equal(g.calls('on_map_clicked').length, 0);
  g.disableCoordinatePickMode();
  g.map.fire('singleclick', at(g, 116.4, 39.9));
  assert.equal(g.calls('on_coordinate_picked').length, 2);
  assert.equal(g.calls('on_map_clicked').length, 1);
  // A drawing tool ends pick mode; so does Escape.
  g.enableCoordinatePickMode();
  g.startPolygonSelection();
  assert.equal(g.m2dPick.active, false);
  g.m2dLeaveMode();
  g.enableCoordinatePickMode();
  g.document.dispatch('keydown', {key: 'Escape'});
  assert.equal(g.m2dPick.active, false);
  // While a tool is active, clicks belong to it.
  g.startRectangleSelection();
  g.map.fire('singleclick', at(g, 116.4, 39.9));
  assert.equal(g.calls('on_map_clicked').length, 1);
});

test('the program\'s point layers stay on top; a clicked cluster opens', () => {
  const c = page();
  const ol = c.ol;
  const point = (lng, lat) => new ol.Feature(new ol.geom.Point(ol.proj.fromLonLat([lng, lat])));
  const members = [point(116.3, 39.8), point(116.5, 40.0)];
  const cluster = new ol.Feature({geometry: new ol.geom.Point(ol.proj.fromLonLat([116.4, 39.9])), features: members});
  c.window.poiLayer = new ol.layer.Vector({source: new ol.source.Vector({features: [cluster]})});
  c.window.temporaryPoiLayer = new ol.layer.Vector({source: new ol.source.Vector()});
  c.map.addLayer(c.poiLayer);
  c.map.addLayer(c.temporaryPoiLayer);
  c.bringPOIToTop();
  const names = () => c.map.getLayers().getArray().map((l) => l === c.poiLayer ? 'poi' : l === c.temporaryPoiLayer ? 'tmp' : l.get('name'));
  assert.deepEqual(c.plain(names()), ['影像底图', 'vectorLayer', 'tmp', 'poi']);
  // A new tile layer goes under the drawing; the drawing under the points.
  c.clearAllMapCheckboxes();
  c.m2dCheckboxOf('高德影像').click();
  assert.deepEqual(c.plain(names()), ['高德影像', 'vectorLayer', 'tmp', 'poi']);

  c.map.atPixel = () => [[cluster, c.poiLayer]];
  let fitted = null;
  c.map.getView().fit = (extent) => { fitted = extent; };
  c.map.fire('singleclick', at(c, 116.4, 39.9));
  const a = ol.proj.fromLonLat([116.3, 39.8]), b = ol.proj.fromLonLat([116.5, 40.0]);
  assert.deepEqual(c.plain(fitted), [a[0], a[1], b[0], b[1]]);
  // The program hears the click as well (it may be adding a point).
  assert.equal(c.calls('on_map_clicked').length, 1);
  const same = c.m2dClusterView([point(116.3, 39.8), point(116.3, 39.8)], 10, 22);
  assert.equal(same.zoom, 12);
});
