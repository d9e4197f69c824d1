// Measuring on the ellipsoid: distance along geodesics and the area of a polygon, both from
// clicked points; a double click ends the measurement, which is reported to the program in km
// or km² and stays on the globe with its figure until the shapes are cleared.

var G3D_MEASURE_COLOR = '#ff4d4f';

var g3dMeasure = {
  active: null,  // {kind, points: [[lng, lat]], screens, cursor, entities}
  done: []       // entities of finished measurements
};

function g3dMeasureLabel(lng, lat, text, offsetY) {
  return viewer.entities.add({
    position: Cesium.Cartesian3.fromDegrees(lng, lat),
    label: {
      text: text,
      font: 'bold 13px "Microsoft YaHei", "Noto Sans CJK SC", sans-serif',
      fillColor: Cesium.Color.WHITE,
      showBackground: true,
      backgroundColor: Cesium.Color.fromCssColorString('rgba(0,0,0,0.65)'),
      backgroundPadding: new Cesium.Cartesian2(6, 4),
      verticalOrigin: Cesium.VerticalOrigin.BOTTOM,
      pixelOffset: new Cesium.Cartesian2(0, offsetY || -8),
      disableDepthTestDistance: Number.POSITIVE_INFINITY
    }
  });
}

function g3dMeasurePoints(m) {
  var pts = m.points.slice();
  if (m.cursor) pts.push(m.cursor);
  return pts;
}

// Starts measuring: "distance" or "area".
function startMeasure(kind) {
  if (!viewer || (kind !== 'distance' && kind !== 'area')) return;
  g3dEnterMode('measure', kind);
  var m = g3dNewSketch(kind);
  g3dSketchEntities(m, function () { return g3dMeasurePoints(m); }, kind === 'area', G3D_MEASURE_COLOR,
                    kind === 'area' ? 'rgba(255,77,79,0.2)' : null);
  g3dMeasure.active = m;
}

function g3dMeasureClick(lngLat, screen) {
  var m = g3dMeasure.active;
  if (!g3dSketchAdd(m, lngLat, screen)) return;
  m.entities.push(viewer.entities.add({
    position: Cesium.Cartesian3.fromDegrees(lngLat[0], lngLat[1]),
    point: {pixelSize: 7, color: Cesium.Color.WHITE, outlineColor: Cesium.Color.fromCssColorString(G3D_MEASURE_COLOR),
            outlineWidth: 2, disableDepthTestDistance: Number.POSITIVE_INFINITY}
  }));
  if (m.kind === 'distance' && m.points.length >= 2) {
    m.entities.push(g3dMeasureLabel(lngLat[0], lngLat[1], g3dFormatKm(g3dPathLengthKm(m.points, false))));
  }
  viewer.scene.requestRender();
}

function g3dMeasureMove(lngLat) {
  g3dSketchMove(g3dMeasure.active, lngLat);
}

// Ends the measurement at a double click: the figure is shown and reported; too few points
// cancel it.
function g3dMeasureDoubleClick() {
  var m = g3dMeasure.active;
  if (!m) return;
  m.cursor = null;
  var pts = m.points;
  var enough = m.kind === 'distance' ? pts.length >= 2 : pts.length >= 3;
  if (!enough) {
    g3dCancelMeasure();
    g3dLeaveMode();
    return;
  }
  // The measurement stays on the globe; leaving the mode must not remove it.
  g3dMeasure.active = null;
  g3dLeaveMode();
  var finalPoints = pts.slice();
  g3dMeasure.done = g3dMeasure.done.concat(m.entities);
  if (m.kind === 'distance') {
    var km = g3dPathLengthKm(finalPoints, false);
    var last = finalPoints[finalPoints.length - 1];
    g3dMeasure.done.push(g3dMeasureLabel(last[0], last[1], '总长度：' + g3dFormatKm(km), -28));
    g3dReport('on_measure_distance_result', km);
  } else {
    var km2 = g3dPolygonAreaKm2(finalPoints);
    var box = g3dBoxOfRings([finalPoints.map(function (p) { return [p[1], p[0]]; })]);
    g3dMeasure.done.push(g3dMeasureLabel((box.min_lon + box.max_lon) / 2, (box.min_lat + box.max_lat) / 2,
                                         '总面积：' + g3dFormatKm2(km2)));
    g3dReport('on_measure_area_result', km2);
  }
  g3dShapes.finishedAt = Date.now();
  viewer.scene.requestRender();
}

function g3dCancelMeasure() {
  var m = g3dMeasure.active;
  if (!m) return;
  g3dRemoveEntities(m.entities);
  g3dMeasure.active = null;
  viewer.scene.requestRender();
}

function g3dClearMeasurements() {
  g3dCancelMeasure();
  g3dRemoveEntities(g3dMeasure.done);
  g3dMeasure.done = [];
}
