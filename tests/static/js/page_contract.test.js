// The 2-D page and the program agree: every page function the program's scripts call exists with
// as many arguments as the program passes, every bridge slot the page calls is a slot of
// MapBridge with as many arguments, and the globals the program and the layer diagnostics use
// are declared.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const {SCRIPTS, root} = require('./load_page');

const read = (rel) => fs.readFileSync(path.join(root, rel), 'utf8');
const pageText = SCRIPTS.map((f) => read('src/static/js/' + f)).join('\n');
const globeText = fs.readdirSync(path.join(root, 'src/static/3d')).map((f) => read('src/static/3d/' + f)).join('\n');

// name -> number of parameters, for `function name(a, b)` declarations.
function declaredFunctions(text) {
  const out = {};
  for (const m of text.matchAll(/^function\s+(\w+)\s*\(([^)]*)\)/gm)) {
    out[m[1]] = m[2].trim() === '' ? 0 : m[2].split(',').length;
  }
  return out;
}

// Source files of the program, recursively.
function cppFiles(dir) {
  const out = [];
  for (const e of fs.readdirSync(path.join(root, dir), {withFileTypes: true})) {
    const rel = dir + '/' + e.name;
    if (e.isDirectory()) out.push(...cppFiles(rel));
    else if (e.name.endsWith('.cpp')) out.push(rel);
  }
  return out;
}

// The arguments of the call whose opening parenthesis is at `open` (top-level commas).
function callArguments(text, open) {
  const args = [];
  let depth = 0, start = open + 1, quote = null;
  for (let i = open; i < text.length; i++) {
    const ch = text[i];
    if (quote) {
      if (ch === '\\') i++;
      else if (ch === quote) quote = null;
      continue;
    }
    if (ch === '\'' || ch === '"') quote = ch;
    else if (ch === '(' || ch === '[' || ch === '{') depth++;
    else if (ch === ')' || ch === ']' || ch === '}') {
      depth--;
      if (depth === 0) {
        const last = text.slice(start, i).trim();
        if (last !== '') args.push(last);
        return args;
      }
    } else if (ch === ',' && depth === 1) {
      args.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  throw new Error('unclosed call at ' + open);
}

// MapBridge's public slots: name -> {params, returns}.
function bridgeSlots() {
  const header = read('src/ui/map/map_bridge.h');
  const body = header.slice(header.indexOf('public slots:'), header.indexOf(' private:', header.indexOf('public slots:')));
  const out = {};
  for (const m of body.matchAll(/(void|QString)\s+(\w+)\(([^)]*)\);/g)) {
    out[m[2]] = {params: m[3].trim() === '' ? 0 : m[3].split(',').length, returns: m[1]};
  }
  return out;
}

test('every page function the program calls exists with the arguments it passes', () => {
  const page = declaredFunctions(pageText);
  const globe = declaredFunctions(globeText);
  const called = {};
  for (const file of cppFiles('src/ui').concat(cppFiles('src/app'))) {
    // The string literals of the file: the program's script texts.
    const source = read(file);
    if (!/run_script\(|runJavaScript\(/.test(source)) continue;
    const literals = [];
    for (const m of source.matchAll(/R"(\w*)\(([\s\S]*?)\)\1"|"((?:[^"\\\n]|\\.)*)"/g)) literals.push(m[2] || m[3] || '');
    const text = literals.join('\n');
    // Calls inside them: name(%1, %2); or name(); not a member call.
    for (const m of text.matchAll(/(?<![.\w])([a-z]\w*)\(((?:%\d+(?:,\s*)?)*)\);/g)) {
      const name = m[1];
      if (globe[name] !== undefined && page[name] === undefined) continue;  // a globe page call
      if (['function', 'if', 'probe', 'start', 'look', 'return'].includes(name)) continue;
      const n = m[2].trim() === '' ? 0 : m[2].split(',').length;
      (called[name] = called[name] || new Set()).add(n + ' in ' + file);
    }
  }
  // What the program's parts rely on beyond the bridge's own commands.
  const contract = {
    getDrawnPolygons: 0, drawPolygons: 1, drawPolygon: 1, drawRectangle: 4, clearAllShapes: 0,
    startRectangleSelection: 0, startPolygonSelection: 0, startCircleSelection: 0, startEllipseSelection: 0,
    setPanMode: 1, startScreenRangeDownload: 0, startMeasureDistance: 0, startMeasureArea: 0,
    enableCoordinatePickMode: 0, disableCoordinatePickMode: 0, clearAllMapCheckboxes: 0, bringPOIToTop: 0,
    // The layer diagnostics' side of the selector.
    toggleCheckbox: 4, getSelectedMapInfo: 0, validateSingleType: 2, validateCombination: 2, createLayerForMap: 2,
    bringVectorToTop: 0, notifySelectedMaps: 0
  };
  for (const [name, n] of Object.entries(contract)) assert.equal(page[name], n, name);
  assert.ok(Object.keys(called).length >= 10, 'the program\'s calls were found');
  for (const [name, uses] of Object.entries(called)) {
    for (const use of uses) {
      const n = Number(use.split(' ')[0]);
      assert.equal(page[name], n, `${name} with ${use}`);
    }
  }
});

test('every bridge slot the page calls is a slot of MapBridge with as many arguments', () => {
  const slots = bridgeSlots();
  assert.ok(slots.on_map_ready && slots.get_tianditu_token, 'the slots were read');
  let reports = 0;
  for (const m of pageText.matchAll(/m2dReport\('(\w+)'/g)) {
    const args = callArguments(pageText, m.index + 'm2dReport'.length);
    const slot = slots[m[1]];
    assert.ok(slot, 'no slot ' + m[1]);
    assert.equal(slot.returns, 'void', m[1]);
    assert.equal(args.length - 1, slot.params, m[1] + ' arguments');
    reports++;
  }
  assert.ok(reports >= 20, 'reports were found: ' + reports);
  for (const m of pageText.matchAll(/m2dQuery\('(\w+)'/g)) {
    assert.ok(slots[m[1]], 'no query ' + m[1]);
    assert.equal(slots[m[1]].returns, 'QString', m[1]);
    assert.equal(slots[m[1]].params, 0, m[1]);
  }
  // Direct calls on the bridge go through the two helpers only.
  assert.deepEqual(pageText.match(/globalBridge\s*\.\s*\w+\s*\(/g), null);
});

test('the globals the program and the layer diagnostics use are declared', () => {
  for (const name of ['map', 'globalBridge', '_tokenizedUrls', 'currentPanMode', 'poiLayer', 'temporaryPoiLayer',
                      'activeLayers', 'layerMap', 'urlTemplateMap', 'groupCheckCount', 'currentGroupCoord',
                      'vectorLayer']) {
    assert.match(pageText, new RegExp('^var ' + name + ' = ', 'm'), name);
  }
  // The locator marker belongs to the program.
  const code = pageText.replace(/\/\/.*$/gm, '');
  assert.doesNotMatch(code, /locatorMarkerLayer|locatorLabelOverlay|locatorContextHandler/);
  // Texts from sources, points and files reach the page as text only.
  assert.doesNotMatch(pageText, /innerHTML|outerHTML|insertAdjacentHTML|document\.write/);
  // Each placeholder once, where the program fills it.
  for (const p of ['{stock_sources_json}', '{custom_maps_json}', '"{current_map_name}"', '"{coordinate_system}"']) {
    assert.equal(pageText.split(p).length, 2, p);
  }
});
