// Globe camera: the view kept between page loads (saved through the bridge when the camera comes
// to rest, restored at load), the zoom buttons, flights to drawn shapes and the information-bar
// figures that follow the camera.

var G3D_CAMERA_SAVE_DELAY_MS = 600;

var g3dCamera = {
  saving: false,     // saving starts only after the saved view was restored
  lastSaved: '',     // the text last saved or restored: an unchanged view is not saved again
  saveSoon: null
};

function g3dRound(v, digits) {
  var f = Math.pow(10, digits);
  return Math.round(v * f) / f;
}

// The camera as {lng, lat, height, heading, pitch, roll} (degrees, metres), rounded so that a
// view restored and read back gives the same text.
function g3dReadCamera() {
  var camera = viewer.camera;
  var c = camera.positionCartographic;
  return {
    lng: g3dRound(Cesium.Math.toDegrees(c.longitude), 9),
    lat: g3dRound(Cesium.Math.toDegrees(c.latitude), 9),
    height: g3dRound(c.height, 3),
    heading: g3dRound(Cesium.Math.toDegrees(camera.heading), 6),
    pitch: g3dRound(Cesium.Math.toDegrees(camera.pitch), 6),
    roll: g3dRound(Cesium.Math.toDegrees(camera.roll), 6)
  };
}

function g3dApplyCamera(state) {
  // A view set on purpose wins over a flight still under way.
  viewer.camera.cancelFlight();
  viewer.camera.setView({
    destination: Cesium.Cartesian3.fromDegrees(state.lng, state.lat, state.height),
    orientation: {
      heading: Cesium.Math.toRadians(state.heading),
      pitch: Cesium.Math.toRadians(state.pitch),
      roll: Cesium.Math.toRadians(state.roll)
    }
  });
  viewer.scene.requestRender();
}

// Restores the view from the saved text (the default view over China when there is none or it
// is unusable), then starts saving later views.
function g3dRestoreCamera(text) {
  var state = g3dParseCamera(text);
  g3dApplyCamera(state || G3D_DEFAULT_CAMERA);
  g3dCamera.lastSaved = g3dCameraToJson(g3dReadCamera());
  g3dStartCameraSaving();
}

function g3dSaveCameraNow() {
  if (!viewer || !g3dCamera.saving) return;
  var text = g3dCameraToJson(g3dReadCamera());
  if (text === g3dCamera.lastSaved) return;
  g3dCamera.lastSaved = text;
  g3dReport('save_3d_camera', text);
}

function g3dStartCameraSaving() {
  if (g3dCamera.saving) return;
  g3dCamera.saving = true;
  g3dCamera.saveSoon = g3dDebounce(g3dSaveCameraNow, G3D_CAMERA_SAVE_DELAY_MS);
  viewer.camera.moveEnd.addEventListener(function () {
    g3dCamera.saveSoon();
  });
  // A view changed just before the page goes away is still kept.
  window.addEventListener('beforeunload', function () {
    if (g3dCamera.saveSoon) g3dCamera.saveSoon.flush();
  });
}

// Height of the camera over the ellipsoid, metres.
function g3dCameraHeight() {
  return viewer.camera.positionCartographic.height;
}

function g3dZoomIn() {
  var h = g3dCameraHeight();
  if (h > 50) viewer.camera.zoomIn(h * 0.5);
  viewer.scene.requestRender();
}

function g3dZoomOut() {
  var h = g3dCameraHeight();
  // Doubles the height, up to a whole-earth view.
  var step = Math.max(0, Math.min(h, 4e7 - h));
  if (step > 0) viewer.camera.zoomOut(step);
  viewer.scene.requestRender();
}

// Flies to the box of rings of [lat, lng] pairs, with a margin around it.
function g3dFlyToRings(rings) {
  var box = g3dBoxOfRings(rings);
  if (!box) return;
  var padLat = Math.max(0.002, (box.max_lat - box.min_lat) * 0.2);
  var padLon = Math.max(0.002, (box.max_lon - box.min_lon) * 0.2);
  viewer.camera.flyTo({
    destination: Cesium.Rectangle.fromDegrees(
        Math.max(-180, box.min_lon - padLon), Math.max(-90, box.min_lat - padLat),
        Math.min(180, box.max_lon + padLon), Math.min(90, box.max_lat + padLat)),
    duration: 1.0
  });
}

// Zoom level, scale and ground resolution in the information bar.
function g3dUpdateViewInfo() {
  if (!viewer) return;
  var camera = viewer.camera;
  var c = camera.positionCartographic;
  var canvas = viewer.scene.canvas;
  var fovy = camera.frustum && g3dIsFiniteNumber(camera.frustum.fovy) ? camera.frustum.fovy : Math.PI / 3;
  var f = g3dViewFigures(Math.max(1, c.height), Cesium.Math.toDegrees(c.latitude), fovy, canvas.clientHeight || 600);
  g3dSetText(document.getElementById('zoomLevel'), '级别：' + f.zoom.toFixed(1));
  g3dSetText(document.getElementById('scale'), '比例尺：1:' + Math.round(f.scale).toLocaleString('en-US'));
  g3dSetText(document.getElementById('resolution'), '空间分辨率：' + g3dFormatResolution(f.metresPerPixel));
}

function g3dInstallViewInfo() {
  viewer.camera.percentageChanged = 0.05;
  viewer.camera.changed.addEventListener(g3dUpdateViewInfo);
  viewer.camera.moveEnd.addEventListener(g3dUpdateViewInfo);
  g3dUpdateViewInfo();
}
