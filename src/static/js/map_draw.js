// Drawing and measuring on the 2-D map: the drawing layer (`vectorLayer`), rectangle, polygon,
// circle and ellipse selections, the shapes the program draws, the area label, double and right
// clicks on the drawn area, distance and area measuring on the sphere, the visible box for a
// download, pan and select modes, and the tool buttons.
//
// Every area the page reports is WGS84: shapes drawn on a GCJ-02 map are shifted back (the
// program shifts what it draws into the map's system first). Clicked points stay in the map's
// own system.

var M2D_SEGMENTS = 64;
// A double click right after a shape was finished belongs to the drawing, not to a download.
var M2D_FINISH_GUARD_MS = 600;

var M2D_SHAPE_TITLES = {rectangle: '矩形区域', polygon: '多边形区域', circle: '圆形区域', ellipse: '椭圆区域'};

var m2dDraw = {
  source: null,       // features of `vectorLayer`: areas and measurements
  mode: null,         // {kind, interaction, button, onLeave}
  selectTool: null,   // the drag rectangle of the select mode
  label: null,        // the area label overlay
  measureLabels: [],  // overlays of finished measurements
  finishedAt: -Infinity
};

// ---- styles ----

function m2dAreaStyle() {
  return new ol.style.Style({
    stroke: new ol.style.Stroke({color: '#ff4d4f', width: 2}),
    fill: new ol.style.Fill({color: 'rgba(255, 77, 79, 0.12)'})
  });
}

function m2dMeasureStyle() {
  return new ol.style.Style({
    stroke: new ol.style.Stroke({color: '#1890ff', width: 2, lineDash: [8, 6]}),
    fill: new ol.style.Fill({color: 'rgba(24, 144, 255, 0.12)'})
  });
}

function m2dSketchStyle() {
  return new ol.style.Style({
    stroke: new ol.style.Stroke({color: '#ff4d4f', width: 2, lineDash: [6, 4]}),
    fill: new ol.style.Fill({color: 'rgba(255, 77, 79, 0.08)'}),
    image: new ol.style.Circle({radius: 4, fill: new ol.style.Fill({color: '#ff4d4f'})})
  });
}

// ---- shapes ----

// A ring of map coordinates (closed or not) -> [lat, lng] pairs in the display system, open.
function m2dRingOfCoords(coords) {
  var ring = coords.map(function (c) {
    var ll = ol.proj.toLonLat(c);
    return [ll[1], ll[0]];
  });
  var n = ring.length;
  if (n > 1 && ring[0][0] === ring[n - 1][0] && ring[0][1] === ring[n - 1][1]) ring.pop();
  return ring;
}

// [lat, lng] pairs (display system) -> closed ring of map coordinates.
function m2dCoordsOfRing(ring) {
  var coords = ring.map(function (p) {
    return ol.proj.fromLonLat([p[1], p[0]]);
  });
  if (coords.length > 0) coords.push(coords[0].slice());
  return coords;
}

// An area shape on the drawing layer. `displayRing` in the display system; the WGS84 ring is
// kept with it, so what the page answers does not depend on later changes of the layers shown.
function m2dAddArea(kind, coords, displayRing) {
  var feature = new ol.Feature(new ol.geom.Polygon([coords]));
  feature.set('m2dKind', 'area');
  feature.set('m2dShape', kind);
  feature.set('m2dDisplay', displayRing);
  feature.set('m2dWgs84', m2dRingToWgs84(displayRing, m2dDisplaySystem()));
  feature.setStyle(m2dAreaStyle());
  m2dDraw.source.addFeature(feature);
  return feature;
}

function m2dAreaFeatures() {
  return m2dDraw.source
    ? m2dDraw.source.getFeatures().filter(function (f) { return f.get('m2dKind') === 'area'; })
    : [];
}

function m2dRemoveAreas() {
  m2dAreaFeatures().forEach(function (f) {
    m2dDraw.source.removeFeature(f);
  });
}

// Geodesic figures of a polygon geometry (map units): km² and km.
function m2dPolygonFigures(geometry) {
  return {areaKm2: ol.sphere.getArea(geometry) / 1e6, perimeterKm: ol.sphere.getLength(geometry) / 1000};
}

function m2dAreaTotals(features) {
  var area = 0, perimeter = 0;
  features.forEach(function (f) {
    var fig = m2dPolygonFigures(f.getGeometry());
    area += fig.areaKm2;
    perimeter += fig.perimeterKm;
  });
  return {areaKm2: area, perimeterKm: perimeter};
}

// ---- the area label ----

