// Pure helpers of the 2-D page: layer-order rules, tile templates and the access token, texts of
// the information bar and the area label, the datum shift, polygon lists and boxes, tile-service
// health.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadPage} = require('./load_page');

const u = loadPage(['map_utils.js']);
const plain = (v) => JSON.parse(JSON.stringify(v));

function near(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what || ''} ${actual} vs ${expected} (±${tolerance})`);
}

test('codes combine only as the layer-order rules allow', () => {
  const sel = (...turns) => turns.map((t, i) => ({name: 'L' + i, turn: t}));
  // [selected codes, new code, single-type ok, combination ok]
  const cases = [
    [[], '08', true, true],
    [['03'], '01', true, true],
    [['02'], '01', true, true],
    [['01'], '03', true, true],
    [['03'], '03', false, true],      // a code at most once
    [['01'], '01', false, false],
    [['03'], '02', false, false],     // one base layer; "02" never with "03"
    [['04'], '03', false, true],
    [['03'], '08', false, false],     // "08" with nothing
    [['01'], '08', true, false],
    [['01'], '04', true, false],      // "01" only over "02" or "03"
    [['04'], '01', true, false],
    [['05'], '01', true, false],
    [['05'], '06', true, true],       // other codes only obey "once"
    [['03', '01'], '05', true, false]
  ];
  for (const [turns, turn, single, combination] of cases) {
    const what = `${turns.join('+')} + ${turn}`;
    assert.equal(u.validateSingleType(sel(...turns), turn), single, what + ' single');
    assert.equal(u.validateCombination(sel(...turns), turn), combination, what + ' combination');
    assert.equal(u.m2dRuleRefusal(sel(...turns), turn) === null, single && combination, what + ' refusal');
  }
  assert.equal(u.m2dRuleRefusal(sel('03'), '02'), '只能叠加一个底图图层');
  assert.equal(u.m2dRuleRefusal(sel('01'), '08'), '完整地图不能与其他图层叠加');
  assert.equal(u.m2dRuleRefusal(sel('05'), '01'), '注记图层只能叠加在矢量底图或影像底图上');
  assert.match(u.m2dRuleRefusal(sel('01'), '01'), /L0$/);
});

test('layers stack by code, the highest at the bottom, equal codes in tick order', () => {
  const order = (list) => plain(u.m2dOrderByTurn(list.map(([name, turn]) => ({name, turn})))).map((e) => e.name);
  assert.deepEqual(order([['标注', '01'], ['底图', '03']]), ['底图', '标注']);
  assert.deepEqual(order([['a', '05'], ['b', '07'], ['c', '06']]), ['b', 'c', 'a']);
  assert.deepEqual(order([['first', '05'], ['second', '05']]), ['first', 'second']);
  assert.deepEqual(order([['none', undefined], ['x', 'zz'], ['one', '01']]), ['none', 'x', 'one']);
  assert.equal(u.m2dTurnValue(' 04 '), 4);
});

test('tile templates are filled in one pass as the download job fills them', () => {
  const cases = [
    ['http://h/{z}/{x}/{y}.png', 5, 7, 4, 'http://h/4/5/7.png'],
    ['http://h/{z}/{x}/{-y}.png', 5, 7, 4, 'http://h/4/5/8.png'],
    ['http://h/{z}/{x}/{-y}.png', 0, 0, 0, 'http://h/0/0/0.png'],
    ['http://h/q/{q}?k={quadkey}', 3, 5, 3, 'http://h/q/213?k=213'],
    ['http://h/q/{q}', 0, 0, 0, 'http://h/q/'],
    ['http://t{s}.tianditu.gov.cn/x={x}', 3, 2, 3, 'http://t5.tianditu.gov.cn/x=3'],
    ['http://{s}.tile.example/{z}', 1, 0, 1, 'http://b.tile.example/1'],
    // A value is never scanned again; unknown braces stay.
    ['http://h/{x}{y}{other}', 12, 3, 5, 'http://h/123{other}']
  ];
  for (const [tpl, x, y, z, want] of cases) assert.equal(u.m2dTileUrl(tpl, x, y, z), want, tpl);
});

test('the access token goes only to the sources the program lists as the state map service', () => {
  const tpl = 'http://t0.tianditu.gov.cn/DataServer?T=img_w&tk={tk}';
  const listed = {影像底图: 'http://t0.tianditu.gov.cn/DataServer?T=img_w&tk=default1'};
  const cases = [
    // [name, template, listed, token, settled, result]
    ['影像底图', tpl, listed, 'user-token', true, 'http://t0.tianditu.gov.cn/DataServer?T=img_w&tk=user-token'],
    ['影像底图', tpl, listed, '', true, listed['影像底图']],
    ['影像底图', tpl, {}, 'user-token', false, null],
    // A template that merely asks for a token, on a host the program does not list: no token.
    ['冒名', 'http://tianditu.gov.cn.evil.example/t?tk={tk}', listed, 'user-token', true,
     'http://tianditu.gov.cn.evil.example/t?tk='],
    ['冒名', 'http://evil.example/t?tk={tk}', listed, 'user-token', false, null],
    ['普通', 'http://h/{z}/{x}/{y}.png', {}, 'user-token', false, 'http://h/{z}/{x}/{y}.png'],
    // Token text is a query value.
    ['影像底图', tpl, listed, 'a&b=c', true, 'http://t0.tianditu.gov.cn/DataServer?T=img_w&tk=a%26b%3Dc']
  ];
  for (const [name, t, tokenized, token, settled, want] of cases) {
    assert.equal(u.m2dResolveTemplate(name, t, tokenized, token, settled), want, `${name} ${t}`);
  }
});

test('figures read as the information bar and the area label show them', () => {
  const cases = [
    [u.m2dFormatLength(0.004), '4.0 米'],
    [u.m2dFormatLength(12.345), '12.35 公里'],
    [u.m2dFormatLength(NaN), '--'],
    [u.m2dFormatArea(0.005), '5000.0 平方米'],
    [u.m2dFormatArea(1234.5678), '1234.57 平方公里'],
    [u.m2dFormatScale(1234567.4), '1:1,234,567'],
    [u.m2dFormatScale(999), '1:999'],
    [u.m2dFormatScale(0), '--'],
    [u.m2dFormatResolution(0.5971), '0.60 米/像素'],
    [u.m2dFormatResolution(156543.03), '156.54 公里/像素'],
    [u.m2dFormatZoom(12), '12'],
    [u.m2dFormatZoom(12.5), '12.5'],
    [u.m2dFormatLngLat(116.3974281, 39.9091871), '经纬度：116.397428, 39.909187'],
    [u.m2dFormatLngLat(NaN, 1), '']
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  // 96 dpi: one metre per pixel is about 1:3780.
  near(u.m2dScaleDenominator(1), 3779.527559, 1e-6);
});

test('datum shift: published pairs, the inverse, and points outside China', () => {
  const pairs = [
    [[116.404, 39.915], [116.41024449916938, 39.91640428150164]],
    [[121.5272106, 31.1774276], [121.531541859215, 31.17530398364597]]
  ];
  for (const [wgs, gcj] of pairs) {
    const g = u.m2dWgs84ToGcj02(wgs[0], wgs[1]);
    near(g[0], gcj[0], 1e-11, 'lng');
    near(g[1], gcj[1], 1e-11, 'lat');
    const back = u.m2dGcj02ToWgs84(gcj[0], gcj[1]);
    near(back[0], wgs[0], 1e-6);
    near(back[1], wgs[1], 1e-6);
  }
  assert.deepEqual(plain(u.m2dWgs84ToGcj02(2.35, 48.85)), [2.35, 48.85]);
  assert.deepEqual(plain(u.m2dRingToWgs84([[39.9, 116.4], [40, 116.5]], 'WGS84')), [[39.9, 116.4], [40, 116.5]]);
});

test('polygon lists from the program are cleaned, boxed and measured flat as the program does', () => {
  const rings = u.m2dCleanPolygonList([
    [[39.9, 116.3], ['39.9', 116.5], [40, 116.5], [39.9, 116.3]],   // closing point dropped
    [[1, 2], [3, 4]],                                                 // too short
    'x',
    [[91, 0], [0, 0], [1, 1], [2, 2]],                                // bad point dropped
    [[0, 0], [0, NaN], [1, 1]]
  ]);
  assert.deepEqual(plain(rings), [[[39.9, 116.3], [39.9, 116.5], [40, 116.5]], [[0, 0], [1, 1], [2, 2]]]);
  const box = plain(u.m2dBoxOfRings(rings));
  assert.deepEqual(box, {min_lat: 0, max_lat: 40, min_lon: 0, max_lon: 116.5});
  assert.equal(u.m2dBoxOfRings([]), null);
  const rec = plain(u.m2dAreaRecord([[[30, 110], [30, 111], [31, 111]]], 12.5));
  near(rec.height_km, 111.32, 1e-9);
  near(rec.width_km, 111.32 * Math.cos((30.5 * Math.PI) / 180), 1e-9);
  near(rec.perimeter_km, 2 * (rec.width_km + rec.height_km), 1e-9);
  assert.equal(rec.area_km2, 12.5);
  assert.equal(rec.polygon_count, 1);
  assert.equal(u.m2dAreaRecord([], 1), null);
  assert.ok(u.m2dPointInRing(110.8, 30.2, [[30, 110], [30, 111], [31, 111]]));
  assert.ok(!u.m2dPointInRing(110.2, 30.8, [[30, 110], [30, 111], [31, 111]]));
});

test('boxes stay within the Web Mercator world', () => {
  assert.deepEqual(plain(u.m2dClampBox(-400, -89, 400, 89)), {min_lat: -85.05112878, max_lat: 85.05112878,
                                                               min_lon: -180, max_lon: 180});
  assert.deepEqual(plain(u.m2dClampBox(117, 40, 116, 39)), {min_lat: 39, max_lat: 40, min_lon: 116, max_lon: 117});
});

test('shapes in map units: box, circle and inscribed ellipse', () => {
  assert.deepEqual(plain(u.m2dBoxCoords([10, 5], [0, 0])), [[0, 0], [10, 0], [10, 5], [0, 5], [0, 0]]);
  const circle = plain(u.m2dCircleCoords([0, 0], [3, 4], 16));
  assert.equal(circle.length, 17);
  for (const p of circle) near(Math.hypot(p[0], p[1]), 5, 1e-9);
  const ellipse = plain(u.m2dEllipseInBox([0, 0], [10, 4], 64));
  const xs = ellipse.map((p) => p[0]), ys = ellipse.map((p) => p[1]);
  near(Math.min(...xs), 0, 1e-9);
  near(Math.max(...xs), 10, 1e-9);
  near(Math.min(...ys), 0, 1e-2);
  near(Math.max(...ys), 4, 1e-2);
  assert.ok(u.m2dSameSpot([10, 10], [12, 13]));
  assert.ok(!u.m2dSameSpot([10, 10], [14, 10]));
});

test('a refusing service is reported once, after repeated failures with no tile', () => {
  const m = u.m2dServiceMonitor(3);
  assert.equal(m.fail('影像底图', true), null);
  assert.equal(m.fail('影像底图', true), null);
  assert.match(m.fail('影像底图', true), /^天地图服务拒绝访问或无法连接：影像底图\n.*Token/);
  assert.equal(m.fail('影像底图', true), null);
  for (let i = 0; i < 2; i++) assert.equal(m.fail('其他', false), null);
  assert.match(m.fail('其他', false), /^地图服务加载失败：其他\n/);
  // A service that has delivered tiles is not called broken for a few misses (edge tiles).
  m.ok('好的');
  for (let i = 0; i < 10; i++) assert.equal(m.fail('好的', false), null);
  assert.deepEqual(plain(m.stats('好的')), {ok: 1, failed: 10, reported: false});
});

test('tile reports are thinned to one per interval', () => {
  let now = 0, calls = 0;
  const report = u.m2dThrottle(() => calls++, 2000, () => now);
  assert.equal(report(), true);
  now = 1999;
  assert.equal(report(), false);
  now = 2000;
  assert.equal(report(), true);
  assert.equal(calls, 2);
});
