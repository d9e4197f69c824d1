// Tile layers and the layer selector: one tile layer per source (created on first use, reused
// afterwards), the check boxes that stack layers under the layer-order rules, the map buttons,
// tabs and user-source menu, tile reports and refusing services.
//
// The names below are the page's layer contract (the layer-trace diagnostics read and call
// them): `activeLayers` lists the ticked tile layers bottom first ({layer, name, turn, group,
// coord}); `layerMap` holds every layer made so far; `urlTemplateMap` the template of each
// source; `groupCheckCount` and `currentGroupCoord` the ticks and system per tab ("builtin",
// "custom"); `vectorLayer` the drawing layer, kept above the tiles. The tables keyed by source
// names have no prototype, so a source called "constructor" or "__proto__" is a key like any other.

var activeLayers = [];
var layerMap = Object.create(null);
var urlTemplateMap = Object.create(null);
var groupCheckCount = {builtin: 0, custom: 0};
var currentGroupCoord = {builtin: null, custom: null};
var vectorLayer = null;

var M2D_TIP_MS = 4000;

var m2dLayers = {
  monitor: m2dServiceMonitor(6),
  tileReport: null,
  fallback: null,   // the current map's layer, shown while nothing is ticked
  tipTimer: null
};

// ---- tiles ----

function m2dTileLoaded(src) {
  m2dLayers.monitor.ok(src.name);
  if (!m2dLayers.tileReport) {
    m2dLayers.tileReport = m2dThrottle(function () {
      m2dReport('on_tile_loaded');
    }, M2D_TILE_REPORT_INTERVAL_MS);
  }
  m2dLayers.tileReport();
}

// Tiles load as plain images (the page may not read other hosts' answers), so a refusal shows
// only as failures.
function m2dTileFailed(src) {
  var message = m2dLayers.monitor.fail(src.name, m2dIsStateMap(src.name));
  if (message) m2dReport('on_service_issue', message);
}

// A tile layer for a source, not yet on the map.
function createLayerForMap(mapName, urlTemplate) {
  var src = m2dPage.byName[mapName] || m2dNormalizeSource({name: mapName, url: urlTemplate}, 'builtin');
  var source = new ol.source.XYZ({
    minZoom: src.min_zoom,
    maxZoom: src.max_zoom,
    tileUrlFunction: function (tileCoord) {
      var template = m2dResolveTemplate(mapName, urlTemplate, _tokenizedUrls, m2dPage.token, m2dPage.settled);
      if (!template) return undefined;
      return m2dTileUrl(template, tileCoord[1], tileCoord[2], tileCoord[0]);
    }
  });
  source.on('tileloadend', function () {
    m2dTileLoaded(src);
  });
  source.on('tileloaderror', function () {
    m2dTileFailed(src);
  });
  // State-map tiles wait for the program's token; ask again once it is here.
  if (urlTemplate.indexOf('{tk}') >= 0 && !m2dPage.settled) {
    m2dWhenSettled(function () {
      source.refresh();
    });
  }
  var layer = new ol.layer.Tile({source: source});
  layer.set('name', mapName);
  layer.set('m2dTileLayer', true);
  return layer;
}

function m2dLayerFor(name) {
  if (!layerMap[name]) {
    var template = urlTemplateMap[name];
    if (!template) return null;
    layerMap[name] = createLayerForMap(name, template);
  }
  return layerMap[name];
}

// ---- stacking ----

function m2dRemoveFromMap(layer) {
  if (layer && map.getLayers().getArray().indexOf(layer) >= 0) map.removeLayer(layer);
}

// Tile layers take the bottom of the map's layers in `activeLayers` order (the highest code at
// the bottom); what the program or the drawing put above them stays above.
function reorderLayersByTurn() {
  activeLayers.forEach(function (e) {
    m2dRemoveFromMap(e.layer);
  });
  var ordered = m2dOrderByTurn(activeLayers);
  activeLayers.length = 0;
  ordered.forEach(function (e, i) {
    activeLayers.push(e);
    map.getLayers().insertAt(i, e.layer);
  });
}

function bringVectorToTop() {
  if (vectorLayer) {
    m2dRemoveFromMap(vectorLayer);
    map.addLayer(vectorLayer);
  }
  if (typeof bringPOIToTop === 'function') bringPOIToTop();
}

// Nothing ticked: the current map stays on show.
function m2dShowFallback() {
  var current = m2dPage.currentMap;
  var wanted = activeLayers.length === 0 && urlTemplateMap[current] ? m2dLayerFor(current) : null;
  if (m2dLayers.fallback && m2dLayers.fallback !== wanted) {
    var stillActive = activeLayers.some(function (e) { return e.layer === m2dLayers.fallback; });
    if (!stillActive) m2dRemoveFromMap(m2dLayers.fallback);
    m2dLayers.fallback = null;
  }
  if (wanted && map.getLayers().getArray().indexOf(wanted) < 0) map.getLayers().insertAt(0, wanted);
  m2dLayers.fallback = wanted;
}

