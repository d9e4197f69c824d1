// Pointer and keyboard on the globe: one event handler that hands clicks to the current mode
// (drawing, measuring, coordinate pick, point-of-interest add), the double and right clicks of
// drawn areas, the mouse coordinates, the screen-extent download, the locator marker and the
// points of interest.

var g3dMode = {current: null, kind: null};

var G3D_MODE_BUTTONS = {
  'draw:rectangle': 'rectBtn',
  'draw:polygon': 'polyBtn',
  'draw:circle': 'circleBtn',
  'measure:distance': 'distBtn',
  'measure:area': 'areaBtn'
};

function g3dModeButton() {
  var id = G3D_MODE_BUTTONS[g3dMode.current + ':' + g3dMode.kind];
  return id ? document.getElementById(id) : null;
}

function g3dContainer() {
  return document.getElementById('cesiumContainer');
}

// Enters a mode ("draw", "measure", "pick", "poi"), ending whatever mode ran before.
function g3dEnterMode(mode, kind) {
  g3dLeaveMode();
  g3dMode.current = mode;
  g3dMode.kind = kind || null;
  var c = g3dContainer();
  if (c) c.classList.add(mode === 'measure' ? 'measure-mode' : 'draw-mode');
  var b = g3dModeButton();
  if (b) b.classList.add('active');
}

function g3dLeaveMode() {
  if (!g3dMode.current) return;
  var b = g3dModeButton();
  if (b) b.classList.remove('active');
  var was = g3dMode.current;
  g3dMode.current = null;
  g3dMode.kind = null;
  var c = g3dContainer();
  if (c) {
    c.classList.remove('draw-mode');
    c.classList.remove('measure-mode');
  }
  if (was === 'draw') g3dCancelDrawing();
  if (was === 'measure') g3dCancelMeasure();
}

// The ellipsoid point under a window position as [lng, lat] degrees, or null off the globe.
function g3dPickLngLat(position) {
  if (!position) return null;
  var cart = viewer.camera.pickEllipsoid(position, Cesium.Ellipsoid.WGS84);
  if (!cart) return null;
  var c = Cesium.Cartographic.fromCartesian(cart);
  return [Cesium.Math.toDegrees(c.longitude), Cesium.Math.toDegrees(c.latitude)];
}

function g3dShowMouseCoords(lngLat) {
  var el = document.getElementById('mouseCoords');
  if (!el) return;
  g3dSetText(el, lngLat ? '经度：' + lngLat[0].toFixed(6) + '，纬度：' + lngLat[1].toFixed(6) : '');
}

function g3dOnLeftClick(e) {
  var screen = [e.position.x, e.position.y];
  var p = g3dPickLngLat(e.position);
  switch (g3dMode.current) {
    case 'draw':
      g3dDrawClick(p, screen);
      return;
    case 'measure':
      g3dMeasureClick(p, screen);
      return;
    case 'pick':
      if (p) g3dReport('on_coordinate_picked', p[0], p[1], g3dCurrentDisplaySystem());
      return;
    default:
      // Outside a mode too: the program decides whether it is adding a point of interest.
      if (p) g3dReport('on_map_clicked', p[0], p[1]);
  }
}

function g3dOnMouseMove(e) {
  var p = g3dPickLngLat(e.endPosition);
  g3dShowMouseCoords(p);
  if (!p) return;
  if (g3dMode.current === 'draw') g3dDrawMove(p);
  else if (g3dMode.current === 'measure') g3dMeasureMove(p);
}

function g3dOnDoubleClick(e) {
  if (g3dMode.current === 'draw') {
    g3dDrawDoubleClick();
    return;
  }
  if (g3dMode.current === 'measure') {
    g3dMeasureDoubleClick();
    return;
  }
  if (g3dMode.current) return;
  if (Date.now() - g3dShapes.finishedAt < G3D_FINISH_GUARD_MS) return;
  var p = g3dPickLngLat(e.position);
  if (p && g3dShapeAt(p)) g3dReportDrawnArea();
}

// Offers the drawn areas for download.
function g3dReportDrawnArea() {
  var record = g3dDrawnAreaRecord();
  if (record) g3dReport('on_area_double_clicked', JSON.stringify(record));
}

// A right click ends or cancels the current drawing or measurement; outside a mode it removes
// the drawn areas and the marker, as on the 2-D map, and tells the program.
function g3dOnRightClick() {
  if (g3dMode.current === 'draw') {
    g3dDrawRightClick();
    return;
  }
  if (g3dMode.current === 'measure') {
    g3dCancelMeasure();
    g3dLeaveMode();
    return;
  }
  if (g3dMode.current === 'pick' || g3dMode.current === 'poi') {
    g3dLeaveMode();
  } else {
    clear3dShapes();
    clear3dMarker();
  }
  g3dReport('on_area_right_clicked');
}

