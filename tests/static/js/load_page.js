// Loads the 2-D page scripts into a fresh `vm` context, as the page's one inline script runs
// them: the placeholders filled, the real OpenLayers geometry (resources/ol/ol.js) with a
// stand-in map, a small element tree in place of the page, and a recording bridge. Not a test.
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');
// The same recording bridge as the globe scripts' tests.
const {recordingBridge} = require('../3d/load_globe');

const root = process.env.VELMAR_SOURCE_DIR || path.resolve(__dirname, '../../..');
const SCRIPTS = ['map_utils.js', 'map_page_core.js', 'map_layers.js', 'map_draw.js', 'map_poi.js', 'map_coord_pick.js'];

// ---- elements ----

function parseCompound(text) {
  const m = /^([a-zA-Z]*)((?:#[\w-]+|\.[\w-]+|\[[\w-]+(?:="[^"]*")?\])*)$/.exec(text.trim());
  if (!m) throw new Error('selector not understood here: ' + text);
  const parts = {tag: m[1] ? m[1].toUpperCase() : null, ids: [], classes: [], attrs: []};
  const re = /#([\w-]+)|\.([\w-]+)|\[([\w-]+)(?:="([^"]*)")?\]/g;
  let p;
  while ((p = re.exec(m[2]))) {
    if (p[1]) parts.ids.push(p[1]);
    else if (p[2]) parts.classes.push(p[2]);
    else parts.attrs.push([p[3], p[4]]);
  }
  return parts;
}

function matchesCompound(el, c) {
  if (c.tag && el.tagName !== c.tag) return false;
  if (c.ids.some((id) => el.getAttribute('id') !== id)) return false;
  if (c.classes.some((k) => !el.classList.contains(k))) return false;
  return c.attrs.every(([name, value]) => {
    const v = el.getAttribute(name);
    return v !== null && (value === undefined || v === value);
  });
}

class ClassList {
  constructor(el) { this.el = el; }
  list() { return (this.el.getAttribute('class') || '').split(/\s+/).filter(Boolean); }
  contains(k) { return this.list().includes(k); }
  add(k) { if (!this.contains(k)) this.el.setAttribute('class', this.list().concat([k]).join(' ')); }
  remove(k) { this.el.setAttribute('class', this.list().filter((x) => x !== k).join(' ')); }
  toggle(k, force) {
    const on = force === undefined ? !this.contains(k) : !!force;
    if (on) this.add(k); else this.remove(k);
    return on;
  }
}

class El {
  constructor(tag, attrs, doc) {
    this.tagName = String(tag).toUpperCase();
    this.attrs = Object.assign({}, attrs || {});
    this.children = [];
    this.parentNode = null;
    this.style = {};
    this.listeners = {};
    this.ownText = '';
    this.classList = new ClassList(this);
    this.ownerDocument = doc || null;
  }
  getAttribute(n) { return Object.prototype.hasOwnProperty.call(this.attrs, n) ? this.attrs[n] : null; }
  setAttribute(n, v) { this.attrs[n] = String(v); }
  get id() { return this.getAttribute('id') || ''; }
  get className() { return this.getAttribute('class') || ''; }
  set className(v) { this.setAttribute('class', v); }
  get textContent() { return this.ownText + this.children.map((c) => c.textContent).join(''); }
  set textContent(v) { this.children = []; this.ownText = String(v); }
  // Markup is never what the scripts should write: fail loudly if they do.
  set innerHTML(v) { throw new Error('innerHTML written: ' + v); }
  get firstChild() { return this.children[0] || null; }
  get nextSibling() {
    const sib = this.parentNode ? this.parentNode.children : [];
    return sib[sib.indexOf(this) + 1] || null;
  }
  appendChild(c) {
    if (c.parentNode) c.parentNode.removeChild(c);
    c.parentNode = this;
    this.children.push(c);
    return c;
  }
  insertBefore(c, ref) {
    if (c.parentNode) c.parentNode.removeChild(c);
    const i = ref ? this.children.indexOf(ref) : -1;
    c.parentNode = this;
    if (i < 0) this.children.push(c); else this.children.splice(i, 0, c);
    return c;
  }
  removeChild(c) {
    const i = this.children.indexOf(c);
    if (i >= 0) this.children.splice(i, 1);
    c.parentNode = null;
    return c;
  }
  addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); }
  removeEventListener(type, fn) { this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn); }
  // Dispatches an event that bubbles to the document; returns the event.
  dispatch(type, extra) {
    const event = Object.assign({type, target: this, defaultPrevented: false, stopped: false,
                                 preventDefault() { this.defaultPrevented = true; },
                                 stopPropagation() { this.stopped = true; }}, extra || {});
    for (let node = this; node && !event.stopped; node = node.parentNode) {
      (node.listeners[type] || []).slice().forEach((fn) => fn(event));
    }
    return event;
  }
  click() { return this.dispatch('click'); }
  matches(selector) { return selector.split(',').some((s) => matchesCompound(this, parseCompound(s))); }
  closest(selector) {
    for (let node = this; node && node.tagName !== '#DOCUMENT'; node = node.parentNode) {
      if (node.matches(selector)) return node;
    }
    return null;
  }
  querySelectorAll(selector) {
    const out = [];
    const walk = (n) => n.children.forEach((c) => { if (c.matches(selector)) out.push(c); walk(c); });
    walk(this);
    return out;
  }
  querySelector(selector) { return this.querySelectorAll(selector)[0] || null; }
}

