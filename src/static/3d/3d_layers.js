// Imagery layers of the globe from the page data `_allMapsData`: the layer selector (tabs, check
// boxes with the layer-order rules, the current-layer button), one imagery layer per ticked
// source stacked by its order code, the saved selection, and tile reports to the program.

var G3D_DEFAULT_LAYERS = ['影像底图', '影像标注'];
var G3D_TILE_REPORT_INTERVAL_MS = 2000;

var g3dLayers = {
  sources: [],      // normalized page data, in page order
  byName: Object.create(null),  // by name; no prototype, so any name is a key
  selection: [],    // [{name, turn, tab, coordinate_system}] in the order ticked
  imagery: Object.create(null),  // name -> Cesium.ImageryLayer
  token: '',        // access token for "{tk}" when the bridge has no filled template
  monitor: g3dServiceMonitor(6),
  tileReport: null
};

function g3dLoadSources(data) {
  g3dLayers.sources = [];
  g3dLayers.byName = Object.create(null);
  (Array.isArray(data) ? data : []).forEach(function (raw) {
    var src = g3dNormalizeSource(raw);
    if (!src || g3dLayers.byName[src.name]) return;
    g3dLayers.sources.push(src);
    g3dLayers.byName[src.name] = src;
  });
}

// ---- selector markup (found by ids and classes; names are compared, never put in selectors) ----

function g3dSelectorRoot() {
  return document.getElementById('mapSelector3d');
}

function g3dCheckboxOf(name) {
  var root = g3dSelectorRoot();
  if (!root) return null;
  var boxes = root.querySelectorAll('.map-checkbox');
  for (var i = 0; i < boxes.length; i++) {
    if (boxes[i].getAttribute('data-map') === name) return boxes[i];
  }
  return null;
}

function g3dItemOf(el) {
  return el && typeof el.closest === 'function' ? el.closest('.map-item') : null;
}

// The tab ("builtin" or "custom") a source is listed in.
function g3dTabOf(name) {
  var item = g3dItemOf(g3dCheckboxOf(name));
  var group = item ? item.getAttribute('data-group') : null;
  return group === 'custom' ? 'custom' : 'builtin';
}

function g3dCurrentDisplaySystem() {
  return g3dDisplaySystem(g3dLayers.selection);
}

// ---- warnings ----

function g3dWarn(text) {
  if (!g3dReport('on_show_warning', text)) console.warn('[3D] ' + text);
}

// ---- imagery ----

function g3dTileLoaded(src) {
  g3dLayers.monitor.ok(src.name);
  if (!g3dLayers.tileReport) {
    g3dLayers.tileReport = g3dThrottle(function () {
      g3dReport('on_tile_loaded');
    }, G3D_TILE_REPORT_INTERVAL_MS);
  }
  g3dLayers.tileReport();
}

function g3dTileFailed(src, error) {
  var status = error && typeof error.statusCode === 'number' ? error.statusCode : 0;
  var message = g3dLayers.monitor.fail(src.name, status, src.is_tianditu);
  if (message) g3dReport('on_service_issue', message);
}

// Watches every tile of a provider: loads and failures are counted per source; requests the
// library cancels (tiles that left the view) are neither.
function g3dWatchProvider(provider, src) {
  var requestImage = provider.requestImage;
  provider.requestImage = function (x, y, level, request) {
    var promise = requestImage.call(provider, x, y, level, request);
    if (promise && typeof promise.then === 'function') {
      promise.then(function () {
        g3dTileLoaded(src);
      }, function (error) {
        if (error === undefined || (request && request.state === Cesium.RequestState.CANCELLED)) return;
        g3dTileFailed(src, error);
      });
    }
    return promise;
  };
  // Failures are counted above; the library would otherwise log each one.
  provider.errorEvent.addEventListener(function (e) {
    e.retry = false;
  });
}

function g3dTemplateTags() {
  var tags = {};
  Object.keys(G3D_TEMPLATE_TAGS).forEach(function (key) {
    tags[key] = function (provider, x, y, level) {
      return G3D_TEMPLATE_TAGS[key](x, y, level);
    };
  });
  return tags;
}

function g3dCreateImageryLayer(src) {
  var url = g3dFillToken(src.url, src.name, _tokenizedUrls, g3dLayers.token);
  if (!/^https?:\/\//i.test(url)) {
    console.warn('[3D] 图层地址无效，已跳过: ' + src.name);
    return null;
  }
  var provider = new Cesium.UrlTemplateImageryProvider({
    url: url,
    tilingScheme: new Cesium.WebMercatorTilingScheme(),
    maximumLevel: src.max_zoom,
    subdomains: g3dSubdomains(url),
    customTags: g3dTemplateTags(),
    // With a discard policy the library fetches tiles as data, so failures carry their HTTP
    // status (a refused access token shows as 403).
    tileDiscardPolicy: new Cesium.NeverTileDiscardPolicy(),
    enablePickFeatures: false
  });
  g3dWatchProvider(provider, src);
  return new Cesium.ImageryLayer(provider);
}

