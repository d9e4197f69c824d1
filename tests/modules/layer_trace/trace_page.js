// Runs the layer-trace scripts on a stub 2-D page and prints what happened as JSON.
// Usage: node trace_page.js <toggle script, braces halved> <banner script element>
'use strict';
const fs = require('fs');
const vm = require('vm');

const toggle = fs.readFileSync(process.argv[2], 'utf8');
const banner = fs.readFileSync(process.argv[3], 'utf8');

function checkbox(turn) {
  const classes = new Set();
  return {
    classList: {
      contains: (c) => classes.has(c),
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
    },
    getAttribute: (name) => (name === 'data-turn' && turn !== undefined ? turn : null),
    checked: () => classes.has('checked'),
  };
}

// A page with the layer script's variables and functions; `refuse` names codes the
// validators turn down.
function page(templates, refuse = {}) {
  const lines = [];
  const out = { lines, alerts: [], created: [], notified: 0, verified: 0 };
  const layers = [];
  const vectorLayer = { name: '矢量绘制层' };
  layers.push(vectorLayer);
  const ctx = {
    console: {
      log: (...a) => lines.push(...a.join(' ').split('\n')),
      error: (...a) => lines.push(...a.join(' ').split('\n')),
    },
    alert: (m) => out.alerts.push(m),
    map: {
      addLayer: (l) => layers.push(l),
      removeLayer: (l) => {
        const i = layers.indexOf(l);
        if (i >= 0) layers.splice(i, 1);
      },
      getLayers: () => ({ getArray: () => layers.slice() }),
    },
    activeLayers: [],
    layerMap: {},
    urlTemplateMap: templates,
    groupCheckCount: { builtin: 0, custom: 0 },
    currentGroupCoord: { builtin: null, custom: null },
    vectorLayer,
    getSelectedMapInfo: () => ctx.activeLayers.map((e) => ({ name: e.name, turn: e.turn })),
    validateSingleType: (sel, turn) => !(refuse.single || []).includes(turn),
    validateCombination: (sel, turn) => !(refuse.combination || []).includes(turn),
    createLayerForMap: (name, url) => {
      out.created.push(name);
      return { name, url };
    },
    bringVectorToTop: () => {
      const i = layers.indexOf(vectorLayer);
      layers.splice(i, 1);
      layers.push(vectorLayer);
    },
    notifySelectedMaps: () => out.notified++,
  };
  vm.createContext(ctx);
  vm.runInContext(toggle, ctx);
  // Counts the verification runs without changing what the script does.
  const verify = ctx.verifyFinalState_DEBUG;
  ctx.verifyFinalState_DEBUG = () => {
    out.verified++;
    verify();
  };
  out.ctx = ctx;
  out.layers = layers;
  out.state = () => ({
    active: ctx.activeLayers.map((e) => e.name + ':' + e.turn),
    stack: layers.map((l) => l.name),
    count: Object.assign({}, ctx.groupCheckCount),
    coord: Object.assign({}, ctx.currentGroupCoord),
  });
  return out;
}

const T = { A: 'a/{z}', B: 'b/{z}', C: 'c/{z}', D: 'd/{z}', W: 'w/{z}', G: 'g/{z}', N01: 'n1', N02: 'n2' };
const result = {};

// The definitions: exactly the three functions.
{
  const ctx = {};
  vm.createContext(ctx);
  vm.runInContext(toggle, ctx);
  result.functions = Object.keys(ctx).filter((k) => typeof ctx[k] === 'function').sort();
}

// A third map of a full group is refused with an alert; the other group still accepts.
{
  const p = page(T);
  const boxes = { A: checkbox('08'), B: checkbox('08'), C: checkbox('08'), D: checkbox('08') };
  p.ctx.toggleCheckbox(boxes.A, 'A', 'builtin', 'WGS84');
  p.ctx.toggleCheckbox(boxes.B, 'B', 'builtin', 'WGS84');
  const before = JSON.stringify(p.state());
  const notified = p.notified;
  p.ctx.toggleCheckbox(boxes.C, 'C', 'builtin', 'WGS84');
  const unchanged = JSON.stringify(p.state()) === before && !boxes.C.checked() && p.notified === notified;
  p.ctx.toggleCheckbox(boxes.D, 'D', 'custom', 'GCJ02');
  result.third = { alerts: p.alerts, unchanged, after: p.state(), d: boxes.D.checked() };
}