// After a change: what is shown, its system and names in the information bar.
function m2dSelectionChanged() {
  m2dShowFallback();
  m2dSetDisplaySystem(activeLayers.length > 0 ? activeLayers[0].coord : m2dPage.pageSystem);
  m2dSetSourceText(activeLayers.map(function (e) { return e.name; }));
}

// ---- the selection ----

function getSelectedMapInfo() {
  return activeLayers.map(function (e) {
    return {name: e.name, turn: e.turn, group: e.group, coord: e.coord};
  });
}

function notifySelectedMaps() {
  m2dReport('on_multi_layers_selected', JSON.stringify(activeLayers.map(function (e) { return e.name; })));
}

function m2dWarn(text) {
  if (!m2dReport('on_show_warning', text)) console.warn('[MAP] ' + text);
}

// Ticks or unticks a source's check box (`group` "builtin" or "custom", `coord` its system).
// A tick that breaks a rule changes nothing: the layer-order rules say why in the selector, the
// tab limit and a second coordinate system are warnings for the program to show. True when the
// selection changed.
function toggleCheckbox(checkbox, mapName, group, coord) {
  var tab = group === 'custom' ? 'custom' : 'builtin';
  var turn = (checkbox.getAttribute('data-turn') || '').trim() || '08';
  var system = coord === 'GCJ02' ? 'GCJ02' : 'WGS84';
  if (checkbox.classList.contains('checked')) {
    var layer = layerMap[mapName];
    for (var i = 0; i < activeLayers.length; i++) {
      if (activeLayers[i].layer === layer) {
        m2dRemoveFromMap(layer);
        activeLayers.splice(i, 1);
        break;
      }
    }
    checkbox.classList.remove('checked');
    groupCheckCount[tab] = Math.max(0, (groupCheckCount[tab] || 0) - 1);
    if (groupCheckCount[tab] === 0) currentGroupCoord[tab] = null;
  } else {
    var selected = getSelectedMapInfo();
    var refusal = m2dRuleRefusal(selected, turn);
    if (refusal) {
      m2dLayerTip(refusal);
      return false;
    }
    if ((groupCheckCount[tab] || 0) >= 2) {
      m2dWarn(M2D_ALERT_TAB_LIMIT);
      return false;
    }
    for (var j = 0; j < selected.length; j++) {
      if (selected[j].coord !== system) {
        m2dWarn(M2D_ALERT_CRS);
        return false;
      }
    }
    var added = m2dLayerFor(mapName);
    if (!added) {
      console.error('[MAP] 没有图层地址: ' + mapName);
      return false;
    }
    activeLayers.push({layer: added, name: mapName, turn: turn, group: tab, coord: system});
    checkbox.classList.add('checked');
    groupCheckCount[tab] = (groupCheckCount[tab] || 0) + 1;
    currentGroupCoord[tab] = system;
    reorderLayersByTurn();
  }
  m2dSelectionChanged();
  bringVectorToTop();
  notifySelectedMaps();
  return true;
}

// Unticks everything (the program does this after switching the current map); not reported.
function clearAllMapCheckboxes() {
  m2dCheckboxes().forEach(function (box) {
    box.classList.remove('checked');
  });
  activeLayers.forEach(function (e) {
    m2dRemoveFromMap(e.layer);
  });
  activeLayers.length = 0;
  groupCheckCount.builtin = 0;
  groupCheckCount.custom = 0;
  currentGroupCoord.builtin = null;
  currentGroupCoord.custom = null;
  if (map) {
    m2dSelectionChanged();
    bringVectorToTop();
  }
}

// ---- selector markup (found by ids and classes; names are compared, never put in selectors) ----

function m2dCheckboxes() {
  var root = m2dById('mapSelector');
  return root ? Array.prototype.slice.call(root.querySelectorAll('.map-checkbox[data-map]')) : [];
}

function m2dCheckboxOf(name) {
  var boxes = m2dCheckboxes();
  for (var i = 0; i < boxes.length; i++) {
    if (boxes[i].getAttribute('data-map') === name) return boxes[i];
  }
  return null;
}

function m2dItemOf(el) {
  return el && typeof el.closest === 'function' ? el.closest('.map-item') : null;
}

// Ticks a box the way a click does.
function m2dClickCheckbox(box) {
  var item = m2dItemOf(box);
  return toggleCheckbox(box, box.getAttribute('data-map'), item ? item.getAttribute('data-group') : 'builtin',
                        box.getAttribute('data-coord') || (item ? item.getAttribute('data-coord') : ''));
}