// Brings the globe's imagery in line with the selection, stacked bottom first.
function g3dSyncImagery(ordered) {
  var wanted = Object.create(null);
  ordered.forEach(function (src) {
    wanted[src.name] = true;
  });
  Object.keys(g3dLayers.imagery).forEach(function (name) {
    if (wanted[name]) return;
    viewer.imageryLayers.remove(g3dLayers.imagery[name], true);
    delete g3dLayers.imagery[name];
    g3dLayers.monitor.forget(name);
  });
  ordered.forEach(function (src) {
    if (g3dLayers.imagery[src.name]) return;
    var layer = g3dCreateImageryLayer(src);
    if (!layer) return;
    viewer.imageryLayers.add(layer);
    g3dLayers.imagery[src.name] = layer;
  });
  ordered.forEach(function (src) {
    var layer = g3dLayers.imagery[src.name];
    if (layer) viewer.imageryLayers.raiseToTop(layer);
  });
}

// The selected sources bottom first.
function g3dOrderedSelection() {
  return g3dOrderLayers(g3dLayers.selection.map(function (e) {
    return g3dLayers.byName[e.name];
  }).filter(Boolean));
}

function g3dSelectedNames() {
  return g3dOrderedSelection().map(function (src) {
    return src.name;
  });
}

// ---- selector state on screen ----

function g3dSyncCheckboxes() {
  var root = g3dSelectorRoot();
  if (!root) return;
  var chosen = Object.create(null);
  g3dLayers.selection.forEach(function (e) {
    chosen[e.name] = true;
  });
  var boxes = root.querySelectorAll('.map-checkbox');
  for (var i = 0; i < boxes.length; i++) {
    var on = chosen[boxes[i].getAttribute('data-map')] === true;
    boxes[i].classList.toggle('checked', on);
  }
}

function g3dFirstCharacter(text) {
  var chars = Array.from(String(text || ''));
  return chars.length > 0 ? chars[0] : '';
}

// The current-layer button shows the bottom layer's logo and "{n}个图层" (or the one name).
function g3dUpdateCurrentButton(names) {
  var btn = document.getElementById('currentMapBtn3d');
  if (!btn) return;
  var title = g3dSelectionTitle(names);
  btn.title = title;
  g3dSetText(btn.querySelector('.map-name'), title);
  var itemLogo = null;
  if (names.length > 0) {
    var item = g3dItemOf(g3dCheckboxOf(names[0]));
    itemLogo = item ? item.querySelector('.map-logo') : null;
  }
  var fresh;
  if (itemLogo && itemLogo.getAttribute('src')) {
    fresh = document.createElement('img');
    fresh.className = 'map-logo';
    fresh.setAttribute('src', itemLogo.getAttribute('src'));
    fresh.setAttribute('alt', names[0]);
  } else {
    fresh = document.createElement('div');
    fresh.className = 'map-placeholder';
    fresh.textContent = names.length > 0 ? g3dFirstCharacter(names[0]) : '无';
  }
  var old = btn.querySelector('.map-logo, .map-placeholder');
  if (old) btn.replaceChild(fresh, old);
  else btn.insertBefore(fresh, btn.firstChild);
}

function g3dUpdateToolbar(names) {
  var system = g3dCurrentDisplaySystem();
  g3dSetText(document.getElementById('mapSource'), '地图：' + (names.length > 0 ? names.join(' + ') : '--'));
  g3dSetText(document.getElementById('coordSys'), '坐标系：' + system);
  g3dSetText(document.getElementById('offsetStatus'), system === 'GCJ02' ? '有偏移' : '无偏移');
}

// Applies the selection to the globe and the selector; `report` tells the program.
function g3dApplySelection(report) {
  var ordered = g3dOrderedSelection();
  var names = ordered.map(function (src) {
    return src.name;
  });
  if (viewer) g3dSyncImagery(ordered);
  g3dSyncCheckboxes();
  g3dUpdateCurrentButton(names);
  g3dUpdateToolbar(names);
  if (viewer) viewer.scene.requestRender();
  if (report) g3dReport('on_3d_multi_layers_selected', JSON.stringify(names));
}

// ---- what the selector and the program call ----

