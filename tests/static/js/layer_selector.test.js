// The layer selector of the 2-D page on a stand-in map: the current map at load, ticks under
// the layer-order rules (tips, the two warnings, stacking order), the selector's reports, tile
// addresses with the program's token, tile reports and a refusing service.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadFullPage, recordingBridge} = require('./load_page');

const T = 'http://t{s}.tianditu.gov.cn/DataServer?T=';
const stock = [
  {name: '矢量底图', url: T + 'vec_w&x={x}&y={y}&l={z}&tk={tk}', turn: '02', coordinate_system: 'WGS84'},
  {name: '矢量标注', url: T + 'cva_w&x={x}&y={y}&l={z}&tk={tk}', turn: '01', coordinate_system: 'WGS84'},
  {name: '影像底图', url: T + 'img_w&x={x}&y={y}&l={z}&tk={tk}', turn: '03', coordinate_system: 'WGS84'},
  {name: '影像标注', url: T + 'cia_w&x={x}&y={y}&l={z}&tk={tk}', turn: '01', coordinate_system: 'WGS84'},
  {name: '高德地图', url: 'https://h/appmaptile?x={x}&y={y}&z={z}', turn: '08', coordinate_system: 'GCJ02'},
  {name: '高德影像', url: 'https://h/appmaptile?style=6&x={x}&y={y}&z={z}', turn: '03', coordinate_system: 'GCJ02'},
  {name: '甲', url: 'http://h/a/{z}/{x}/{y}', turn: '05'},
  {name: '乙', url: 'http://h/b/{z}/{x}/{y}', turn: '06'},
  {name: '丙', url: 'http://h/c/{z}/{x}/{y}', turn: '07'}
];
const custom = [
  {name: '丁', url: 'http://h/d/{z}/{x}/{-y}', turn: '07'},
  {name: '<b>粗</b>"\'', url: 'http://h/e/{q}', turn: '05'},
  {name: '火星注记', url: 'http://h/f/{z}/{x}/{y}', turn: '01', coordinate_system: 'GCJ02'}
];
const listed = {};
for (const s of stock.slice(0, 4)) listed[s.name] = s.url.replace('{tk}', 'default-token');

function page(current, answers) {
  const bridge = recordingBridge(Object.assign({get_tokenized_urls: JSON.stringify(listed), get_tianditu_token: ''},
                                               answers || {}));
  return loadFullPage({page: {stock, custom, current: current || '影像底图', system: 'WGS84'}, bridge});
}

const box = (c, name) => c.m2dCheckboxOf(name);
const tick = (c, name) => box(c, name).click();
const tileNames = (c) => c.plain(c.map.getLayers().getArray().filter((l) => l.get('m2dTileLayer')).map((l) => l.get('name')));
const lastSelection = (c) => {
  const calls = c.calls('on_multi_layers_selected');
  return calls.length ? JSON.parse(calls[calls.length - 1][1]) : null;
};

test('the current map is on show and ticked at load, not reported', () => {
  const c = page('影像底图');
  assert.deepEqual(tileNames(c), ['影像底图']);
  assert.ok(box(c, '影像底图').classList.contains('checked'));
  assert.equal(c.calls('on_multi_layers_selected').length, 0);
  assert.equal(c.calls('on_map_ready').length, 1);
  assert.equal(c.document.getElementById('mapSource').textContent, '地图：影像底图');
  // The drawing layer lies above the tiles.
  assert.equal(c.map.getLayers().item(c.map.getLayers().getLength() - 1).get('name'), 'vectorLayer');
});

