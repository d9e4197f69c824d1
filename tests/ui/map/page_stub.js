// A stand-in for the 2-D and 3-D pages under node: just enough of OpenLayers, CesiumJS, the
// DOM and the page functions to run the bridge's command scripts and record what they did.
// Usage: node page_stub.js <file with scripts, separated by lines "//--next--"> ; prints the
// recorded state as JSON.
'use strict';
const fs = require('fs');
const vm = require('vm');

const calls = [];
const consoleLines = [];

class Base {
  constructor(options) { this.options = options || {}; this.props = {}; }
  set(k, v) { this.props[k] = v; }
  get(k) { return k in this.props ? this.props[k] : this.options[k]; }
}
class Feature extends Base {
  constructor(options) { super(options); this.style = null; }
  setStyle(s) { this.style = s; }
}
class VectorSource extends Base {
  constructor(options) { super(options); this.features = (options && options.features) || []; }
  addFeature(f) { this.features.push(f); }
}
class Cluster extends Base {}
class VectorLayer extends Base {}
class Overlay extends Base {}
const ol = {
  Feature, Overlay,
  geom: { Point: class extends Base { constructor(c) { super({}); this.coordinates = c; } } },
  proj: { fromLonLat: (ll) => ['m', ll[0], ll[1]] },
  source: { Vector: VectorSource, Cluster },
  layer: { Vector: VectorLayer },
  style: { Style: Base, Icon: Base, Text: Base, Fill: Base, Stroke: Base, Circle: Base },
};

function makeViewport() {
  const listeners = {};
  return {
    listeners,
    addEventListener(type, fn) { (listeners[type] = listeners[type] || []).push(fn); },
    removeEventListener(type, fn) { listeners[type] = (listeners[type] || []).filter((f) => f !== fn); },
    fire(type) { (listeners[type] || []).slice().forEach((f) => f({ type })); },
  };
}
const viewport = makeViewport();
const layers = [];
const overlays = [];
const view = { center: null, zoom: null, setCenter(c) { this.center = c; }, setZoom(z) { this.zoom = z; } };
const map = {
  addLayer(l) { layers.push(l); },
  removeLayer(l) { const i = layers.indexOf(l); if (i >= 0) layers.splice(i, 1); },
  getLayers() { return { getArray: () => layers }; },
  addOverlay(o) { overlays.push(o); },
  removeOverlay(o) { const i = overlays.indexOf(o); if (i >= 0) overlays.splice(i, 1); },
  getViewport() { return viewport; },
  getView() { return view; },
  renderSync() { calls.push(['renderSync']); },
};
const mapClasses = new Set();
const elements = { map: { style: {}, classList: { add: (k) => mapClasses.add(k), remove: (k) => mapClasses.delete(k) } } };
const document = {
  getElementById: (id) => elements[id],
  createElement: (tag) => ({ tag, style: {}, textContent: '' }),
};

const record = (name) => (...args) => { calls.push([name, ...args]); };
const sandbox = {
  ol, map, document, JSON, String, Object,
  console: {
    log: (...a) => consoleLines.push(a.join(' ')),
    warn: (...a) => consoleLines.push(a.map(String).join(' ')),
    error: (...a) => consoleLines.push(a.map(String).join(' ')),
  },
  _tokenizedUrls: { keep: 'me' },
  currentPanMode: true,
  globalBridge: { on_polygons_fetched: record('on_polygons_fetched') },
  viewer: { camera: { flyTo: record('flyTo') } },
  Cesium: { Cartesian3: { fromDegrees: (lon, lat, h) => ['deg', lon, lat, h] } },
  getDrawnPolygons: () => [[[39.9, 116.4], [40, 116.5], [40, 116.4]]],
};
for (const fn of ['drawPolygons', 'drawPolygon', 'drawRectangle', 'clearAllShapes', 'startRectangleSelection',
                  'startPolygonSelection', 'startCircleSelection', 'startEllipseSelection', 'setPanMode',
                  'startScreenRangeDownload', 'startMeasureDistance', 'startMeasureArea', 'draw3dPolygons',
                  'clear3dShapes', 'add3dMarker', 'clear3dMarker', 'bringPOIToTop', 'rightClick']) {
  sandbox[fn] = record(fn);
}
// A script line "rightClick();" stands for the user's right click on the map.
sandbox.rightClick = () => viewport.fire('contextmenu');
sandbox.window = sandbox;
vm.createContext(sandbox);

const text = fs.readFileSync(process.argv[2], 'utf8');
// Each script's completion value (what runJavaScript hands back to the program).
const results = [];
for (const script of text.split('\n//--next--\n')) {
  const value = vm.runInContext(script, sandbox);
  results.push(value === undefined ? null : value);
}

const describeLayer = (l) => {
  const src = l.options.source;
  const inner = src instanceof Cluster ? src.options.source : src;
  return {
    name: l.get('name') || null,
    cluster: src instanceof Cluster ? src.options.distance : null,
    features: inner.features.map((f) => ({ at: f.options.geometry.coordinates, name: f.get('name'), id: f.get('id'),
                                           styled: !!f.style })),
  };
};
process.stdout.write(JSON.stringify({
  calls,
  results,
  console: consoleLines,
  layers: layers.map(describeLayer),
  overlays: overlays.map((o) => ({ text: o.options.element.textContent, offset: o.options.offset,
                                   positioning: o.options.positioning })),
  contextmenu: (viewport.listeners.contextmenu || []).length,
  cursor: elements.map.style.cursor || null,
  mapClasses: [...mapClasses],
  currentPanMode: sandbox.currentPanMode,
  tokenized: sandbox._tokenizedUrls,
  view: { center: view.center, zoom: view.zoom },
}));