// Ticks or unticks one source (check box element, name, tab "builtin"/"custom", coordinate
// system), keeping the layer-order rules; a refused tick tells the user why.
function toggle3dCheckbox(checkbox, mapName, group, coordSys) {
  var src = g3dLayers.byName[mapName];
  if (!src) return;
  var already = g3dLayers.selection.some(function (e) {
    return e.name === mapName;
  });
  if (already) {
    g3dLayers.selection = g3dLayers.selection.filter(function (e) {
      return e.name !== mapName;
    });
  } else {
    var step = g3dSelectLayer(g3dLayers.selection, {
      name: mapName,
      turn: src.turn,
      tab: group === 'custom' ? 'custom' : group === 'builtin' ? 'builtin' : g3dTabOf(mapName),
      coordinate_system: coordSys === 'GCJ02' || coordSys === 'WGS84' ? coordSys : src.coordinate_system
    });
    if (step.alert) {
      g3dWarn(step.alert);
      return;
    }
    g3dLayers.selection = step.selection;
  }
  g3dApplySelection(true);
}

// Unticks every layer.
function clearAll3dMapLayers() {
  g3dLayers.selection = [];
  g3dApplySelection(true);
}

// The selection at load: the saved names, else the default pair. It is reported when it
// differs from what was saved, so the program downloads what the globe shows.
function g3dRestoreLayers(savedText) {
  var saved = g3dParseJson(savedText, []);
  var names = Array.isArray(saved) && saved.length > 0 ? saved : G3D_DEFAULT_LAYERS;
  g3dLayers.selection = g3dRestoreSelection(names, g3dLayers.byName, g3dTabOf);
  var shown = g3dSelectedNames();
  g3dApplySelection(JSON.stringify(shown) !== JSON.stringify(Array.isArray(saved) ? saved : []));
}

// ---- selector interaction ----

function g3dToggleMenu(show) {
  var menu = document.getElementById('mapMenu3d');
  if (!menu) return;
  var visible = menu.style.display !== 'none' && getComputedStyle(menu).display !== 'none';
  menu.style.display = (show === undefined ? !visible : show) ? 'block' : 'none';
}

function g3dSelectTab(tab) {
  var pairs = [['tabBuiltin3d', 'builtinPanel3d'], ['tabCustom3d', 'customPanel3d']];
  pairs.forEach(function (p) {
    var on = p[0] === tab;
    var t = document.getElementById(p[0]), panel = document.getElementById(p[1]);
    if (t) t.classList.toggle('active', on);
    if (panel) panel.classList.toggle('active', on);
  });
}

function g3dCloseDropdowns(except) {
  var root = g3dSelectorRoot();
  if (!root) return;
  var menus = root.querySelectorAll('.dropdown-menu.show');
  for (var i = 0; i < menus.length; i++) {
    if (menus[i] !== except) menus[i].classList.remove('show');
  }
}

function g3dOnSelectorClick(e) {
  var target = e.target;
  var closest = function (sel) {
    return target && typeof target.closest === 'function' ? target.closest(sel) : null;
  };
  if (closest('#currentMapBtn3d')) {
    g3dToggleMenu();
    return;
  }
  if (closest('#tabBuiltin3d')) return g3dSelectTab('tabBuiltin3d');
  if (closest('#tabCustom3d')) return g3dSelectTab('tabCustom3d');
  if (closest('#addCustomMapBtn3d')) {
    g3dReport('on_add_custom_map');
    return;
  }
  var link = closest('.edit-map, .delete-map');
  if (link) {
    e.preventDefault();
    g3dCloseDropdowns(null);
    var name = link.getAttribute('data-name') || '';
    g3dReport(link.classList.contains('edit-map') ? 'on_edit_custom_map' : 'on_delete_custom_map', name);
    return;
  }
  var trigger = closest('.dropdown-trigger');
  if (trigger) {
    e.stopPropagation();
    var menu = trigger.parentNode ? trigger.parentNode.querySelector('.dropdown-menu') : null;
    g3dCloseDropdowns(menu);
    if (menu) menu.classList.toggle('show');
    return;
  }
  var box = closest('.map-checkbox');
  var item = g3dItemOf(box || closest('.map-btn'));
  if (!item) return;
  var name2 = box ? box.getAttribute('data-map') : closest('.map-btn').getAttribute('data-map');
  var theBox = box || g3dCheckboxOf(name2);
  if (!name2 || !theBox) return;
  var tab = item.getAttribute('data-group');
  var coord = item.getAttribute('data-coord') || theBox.getAttribute('data-coord');
  if (!box) {
    // A map button shows that source alone.
    g3dLayers.selection = [];
    g3dToggleMenu(false);
  }
  toggle3dCheckbox(theBox, name2, tab, coord);
}

function g3dInstallSelector() {
  var root = g3dSelectorRoot();
  if (root) root.addEventListener('click', g3dOnSelectorClick);
  document.addEventListener('click', function (e) {
    if (root && !root.contains(e.target)) {
      g3dToggleMenu(false);
      g3dCloseDropdowns(null);
    }
  });
}