function g3dInstallPointer() {
  // The library's own double click (zoom onto an entity) would fight the area double click.
  viewer.cesiumWidget.screenSpaceEventHandler.removeInputAction(Cesium.ScreenSpaceEventType.LEFT_DOUBLE_CLICK);
  viewer.cesiumWidget.screenSpaceEventHandler.removeInputAction(Cesium.ScreenSpaceEventType.LEFT_CLICK);
  var handler = new Cesium.ScreenSpaceEventHandler(viewer.scene.canvas);
  var T = Cesium.ScreenSpaceEventType;
  var guard = function (fn) {
    return function (e) {
      try {
        fn(e);
      } catch (err) {
        console.error('[3D] pointer handler failed', err);
      }
    };
  };
  handler.setInputAction(guard(g3dOnLeftClick), T.LEFT_CLICK);
  handler.setInputAction(guard(g3dOnMouseMove), T.MOUSE_MOVE);
  handler.setInputAction(guard(g3dOnDoubleClick), T.LEFT_DOUBLE_CLICK);
  handler.setInputAction(guard(g3dOnRightClick), T.RIGHT_CLICK);
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') g3dLeaveMode();
  });
  // The label takes the pointer: a double click on it means its areas too.
  var label = document.getElementById('infoLabel');
  if (label) {
    label.addEventListener('dblclick', function (e) {
      e.preventDefault();
      e.stopPropagation();
      g3dReportDrawnArea();
    });
  }
}

// ---- modes the program switches ----

function enableCoordinatePickMode() {
  if (viewer) g3dEnterMode('pick');
}

function disableCoordinatePickMode() {
  if (g3dMode.current === 'pick') g3dLeaveMode();
}

function enablePoiAddMode() {
  if (viewer) g3dEnterMode('poi');
}

function disablePoiAddMode() {
  if (g3dMode.current === 'poi') g3dLeaveMode();
}

// ---- screen extent ----

// Reports the box of the globe in view (display system) for a download of it.
function getScreenExtentAndDownload() {
  if (!viewer) return;
  var rect = viewer.camera.computeViewRectangle(Cesium.Ellipsoid.WGS84);
  if (!rect) {
    g3dWarn('当前视角下看不到地面，无法获取屏幕范围。请调整视角后重试。');
    return;
  }
  var D = Cesium.Math.toDegrees;
  var ext = g3dExtentFromRectangle(D(rect.west), D(rect.south), D(rect.east), D(rect.north));
  g3dReport('on_screen_extent_info', ext.min_lat, ext.max_lat, ext.min_lon, ext.max_lon);
}

// ---- locator marker ----

var g3dMarker = {entity: null};

function g3dLabelFont(px) {
  return 'bold ' + px + 'px "Microsoft YaHei", "Noto Sans CJK SC", sans-serif';
}

// One marker at a time: each call replaces the previous one. The label is plain label text.
function add3dMarker(lng, lat, label, icon) {
  if (!viewer) return;
  lng = g3dToNumber(lng, NaN);
  lat = g3dToNumber(lat, NaN);
  if (!isFinite(lng) || !isFinite(lat)) return;
  clear3dMarker();
  var options = {
    name: 'locatorMarker3d',
    position: Cesium.Cartesian3.fromDegrees(lng, lat),
    label: {
      text: label === undefined || label === null ? '定位点' : String(label),
      font: g3dLabelFont(14),
      fillColor: Cesium.Color.WHITE,
      showBackground: true,
      backgroundColor: Cesium.Color.fromCssColorString('#ff4d4f'),
      backgroundPadding: new Cesium.Cartesian2(12, 4),
      verticalOrigin: Cesium.VerticalOrigin.BOTTOM,
      pixelOffset: new Cesium.Cartesian2(0, -30),
      disableDepthTestDistance: Number.POSITIVE_INFINITY
    }
  };
  if (typeof icon === 'string' && icon.indexOf('data:') === 0) {
    options.billboard = {
      image: icon,
      width: 24,
      height: 24,
      verticalOrigin: Cesium.VerticalOrigin.BOTTOM,
      disableDepthTestDistance: Number.POSITIVE_INFINITY
    };
  } else {
    options.point = {pixelSize: 12, color: Cesium.Color.fromCssColorString('#ff4d4f'),
                     outlineColor: Cesium.Color.WHITE, outlineWidth: 2,
                     disableDepthTestDistance: Number.POSITIVE_INFINITY};
  }
  g3dMarker.entity = viewer.entities.add(options);
  viewer.scene.requestRender();
}