function m2dLabelRow(className, text) {
  var row = document.createElement('div');
  row.className = className;
  row.textContent = text;
  return row;
}

function m2dLabelLine(key, value) {
  var line = document.createElement('div');
  line.className = 'info-line';
  var k = document.createElement('span');
  k.className = 'info-key';
  k.textContent = key;
  var v = document.createElement('span');
  v.className = 'info-value';
  v.textContent = value;
  line.appendChild(k);
  line.appendChild(v);
  return line;
}

// The rows of the label over the drawn areas: what they are, area, perimeter and the size of
// their box. Plain data, so the texts can be checked without a page.
function m2dAreaLabelRows(kinds, totals, box) {
  var m = m2dMetricExtent(box);
  return {
    title: kinds.length > 1 ? '已加载 ' + kinds.length + ' 个多边形' : M2D_SHAPE_TITLES[kinds[0]] || '选择区域',
    lines: [
      ['面积', m2dFormatArea(totals.areaKm2)],
      ['周长', m2dFormatLength(totals.perimeterKm)],
      ['宽 × 高', m.width_km.toFixed(2) + ' × ' + m.height_km.toFixed(2) + ' 公里']
    ],
    hint: '双击区域开始下载，右键清除'
  };
}

function m2dHideAreaLabel() {
  if (m2dDraw.label) {
    map.removeOverlay(m2dDraw.label);
    m2dDraw.label = null;
  }
}

function m2dUpdateAreaLabel() {
  var features = m2dAreaFeatures();
  m2dHideAreaLabel();
  if (features.length === 0) return;
  var displayRings = features.map(function (f) { return f.get('m2dDisplay'); });
  var box = m2dBoxOfRings(displayRings);
  var rows = m2dAreaLabelRows(features.map(function (f) { return f.get('m2dShape'); }),
                              m2dAreaTotals(features), box);
  var el = document.createElement('div');
  el.className = 'area-label';
  el.appendChild(m2dLabelRow('title', rows.title));
  rows.lines.forEach(function (l) {
    el.appendChild(m2dLabelLine(l[0], l[1]));
  });
  el.appendChild(m2dLabelRow('hint', rows.hint));
  el.addEventListener('dblclick', function (e) {
    e.preventDefault();
    e.stopPropagation();
    m2dAreaDoubleClicked();
  });
  el.addEventListener('contextmenu', function (e) {
    e.preventDefault();
    e.stopPropagation();
    m2dRightClick();
  });
  m2dDraw.label = new ol.Overlay({
    element: el,
    position: ol.proj.fromLonLat([(box.min_lon + box.max_lon) / 2, box.max_lat]),
    positioning: 'bottom-center',
    offset: [0, -8],
    stopEvent: true
  });
  map.addOverlay(m2dDraw.label);
}

// ---- reports ----

function m2dReportRectangle(displayRing) {
  var box = m2dBoxOfRings([m2dRingToWgs84(displayRing, m2dDisplaySystem())]);
  m2dReport('on_rectangle_selected', box.min_lat, box.max_lat, box.min_lon, box.max_lon);
}

function m2dReportPolygon(feature) {
  m2dReport('on_polygon_selected', feature.get('m2dWgs84'));
}

// A double click on the drawn area offers it for download: the joint box of all areas, the
// size of that box and their measured area.
function m2dAreaDoubleClicked() {
  var features = m2dAreaFeatures();
  if (features.length === 0) return false;
  var record = m2dAreaRecord(features.map(function (f) { return f.get('m2dWgs84'); }),
                             m2dAreaTotals(features).areaKm2);
  m2dReport('on_area_double_clicked', JSON.stringify(record));
  return true;
}

// Whether a map coordinate lies inside a drawn area.
function m2dInsideArea(coordinate) {
  var ll = ol.proj.toLonLat(coordinate);
  return m2dAreaFeatures().some(function (f) {
    return m2dPointInRing(ll[0], ll[1], f.get('m2dDisplay'));
  });
}

// A right click ends a drawing in progress; otherwise it removes every shape and tells the
// program (which clears its area and leaves the point-adding mode).
function m2dRightClick() {
  if (m2dDraw.mode) {
    m2dLeaveMode();
    return;
  }
  clearAllShapes();
  m2dReport('on_area_right_clicked');
}

// ---- modes ----

function m2dToolActive() {
  return !!m2dDraw.mode;
}

function m2dSetModeLook(button, on) {
  var el = m2dById('map');
  if (el) el.classList.toggle('draw-mode', on);
  var b = button ? m2dById(button) : null;
  if (b) b.classList.toggle('active', on);
}

