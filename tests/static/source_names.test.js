// Source names that are also members of every script object ("constructor", "__proto__", ...)
// on both pages: a user source or a source of the configuration service may carry any name, and
// each must be listed, shown as the current map and reported back as itself.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('vm');
const {loadFullPage, recordingBridge} = require('./js/load_page');
const {loadGlobe} = require('./3d/load_globe');

const NAMES = ['constructor', 'toString', 'valueOf', 'hasOwnProperty', '__proto__'];
const T = 'http://t{s}.tianditu.gov.cn/DataServer?T=img_w&x={x}&y={y}&l={z}&tk={tk}';

// The program's own push of the state-map templates (its bridge runs this in the page).
const pushTokenized = (context, table) =>
  vm.runInContext('Object.assign(_tokenizedUrls, JSON.parse(' + JSON.stringify(JSON.stringify(table)) + '))', context);

test('2-D page: a source named like an object member is listed, shown, ticked and reported as itself', () => {
  for (const name of NAMES) {
    // As a state-map source of the built-in list (token from the program), and as a user source.
    for (const tab of ['builtin', 'custom']) {
      const what = name + ' ' + tab;
      const source = tab === 'builtin' ? {name, url: T, turn: '03'} : {name, url: 'http://h/u/{z}/{x}/{y}', turn: '03'};
      const listed = tab === 'builtin' ? {[name]: T.replace('{tk}', 'default-token')} : {};
      const bridge = recordingBridge({get_tokenized_urls: JSON.stringify(listed), get_tianditu_token: 'user-token'});
      const c = loadFullPage({page: {stock: tab === 'builtin' ? [source] : [], custom: tab === 'custom' ? [source] : [],
                                     current: name}, bridge});
      assert.deepEqual(c.plain(c.m2dPage.sources.map((s) => s.name)), [name], what);
      assert.equal(c.urlTemplateMap[name], source.url, what);
      // The current map: its tile layer alone among the tiles, and nothing but layers on the map.
      const layers = c.map.getLayers().getArray();
      assert.ok(layers.every((l) => l instanceof c.ol.layer.Base), what);
      assert.deepEqual(c.plain(layers.filter((l) => l.get('m2dTileLayer')).map((l) => l.get('name'))), [name], what);
      const url = c.layerMap[name].getSource().getTileUrlFunction()([3, 6, 2]);
      assert.equal(url, tab === 'builtin' ? 'http://t0.tianditu.gov.cn/DataServer?T=img_w&x=6&y=2&l=3&tk=user-token'
                                          : 'http://h/u/3/6/2', what);
      assert.equal(c.m2dIsStateMap(name), tab === 'builtin', what);
      // Unticked and ticked again, its map button: each report names it.
      const box = c.m2dCheckboxOf(name);
      box.click();
      box.click();
      const selections = c.calls('on_multi_layers_selected').map((x) => JSON.parse(x[1]));
      assert.deepEqual(selections, [[], [name]], what);
      box.closest('.map-item').querySelector('.map-btn').click();
      assert.deepEqual(c.plain(c.calls('on_map_type_changed')), [['on_map_type_changed', name]], what);
      // A refusing service is named once, and no object of the page learns a new member.
      for (let i = 0; i < 8; i++) c.layerMap[name].getSource().dispatchEvent({type: 'tileloaderror', tile: {}});
      assert.equal(c.calls('on_service_issue').length, 1, what);
      assert.ok(c.calls('on_service_issue')[0][1].includes('：' + name + '\n'), what);
      assert.equal(vm.runInContext('({}).failed', c), undefined, what);
      // The program's later push of templates keeps the name too.
      pushTokenized(c, {[name]: 'http://x/{z}/{x}/{y}?tk=pushed'});
      assert.equal(c._tokenizedUrls[name], 'http://x/{z}/{x}/{y}?tk=pushed', what);
    }
  }
});