test('tick sequences keep to the rules: tips, warnings and the final stack', () => {
  const TAB = '同一组最多只能叠加2个地图图层';
  const CRS = '不能叠加不同坐标系的地图';
  // [ticks (a name twice unticks it), stack bottom first, warnings, a tip shown]
  const cases = [
    [['影像标注', '影像底图'], ['影像底图', '影像标注'], [], false],
    [['矢量标注', '矢量底图'], ['矢量底图', '矢量标注'], [], false],
    [['影像底图', '矢量底图'], ['影像底图'], [], true],          // one base layer
    [['影像底图', '影像标注', '矢量标注'], ['影像底图', '影像标注'], [], true],  // a code once
    [['高德地图', '影像标注'], ['高德地图'], [], true],            // "08" alone
    [['甲', '影像标注'], ['甲'], [], true],                       // "01" only over "02"/"03"
    [['甲', '乙', '丙'], ['乙', '甲'], [TAB], false],             // two per tab
    [['甲', '乙', '丁'], ['丁', '乙', '甲'], [], false],           // the other tab counts apart
    [['影像底图', '火星注记'], ['影像底图'], [CRS], false],         // one coordinate system
    [['影像底图', '影像底图', '高德影像'], ['高德影像'], [], false],  // unticked, then another system
    [['丁', '<b>粗</b>"\'', '甲'], ['丁', '<b>粗</b>"\''], [], true],  // "05" twice across tabs
    [['丁', '<b>粗</b>"\'', '乙'], ['丁', '乙', '<b>粗</b>"\''], [], false]
  ];
  for (const [ticks, stack, warnings, tip] of cases) {
    const c = page();
    c.clearAllMapCheckboxes();
    ticks.forEach((n) => tick(c, n));
    const what = ticks.join(',');
    assert.deepEqual(tileNames(c), stack, what);
    assert.deepEqual(c.plain(c.activeLayers.map((e) => e.name)), stack, what);
    assert.deepEqual(c.calls('on_show_warning').map((w) => w[1]), warnings, what);
    const tipEl = c.document.querySelector('.layer-tip');
    assert.equal(!!tipEl && tipEl.style.display === 'block', tip, what + ' tip');
    assert.deepEqual(lastSelection(c), stack, what + ' reported');
    stack.forEach((n) => assert.ok(box(c, n).classList.contains('checked'), n));
    assert.equal(c.groupCheckCount.builtin + c.groupCheckCount.custom, stack.length, what);
    assert.equal(c.map.getLayers().item(c.map.getLayers().getLength() - 1).get('name'), 'vectorLayer', what);
  }
});

test('a refused tick changes nothing and reports nothing', () => {
  const c = page();
  tick(c, '矢量底图');
  assert.equal(c.calls('on_multi_layers_selected').length, 0);
  assert.ok(!box(c, '矢量底图').classList.contains('checked'));
  assert.equal(c.document.querySelector('.layer-tip').textContent, '只能叠加一个底图图层');
  c.runTimers();
  assert.equal(c.document.querySelector('.layer-tip').style.display, 'none');
});

test('the system and names of what is shown follow the ticks; nothing ticked shows the current map', () => {
  const c = page();
  tick(c, '影像底图');
  assert.deepEqual(lastSelection(c), []);
  assert.deepEqual(tileNames(c), ['影像底图']);
  tick(c, '高德影像');
  assert.deepEqual(tileNames(c), ['高德影像']);
  assert.equal(c.m2dDisplaySystem(), 'GCJ02');
  assert.equal(c.document.getElementById('coordSys').textContent, '坐标系：GCJ02');
  assert.equal(c.document.getElementById('offsetStatus').textContent, '有偏移');
  assert.equal(c.document.getElementById('mapSource').textContent, '地图：高德影像');
  c.clearAllMapCheckboxes();
  assert.deepEqual(tileNames(c), ['影像底图']);
  assert.equal(c.m2dDisplaySystem(), 'WGS84');
  assert.equal(c.document.querySelectorAll('.map-checkbox.checked').length, 0);
  // A layer is made once and reused.
  const first = c.layerMap['高德影像'];
  tick(c, '高德影像');
  assert.equal(c.layerMap['高德影像'], first);
});

