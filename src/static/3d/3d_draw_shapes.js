// Drawn areas on the globe: rectangles, polygons and circles drawn by the user (startDraw), the
// polygons the program draws (draw3dPolygons), their area label (infoLabel) and the list the
// program reads back (get3dDrawnPolygons, WGS84).

var G3D_SHAPE_FILL = 'rgba(24,144,255,0.25)';
var G3D_SHAPE_LINE = '#1890ff';
// A double click that follows the click finishing a shape belongs to that shape, not to a
// download request.
var G3D_FINISH_GUARD_MS = 600;

var g3dShapes = {
  list: [],        // {display: ring [lat, lng], wgs: ring [lat, lng], areaKm2, perimeterKm, entities}
  drawing: null,   // {kind, points: [[lng, lat]], screens: [[x, y]], cursor: [lng, lat] | null, entities}
  finishedAt: -Infinity,
  label: null      // {anchor: Cartesian3}
};

// ---- entities ----

function g3dRingPositions(ring, close) {
  var flat = [];
  ring.forEach(function (p) {
    flat.push(p[1], p[0]);
  });
  if (close && ring.length > 0) flat.push(ring[0][1], ring[0][0]);
  return Cesium.Cartesian3.fromDegreesArray(flat);
}

function g3dAddRingEntities(ring) {
  var fill = viewer.entities.add({
    polygon: {
      hierarchy: new Cesium.PolygonHierarchy(g3dRingPositions(ring, false)),
      material: Cesium.Color.fromCssColorString(G3D_SHAPE_FILL),
      height: 0
    }
  });
  var line = viewer.entities.add({
    polyline: {
      positions: g3dRingPositions(ring, true),
      width: 2,
      material: Cesium.Color.fromCssColorString(G3D_SHAPE_LINE),
      arcType: Cesium.ArcType.GEODESIC
    }
  });
  return [fill, line];
}

function g3dRemoveEntities(entities) {
  (entities || []).forEach(function (e) {
    viewer.entities.remove(e);
  });
}

// Keeps a ring of display coordinates as a drawn area ("rectangle", "polygon", "circle").
function g3dAddShape(displayRing, kind) {
  var lngLat = displayRing.map(function (p) { return [p[1], p[0]]; });
  var shape = {
    kind: kind || 'polygon',
    display: displayRing,
    wgs: g3dRingToWgs84(displayRing, g3dCurrentDisplaySystem()),
    areaKm2: g3dPolygonAreaKm2(lngLat),
    perimeterKm: g3dPathLengthKm(lngLat, true),
    entities: g3dAddRingEntities(displayRing)
  };
  g3dShapes.list.push(shape);
  viewer.scene.requestRender();
  return shape;
}

// ---- the area label (the same rows as on the 2-D map; the style sheet offsets it) ----

var G3D_SHAPE_TITLES = {rectangle: '矩形区域', polygon: '多边形区域', circle: '圆形区域'};

function g3dLabelRow(className, text) {
  var row = document.createElement('div');
  row.className = className;
  row.textContent = text;
  return row;
}

