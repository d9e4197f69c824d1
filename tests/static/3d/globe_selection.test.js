// The layer selection of the globe as the program sees it through the bridge: what is restored
// at load, what every tick reports, and what a refused tick says.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadGlobe, recordingBridge} = require('./load_globe');

const ALL = ['3d_utils.js', '3d_camera.js', '3d_draw_shapes.js', '3d_measure.js', '3d_interaction.js',
             '3d_layers.js', '3d_main.js'];

const DATA = [
  {name: '影像底图', url: 'http://127.0.0.1:1/DataServer?T=img_w&tk={tk}', turn: '03', is_tianditu: true},
  {name: '影像标注', url: 'http://127.0.0.1:1/DataServer?T=cia_w&tk={tk}', turn: '01', is_tianditu: true},
  {name: '矢量底图', url: 'http://127.0.0.1:1/DataServer?T=vec_w&tk={tk}', turn: '02', is_tianditu: true},
  {name: '火星注记', url: 'http://127.0.0.1:1/{z}/{x}/{y}.png', turn: '01', coordinate_system: 'GCJ02'}
];

// A page without a globe or markup: the selection logic alone, reporting to a recording bridge.
function page() {
  const bridge = recordingBridge();
  const g = loadGlobe(ALL, {document: {getElementById: () => null}, globalBridge: bridge});
  g.g3dLoadSources(DATA);
  return {g, calls: bridge.calls};
}

function reports(calls, slot) {
  return calls.filter((c) => c[0] === slot).map((c) => c[1]);
}

test('the scripts load together without a globe and stay idle', () => {
  const {g, calls} = page();
  assert.equal(g.viewer, null);
  assert.deepEqual(calls, []);
  assert.equal(typeof g._tokenizedUrls, 'object');
  for (const f of ['draw3dPolygons', 'clear3dShapes', 'get3dDrawnPolygons', 'add3dMarker', 'clear3dMarker',
                   'startMeasure', 'startDraw', 'getScreenExtentAndDownload', 'enableCoordinatePickMode',
                   'disableCoordinatePickMode', 'enablePoiAddMode', 'disablePoiAddMode', 'draw3dPOIs', 'clear3dPOIs',
                   'clearAll3dMapLayers', 'toggle3dCheckbox']) {
    assert.equal(typeof g[f], 'function', f);
  }
  // Program commands that arrive before the globe exists do nothing.
  g.draw3dPolygons([[[1, 2], [3, 4], [5, 6]]]);
  g.add3dMarker(1, 2, 'x', null);
  assert.deepEqual(g.get3dDrawnPolygons().length, 0);
});

test('nothing saved: the default pair is shown and reported', () => {
  for (const saved of ['[]', '', '{"a":1}', 'not json']) {
    const {g, calls} = page();
    g.g3dRestoreLayers(saved);
    assert.deepEqual(reports(calls, 'on_3d_multi_layers_selected'), ['["影像底图","影像标注"]'], saved);
  }
});

test('a saved selection is restored quietly unless it had to change', () => {
  let p = page();
  p.g.g3dRestoreLayers('["影像底图","影像标注"]');
  assert.deepEqual(reports(p.calls, 'on_3d_multi_layers_selected'), []);
  assert.equal(p.g.g3dCurrentDisplaySystem(), 'WGS84');

  p = page();
  p.g.g3dRestoreLayers('["火星注记"]');
  assert.deepEqual(reports(p.calls, 'on_3d_multi_layers_selected'), []);
  assert.equal(p.g.g3dCurrentDisplaySystem(), 'GCJ02');

  // A source deleted since: the rest stays, and the program learns the new list.
  p = page();
  p.g.g3dRestoreLayers('["已删除的源","影像标注"]');
  assert.deepEqual(reports(p.calls, 'on_3d_multi_layers_selected'), ['["影像标注"]']);
});

test('every change of the ticks is reported; a refused tick only warns', () => {
  const {g, calls} = page();
  g.g3dRestoreLayers('["影像底图","影像标注"]');
  g.toggle3dCheckbox(null, '矢量底图', 'builtin', 'WGS84');
  g.toggle3dCheckbox(null, '火星注记', 'custom', 'GCJ02');
  g.toggle3dCheckbox(null, '影像标注', 'builtin', 'WGS84');
  g.toggle3dCheckbox(null, '不存在', 'builtin', 'WGS84');
  g.clearAll3dMapLayers();
  assert.deepEqual(reports(calls, 'on_3d_multi_layers_selected'), ['["矢量底图","影像标注"]', '["矢量底图"]', '[]']);
  assert.deepEqual(reports(calls, 'on_show_warning'), ['不能叠加不同坐标系的地图']);
});