function m2dShowMenu(show) {
  var menu = m2dById('mapMenu');
  if (menu) menu.style.display = show ? 'block' : 'none';
}

function m2dMenuShown() {
  var menu = m2dById('mapMenu');
  return !!menu && menu.style.display === 'block';
}

function m2dSelectTab(which) {
  var pairs = [['tabBuiltin', 'builtinPanel', 'builtin'], ['tabCustom', 'customPanel', 'custom']];
  pairs.forEach(function (p) {
    var on = p[2] === which;
    var tab = m2dById(p[0]), panel = m2dById(p[1]);
    if (tab) tab.classList.toggle('active', on);
    if (panel) panel.classList.toggle('active', on);
  });
}

// A short note in the menu about a refused tick (not a box: the user is in the middle of
// choosing). It floats over the menu, so the grids stay where the next click is aimed.
function m2dLayerTip(text) {
  var menu = m2dById('mapMenu');
  if (!menu) {
    console.warn('[MAP] ' + text);
    return;
  }
  var tip = menu.querySelector('.layer-tip');
  if (!tip) {
    tip = document.createElement('div');
    tip.className = 'layer-tip';
    var title = menu.querySelector('.menu-title');
    if (title && title.nextSibling) menu.insertBefore(tip, title.nextSibling);
    else menu.appendChild(tip);
  }
  m2dSetText(tip, text);
  tip.style.display = 'block';
  if (m2dLayers.tipTimer) clearTimeout(m2dLayers.tipTimer);
  m2dLayers.tipTimer = setTimeout(function () {
    tip.style.display = 'none';
    m2dLayers.tipTimer = null;
  }, M2D_TIP_MS);
}

// One click handler for the whole selector.
function m2dOnSelectorClick(e) {
  var target = e.target;
  var closest = function (selector) {
    return target && typeof target.closest === 'function' ? target.closest(selector) : null;
  };
  var link = closest('.edit-map, .delete-map');
  if (link) {
    e.preventDefault();
    e.stopPropagation();
    var name = link.getAttribute('data-name') || '';
    m2dShowMenu(false);
    m2dReport(link.classList.contains('edit-map') ? 'on_edit_custom_map' : 'on_delete_custom_map', name);
    return;
  }
  if (closest('.dropdown-trigger')) {
    e.preventDefault();
    e.stopPropagation();
    return;
  }
  var box = closest('.map-checkbox[data-map]');
  if (box) {
    e.stopPropagation();
    m2dClickCheckbox(box);
    return;
  }
  if (closest('#currentMapBtn')) {
    e.stopPropagation();
    m2dShowMenu(!m2dMenuShown());
    return;
  }
  if (closest('#tabBuiltin')) {
    m2dSelectTab('builtin');
    return;
  }
  if (closest('#tabCustom')) {
    m2dSelectTab('custom');
    return;
  }
  if (closest('#addCustomMapBtn')) {
    m2dShowMenu(false);
    m2dReport('on_add_custom_map');
    return;
  }
  var button = closest('.map-btn[data-map]');
  if (button) {
    m2dShowMenu(false);
    var mapName = button.getAttribute('data-map') || '';
    if (mapName) m2dReport('on_map_type_changed', mapName);
  }
}

function m2dInstallSelector() {
  var root = m2dById('mapSelector');
  if (!root) return;
  root.addEventListener('click', m2dOnSelectorClick);
  // A click anywhere else closes the menu.
  document.addEventListener('click', function (e) {
    if (m2dMenuShown() && !(e.target && typeof e.target.closest === 'function' && e.target.closest('#mapSelector'))) {
      m2dShowMenu(false);
    }
  });
}

// The sources' templates, the selector, and the current map on show (ticked when it has a box).
function m2dInitLayers() {
  m2dPage.sources.forEach(function (src) {
    if (src.url) urlTemplateMap[src.name] = src.url;
  });
  m2dInstallSelector();
  var currentBox = m2dCheckboxOf(m2dPage.currentMap);
  if (currentBox && urlTemplateMap[m2dPage.currentMap]) {
    var item = m2dItemOf(currentBox);
    if (item && item.getAttribute('data-group') === 'custom') m2dSelectTab('custom');
    var layer = m2dLayerFor(m2dPage.currentMap);
    var tab = item && item.getAttribute('data-group') === 'custom' ? 'custom' : 'builtin';
    var coord = (currentBox.getAttribute('data-coord') || m2dPage.pageSystem) === 'GCJ02' ? 'GCJ02' : 'WGS84';
    activeLayers.push({layer: layer, name: m2dPage.currentMap, turn: currentBox.getAttribute('data-turn') || '08',
                       group: tab, coord: coord});
    currentBox.classList.add('checked');
    groupCheckCount[tab] = 1;
    currentGroupCoord[tab] = coord;
    reorderLayersByTurn();
  }
  m2dSelectionChanged();
}
