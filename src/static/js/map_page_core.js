// The 2-D map: the page data the program writes in, the OpenLayers map in the library's default
// Web Mercator view, the web channel to the program and its access-token answers, the mode
// switcher, the information bar, the view and click reports, and the start sequence.

// Filled by the program: two JSON arrays of sources ({name, url, turn, min_zoom, max_zoom}) and
// two texts.
var M2D_PAGE_DATA = {
  stock: {stock_sources_json},
  custom: {custom_maps_json},
  currentMap: "{current_map_name}",
  coordinateSystem: "{coordinate_system}"
};

var M2D_TILE_REPORT_INTERVAL_MS = 2000;

// The map; also `window.map` (a top-level var of the page).
var map = null;

var m2dPage = {
  sources: [],        // normalized page data, built-in first, in page order
  byName: Object.create(null),  // by name; no prototype, so any name is a key
  currentMap: '',
  pageSystem: 'WGS84',    // the current map's system, as the program wrote it
  displaySystem: 'WGS84', // the system of the layers shown now
  token: '',              // the program's access token for the state map service
  settled: false,         // the program answered (or there is no program)
  whenSettled: [],
  readyReported: false
};

function m2dLoadPageData(data) {
  m2dPage.sources = [];
  m2dPage.byName = Object.create(null);
  var add = function (list, tab) {
    (Array.isArray(list) ? list : []).forEach(function (raw) {
      var src = m2dNormalizeSource(raw, tab);
      if (!src || m2dPage.byName[src.name]) return;
      m2dPage.sources.push(src);
      m2dPage.byName[src.name] = src;
    });
  };
  add(data.stock, 'builtin');
  add(data.custom, 'custom');
  m2dPage.currentMap = typeof data.currentMap === 'string' ? data.currentMap : '';
  m2dPage.pageSystem = data.coordinateSystem === 'GCJ02' ? 'GCJ02' : 'WGS84';
  m2dPage.displaySystem = m2dPage.pageSystem;
}

// ---- the system of what is shown ----

function m2dDisplaySystem() {
  return m2dPage.displaySystem;
}

function m2dSetDisplaySystem(system) {
  m2dPage.displaySystem = system === 'GCJ02' ? 'GCJ02' : 'WGS84';
  m2dSetText(m2dById('coordSys'), '坐标系：' + m2dPage.displaySystem);
  m2dSetText(m2dById('offsetStatus'), m2dPage.displaySystem === 'GCJ02' ? '有偏移' : '无偏移');
}

// The names of the layers shown, for the information bar.
function m2dSetSourceText(names) {
  m2dSetText(m2dById('mapSource'), '地图：' + (names.length > 0 ? names.join(' + ') : m2dPage.currentMap));
}

// ---- coordinates ----

// Map coordinate -> [lng, lat] in the display system.
function m2dLngLatOf(coordinate) {
  var ll = ol.proj.toLonLat(coordinate);
  var lng = ll[0];
  // The world repeats sideways; report the longitude in -180..180.
  lng = ((((lng + 180) % 360) + 360) % 360) - 180;
  return [lng, ll[1]];
}

// ---- the access token for state-map templates ----

// Runs `fn` once the program has answered the token questions (at once when it has).
function m2dWhenSettled(fn) {
  if (m2dPage.settled) fn();
  else m2dPage.whenSettled.push(fn);
}

function m2dSettle(tokenizedText, token) {
  var filled = m2dParseJson(tokenizedText, {});
  if (filled && typeof filled === 'object' && !Array.isArray(filled)) {
    Object.keys(filled).forEach(function (name) {
      if (typeof filled[name] === 'string') _tokenizedUrls[name] = filled[name];
    });
  }
  m2dPage.token = typeof token === 'string' ? token.trim() : '';
  m2dPage.settled = true;
  var waiting = m2dPage.whenSettled;
  m2dPage.whenSettled = [];
  waiting.forEach(function (fn) {
    fn();
  });
}

// The template a source's tiles come from now; null while it waits for the program.
function m2dTemplateOf(src) {
  return m2dResolveTemplate(src.name, src.url, _tokenizedUrls, m2dPage.token, m2dPage.settled);
}

// Whether the program lists the source as one of the state map service's.
function m2dIsStateMap(name) {
  return typeof _tokenizedUrls[name] === 'string' && _tokenizedUrls[name] !== '';
}

// ---- the information bar ----

function m2dUpdateViewInfo() {
  var view = map.getView();
  var center = view.getCenter();
  var resolution = view.getResolution();
  if (!center || !m2dIsFiniteNumber(resolution)) return;
  var ground = ol.proj.getPointResolution(view.getProjection(), resolution, center, 'm');
  m2dSetText(m2dById('zoomLevel'), '级别：' + m2dFormatZoom(view.getZoom()));
  m2dSetText(m2dById('scale'), '比例尺：' + m2dFormatScale(m2dScaleDenominator(ground)));
  m2dSetText(m2dById('resolution'), '空间分辨率：' + m2dFormatResolution(ground));
}