// The globe's imagery and selector as far as the layer code touches them: a layer list in place
// of the viewer's, stand-ins for the library's provider and layer, check boxes of the selector.
function globeStandIns(names) {
  const {El} = require('./js/load_page');
  const root = new El('div', {id: 'mapSelector3d'});
  names.forEach((n) => root.appendChild(new El('div', {class: 'map-checkbox', 'data-map': n})));
  const shown = [];
  const viewer = {
    scene: {requestRender() {}},
    imageryLayers: {
      add: (l) => shown.push(l),
      remove: (l) => shown.splice(shown.indexOf(l), 1),
      raiseToTop: (l) => shown.push(...shown.splice(shown.indexOf(l), 1))
    }
  };
  const Cesium = {
    UrlTemplateImageryProvider: function (o) {
      this.url = o.url;
      this.requestImage = () => undefined;
      this.errorEvent = {addEventListener() {}};
    },
    WebMercatorTilingScheme: function () {},
    NeverTileDiscardPolicy: function () {},
    ImageryLayer: function (provider) { this.provider = provider; },
    RequestState: {}
  };
  return {root, shown, globals: {viewer, Cesium, document: {getElementById: (id) => (id === 'mapSelector3d' ? root : null)}}};
}

test('globe page: a source named like an object member is listed, restored, shown and reported as itself', () => {
  const ALL = ['3d_utils.js', '3d_camera.js', '3d_draw_shapes.js', '3d_measure.js', '3d_interaction.js',
               '3d_layers.js', '3d_main.js'];
  for (const name of NAMES) {
    const bridge = recordingBridge();
    const base = '影像底图';
    const stand = globeStandIns([base, name]);
    const g = loadGlobe(ALL, Object.assign({globalBridge: bridge}, stand.globals));
    const userUrl = 'http://127.0.0.1:1/' + name + '/{z}/{x}/{y}.png';
    g.g3dLoadSources([
      {name: base, url: 'http://127.0.0.1:1/DataServer?T=img_w&tk={tk}', turn: '03', is_tianditu: true},
      {name, url: userUrl, turn: '01'}
    ]);
    assert.deepEqual(g.plain(g.g3dLayers.sources.map((s) => s.name)), [base, name], name);
    const onGlobe = () => stand.shown.map((l) => l.provider.url);
    const ticked = () => stand.root.children.filter((b) => b.classList.contains('checked')).map((b) => b.getAttribute('data-map'));
    // The saved selection (the globe's current layers) comes back as it was, so nothing is reported.
    g.g3dRestoreLayers(JSON.stringify([base, name]));
    assert.deepEqual(g.plain(g.g3dSelectedNames()), [base, name], name);
    assert.deepEqual(onGlobe(), ['http://127.0.0.1:1/DataServer?T=img_w&tk=', userUrl], name);
    assert.deepEqual(ticked(), [base, name], name);
    const reports = () => bridge.calls.filter((x) => x[0] === 'on_3d_multi_layers_selected').map((x) => JSON.parse(x[1]));
    assert.deepEqual(reports(), [], name);
    // Unticked it leaves the globe; ticked alone it is the one layer shown.
    g.toggle3dCheckbox(null, name, 'custom', 'WGS84');
    assert.deepEqual(ticked(), [base], name);
    assert.equal(stand.shown.length, 1, name);
    g.clearAll3dMapLayers();
    g.toggle3dCheckbox(null, name, 'custom', 'WGS84');
    assert.deepEqual(reports(), [[base], [], [name]], name);
    assert.deepEqual(onGlobe(), [userUrl], name);
    assert.deepEqual(ticked(), [name], name);
    // Its filled template from the program, and a refusal that names it once.
    pushTokenized(g, {[name]: 'http://127.0.0.1:1/t/{z}/{x}/{y}?tk=pushed'});
    assert.equal(g.g3dFillToken('http://127.0.0.1:1/{tk}', name, g._tokenizedUrls, ''),
                 'http://127.0.0.1:1/t/{z}/{x}/{y}?tk=pushed', name);
    assert.ok(g.g3dLayers.monitor.fail(name, 403, false).includes('：' + name), name);
    assert.equal(g.g3dLayers.monitor.fail(name, 403, false), null, name);
    assert.equal(vm.runInContext('({}).failed', g), undefined, name);
  }
});