// Builds an element tree from [tag, attrs, children...] arrays (strings are text).
function build(doc, node) {
  if (typeof node === 'string') {
    const t = new El('#text', {}, doc);
    t.ownText = node;
    return t;
  }
  const [tag, attrs, ...kids] = node;
  const el = new El(tag, attrs, doc);
  kids.forEach((k) => el.appendChild(build(doc, k)));
  return el;
}

// The page's markup as the program writes it (ids and classes), for `sources` of the two lists.
function pageMarkup(stock, custom, current, system) {
  const item = (s, group) => ['div', {class: 'map-item', 'data-group': group, 'data-coord': s.coordinate_system || 'WGS84'},
    ['div', {class: 'map-checkbox', 'data-map': s.name, 'data-coord': s.coordinate_system || 'WGS84',
             'data-turn': s.turn || '08', 'data-min-zoom': '0', 'data-max-zoom': '18'}],
    ['button', {class: s.name === current ? 'map-btn active' : 'map-btn', 'data-map': s.name, title: s.name},
      ['span', {class: 'map-name'}, s.name]],
    ...(group === 'custom' ? [['div', {class: 'map-dropdown'}, ['button', {class: 'dropdown-trigger'}, '⋮'],
      ['div', {class: 'dropdown-menu'}, ['a', {class: 'edit-map', 'data-name': s.name}, '编辑'],
        ['a', {class: 'delete-map', 'data-name': s.name}, '删除']]]] : [])];
  return ['body', {},
    ['div', {id: 'map'}],
    ['div', {class: 'mode-switcher'}, ['button', {id: 'btn2d', class: 'mode-btn active'}, '二维地图'],
      ['button', {id: 'btn3d', class: 'mode-btn'}, '三维地图'], ['button', {id: 'btnTask', class: 'mode-btn'}, '任务列表']],
    ['div', {class: 'custom-tools'}, ...['rectBtn', 'polyBtn', 'ellipseBtn', 'distBtn', 'areaBtn', 'clearBtn']
      .map((id) => ['button', {id}])],
    ['div', {id: 'mapSelector', class: 'map-selector'},
      ['button', {id: 'currentMapBtn', class: 'map-btn active', title: current}, ['span', {class: 'map-name'}, current]],
      ['div', {id: 'mapMenu', class: 'map-menu'},
        ['div', {class: 'menu-title'}, '切换地图'],
        ['div', {class: 'tabs'}, ['button', {id: 'tabBuiltin', class: 'tab-btn active'}, '常用地图'],
          ['button', {id: 'tabCustom', class: 'tab-btn'}, '自定义地图']],
        ['div', {class: 'tab-content'},
          ['div', {id: 'builtinPanel', class: 'tab-panel active'}, ['div', {class: 'maps-grid'}, ...stock.map((s) => item(s, 'builtin'))]],
          ['div', {id: 'customPanel', class: 'tab-panel'}, ['div', {class: 'maps-grid'},
            ['div', {class: 'map-item add-map-item', 'data-group': 'custom', 'data-coord': ''},
              ['div', {class: 'map-checkbox'}], ['button', {id: 'addCustomMapBtn', class: 'map-btn add-btn'}, '+']],
            ...custom.map((s) => item(s, 'custom'))]]]]],
    ['div', {id: 'mapToolbar', class: 'map-toolbar'}, ...['mapSource', 'coordSys', 'zoomLevel', 'scale', 'resolution',
      'offsetStatus', 'mouseCoords'].map((id) => ['span', {id}, id === 'coordSys' ? '坐标系：' + system : ''])]];
}