function clear3dMarker() {
  if (!viewer || !g3dMarker.entity) return;
  viewer.entities.remove(g3dMarker.entity);
  g3dMarker.entity = null;
  viewer.scene.requestRender();
}

// ---- points of interest ----

var g3dPois = {source: null, clusterIcons: {}};

// The cluster symbol: an orange disc with the member count, as on the 2-D map.
function g3dClusterIcon(count) {
  if (g3dPois.clusterIcons[count]) return g3dPois.clusterIcons[count];
  var canvas = document.createElement('canvas');
  canvas.width = 40;
  canvas.height = 40;
  var ctx = canvas.getContext('2d');
  ctx.beginPath();
  ctx.arc(20, 20, 18, 0, 2 * Math.PI);
  ctx.fillStyle = '#ff7f50';
  ctx.fill();
  ctx.lineWidth = 2;
  ctx.strokeStyle = '#ffffff';
  ctx.stroke();
  ctx.fillStyle = '#ffffff';
  ctx.font = 'bold 16px "Microsoft YaHei", "Noto Sans CJK SC", sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(String(count), 20, 21);
  g3dPois.clusterIcons[count] = canvas.toDataURL();
  return g3dPois.clusterIcons[count];
}

// The program's display list [[lng, lat, name, id], ...] made safe: finite coordinates, names
// as text.
function g3dCleanPois(list) {
  if (!Array.isArray(list)) return [];
  var out = [];
  list.forEach(function (p) {
    if (!Array.isArray(p) || p.length < 2) return;
    var lng = g3dToNumber(p[0], NaN), lat = g3dToNumber(p[1], NaN);
    if (!isFinite(lng) || !isFinite(lat) || lat < -90 || lat > 90) return;
    out.push({lng: lng, lat: lat, name: p[2] === undefined || p[2] === null ? '' : String(p[2]), id: p[3]});
  });
  return out;
}

function draw3dPOIs(list, icon) {
  if (!viewer) return;
  var pois = g3dCleanPois(typeof list === 'string' ? g3dParseJson(list, []) : list);
  clear3dPOIs();
  if (pois.length === 0) return;
  var source = new Cesium.CustomDataSource('poiLayer3d');
  source.clustering.enabled = true;
  source.clustering.pixelRange = 50;
  source.clustering.minimumClusterSize = 2;
  source.clustering.clusterEvent.addEventListener(function (entities, cluster) {
    cluster.label.show = false;
    cluster.billboard.show = true;
    cluster.billboard.image = g3dClusterIcon(entities.length);
    cluster.billboard.width = 40;
    cluster.billboard.height = 40;
    cluster.billboard.verticalOrigin = Cesium.VerticalOrigin.CENTER;
    cluster.billboard.disableDepthTestDistance = Number.POSITIVE_INFINITY;
  });
  var hasIcon = typeof icon === 'string' && icon.indexOf('data:') === 0;
  pois.forEach(function (p) {
    var e = {
      position: Cesium.Cartesian3.fromDegrees(p.lng, p.lat),
      properties: {poiId: p.id},
      label: {
        text: p.name,
        font: g3dLabelFont(14),
        fillColor: Cesium.Color.fromCssColorString('#333333'),
        outlineColor: Cesium.Color.fromCssColorString('#f5f5f5'),
        outlineWidth: 2,
        style: Cesium.LabelStyle.FILL_AND_OUTLINE,
        verticalOrigin: Cesium.VerticalOrigin.BOTTOM,
        pixelOffset: new Cesium.Cartesian2(0, -27),
        disableDepthTestDistance: Number.POSITIVE_INFINITY
      }
    };
    if (hasIcon) {
      e.billboard = {image: icon, width: 24, height: 24, verticalOrigin: Cesium.VerticalOrigin.BOTTOM,
                     disableDepthTestDistance: Number.POSITIVE_INFINITY};
    } else {
      e.point = {pixelSize: 10, color: Cesium.Color.fromCssColorString('#e74c3c'), outlineColor: Cesium.Color.WHITE,
                 outlineWidth: 2, disableDepthTestDistance: Number.POSITIVE_INFINITY};
    }
    source.entities.add(e);
  });
  g3dPois.source = source;
  viewer.dataSources.add(source);
  viewer.scene.requestRender();
}

function clear3dPOIs() {
  if (!viewer || !g3dPois.source) return;
  viewer.dataSources.remove(g3dPois.source, true);
  g3dPois.source = null;
  viewer.scene.requestRender();
}
