// Pure helpers of the globe page: layer order and rules, URL templates, datum shift, ellipsoid
// distances and areas, extents, camera text, view figures, tile-service health.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadGlobe} = require('./load_globe');

const g = loadGlobe(['3d_utils.js']);
const plain = (v) => JSON.parse(JSON.stringify(v));

function near(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what || ''} ${actual} vs ${expected} (±${tolerance})`);
}

// Sources as the catalogue lists them (code, tab, coordinate system).
const S = {
  影像底图: {name: '影像底图', turn: '03', tab: 'builtin', coordinate_system: 'WGS84'},
  影像标注: {name: '影像标注', turn: '01', tab: 'builtin', coordinate_system: 'WGS84'},
  矢量底图: {name: '矢量底图', turn: '02', tab: 'builtin', coordinate_system: 'WGS84'},
  矢量标注: {name: '矢量标注', turn: '01', tab: 'builtin', coordinate_system: 'WGS84'},
  高德影像: {name: '高德影像', turn: '03', tab: 'builtin', coordinate_system: 'GCJ02'},
  高德地图: {name: '高德地图', turn: '08', tab: 'builtin', coordinate_system: 'GCJ02'},
  带注记影像: {name: '带注记影像', turn: '04', tab: 'custom', coordinate_system: 'WGS84'},
  火星注记: {name: '火星注记', turn: '01', tab: 'custom', coordinate_system: 'GCJ02'},
  甲: {name: '甲', turn: '05', tab: 'builtin', coordinate_system: 'WGS84'},
  乙: {name: '乙', turn: '06', tab: 'builtin', coordinate_system: 'WGS84'},
  丙: {name: '丙', turn: '07', tab: 'builtin', coordinate_system: 'WGS84'},
  丁: {name: '丁', turn: '07', tab: 'custom', coordinate_system: 'WGS84'}
};

function tick(names) {
  let selection = [];
  let alert = null;
  for (const n of names) {
    const step = g.g3dSelectLayer(selection, S[n]);
    selection = step.selection;
    alert = step.alert;
  }
  return {names: plain(g.g3dOrderLayers(selection)).map((e) => e.name), alert};
}

test('layers stack by order code, base maps lowest and labels highest', () => {
  const cases = [
    [['影像标注', '影像底图'], ['影像底图', '影像标注']],
    [['矢量标注', '矢量底图'], ['矢量底图', '矢量标注']],
    [['甲', '乙', '丙'], ['丙', '乙', '甲']],
    [['乙', '甲', '丙'], ['丙', '乙', '甲']]
  ];
  for (const [input, bottomFirst] of cases) {
    const ordered = g.g3dOrderLayers(input.map((n) => S[n]));
    assert.deepEqual(plain(ordered).map((e) => e.name), bottomFirst, input.join(','));
  }
  assert.equal(g.g3dTurnPriority('03', '影像底图'), 13);
  assert.equal(g.g3dTurnPriority('01', '影像标注'), -9);
  assert.equal(g.g3dTurnPriority(undefined, 'x'), 8);
  assert.equal(g.g3dTurnPriority('zz', 'x'), 8);
});

test('ticking follows the layer-order rules', () => {
  const TAB = '同一组最多只能叠加2个地图图层';
  const CRS = '不能叠加不同坐标系的地图';
  const cases = [
    // A new base replaces the old base and keeps the labels.
    [['影像底图', '影像标注', '矢量底图'], ['矢量底图', '影像标注'], null],
    // A code at most once: the new labels replace the old ones.
    [['影像底图', '影像标注', '矢量标注'], ['影像底图', '矢量标注'], null],
    // "08" stands alone, both ways.
    [['影像底图', '影像标注', '高德地图'], ['高德地图'], null],
    [['高德地图', '影像标注'], ['影像标注'], null],
    // "01" goes only over "02" or "03".
    [['影像标注', '带注记影像'], ['带注记影像'], null],
    // "02" never with "03".
    [['矢量底图', '影像底图'], ['影像底图'], null],
    // A replaced layer's system does not count: the GCJ-02 base may take the WGS84 base's place.
    [['影像底图', '高德影像'], ['高德影像'], null],
    // One coordinate system: refused, the selection stays.
    [['影像底图', '火星注记'], ['影像底图'], CRS],
    [['影像底图', '影像标注', '高德影像'], ['影像底图', '影像标注'], CRS],
    // At most two of one tab; the other tab counts apart.
    [['甲', '乙', '丙'], ['乙', '甲'], TAB],
    [['甲', '乙', '丁'], ['丁', '乙', '甲'], null],
    // Ticking what is ticked changes nothing.
    [['影像底图', '影像底图'], ['影像底图'], null]
  ];
  for (const [ticks, bottomFirst, alert] of cases) {
    const r = tick(ticks);
    assert.deepEqual(r.names, bottomFirst, ticks.join(' → '));
    assert.equal(r.alert, alert, ticks.join(' → '));
  }
});

test('a saved selection is restored under the same rules, unknown names dropped', () => {
  const byName = {};
  for (const k of Object.keys(S)) byName[k] = S[k];
  const tabOf = (n) => S[n].tab;
  const restored = g.g3dRestoreSelection(['影像标注', '不存在', 42, '影像底图', '矢量底图'], byName, tabOf);
  assert.deepEqual(plain(g.g3dOrderLayers(restored)).map((e) => e.name), ['矢量底图', '影像标注']);
  assert.deepEqual(plain(g.g3dRestoreSelection('not a list', byName, tabOf)), []);
  assert.equal(g.g3dDisplaySystem(restored), 'WGS84');
  assert.equal(g.g3dDisplaySystem([S.高德影像]), 'GCJ02');
  assert.equal(g.g3dDisplaySystem([]), 'WGS84');
  assert.equal(g.g3dSelectionTitle([]), '未选择图层');
  assert.equal(g.g3dSelectionTitle(['影像底图']), '影像底图');
  assert.equal(g.g3dSelectionTitle(['影像底图', '影像标注']), '2个图层');
});

test('page data entries get their defaults', () => {
  assert.deepEqual(plain(g.g3dNormalizeSource({name: 'A', url: 'http://h/{z}'})), {
    name: 'A', url: 'http://h/{z}', turn: '08', min_zoom: 0, max_zoom: 22, is_tianditu: false,
    coordinate_system: 'WGS84'
  });
  const odd = plain(g.g3dNormalizeSource({name: 'B', url: 5, turn: ' 01 ', min_zoom: '3', max_zoom: 99,
                                          is_tianditu: 'yes', coordinate_system: 'GCJ02'}));
  assert.deepEqual(odd, {name: 'B', url: '', turn: '01', min_zoom: 3, max_zoom: 30, is_tianditu: false,
                         coordinate_system: 'GCJ02'});
  for (const bad of [null, 'x', {}, {name: ''}, {name: 3}]) assert.equal(g.g3dNormalizeSource(bad), null);
});

test('templates: token, sub-domains, TMS row and quadkey as the download job fills them', () => {
  const t = 'http://t0.host/DataServer?T=img_w&x={x}&y={y}&l={z}&tk={tk}';
  assert.equal(g.g3dFillToken(t, '影像底图', {}, 'abc'), 'http://t0.host/DataServer?T=img_w&x={x}&y={y}&l={z}&tk=abc');
  assert.equal(g.g3dFillToken(t, '影像底图', {}, 'a b&c'), t.replace('{tk}', 'a%20b%26c'));
  assert.equal(g.g3dFillToken(t, '影像底图', {}, ''), t.replace('{tk}', ''));
  assert.equal(g.g3dFillToken(t, '影像底图', {影像底图: 'http://filled'}, 'abc'), 'http://filled');
  assert.equal(g.g3dFillToken(t, '影像底图', {影像底图: ''}, 'x'), t.replace('{tk}', 'x'));
  assert.equal(g.g3dFillToken('http://h/{z}/{x}/{y}.png', 'o', {}, 'x'), 'http://h/{z}/{x}/{y}.png');

  assert.deepEqual(plain(g.g3dSubdomains('http://t{s}.tianditu.gov.cn/x')), ['0', '1', '2', '3', '4', '5', '6', '7']);
  assert.deepEqual(plain(g.g3dSubdomains('https://{s}.tile.example/{z}/{x}/{y}.png')), ['a', 'b', 'c']);

  const tags = g.G3D_TEMPLATE_TAGS;
  // The Bing tile system's own example: tile (3, 5) at level 3 is "213".
  assert.equal(tags.q(3, 5, 3), '213');
  assert.equal(tags.quadkey(3, 5, 3), '213');
  assert.equal(tags.q(0, 0, 0), '');
  assert.equal(tags['-y'](0, 1, 3), '6');
  assert.equal(tags['-y'](0, 0, 0), '0');
  assert.equal(tags['-y'](5, 1000, 12), String(4096 - 1 - 1000));
});

test('datum shift matches the published pairs and inverts within a millimetre', () => {
  const pairs = [
    [[116.404, 39.915], [116.41024449916938, 39.91640428150164]],
    [[121.5272106, 31.1774276], [121.531541859215, 31.17530398364597]]
  ];
  for (const [wgs, gcj] of pairs) {
    const f = g.g3dWgs84ToGcj02(wgs[0], wgs[1]);
    near(f[0], gcj[0], 1e-11, 'lng');
    near(f[1], gcj[1], 1e-11, 'lat');
    const back = g.g3dGcj02ToWgs84(gcj[0], gcj[1]);
    near(back[0], wgs[0], 1e-8, 'lng back');
    near(back[1], wgs[1], 1e-8, 'lat back');
  }
  // Outside China (and on its limits) nothing moves.
  for (const p of [[-74.0, 40.7], [73.66, 30], [2.35, 48.85]]) {
    assert.deepEqual(plain(g.g3dWgs84ToGcj02(p[0], p[1])), p);
    assert.deepEqual(plain(g.g3dGcj02ToWgs84(p[0], p[1])), p);
  }
  const ring = [[39.915, 116.404], [31.1774276, 121.5272106], [10, 0]];
  assert.deepEqual(plain(g.g3dRingToWgs84(ring, 'WGS84')), ring);
  const shifted = plain(g.g3dRingToWgs84([[pairs[0][1][1], pairs[0][1][0]]], 'GCJ02'));
  near(shifted[0][0], 39.915, 1e-8);
  near(shifted[0][1], 116.404, 1e-8);
});

// Reference values: GeographicLib (GeodSolve -i, Planimeter) on WGS84.
test('distances along geodesics of the ellipsoid', () => {
  const cases = [
    [[116.2, 39.8], [116.6, 40.1], 47728.314843],
    [[0, 0], [90, 0], 10018754.171395],
    [[151.1, -33.9], [151.4, -34.0], 29867.707108],
    [[179.5, 30], [-179.5, 30.5], 111062.761656],
    [[144.42486788888889, -37.95103341666667], [143.92649552777778, -37.65282113888889], 54972.271]
  ];
  for (const [a, b, metres] of cases) near(g.g3dGeodesicDistance(a[0], a[1], b[0], b[1]), metres, 0.001, `${a}→${b}`);
  assert.equal(g.g3dGeodesicDistance(116, 40, 116, 40), 0);
  // Nearly antipodal points still give a sane length (the great circle of the mean sphere).
  near(g.g3dGeodesicDistance(0, 0, 180, 0), 20003931.458625, 0.001 * 20003931.458625, 'antipodal');
  near(g.g3dPathLengthKm([[116.2, 39.8], [116.6, 40.1], [116.2, 39.8]], false), 2 * 47.728314843, 1e-6);
  near(g.g3dPathLengthKm([[116.2, 39.8], [116.6, 40.1], [116.6, 39.8]], true),
       (g.g3dGeodesicDistance(116.2, 39.8, 116.6, 40.1) + g.g3dGeodesicDistance(116.6, 40.1, 116.6, 39.8) +
        g.g3dGeodesicDistance(116.6, 39.8, 116.2, 39.8)) / 1000, 1e-9);
});

test('areas on the ellipsoid', () => {
  const cases = [
    // [lng, lat] rings, km², relative tolerance
    [[[116.2, 39.8], [116.6, 39.8], [116.6, 40.1], [116.2, 40.1]], 1138.6182444, 1e-6],
    [[[151.1, -33.9], [151.3, -33.7], [151.4, -34.0]], 410.3761006, 1e-6],
    [[[0, 0], [90, 0], [0, 90]], 63758202.7155111, 1e-9],
    [[[100, 30], [120, 30], [120, 45], [100, 45]], 2932443.6379775, 1e-4]
  ];
  for (const [ring, km2, rel] of cases) {
    near(g.g3dPolygonAreaKm2(ring), km2, km2 * rel, JSON.stringify(ring[0]));
    near(g.g3dPolygonAreaKm2(ring.slice().reverse()), km2, km2 * rel, 'reversed');
  }
  assert.equal(g.g3dPolygonAreaKm2([[0, 0], [1, 1]]), 0);
  // Points along a geodesic (GeodSolve, direct problem).
  const direct = [
    [[116.4, 39.9], 0, 5000, [116.40000000000001, 39.94503159888318]],
    [[116.4, 39.9], 90, 5000, [116.45846701435944, 39.89998526195421]],
    [[116.4, 39.9], 225, 123456, [115.39071972911077, 39.10930452943966]],
    [[151.1, -33.9], 30, 1000000, [156.07930387721919, -25.98570054022788]]
  ];
  for (const [from, bearing, metres, to] of direct) {
    const p = g.g3dDestination(from[0], from[1], metres, bearing);
    near(p[0], to[0], 1e-9, 'lng');
    near(p[1], to[1], 1e-9, 'lat');
  }
  // A drawn circle: its ring has the right radius and about the disc's area.
  const circle = plain(g.g3dCircleRing(116.4, 39.9, 5000, 64));
  assert.equal(circle.length, 64);
  for (const p of circle) near(g.g3dGeodesicDistance(116.4, 39.9, p[1], p[0]), 5000, 1e-5, 'radius');
  near(g.g3dPolygonAreaKm2(circle.map((p) => [p[1], p[0]])), Math.PI * 25, Math.PI * 25 * 0.01, 'disc');
  assert.deepEqual(plain(g.g3dRectangleRing([117, 40], [116, 39])), [[39, 116], [39, 117], [40, 117], [40, 116]]);
});

test('flat-earth box figures and the double-click area record', () => {
  const m = g.g3dMetricExtent({min_lat: -0.5, max_lat: 0.5, min_lon: 0, max_lon: 1});
  near(m.width_km, 111.32, 1e-9);
  near(m.height_km, 111.32, 1e-9);
  near(m.perimeter_km, 445.28, 1e-9);
  const north = g.g3dMetricExtent({min_lat: 59.5, max_lat: 60.5, min_lon: 0, max_lon: 1});
  near(north.width_km, 55.66, 1e-9);
  near(north.height_km, 111.32, 1e-9);

  const display = [[[39.8, 116.2], [39.8, 116.6], [40.1, 116.6]], [[40.5, 116.0], [40.6, 116.1], [40.4, 116.1]]];
  const rec = plain(g.g3dAreaRecord(display, display, 12.5));
  assert.deepEqual(Object.keys(rec), ['min_lat', 'max_lat', 'min_lon', 'max_lon', 'width_km', 'height_km',
                                      'perimeter_km', 'area_km2', 'polygons', 'polygon_count']);
  assert.deepEqual([rec.min_lat, rec.max_lat, rec.min_lon, rec.max_lon], [39.8, 40.6, 116.0, 116.6]);
  assert.equal(rec.area_km2, 12.5);
  assert.equal(rec.polygon_count, 2);
  assert.deepEqual(rec.polygons, display);
  assert.equal(g.g3dAreaRecord([], [], 1), null);
});

test('polygon lists from the program are checked point by point', () => {
  const list = [
    [[39.9, 116.4], ['40', '116.5'], [40.1, 116.3, 7]],
    [[1, 2], [3, 4]],
    'bad',
    [[NaN, 1], [91, 1], [1, 2], [2, 3], [3, 3], [null, 5]],
    []
  ];
  assert.deepEqual(plain(g.g3dCleanPolygonList(list)), [
    [[39.9, 116.4], [40, 116.5], [40.1, 116.3]],
    [[1, 2], [2, 3], [3, 3]]
  ]);
  assert.deepEqual(plain(g.g3dCleanPolygonList({})), []);
  const square = [[0, 0], [0, 2], [2, 2], [2, 0]];
  assert.equal(g.g3dPointInRing(1, 1, square), true);
  assert.equal(g.g3dPointInRing(3, 1, square), false);
  assert.equal(g.g3dPointInRing(1, -0.1, square), false);
});

test('view rectangles become download boxes', () => {
  assert.deepEqual(plain(g.g3dExtentFromRectangle(100, 20, 120, 40)),
                   {min_lat: 20, max_lat: 40, min_lon: 100, max_lon: 120});
  // Across the antimeridian: every longitude.
  assert.deepEqual(plain(g.g3dExtentFromRectangle(170, -10, -170, 10)),
                   {min_lat: -10, max_lat: 10, min_lon: -180, max_lon: 180});
  // The whole earth in view: the web-map latitude limits.
  const all = plain(g.g3dExtentFromRectangle(-180, -90, 180, 90));
  near(all.max_lat, 85.05112878, 1e-9);
  near(all.min_lat, -85.05112878, 1e-9);
});

test('camera text round-trips and bad text is refused', () => {
  const state = {lng: 116.391, lat: 39.907, height: 25000, heading: 10, pitch: -60, roll: 0};
  const text = g.g3dCameraToJson(state);
  assert.deepEqual(JSON.parse(text), state);
  assert.deepEqual(plain(g.g3dParseCamera(text)), state);
  assert.deepEqual(plain(g.g3dParseCamera('{"lng":1,"lat":2,"height":300}')),
                   {lng: 1, lat: 2, height: 300, heading: 0, pitch: -90, roll: 0});
  for (const bad of ['', '{}', '[]', 'null', '{', '{"lng":"1","lat":2,"height":3}', '{"lng":1,"lat":95,"height":3}',
                     '{"lng":1,"lat":2,"height":0}', '{"lng":1,"lat":2,"height":1e12}', undefined]) {
    assert.equal(g.g3dParseCamera(bad), null, String(bad));
  }
});

test('information bar figures follow the camera height', () => {
  const fovy = Math.PI / 3;
  const h = 1000 / (2 * Math.tan(fovy / 2));  // one metre per pixel on a 1000 px canvas
  const f = g.g3dViewFigures(h, 0, fovy, 1000);
  near(f.metresPerPixel, 1, 1e-9);
  near(f.zoom, Math.log2(156543.03392804097), 1e-9);
  near(f.scale, 96 / 0.0254, 1e-6);
  near(g.g3dViewFigures(2 * h, 0, fovy, 1000).zoom, f.zoom - 1, 1e-9);
  near(g.g3dViewFigures(h, 60, fovy, 1000).zoom, f.zoom - 1, 1e-9);
  assert.equal(g.g3dViewFigures(1e12, 0, fovy, 1000).zoom, 0);
  assert.equal(g.g3dFormatResolution(2.5), '2.50 米/像素');
  assert.equal(g.g3dFormatResolution(2500), '2.50 公里/像素');
  assert.equal(g.g3dFormatKm(12.345), '12.35 公里');
  assert.equal(g.g3dFormatKm(0.5), '500.0 米');
  assert.equal(g.g3dFormatKm2(3.14159), '3.14 平方公里');
});

test('a refusing tile service is reported once', () => {
  const m = g.g3dServiceMonitor(6);
  const first = m.fail('影像底图', 403, true);
  assert.match(first, /403/);
  assert.match(first, /Token/);
  assert.equal(m.fail('影像底图', 403, true), null);
  assert.equal(m.fail('影像底图', 0, true), null);
  // Other failures: only a service that never delivered a tile, after six failures.
  for (let i = 0; i < 5; i++) assert.equal(m.fail('坏服务', 404, false), null);
  assert.match(m.fail('坏服务', 404, false), /坏服务/);
  assert.equal(m.fail('坏服务', 404, false), null);
  m.ok('正常服务');
  for (let i = 0; i < 20; i++) assert.equal(m.fail('正常服务', 404, false), null);
  assert.match(m.fail('正常服务', 401, false), /401/);
  m.forget('坏服务');
  assert.deepEqual(plain(m.stats('坏服务')), {ok: 0, failed: 0, reported: false});
});

test('the second click of a double click is the same spot', () => {
  assert.equal(g.g3dSameSpot([100, 100], [103, 97]), true);
  assert.equal(g.g3dSameSpot([100, 100], [104, 100]), false);
  assert.equal(g.g3dSameSpot([100, 100], undefined), false);
});

test('throttle and debounce', () => {
  let now = 0;
  const calls = [];
  const t = g.g3dThrottle((x) => calls.push(x), 1000, () => now);
  assert.equal(t(1), true);
  now = 999;
  assert.equal(t(2), false);
  now = 1000;
  assert.equal(t(3), true);
  assert.deepEqual(calls, [1, 3]);

  const timers = [];
  const fake = {set: (f) => timers.push(f) - 1, clear: (h) => { timers[h] = null; }};
  const saved = [];
  const d = g.g3dDebounce(() => saved.push(saved.length), 500, fake);
  d();
  d();
  d();
  assert.equal(timers.filter(Boolean).length, 1);
  timers.filter(Boolean)[0]();
  assert.deepEqual(saved, [0]);
  d();
  d.flush();
  assert.deepEqual(saved, [0, 1]);
  d.flush();
  assert.deepEqual(saved, [0, 1]);
});