function makeDocument(body) {
  const doc = new El('#document');
  doc.readyState = 'loading';  // the page's own start-up never runs; tests call m2dInit
  doc.createElement = (tag) => new El(tag, {}, doc);
  doc.getElementById = (id) => doc.querySelector('#' + id);
  if (body) doc.appendChild(build(doc, body));
  return doc;
}

// ---- the map ----

// Stands for ol.Map: the layer and interaction collections of the library, a real view, map
// events to fire by hand, and what is at a pixel given by the test.
function makeMapClass(ol) {
  return class FakeMap {
    constructor(options) {
      this.options = options;
      this.layers = new ol.Collection();
      this.interactions = new ol.Collection();
      this.overlays = [];
      this.view = options.view;
      this.handlers = {};
      this.viewport = new El('div');
      this.size = [1000, 800];
      this.atPixel = () => [];
      this.renders = 0;
      this.interactions.on('add', (e) => e.element.setMap(this));
      this.interactions.on('remove', (e) => e.element.setMap(null));
    }
    getLayers() { return this.layers; }
    addLayer(l) { this.layers.push(l); }
    removeLayer(l) { return this.layers.remove(l); }
    addInteraction(i) { this.interactions.push(i); }
    removeInteraction(i) { return this.interactions.remove(i); }
    getInteractions() { return this.interactions; }
    addOverlay(o) { this.overlays.push(o); }
    removeOverlay(o) { const i = this.overlays.indexOf(o); if (i >= 0) this.overlays.splice(i, 1); }
    getOverlays() { return {getArray: () => this.overlays}; }
    getView() { return this.view; }
    getSize() { return this.size; }
    getViewport() { return this.viewport; }
    getTargetElement() { return this.viewport; }
    on(type, fn) { (this.handlers[type] = this.handlers[type] || []).push(fn); }
    once(type, fn) { this.on(type, fn); }
    un(type, fn) { this.handlers[type] = (this.handlers[type] || []).filter((f) => f !== fn); }
    addEventListener(type, fn) { this.on(type, fn); }
    removeEventListener(type, fn) { this.un(type, fn); }
    // Fires a map event as the library dispatches it; returns it. `handedOn`: whether the map
    // would go on to its interactions (the double-click zoom among them), which only a listener
    // returning false or stopping the propagation prevents; a prevented default does not.
    fire(type, extra) {
      const e = Object.assign({type, map: this, defaultPrevented: false, propagationStopped: false,
                               preventDefault() { this.defaultPrevented = true; },
                               stopPropagation() { this.propagationStopped = true; }}, extra || {});
      e.handedOn = true;
      for (const fn of (this.handlers[type] || []).slice()) {
        if (fn(e) === false || e.propagationStopped) {
          e.handedOn = false;
          break;
        }
      }
      return e;
    }
    forEachFeatureAtPixel(pixel, cb, opts) {
      for (const [feature, layer] of this.atPixel(pixel)) {
        if (opts && opts.layerFilter && !opts.layerFilter(layer)) continue;
        const r = cb(feature, layer);
        if (r) return r;
      }
      return undefined;
    }
    render() { this.renders++; }
    renderSync() { this.renders++; }
  };
}