test('the selector reports map switches, user-source requests and the mode buttons', () => {
  const c = page();
  const menu = c.document.getElementById('mapMenu');
  c.document.getElementById('currentMapBtn').click();
  assert.equal(menu.style.display, 'block');
  c.document.getElementById('tabCustom').click();
  assert.ok(c.document.getElementById('customPanel').classList.contains('active'));
  assert.ok(!c.document.getElementById('builtinPanel').classList.contains('active'));
  const hostile = '<b>粗</b>"\'';
  const item = box(c, hostile).closest('.map-item');
  item.querySelector('.edit-map').click();
  item.querySelector('.delete-map').click();
  c.document.getElementById('addCustomMapBtn').click();
  item.querySelector('.map-btn').click();
  assert.equal(menu.style.display, 'none');
  c.document.getElementById('btn3d').click();
  c.document.getElementById('btnTask').click();
  c.document.getElementById('btn2d').click();
  const reports = c.globalBridge.calls.filter((x) => x[0] !== 'on_map_ready');
  assert.deepEqual(c.plain(reports), [
    ['on_edit_custom_map', hostile], ['on_delete_custom_map', hostile], ['on_add_custom_map'],
    ['on_map_type_changed', hostile], ['on_switch_to_3d'], ['on_open_job_hub']
  ]);
  // The invisible box of the add item is not a layer.
  assert.equal(c.document.querySelector('.add-map-item').querySelector('.map-checkbox').click().defaultPrevented, false);
  // A click elsewhere closes the menu.
  c.document.getElementById('currentMapBtn').click();
  c.document.getElementById('map').click();
  assert.equal(menu.style.display, 'none');
});

test('tiles come from the template with the program\'s token, once the program has answered', () => {
  // The answers come only when asked, as through the channel.
  let answer = null;
  const bridge = recordingBridge({});
  const c = loadFullPage({page: {stock, custom, current: '影像底图'},
                          bridge: new Proxy(bridge, {get(t, p) {
                            if (p === 'get_tokenized_urls') return (cb) => { answer = () => cb(JSON.stringify(listed)); };
                            if (p === 'get_tianditu_token') return (cb) => cb('user-token');
                            return t[p];
                          }})});
  const url = (name, z, x, y) => c.layerMap[name].getSource().getTileUrlFunction()([z, x, y]);
  assert.equal(url('影像底图', 3, 6, 2), undefined);
  let refreshed = 0;
  c.layerMap['影像底图'].getSource().on('change', () => refreshed++);
  answer();
  assert.ok(refreshed > 0);
  assert.equal(url('影像底图', 3, 6, 2), 'http://t0.tianditu.gov.cn/DataServer?T=img_w&x=6&y=2&l=3&tk=user-token');
  tick(c, '影像底图');
  tick(c, '丁');
  assert.equal(url('丁', 3, 6, 2), 'http://h/d/3/6/5');
  tick(c, '丁');
  tick(c, '<b>粗</b>"\'');
  assert.equal(url('<b>粗</b>"\'', 3, 3, 5), 'http://h/e/213');
});

test('loaded tiles are reported at most once per interval; a refusing service once', () => {
  const c = page('影像底图');
  const src = c.layerMap['影像底图'].getSource();
  for (let i = 0; i < 5; i++) src.dispatchEvent({type: 'tileloadend'});
  assert.equal(c.calls('on_tile_loaded').length, 1);

  // Failures of a service that never delivered a tile: one report, however many follow.
  tick(c, '丁');
  const failing = c.layerMap['丁'].getSource();
  for (let i = 0; i < 20; i++) failing.dispatchEvent({type: 'tileloaderror', tile: {}});
  const issues = c.calls('on_service_issue');
  assert.equal(issues.length, 1);
  assert.match(issues[0][1], /^地图服务加载失败：丁\n/);
  // The state map service's sources are told by the program's list: the message names the token.
  const c2 = page('影像底图');
  for (let i = 0; i < 20; i++) c2.layerMap['影像底图'].getSource().dispatchEvent({type: 'tileloaderror', tile: {}});
  assert.equal(c2.calls('on_service_issue').length, 1);
  assert.match(c2.calls('on_service_issue')[0][1], /Token/);
});
