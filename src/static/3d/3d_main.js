// Globe set-up: the viewer (local library only: no ion imagery, terrain, geocoder or layer
// picker, credit bar hidden), the web channel to the program, the buttons, and the start
// sequence: templates and token, saved camera and layers, then `on_map_ready`.

function g3dCreateViewer() {
  var v = new Cesium.Viewer('cesiumContainer', {
    baseLayer: false,
    baseLayerPicker: false,
    terrainProvider: new Cesium.EllipsoidTerrainProvider(),
    geocoder: false,
    homeButton: false,
    sceneModePicker: false,
    navigationHelpButton: false,
    animation: false,
    timeline: false,
    fullscreenButton: false,
    infoBox: false,
    selectionIndicator: false,
    vrButton: false,
    // Frames are drawn when something changes, not sixty times a second.
    requestRenderMode: true,
    maximumRenderTimeChange: Infinity
  });
  v.cesiumWidget.creditContainer.style.display = 'none';
  v.scene.globe.baseColor = Cesium.Color.fromCssColorString('#1f3b57');
  return v;
}

function g3dButton(id, handler) {
  var b = document.getElementById(id);
  if (b) {
    b.addEventListener('click', function (e) {
      e.stopPropagation();
      handler();
    });
  }
}

function g3dToggleTool(mode, kind, start) {
  if (g3dMode.current === mode && g3dMode.kind === kind) g3dLeaveMode();
  else start(kind);
}

function g3dInstallButtons() {
  g3dButton('btn2d', function () { g3dReport('on_switch_to_2d'); });
  g3dButton('btnTask', function () { g3dReport('on_open_job_hub'); });
  g3dButton('zoomInBtn', g3dZoomIn);
  g3dButton('zoomOutBtn', g3dZoomOut);
  g3dButton('rectBtn', function () { g3dToggleTool('draw', 'rectangle', startDraw); });
  g3dButton('polyBtn', function () { g3dToggleTool('draw', 'polygon', startDraw); });
  g3dButton('circleBtn', function () { g3dToggleTool('draw', 'circle', startDraw); });
  g3dButton('distBtn', function () { g3dToggleTool('measure', 'distance', startMeasure); });
  g3dButton('areaBtn', function () { g3dToggleTool('measure', 'area', startMeasure); });
  g3dButton('clearBtn', clear3dShapes);
}

// Asks the program for everything the first view needs, then shows it and reports ready.
function g3dStart() {
  var answers = {};
  var pending = 4;
  var collect = function (key) {
    return function (text) {
      answers[key] = text;
      if (--pending === 0) g3dShowFirstView(answers);
    };
  };
  g3dQuery('get_tokenized_urls', collect('tokenized'));
  g3dQuery('get_tianditu_token', collect('token'));
  g3dQuery('get_3d_camera', collect('camera'));
  g3dQuery('get_3d_saved_layers', collect('layers'));
}

function g3dShowFirstView(answers) {
  var filled = g3dParseJson(answers.tokenized, {});
  if (filled && typeof filled === 'object' && !Array.isArray(filled)) {
    Object.keys(filled).forEach(function (name) {
      if (typeof filled[name] === 'string') _tokenizedUrls[name] = filled[name];
    });
  }
  g3dLayers.token = answers.token || '';
  g3dRestoreCamera(answers.camera);
  g3dRestoreLayers(answers.layers);
  // Ready once the first frame with the restored view has been drawn.
  var remove = viewer.scene.postRender.addEventListener(function () {
    remove();
    g3dReport('on_map_ready');
  });
  viewer.scene.requestRender();
}

function g3dConnectBridge(done) {
  if (typeof QWebChannel === 'undefined' || typeof qt === 'undefined' || !qt.webChannelTransport) {
    done();
    return;
  }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    globalBridge = channel.objects.bridge || null;
    done();
  });
}

// Whether this browser can give a canvas a WebGL context at all.
function g3dWebglAvailable() {
  try {
    var canvas = document.createElement('canvas');
    return !!(canvas.getContext('webgl2') || canvas.getContext('webgl') || canvas.getContext('experimental-webgl'));
  } catch (e) {
    return false;
  }
}

// What the user is told when the globe cannot be made: no WebGL (a virtual machine, a remote
// desktop, an old driver), else the library's own words.
function g3dGlobeFailureText(error) {
  if (!g3dWebglAvailable()) return '三维地图无法显示：此计算机不支持 WebGL';
  var detail = error && error.message ? error.message : String(error);
  return '三维地图无法显示：' + detail;
}

// The viewer and what hangs on it; null when the library cannot make one.
function g3dCreateGlobe() {
  try {
    viewer = g3dCreateViewer();
    window.viewer = viewer;
    viewer.scene.postRender.addEventListener(g3dPlaceAreaLabel);
    g3dInstallPointer();
    g3dInstallViewInfo();
    return null;
  } catch (e) {
    console.error('[3D] 三维地球创建失败', e);
    viewer = null;
    window.viewer = null;
    return g3dGlobeFailureText(e);
  }
}

// The buttons, the selector and the bridge come first: without a globe the user still gets a
// notice and the way back to the 2-D map.
function g3dInit() {
  g3dLoadSources(typeof _allMapsData !== 'undefined' ? _allMapsData : []);
  g3dInstallButtons();
  g3dInstallSelector();
  g3dConnectBridge(function () {
    var failure = g3dCreateGlobe();
    if (failure) g3dReport('on_show_warning', failure);
    else g3dStart();
  });
}

if (typeof document !== 'undefined' && document.getElementById && document.getElementById('cesiumContainer')) {
  try {
    g3dInit();
  } catch (e) {
    console.error('[3D] 三维地球初始化失败', e);
  }
}