// ---- the bridge ----

let olText = null;
function olSource() {
  if (olText === null) {
    const file = path.join(root, 'resources/ol/ol.js');
    if (!fs.existsSync(file)) throw new Error('resources/ol/ol.js missing: run scripts/setup.sh');
    olText = fs.readFileSync(file, 'utf8');
  }
  return olText;
}

// Fills the program's placeholders as the page generator does (JSON arrays, string bodies).
function fill(text, page) {
  const body = (s) => JSON.stringify(String(s)).slice(1, -1).replace(/</g, '\\u003c');
  return text.split('{stock_sources_json}').join(JSON.stringify(page.stock || []))
    .split('{custom_maps_json}').join(JSON.stringify(page.custom || []))
    .split('{current_map_name}').join(body(page.current || ''))
    .split('{coordinate_system}').join(body(page.system || 'WGS84'));
}

// A context with `files` loaded. options: page {stock, custom, current, system}, markup (true:
// the selector of the page), bridge (a recording bridge or null), globals (extra members).
function loadPage(files, options) {
  const opts = options || {};
  const page = Object.assign({stock: [], custom: [], current: '', system: 'WGS84'}, opts.page || {});
  const timers = [];
  const context = vm.createContext(Object.assign({
    console,
    setTimeout: (fn, ms) => { const t = {fn, ms, done: false}; timers.push(t); return t; },
    clearTimeout: (t) => { if (t) t.done = true; },
    document: makeDocument(opts.markup ? pageMarkup(page.stock, page.custom, page.current, page.system) : ['body', {}]),
    globalBridge: opts.bridge === undefined ? recordingBridge({get_tokenized_urls: '{}', get_tianditu_token: ''}) : opts.bridge
  }, opts.globals || {}));
  context.window = context;
  context.self = context;
  vm.runInContext(olSource(), context, {filename: 'ol.js'});
  const ol = context.ol;
  ol.Map = makeMapClass(ol);
  ol.control = Object.assign({}, ol.control, {defaults: {defaults: () => []}});
  ol.interaction = Object.assign({}, ol.interaction, {defaults: {defaults: () => []}});
  for (const f of files) {
    const file = path.join(root, 'src/static/js', f);
    vm.runInContext(fill(fs.readFileSync(file, 'utf8'), page), context, {filename: file});
  }
  // Runs the timers that are due, in order (a fake clock: nothing waits for real).
  context.runTimers = () => {
    for (let t; (t = timers.find((x) => !x.done));) {
      t.done = true;
      t.fn();
    }
  };
  context.plain = (v) => JSON.parse(JSON.stringify(v));
  context.calls = (slot) => (context.globalBridge ? context.globalBridge.calls : []).filter((c) => c[0] === slot);
  return context;
}

// The whole page: every script, markup, and the map built.
function loadFullPage(options) {
  const c = loadPage(SCRIPTS, Object.assign({markup: true}, options || {}));
  c.m2dInit();
  return c;
}

// A map browser event at a map coordinate (pixel = coordinate / resolution, for sameness tests).
function mapEvent(context, coordinate, extra) {
  const res = context.map.getView().getResolution();
  return Object.assign({coordinate, pixel: [coordinate[0] / res, -coordinate[1] / res],
                        originalEvent: {isPrimary: true, button: 0}}, extra || {});
}

module.exports = {loadPage, loadFullPage, recordingBridge, mapEvent, SCRIPTS, root, El};