function m2dUpdateMouseInfo(coordinate) {
  var el = m2dById('mouseCoords');
  if (!coordinate) {
    m2dSetText(el, '');
    return;
  }
  var ll = m2dLngLatOf(coordinate);
  m2dSetText(el, m2dFormatLngLat(ll[0], ll[1]));
}

// Every move or zoom: the information bar, and the view for the program to restore after a
// reload (centre in view coordinates, whole zoom level).
function m2dOnMoveEnd() {
  m2dUpdateViewInfo();
  var view = map.getView();
  var center = view.getCenter();
  var zoom = view.getZoom();
  if (center && m2dIsFiniteNumber(zoom)) m2dReport('on_view_changed', [center[0], center[1]], Math.round(zoom));
}

// ---- clicks ----

// A plain click goes to the program (it decides whether a point of interest is being added),
// unless pick mode or a drawing tool takes it.
function m2dOnSingleClick(evt) {
  if (typeof m2dPickClick === 'function' && m2dPickClick(evt)) return;
  if (typeof m2dToolActive === 'function' && m2dToolActive()) return;
  var ll = m2dLngLatOf(evt.coordinate);
  m2dReport('on_map_clicked', ll[0], ll[1]);
  if (typeof m2dPoiClick === 'function') m2dPoiClick(evt);
}

// ---- set-up ----

function m2dCreateMap() {
  var m = new ol.Map({
    target: 'map',
    layers: [],
    controls: ol.control.defaults.defaults({attribution: false, rotate: false}),
    interactions: ol.interaction.defaults.defaults({altShiftDragRotate: false, pinchRotate: false}),
    view: new ol.View({
      center: ol.proj.fromLonLat([105.0, 35.0]),
      zoom: 4,
      maxZoom: 22,
      constrainResolution: true
    })
  });
  return m;
}

function m2dButton(id, handler) {
  var b = m2dById(id);
  if (b) {
    b.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      handler();
    });
  }
}

function m2dInstallModeSwitcher() {
  m2dButton('btn3d', function () { m2dReport('on_switch_to_3d'); });
  m2dButton('btnTask', function () { m2dReport('on_open_job_hub'); });
  // Already the 2-D map.
  m2dButton('btn2d', function () {});
}

function m2dInstallMapEvents() {
  map.on('moveend', m2dOnMoveEnd);
  map.on('pointermove', function (evt) {
    if (!evt.dragging) m2dUpdateMouseInfo(evt.coordinate);
  });
  map.getViewport().addEventListener('mouseleave', function () {
    m2dUpdateMouseInfo(null);
  });
  map.on('singleclick', m2dOnSingleClick);
}

function m2dConnectBridge(done) {
  if (typeof QWebChannel === 'undefined' || typeof qt === 'undefined' || !qt || !qt.webChannelTransport) {
    done();
    return;
  }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    globalBridge = channel.objects.bridge || null;
    done();
  });
}

// Once the channel is up: ready (the map is built), then the program's state-map templates
// and access token, which the state-map layers wait for.
function m2dStart() {
  if (!m2dPage.readyReported) {
    m2dPage.readyReported = true;
    m2dReport('on_map_ready');
  }
  var answers = {};
  var pending = 2;
  var collect = function (key) {
    return function (text) {
      answers[key] = text;
      if (--pending === 0) m2dSettle(answers.tokenized, answers.token);
    };
  };
  m2dQuery('get_tokenized_urls', collect('tokenized'));
  m2dQuery('get_tianditu_token', collect('token'));
}

function m2dInit() {
  m2dLoadPageData(M2D_PAGE_DATA);
  map = m2dCreateMap();
  window.map = map;
  m2dSetDisplaySystem(m2dPage.pageSystem);
  m2dInstallModeSwitcher();
  m2dInstallMapEvents();
  if (typeof m2dInitLayers === 'function') m2dInitLayers();
  if (typeof m2dInitDraw === 'function') m2dInitDraw();
  if (typeof m2dInitPoi === 'function') m2dInitPoi();
  if (typeof m2dInitPick === 'function') m2dInitPick();
  m2dUpdateViewInfo();
  m2dConnectBridge(m2dStart);
}

// The six scripts run as one inline script: the map is built once all of them are defined.
if (typeof document !== 'undefined' && document.getElementById && document.getElementById('map') &&
    typeof ol !== 'undefined') {
  var m2dBoot = function () {
    try {
      m2dInit();
    } catch (e) {
      console.error('[MAP_PAGE_CORE] 地图初始化失败', e);
    }
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', m2dBoot);
  else setTimeout(m2dBoot, 0);
}