// Mixed systems in one group are refused until the first map is unticked.
{
  const p = page(T);
  const w = checkbox('03');
  const g = checkbox('01');
  p.ctx.toggleCheckbox(w, 'W', 'builtin', 'WGS84');
  p.ctx.toggleCheckbox(g, 'G', 'builtin', 'GCJ02');
  const refused = { alerts: p.alerts.slice(), g: g.checked(), state: p.state() };
  p.ctx.toggleCheckbox(w, 'W', 'builtin', 'WGS84');
  const cleared = p.state();
  p.ctx.toggleCheckbox(g, 'G', 'builtin', 'GCJ02');
  result.mixed = { refused, cleared, accepted: p.state(), g: g.checked() };
}

// 02 then 01, and 01 then 02: the same stack, annotation on top, the correct-stack line.
for (const order of [['N02', 'N01'], ['N01', 'N02']]) {
  const p = page(T);
  const codes = { N01: '01', N02: '02' };
  for (const name of order) p.ctx.toggleCheckbox(checkbox(codes[name]), name, 'builtin', 'WGS84');
  result['order_' + order.join('_')] = {
    state: p.state(),
    correct: p.lines.some((l) => l.includes('叠加顺序正确')),
    wrong: p.lines.some((l) => l.includes('叠加顺序错误')),
  };
}

// Equal codes keep their selection order; the verification reports the wrong stack.
{
  const p = page(T);
  p.ctx.toggleCheckbox(checkbox('03'), 'B', 'builtin', 'WGS84');
  p.ctx.toggleCheckbox(checkbox('03'), 'A', 'builtin', 'WGS84');
  result.equal = { state: p.state(), wrong: p.lines.some((l) => l.includes('叠加顺序错误')) };
}

// No data-turn counts as "08"; "04" is unknown and sorts by its value.
{
  const p = page(T);
  p.ctx.toggleCheckbox(checkbox(), 'A', 'builtin', 'WGS84');
  p.ctx.toggleCheckbox(checkbox('04'), 'B', 'custom', 'WGS84');
  p.ctx.toggleCheckbox(checkbox('01'), 'C', 'custom', 'WGS84');
  result.codes = {
    state: p.state(),
    a08: p.lines.includes('[LAYER_TRACE] turn: 08 (普通地图（最底层）)'),
    unknown: p.lines.includes('[LAYER_TRACE] turn: 04 (未知)'),
  };
}

// Selected, deselected and selected again: one layer, made once.
{
  const p = page(T);
  const a = checkbox('08');
  p.ctx.toggleCheckbox(a, 'A', 'builtin', 'WGS84');
  p.ctx.toggleCheckbox(a, 'A', 'builtin', 'WGS84');
  const off = p.state();
  p.ctx.toggleCheckbox(a, 'A', 'builtin', 'WGS84');
  result.reuse = { created: p.created, off, on: p.state(), notified: p.notified, verified: p.verified };
}

// Refusals change nothing and neither verify nor notify.
{
  const p = page(T, { single: ['02'], combination: ['03'] });
  p.ctx.toggleCheckbox(checkbox('02'), 'A', 'builtin', 'WGS84');
  p.ctx.toggleCheckbox(checkbox('03'), 'B', 'builtin', 'WGS84');
  p.ctx.toggleCheckbox(checkbox('08'), 'NoTemplate', 'builtin', 'WGS84');
  result.refusals = {
    state: p.state(),
    notified: p.notified,
    verified: p.verified,
    alerts: p.alerts,
    error: p.lines.some((l) => l.startsWith('[LAYER_TRACE] 未找到地图 NoTemplate')),
  };
}

// Every console line of every run above, and of the banner.
{
  const lines = [];
  const ctx = { console: { log: (...a) => lines.push(...a.join(' ').split('\n')) } };
  vm.createContext(ctx);
  vm.runInContext(banner.replace(/^<script>\n/, '').replace(/<\/script>\n?$/, ''), ctx);
  result.banner = lines;
  const p = page(T);
  p.ctx.toggleCheckbox(checkbox('02'), 'A', 'builtin', 'WGS84');
  p.ctx.toggleCheckbox(checkbox('01'), 'B', 'builtin', 'WGS84');
  p.ctx.toggleCheckbox(checkbox('08'), 'C', 'builtin', 'WGS84');
  result.toggle_lines = p.lines;
}

process.stdout.write(JSON.stringify(result));