function m2dLeaveMode() {
  var mode = m2dDraw.mode;
  if (!mode) return;
  m2dDraw.mode = null;
  if (mode.interaction) map.removeInteraction(mode.interaction);
  if (mode.onLeave) mode.onLeave();
  m2dSetModeLook(mode.button, false);
}

function m2dEnterMode(kind, interaction, button, onLeave) {
  m2dLeaveMode();
  if (typeof m2dLeavePick === 'function') m2dLeavePick();
  m2dDraw.mode = {kind: kind, interaction: interaction, button: button, onLeave: onLeave};
  if (interaction) map.addInteraction(interaction);
  m2dSetModeLook(button, true);
}

// Ends the mode after the event that finished it has run its course.
function m2dFinish() {
  m2dDraw.finishedAt = Date.now();
  setTimeout(m2dLeaveMode, 0);
}

// ---- rectangle, circle and ellipse: a drag, or two clicks ----

function m2dShapeCoords(kind, a, b) {
  if (kind === 'rectangle') return m2dBoxCoords(a, b);
  if (kind === 'circle') return m2dCircleCoords(a, b, M2D_SEGMENTS);
  return m2dEllipseInBox(a, b, M2D_SEGMENTS);
}

// A pointer tool for box-like shapes: press and drag, or click the first corner (centre for a
// circle) and click again. `dragOnly`: plain clicks are left to the map. `done(kind, coords)`.
function m2dShapeTool(kind, dragOnly, done) {
  var state = {start: null, startPixel: null};
  var sketch = new ol.Feature();
  sketch.setStyle(m2dSketchStyle());
  var sketchLayer = new ol.layer.Vector({source: new ol.source.Vector({features: [sketch]})});
  var show = function (to) {
    sketch.setGeometry(state.start && to ? new ol.geom.Polygon([m2dShapeCoords(kind, state.start, to)]) : undefined);
  };
  var reset = function () {
    state.start = null;
    state.startPixel = null;
    show(null);
  };
  var tool = new ol.interaction.Pointer({
    handleDownEvent: function (evt) {
      if (!ol.events.condition.primaryAction(evt)) return false;
      if (!state.start) {
        state.start = evt.coordinate;
        state.startPixel = evt.pixel;
      }
      return true;
    },
    handleDragEvent: function (evt) {
      show(evt.coordinate);
    },
    handleMoveEvent: function (evt) {
      if (state.start && !dragOnly) show(evt.coordinate);
    },
    handleUpEvent: function (evt) {
      if (!state.start) return false;
      if (m2dSameSpot(state.startPixel, evt.pixel)) {
        // A click: the first corner of a two-click shape, or nothing in drag-only use.
        if (dragOnly) reset();
        return false;
      }
      var coords = m2dShapeCoords(kind, state.start, evt.coordinate);
      reset();
      done(kind, coords);
      return false;
    },
    stopDown: function (handled) {
      return handled;
    }
  });
  tool.setMap = (function (setMap) {
    return function (m) {
      if (m) m.addLayer(sketchLayer);
      else if (tool.getMap()) tool.getMap().removeLayer(sketchLayer);
      reset();
      setMap.call(tool, m);
    };
  })(tool.setMap);
  return tool;
}

function m2dShapeDone(kind, coords) {
  var feature = m2dAddArea(kind, coords, m2dRingOfCoords(coords));
  if (kind === 'rectangle') m2dReportRectangle(feature.get('m2dDisplay'));
  else m2dReportPolygon(feature);
  m2dUpdateAreaLabel();
  m2dFinish();
}

function startRectangleSelection() {
  m2dEnterMode('rectangle', m2dShapeTool('rectangle', false, m2dShapeDone), 'rectBtn');
}

function startCircleSelection() {
  m2dEnterMode('circle', m2dShapeTool('circle', false, m2dShapeDone), null);
}

function startEllipseSelection() {
  m2dEnterMode('ellipse', m2dShapeTool('ellipse', false, m2dShapeDone), 'ellipseBtn');
}

// ---- polygon: clicks, finished by a double click or a click on the first point ----

// The fixed vertices of a polygon sketch (the library keeps the pointer and the first point
// at its end).
function m2dSketchVertices(coords) {
  return coords.length > 2 ? coords.slice(0, coords.length - 2) : coords.slice(0, 1);
}