function g3dLabelLine(key, value) {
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

function g3dHideAreaLabel() {
  g3dShapes.label = null;
  var el = document.getElementById('infoLabel');
  if (el) el.style.display = 'none';
}

// Keeps the label at its anchor on the screen; hidden while the anchor is behind the globe or
// off screen.
function g3dPlaceAreaLabel() {
  var el = document.getElementById('infoLabel');
  if (!el || !g3dShapes.label) return;
  var scene = viewer.scene;
  var anchor = g3dShapes.label.anchor;
  var occluder = new Cesium.EllipsoidalOccluder(Cesium.Ellipsoid.WGS84, viewer.camera.positionWC);
  var pos = occluder.isPointVisible(anchor) ? Cesium.SceneTransforms.wgs84ToWindowCoordinates(scene, anchor) : null;
  if (!pos) {
    el.style.display = 'none';
    return;
  }
  el.style.display = 'block';
  el.style.left = Math.round(pos.x) + 'px';
  el.style.top = Math.round(pos.y) + 'px';
}

// The label over every drawn area: what they are, area, perimeter and the size of their box.
function g3dLabelShapes() {
  var shapes = g3dShapes.list;
  var el = document.getElementById('infoLabel');
  if (shapes.length === 0 || !el) {
    g3dHideAreaLabel();
    return;
  }
  var area = 0, perimeter = 0;
  shapes.forEach(function (s) {
    area += s.areaKm2;
    perimeter += s.perimeterKm;
  });
  var box = g3dBoxOfRings(shapes.map(function (s) { return s.display; }));
  var m = g3dMetricExtent(box);
  while (el.firstChild) el.removeChild(el.firstChild);
  el.appendChild(g3dLabelRow('title', shapes.length > 1 ? '已加载 ' + shapes.length + ' 个多边形'
                                                         : G3D_SHAPE_TITLES[shapes[0].kind] || '选择区域'));
  el.appendChild(g3dLabelLine('面积', g3dFormatKm2(area)));
  el.appendChild(g3dLabelLine('周长', g3dFormatKm(perimeter)));
  el.appendChild(g3dLabelLine('宽 × 高', m.width_km.toFixed(2) + ' × ' + m.height_km.toFixed(2) + ' 公里'));
  el.appendChild(g3dLabelRow('hint', '双击区域开始下载，右键清除'));
  g3dShapes.label = {
    anchor: Cesium.Cartesian3.fromDegrees((box.min_lon + box.max_lon) / 2, (box.min_lat + box.max_lat) / 2)
  };
  g3dPlaceAreaLabel();
  viewer.scene.requestRender();
}

// ---- drawing by the user ----

function g3dPreviewRing(d) {
  var pts = d.points.slice();
  if (d.cursor) pts.push(d.cursor);
  if (d.kind === 'rectangle') {
    return pts.length >= 2 ? g3dRectangleRing(pts[0], pts[pts.length - 1]) : [];
  }
  if (d.kind === 'circle') {
    if (pts.length < 2) return [];
    var r = g3dGeodesicDistance(pts[0][0], pts[0][1], pts[pts.length - 1][0], pts[pts.length - 1][1]);
    return r > 0 ? g3dCircleRing(pts[0][0], pts[0][1], r, 64) : [];
  }
  return pts.map(function (p) { return [p[1], p[0]]; });
}

// ---- sketches: shapes under construction by clicks (drawing and measuring share them) ----

// {kind, points: [[lng, lat]], screens: [[x, y]] (where each point was clicked), cursor}
function g3dNewSketch(kind) {
  return {kind: kind, points: [], screens: [], cursor: null, entities: []};
}

// Adds a clicked point; the second click of a double click adds none. True when added.
function g3dSketchAdd(sketch, lngLat, screen) {
  if (!sketch || !lngLat || g3dSameSpot(screen, sketch.screens[sketch.screens.length - 1])) return false;
  sketch.points.push(lngLat);
  sketch.screens.push(screen);
  viewer.scene.requestRender();
  return true;
}

// The pointer's point follows the mouse once the first point is down.
function g3dSketchMove(sketch, lngLat) {
  if (!sketch || sketch.points.length === 0) return;
  sketch.cursor = lngLat;
  viewer.scene.requestRender();
}

// Live entities of a sketch: the outline through `points()` ([lng, lat], closed when `closed`)
// and, when `fill` is given, the area inside.
function g3dSketchEntities(sketch, points, closed, line, fill) {
  var positions = function (close) {
    var pts = points();
    var flat = [];
    pts.forEach(function (p) { flat.push(p[0], p[1]); });
    if (close && pts.length >= 3) flat.push(pts[0][0], pts[0][1]);
    return flat.length >= 4 ? Cesium.Cartesian3.fromDegreesArray(flat) : [];
  };
  sketch.entities.push(viewer.entities.add({
    polyline: {
      positions: new Cesium.CallbackProperty(function () { return positions(closed); }, false),
      width: 2,
      material: Cesium.Color.fromCssColorString(line),
      arcType: Cesium.ArcType.GEODESIC
    }
  }));
  if (!fill) return;
  sketch.entities.push(viewer.entities.add({
    polygon: {
      hierarchy: new Cesium.CallbackProperty(function () {
        var pts = positions(false);
        return new Cesium.PolygonHierarchy(pts.length >= 3 ? pts : []);
      }, false),
      material: Cesium.Color.fromCssColorString(fill),
      height: 0
    }
  }));
}

function g3dBeginDrawing(kind) {
  var d = g3dNewSketch(kind);
  g3dSketchEntities(d, function () {
    return g3dPreviewRing(d).map(function (p) { return [p[1], p[0]]; });
  }, true, G3D_SHAPE_LINE, G3D_SHAPE_FILL);
  g3dShapes.drawing = d;
}

// Starts drawing a download area: "rectangle" (two clicks), "polygon" (clicks, a double click or
// a right click ends it) or "circle" (centre, then a point on the edge).
function startDraw(kind) {
  if (!viewer) return;
  if (kind !== 'rectangle' && kind !== 'polygon' && kind !== 'circle') return;
  g3dEnterMode('draw', kind);
  g3dBeginDrawing(kind);
}

function g3dCancelDrawing() {
  if (!g3dShapes.drawing) return;
  g3dRemoveEntities(g3dShapes.drawing.entities);
  g3dShapes.drawing = null;
  viewer.scene.requestRender();
}

function g3dFinishDrawing() {
  var d = g3dShapes.drawing;
  if (!d) return;
  d.cursor = null;
  var ring = g3dPreviewRing(d);
  g3dCancelDrawing();
  g3dLeaveMode();
  if (ring.length < 3) return;
  g3dAddShape(ring, d.kind);
  g3dShapes.finishedAt = Date.now();
  g3dLabelShapes();
}

function g3dDrawClick(lngLat, screen) {
  var d = g3dShapes.drawing;
  if (!g3dSketchAdd(d, lngLat, screen)) return;
  if ((d.kind === 'rectangle' || d.kind === 'circle') && d.points.length >= 2) g3dFinishDrawing();
}

function g3dDrawMove(lngLat) {
  g3dSketchMove(g3dShapes.drawing, lngLat);
}

function g3dDrawDoubleClick() {
  var d = g3dShapes.drawing;
  if (!d || d.kind !== 'polygon') return;
  if (d.points.length >= 3) g3dFinishDrawing();
}

// A right click ends a polygon that has enough vertices; otherwise it cancels the drawing.
function g3dDrawRightClick() {
  var d = g3dShapes.drawing;
  if (d && d.kind === 'polygon' && d.points.length >= 3) {
    g3dFinishDrawing();
    return;
  }
  g3dCancelDrawing();
  g3dLeaveMode();
}

// ---- the program's side ----

// Draws a polygon list ([lat, lng] rings in the display system, drawn as given) and brings it
// into view.
function draw3dPolygons(polygons) {
  if (!viewer) return;
  var list = typeof polygons === 'string' ? g3dParseJson(polygons, []) : polygons;
  var rings = g3dCleanPolygonList(list);
  if (rings.length === 0) return;
  rings.forEach(function (ring) {
    g3dAddShape(ring, 'polygon');
  });
  g3dLabelShapes();
  g3dFlyToRings(rings);
}

// Removes every drawn area and measurement and ends drawing or measuring.
function clear3dShapes() {
  if (!viewer) return;
  if (g3dMode.current === 'draw' || g3dMode.current === 'measure') g3dLeaveMode();
  g3dCancelDrawing();
  g3dShapes.list.forEach(function (s) {
    g3dRemoveEntities(s.entities);
  });
  g3dShapes.list = [];
  g3dHideAreaLabel();
  g3dClearMeasurements();
  viewer.scene.requestRender();
}

// The drawn areas as a polygon list in WGS84 ([lat, lng] rings).
function get3dDrawnPolygons() {
  return g3dShapes.list.map(function (s) {
    return s.wgs.map(function (p) { return [p[0], p[1]]; });
  });
}

// The drawn area under a [lng, lat] display point, or null.
function g3dShapeAt(lngLat) {
  for (var i = g3dShapes.list.length - 1; i >= 0; i--) {
    if (g3dPointInRing(lngLat[0], lngLat[1], g3dShapes.list[i].display)) return g3dShapes.list[i];
  }
  return null;
}

// The record of all drawn areas, sent when the user double-clicks one of them.
function g3dDrawnAreaRecord() {
  var area = 0;
  g3dShapes.list.forEach(function (s) {
    area += s.areaKm2;
  });
  return g3dAreaRecord(
      g3dShapes.list.map(function (s) { return s.display; }), get3dDrawnPolygons(), area);
}
