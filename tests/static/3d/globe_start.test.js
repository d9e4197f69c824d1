// The globe page's start when the library cannot make a globe: the program hears why, and the
// mode buttons still report, so the user is not left on an empty view.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadGlobe, recordingBridge} = require('./load_globe');

const ALL = ['3d_utils.js', '3d_camera.js', '3d_draw_shapes.js', '3d_measure.js', '3d_interaction.js',
             '3d_layers.js', '3d_main.js'];

// Just enough of a document for the start: elements that keep their click handlers, and canvases
// that give a WebGL context or not.
function pageDocument(webgl) {
  const elements = {};
  const element = (id) => (elements[id] = elements[id] || {
    handlers: [],
    addEventListener(type, fn) { if (type === 'click') this.handlers.push(fn); },
    click() { this.handlers.forEach((fn) => fn({stopPropagation() {}, target: null})); }
  });
  return {
    getElementById: (id) => element(id),
    addEventListener() {},
    createElement: () => ({getContext: () => (webgl ? {} : null)})
  };
}

test('a globe that cannot be made is reported with its cause; the mode buttons still report', () => {
  const cases = [
    // [WebGL context available, what the library threw, the report]
    [false, new Error('The browser supports WebGL, but initialization failed.'), '三维地图无法显示：此计算机不支持 WebGL'],
    [true, new Error('Out of memory'), '三维地图无法显示：Out of memory']
  ];
  for (const [webgl, error, report] of cases) {
    const bridge = recordingBridge();
    const document = pageDocument(webgl);
    const Cesium = {Viewer: function () { throw error; }, EllipsoidTerrainProvider: function () {}};
    const quiet = {error() {}, warn() {}, log() {}};
    const g = loadGlobe(ALL, {document, Cesium, console: quiet, globalBridge: bridge, _allMapsData: []});
    assert.equal(g.viewer, null);
    assert.deepEqual(g.plain(bridge.calls), [['on_show_warning', report]]);
    document.getElementById('btn2d').click();
    document.getElementById('btnTask').click();
    assert.deepEqual(g.plain(bridge.calls.slice(1)), [['on_switch_to_2d'], ['on_open_job_hub']]);
  }
});