function startPolygonSelection() {
  var draw = new ol.interaction.Draw({type: 'Polygon', style: m2dSketchStyle()});
  var reported = 0;
  draw.on('drawstart', function (e) {
    reported = 0;
    e.feature.getGeometry().on('change', function (g) {
      var vertices = m2dSketchVertices(g.target.getCoordinates()[0]);
      // The program ignores fewer than three points.
      if (vertices.length === reported || vertices.length < 3) return;
      reported = vertices.length;
      m2dReport('on_polygon_vertices', m2dRingToWgs84(m2dRingOfCoords(vertices), m2dDisplaySystem()));
    });
  });
  draw.on('drawend', function (e) {
    var coords = e.feature.getGeometry().getCoordinates()[0];
    var feature = m2dAddArea('polygon', coords, m2dRingOfCoords(coords));
    m2dReportPolygon(feature);
    m2dUpdateAreaLabel();
    m2dFinish();
  });
  m2dEnterMode('polygon', draw, 'polyBtn');
}

// ---- measuring (on the sphere, as the library's `ol.sphere` measures) ----

function m2dMeasureText(kind, geometry) {
  return kind === 'distance' ? '长度：' + m2dFormatLength(ol.sphere.getLength(geometry) / 1000)
                             : '面积：' + m2dFormatArea(ol.sphere.getArea(geometry) / 1e6);
}

// Where a measurement's text stands: the end of a line, inside an area (a sketch that is still
// a sliver has no inside yet: then its last point).
function m2dMeasureAnchor(kind, geometry) {
  if (kind !== 'distance') {
    try {
      var inner = geometry.getInteriorPoint().getCoordinates();
      if (isFinite(inner[0]) && isFinite(inner[1])) return inner;
    } catch (e) {
      // fall through
    }
  }
  return geometry.getLastCoordinate();
}

function m2dMeasureTooltip() {
  var el = document.createElement('div');
  el.className = 'measure-tooltip';
  return new ol.Overlay({element: el, positioning: 'bottom-center', offset: [0, -12], stopEvent: false});
}

function m2dStartMeasure(kind) {
  var draw = new ol.interaction.Draw({type: kind === 'distance' ? 'LineString' : 'Polygon', style: m2dSketchStyle()});
  var tooltip = m2dMeasureTooltip();
  map.addOverlay(tooltip);
  var follow = function (geometry) {
    m2dSetText(tooltip.getElement(), m2dMeasureText(kind, geometry));
    tooltip.setPosition(m2dMeasureAnchor(kind, geometry));
  };
  draw.on('drawstart', function (e) {
    e.feature.getGeometry().on('change', function (g) {
      follow(g.target);
    });
  });
  draw.on('drawend', function (e) {
    var geometry = e.feature.getGeometry();
    var feature = new ol.Feature(geometry);
    feature.set('m2dKind', 'measure');
    feature.setStyle(m2dMeasureStyle());
    m2dDraw.source.addFeature(feature);
    follow(geometry);
    tooltip.getElement().classList.add('measure-done');
    m2dDraw.measureLabels.push(tooltip);
    tooltip = null;
    if (kind === 'distance') m2dReport('on_measure_distance_result', ol.sphere.getLength(geometry) / 1000);
    else m2dReport('on_measure_area_result', ol.sphere.getArea(geometry) / 1e6);
    m2dFinish();
  });
  m2dEnterMode(kind, draw, kind === 'distance' ? 'distBtn' : 'areaBtn', function () {
    if (tooltip) map.removeOverlay(tooltip);
  });
}

function startMeasureDistance() {
  m2dStartMeasure('distance');
}

function startMeasureArea() {
  m2dStartMeasure('area');
}

// ---- shapes from the program ----

// Several polygons (display system) replace the drawn areas; the program learns their joint
// box, area and count.
function drawPolygons(polygons) {
  var rings = m2dCleanPolygonList(polygons);
  m2dRemoveAreas();
  var features = rings.map(function (ring) {
    return m2dAddArea('polygon', m2dCoordsOfRing(ring), ring);
  });
  m2dUpdateAreaLabel();
  if (features.length === 0) return;
  var box = m2dBoxOfRings(features.map(function (f) { return f.get('m2dWgs84'); }));
  m2dReport('on_multi_polygon_info', JSON.stringify({
    min_lat: box.min_lat,
    max_lat: box.max_lat,
    min_lon: box.min_lon,
    max_lon: box.max_lon,
    area_km2: m2dAreaTotals(features).areaKm2,
    polygon_count: features.length
  }));
}

// One polygon (display system), reported as a drawn one.
function drawPolygon(ring) {
  var clean = m2dCleanRing(ring);
  if (clean.length < 3) return;
  m2dRemoveAreas();
  var feature = m2dAddArea('polygon', m2dCoordsOfRing(clean), clean);
  m2dUpdateAreaLabel();
  m2dReportPolygon(feature);
}

function drawRectangle(minLat, maxLat, minLon, maxLon) {
  var v = [minLat, maxLat, minLon, maxLon].map(function (x) { return m2dToNumber(x, NaN); });
  if (!v.every(isFinite)) return;
  var ring = [[v[0], v[2]], [v[0], v[3]], [v[1], v[3]], [v[1], v[2]]];
  m2dRemoveAreas();
  var feature = m2dAddArea('rectangle', m2dCoordsOfRing(ring), ring);
  m2dUpdateAreaLabel();
  m2dReportRectangle(feature.get('m2dDisplay'));
}

function clearAllShapes() {
  m2dLeaveMode();
  if (m2dDraw.source) m2dDraw.source.clear();
  m2dHideAreaLabel();
  m2dDraw.measureLabels.forEach(function (o) {
    map.removeOverlay(o);
  });
  m2dDraw.measureLabels = [];
}

// The drawn areas as a polygon list: WGS84 rings of [lat, lng] pairs.
function getDrawnPolygons() {
  return m2dAreaFeatures().map(function (f) {
    return f.get('m2dWgs84').map(function (p) { return [p[0], p[1]]; });
  });
}

// ---- the visible box, pan and select modes ----

// The box in view (WGS84) for a download of the screen range.
function m2dScreenBox() {
  var extent = map.getView().calculateExtent(map.getSize());
  var sw = ol.proj.toLonLat([extent[0], extent[1]]);
  var ne = ol.proj.toLonLat([extent[2], extent[3]]);
  var box = m2dClampBox(sw[0], sw[1], ne[0], ne[1]);
  if (m2dDisplaySystem() === 'GCJ02') {
    var a = m2dGcj02ToWgs84(box.min_lon, box.min_lat), b = m2dGcj02ToWgs84(box.max_lon, box.max_lat);
    box = m2dClampBox(a[0], a[1], b[0], b[1]);
  }
  return box;
}

function startScreenRangeDownload() {
  m2dLeaveMode();
  var box = m2dScreenBox();
  m2dReport('on_screen_extent_info', box.min_lat, box.max_lat, box.min_lon, box.max_lon);
}

// Pan mode: dragging moves the map. Select mode: dragging draws a selection rectangle.
function setPanMode(enable) {
  currentPanMode = !!enable;
  if (!map) return;
  if (currentPanMode && m2dDraw.selectTool) {
    map.removeInteraction(m2dDraw.selectTool);
    m2dDraw.selectTool = null;
  } else if (!currentPanMode && !m2dDraw.selectTool) {
    m2dDraw.selectTool = m2dShapeTool('rectangle', true, function (kind, coords) {
      if (m2dDraw.mode) return;
      m2dShapeDone(kind, coords);
    });
    map.addInteraction(m2dDraw.selectTool);
  }
}

// ---- set-up ----

function m2dToggleTool(kind, start) {
  if (m2dDraw.mode && m2dDraw.mode.kind === kind) m2dLeaveMode();
  else start();
}

function m2dInitDraw() {
  m2dDraw.source = new ol.source.Vector();
  vectorLayer = new ol.layer.Vector({source: m2dDraw.source});
  vectorLayer.set('name', 'vectorLayer');
  map.addLayer(vectorLayer);
  bringVectorToTop();

  // The map hands a double click on to its interactions (the double-click zoom among them)
  // unless a listener returns false; a prevented default does not stop the zoom.
  map.on('dblclick', function (evt) {
    if (m2dDraw.mode || Date.now() - m2dDraw.finishedAt < M2D_FINISH_GUARD_MS) return false;
    if (!m2dInsideArea(evt.coordinate)) return true;
    m2dAreaDoubleClicked();
    return false;
  });
  map.getViewport().addEventListener('contextmenu', function (e) {
    e.preventDefault();
    m2dRightClick();
  });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') m2dLeaveMode();
  });

  m2dButton('rectBtn', function () { m2dToggleTool('rectangle', startRectangleSelection); });
  m2dButton('polyBtn', function () { m2dToggleTool('polygon', startPolygonSelection); });
  m2dButton('ellipseBtn', function () { m2dToggleTool('ellipse', startEllipseSelection); });
  m2dButton('distBtn', function () { m2dToggleTool('distance', startMeasureDistance); });
  m2dButton('areaBtn', function () { m2dToggleTool('area', startMeasureArea); });
  m2dButton('clearBtn', clearAllShapes);
}
