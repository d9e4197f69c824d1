// Globe page helpers: pure functions (no Cesium, no DOM at load time) shared by the other globe
// scripts. Layer order and selection rules, URL templates, the datum shift, ellipsoid distances
// and areas, extents, camera text and the view figures of the information bar.

// Page globals the program relies on. `_tokenizedUrls` must exist before the page reports ready:
// the bridge merges the state-map templates with their token into it.
// Keyed by source names, so without a prototype (a source may be called "constructor").
var _tokenizedUrls = typeof _tokenizedUrls === 'object' && _tokenizedUrls ? _tokenizedUrls : Object.create(null);
var globalBridge = typeof globalBridge !== 'undefined' && globalBridge ? globalBridge : null;
var viewer = typeof viewer !== 'undefined' && viewer ? viewer : null;

var G3D_WGS84_A = 6378137.0;
var G3D_WGS84_F = 1 / 298.257223563;
var G3D_KM_PER_DEGREE = 111.32;
var G3D_BASE_CODES = ['02', '03', '04', '08'];

// ---- bridge ----

// Calls a bridge slot when the channel is up; a missing bridge or slot is not an error (the page
// also runs without the program, e.g. in a plain browser).
function g3dReport(slot) {
  var bridge = globalBridge;
  if (!bridge || typeof bridge[slot] !== 'function') return false;
  var args = Array.prototype.slice.call(arguments, 1);
  try {
    bridge[slot].apply(bridge, args);
    return true;
  } catch (e) {
    console.warn('[3D] bridge call failed: ' + slot, e);
    return false;
  }
}

// Calls a query slot and hands its text answer to `done`; `done('')` without a bridge.
function g3dQuery(slot, done) {
  var bridge = globalBridge;
  if (!bridge || typeof bridge[slot] !== 'function') {
    done('');
    return;
  }
  try {
    bridge[slot](function (answer) {
      done(typeof answer === 'string' ? answer : '');
    });
  } catch (e) {
    console.warn('[3D] bridge query failed: ' + slot, e);
    done('');
  }
}

function g3dParseJson(text, fallback) {
  if (typeof text !== 'string' || text === '') return fallback;
  try {
    return JSON.parse(text);
  } catch (e) {
    return fallback;
  }
}

// ---- numbers ----

function g3dIsFiniteNumber(v) {
  return typeof v === 'number' && isFinite(v);
}

function g3dToNumber(v, fallback) {
  var n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return g3dIsFiniteNumber(n) ? n : fallback;
}

// Two decimals, as the program's result boxes show them.
function g3dFormatKm(km) {
  if (!g3dIsFiniteNumber(km)) return '--';
  return km < 1 ? (km * 1000).toFixed(1) + ' 米' : km.toFixed(2) + ' 公里';
}

function g3dFormatKm2(km2) {
  if (!g3dIsFiniteNumber(km2)) return '--';
  return km2 < 0.01 ? (km2 * 1e6).toFixed(1) + ' 平方米' : km2.toFixed(2) + ' 平方公里';
}

// ---- map sources and layer rules ----

// One source of the page data with every field defaulted and checked.
function g3dNormalizeSource(raw) {
  if (!raw || typeof raw !== 'object' || typeof raw.name !== 'string' || raw.name === '') return null;
  var turn = typeof raw.turn === 'string' && raw.turn.trim() !== '' ? raw.turn.trim() : '08';
  var minZoom = Math.max(0, Math.floor(g3dToNumber(raw.min_zoom, 0)));
  var maxZoom = Math.max(minZoom, Math.min(30, Math.floor(g3dToNumber(raw.max_zoom, 22))));
  return {
    name: raw.name,
    url: typeof raw.url === 'string' ? raw.url : '',
    turn: turn,
    min_zoom: minZoom,
    max_zoom: maxZoom,
    is_tianditu: raw.is_tianditu === true,
    coordinate_system: raw.coordinate_system === 'GCJ02' ? 'GCJ02' : 'WGS84'
  };
}

// Stacking priority of a layer: its order code, raised by 10 for a base map ("底图") and lowered by
// 10 for labels ("标注"); the highest value lies at the bottom. Downloads composite the same way.
function g3dTurnPriority(turn, name) {
  var value = parseInt(String(turn === undefined || turn === null ? '08' : turn).trim(), 10);
  if (!isFinite(value)) value = 8;
  var lower = String(name || '').toLowerCase();
  if (lower.indexOf('底图') >= 0) return value + 10;
  if (lower.indexOf('标注') >= 0) return value - 10;
  return value;
}

// Layers bottom first (stable for equal priorities).
function g3dOrderLayers(entries) {
  return entries
    .map(function (e, i) {
      return {e: e, i: i, p: g3dTurnPriority(e.turn, e.name)};
    })
    .sort(function (a, b) {
      return b.p - a.p || a.i - b.i;
    })
    .map(function (x) {
      return x.e;
    });
}

function g3dIsBaseCode(turn) {
  return G3D_BASE_CODES.indexOf(turn) >= 0;
}

// Whether two codes may lie on the globe together: a code at most once, one base layer, "01"
// only over "02" or "03", "02" never with "03", "08" alone. Unknown codes only obey "once".
function g3dCodesCompatible(a, b) {
  if (a === b) return false;
  if (a === '08' || b === '08') return false;
  if (g3dIsBaseCode(a) && g3dIsBaseCode(b)) return false;
  if (a === '01' || b === '01') {
    var other = a === '01' ? b : a;
    return other === '02' || other === '03';
  }
  return true;
}

var G3D_ALERT_TAB_LIMIT = '同一组最多只能叠加2个地图图层';
var G3D_ALERT_CRS = '不能叠加不同坐标系的地图';

// Ticks `candidate` ({name, turn, tab, coordinate_system}) into `current` (same shape). Layers
// whose code cannot lie beside the new one make room for it (a new base layer replaces the old
// one); then at most two layers of one tab and a single coordinate system are required, else the
// selection stays as it was and `alert` says why. Returns {selection, alert}.
function g3dSelectLayer(current, candidate) {
  var kept = current.filter(function (e) {
    return e.name !== candidate.name && g3dCodesCompatible(e.turn, candidate.turn);
  });
  var sameTab = kept.filter(function (e) {
    return e.tab === candidate.tab;
  });
  if (sameTab.length >= 2) return {selection: current.slice(), alert: G3D_ALERT_TAB_LIMIT};
  for (var i = 0; i < kept.length; i++) {
    if (kept[i].coordinate_system !== candidate.coordinate_system) {
      return {selection: current.slice(), alert: G3D_ALERT_CRS};
    }
  }
  kept.push(candidate);
  return {selection: kept, alert: null};
}

// A saved selection (names) made valid against the known sources: unknown names dropped, then
// the rules applied in the saved order, so a hand-edited or outdated file still gives a sane globe.
function g3dRestoreSelection(names, sourcesByName, tabOf) {
  var selection = [];
  (Array.isArray(names) ? names : []).forEach(function (name) {
    var src = typeof name === 'string' ? sourcesByName[name] : null;
    if (!src) return;
    var step = g3dSelectLayer(selection, {
      name: src.name,
      turn: src.turn,
      tab: tabOf(src.name),
      coordinate_system: src.coordinate_system
    });
    if (!step.alert) selection = step.selection;
  });
  return selection;
}

// The system the globe shows its layers in: that of the first selected layer.
function g3dDisplaySystem(selection) {
  return selection.length > 0 && selection[0].coordinate_system === 'GCJ02' ? 'GCJ02' : 'WGS84';
}

// The text of the current-layer button: the one name, or "{n}个图层".
function g3dSelectionTitle(names) {
  if (names.length === 0) return '未选择图层';
  if (names.length === 1) return names[0];
  return names.length + '个图层';
}

// ---- URL templates ----

// The template with the access token in place: the bridge's filled template when it has one for
// this source, else "{tk}" replaced by the token.
function g3dFillToken(url, name, tokenized, token) {
  if (tokenized && typeof tokenized[name] === 'string' && tokenized[name] !== '') return tokenized[name];
  if (url.indexOf('{tk}') < 0) return url;
  return url.split('{tk}').join(encodeURIComponent(token || ''));
}

// Sub-domains for "{s}": the state map service numbers its hosts t0 to t7; others use a, b, c.
function g3dSubdomains(url) {
  if (/\/\/t\{s\}\./.test(url)) return ['0', '1', '2', '3', '4', '5', '6', '7'];
  return ['a', 'b', 'c'];
}

// Bing quadkey: z digits, most significant level first; empty at zoom 0.
function g3dQuadkey(x, y, z) {
  var key = '';
  for (var i = z; i > 0; i--) {
    var mask = 1 << (i - 1);
    var digit = 0;
    if ((x & mask) !== 0) digit += 1;
    if ((y & mask) !== 0) digit += 2;
    key += String(digit);
  }
  return key;
}

// Placeholders beyond the library's own ({x}, {y}, {z}, {s}), as the download job fills them:
// "{-y}" the TMS row, "{q}"/"{quadkey}" the quadkey. Functions take (x, y, level).
var G3D_TEMPLATE_TAGS = {
  '-y': function (x, y, z) {
    return String(Math.pow(2, z) - 1 - y);
  },
  q: function (x, y, z) {
    return g3dQuadkey(x, y, z);
  },
  quadkey: function (x, y, z) {
    return g3dQuadkey(x, y, z);
  }
};

// ---- datum shift (GCJ-02, the offset datum of Chinese web maps) ----

function g3dOutOfChina(lng, lat) {
  return !(lng > 73.66 && lng < 135.05 && lat > 3.86 && lat < 53.55);
}

function g3dGcjOffset(lng, lat) {
  var x = lng - 105.0;
  var y = lat - 35.0;
  var PI = Math.PI;
  var dLat = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * Math.sqrt(Math.abs(x));
  dLat += ((20.0 * Math.sin(6.0 * x * PI) + 20.0 * Math.sin(2.0 * x * PI)) * 2.0) / 3.0;
  dLat += ((20.0 * Math.sin(y * PI) + 40.0 * Math.sin((y / 3.0) * PI)) * 2.0) / 3.0;
  dLat += ((160.0 * Math.sin((y / 12.0) * PI) + 320.0 * Math.sin((y * PI) / 30.0)) * 2.0) / 3.0;
  var dLng = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * Math.sqrt(Math.abs(x));
  dLng += ((20.0 * Math.sin(6.0 * x * PI) + 20.0 * Math.sin(2.0 * x * PI)) * 2.0) / 3.0;
  dLng += ((20.0 * Math.sin(x * PI) + 40.0 * Math.sin((x / 3.0) * PI)) * 2.0) / 3.0;
  dLng += ((150.0 * Math.sin((x / 12.0) * PI) + 300.0 * Math.sin((x / 30.0) * PI)) * 2.0) / 3.0;
  var a = 6378245.0;
  var ee = 0.006693421622965943;
  var rad = (lat / 180.0) * PI;
  var magic = 1 - ee * Math.sin(rad) * Math.sin(rad);
  var sqrtMagic = Math.sqrt(magic);
  return [
    (dLng * 180.0) / ((a / sqrtMagic) * Math.cos(rad) * PI),
    (dLat * 180.0) / (((a * (1 - ee)) / (magic * sqrtMagic)) * PI)
  ];
}

// [lng, lat] -> [lng, lat]; points outside China pass unchanged.
function g3dWgs84ToGcj02(lng, lat) {
  if (g3dOutOfChina(lng, lat)) return [lng, lat];
  var d = g3dGcjOffset(lng, lat);
  return [lng + d[0], lat + d[1]];
}

// Inverse by exactly five correction passes, as the program's own shift does.
function g3dGcj02ToWgs84(lng, lat) {
  if (g3dOutOfChina(lng, lat)) return [lng, lat];
  var g = [lng, lat];
  for (var i = 0; i < 5; i++) {
    var t = g3dWgs84ToGcj02(g[0], g[1]);
    g = [g[0] + (lng - t[0]), g[1] + (lat - t[1])];
  }
  return g;
}

// ---- polygon lists ([lat, lng] pairs, latitude first) ----

// A polygon list from the program made safe: rings of finite [lat, lng] pairs with at least
// three points; anything else is dropped. Returns an array (possibly empty).
function g3dCleanPolygonList(list) {
  if (!Array.isArray(list)) return [];
  var out = [];
  list.forEach(function (ring) {
    if (!Array.isArray(ring)) return;
    var clean = [];
    ring.forEach(function (p) {
      if (!Array.isArray(p) || p.length < 2) return;
      var lat = g3dToNumber(p[0], NaN);
      var lng = g3dToNumber(p[1], NaN);
      if (!isFinite(lat) || !isFinite(lng) || lat < -90 || lat > 90 || lng < -540 || lng > 540) return;
      clean.push([lat, lng]);
    });
    if (clean.length >= 3) out.push(clean);
  });
  return out;
}

// Display-system ring -> WGS84 ring.
function g3dRingToWgs84(ring, system) {
  if (system !== 'GCJ02') return ring.map(function (p) { return [p[0], p[1]]; });
  return ring.map(function (p) {
    var w = g3dGcj02ToWgs84(p[1], p[0]);
    return [w[1], w[0]];
  });
}

// Even-odd test of a [lng, lat] point against a ring of [lat, lng] pairs.
function g3dPointInRing(lng, lat, ring) {
  var inside = false;
  for (var i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    var yi = ring[i][0], xi = ring[i][1];
    var yj = ring[j][0], xj = ring[j][1];
    if (yi > lat !== yj > lat && lng < ((xj - xi) * (lat - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// Box of rings of [lat, lng] pairs: {min_lat, max_lat, min_lon, max_lon}, or null when empty.
function g3dBoxOfRings(rings) {
  var box = null;
  rings.forEach(function (ring) {
    ring.forEach(function (p) {
      if (!box) {
        box = {min_lat: p[0], max_lat: p[0], min_lon: p[1], max_lon: p[1]};
        return;
      }
      box.min_lat = Math.min(box.min_lat, p[0]);
      box.max_lat = Math.max(box.max_lat, p[0]);
      box.min_lon = Math.min(box.min_lon, p[1]);
      box.max_lon = Math.max(box.max_lon, p[1]);
    });
  });
  return box;
}

// The program's flat-earth figures of a box (111.32 km per degree).
function g3dMetricExtent(box) {
  var c = ((box.min_lat + box.max_lat) / 2) * (Math.PI / 180);
  var width = (box.max_lon - box.min_lon) * G3D_KM_PER_DEGREE * Math.cos(c);
  var height = (box.max_lat - box.min_lat) * G3D_KM_PER_DEGREE;
  return {width_km: width, height_km: height, perimeter_km: 2 * (width + height), area_km2: width * height};
}

// The area record sent on a double click: the box of all drawn shapes (display system), the
// flat-earth size of that box, the measured area, and the polygons in WGS84 for cropping.
function g3dAreaRecord(displayRings, wgsRings, areaKm2) {
  var box = g3dBoxOfRings(displayRings);
  if (!box) return null;
  var m = g3dMetricExtent(box);
  return {
    min_lat: box.min_lat,
    max_lat: box.max_lat,
    min_lon: box.min_lon,
    max_lon: box.max_lon,
    width_km: m.width_km,
    height_km: m.height_km,
    perimeter_km: m.perimeter_km,
    area_km2: g3dIsFiniteNumber(areaKm2) ? areaKm2 : m.area_km2,
    polygons: wgsRings,
    polygon_count: wgsRings.length
  };
}

// ---- ellipsoid (WGS84) distances and areas ----

// Geodesic distance in metres (Vincenty's inverse). Nearly antipodal points, where the iteration
// does not settle, fall back to the great circle on the mean sphere.
function g3dGeodesicDistance(lng1, lat1, lng2, lat2) {
  var a = G3D_WGS84_A, f = G3D_WGS84_F, b = a * (1 - f);
  var rad = Math.PI / 180;
  var L = (lng2 - lng1) * rad;
  var U1 = Math.atan((1 - f) * Math.tan(lat1 * rad));
  var U2 = Math.atan((1 - f) * Math.tan(lat2 * rad));
  var sinU1 = Math.sin(U1), cosU1 = Math.cos(U1), sinU2 = Math.sin(U2), cosU2 = Math.cos(U2);
  var lambda = L, lambdaP, iter = 0;
  var sinSigma, cosSigma, sigma, cosSqAlpha, cos2SigmaM, sinLambda, cosLambda;
  do {
    sinLambda = Math.sin(lambda);
    cosLambda = Math.cos(lambda);
    var t1 = cosU2 * sinLambda, t2 = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
    sinSigma = Math.sqrt(t1 * t1 + t2 * t2);
    if (sinSigma === 0) return 0;
    cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
    sigma = Math.atan2(sinSigma, cosSigma);
    var sinAlpha = (cosU1 * cosU2 * sinLambda) / sinSigma;
    cosSqAlpha = 1 - sinAlpha * sinAlpha;
    cos2SigmaM = cosSqAlpha !== 0 ? cosSigma - (2 * sinU1 * sinU2) / cosSqAlpha : 0;
    var C = (f / 16) * cosSqAlpha * (4 + f * (4 - 3 * cosSqAlpha));
    lambdaP = lambda;
    lambda = L + (1 - C) * f * sinAlpha *
        (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
  } while (Math.abs(lambda - lambdaP) > 1e-12 && ++iter < 200);
  if (iter >= 200) return g3dGreatCircleDistance(lng1, lat1, lng2, lat2);
  var uSq = (cosSqAlpha * (a * a - b * b)) / (b * b);
  var A = 1 + (uSq / 16384) * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
  var B = (uSq / 1024) * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
  var deltaSigma = B * sinSigma * (cos2SigmaM + (B / 4) * (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
      (B / 6) * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) * (-3 + 4 * cos2SigmaM * cos2SigmaM)));
  return b * A * (sigma - deltaSigma);
}

var G3D_MEAN_RADIUS = 6371008.8;

function g3dGreatCircleDistance(lng1, lat1, lng2, lat2) {
  var rad = Math.PI / 180;
  var dLat = (lat2 - lat1) * rad, dLng = (lng2 - lng1) * rad;
  var h = Math.sin(dLat / 2) * Math.sin(dLat / 2) +
      Math.cos(lat1 * rad) * Math.cos(lat2 * rad) * Math.sin(dLng / 2) * Math.sin(dLng / 2);
  return 2 * G3D_MEAN_RADIUS * Math.asin(Math.min(1, Math.sqrt(h)));
}

// Length in km of a path of [lng, lat] points; `closed` adds the edge back to the start.
function g3dPathLengthKm(points, closed) {
  var total = 0;
  for (var i = 1; i < points.length; i++) {
    total += g3dGeodesicDistance(points[i - 1][0], points[i - 1][1], points[i][0], points[i][1]);
  }
  if (closed && points.length > 2) {
    var last = points[points.length - 1];
    total += g3dGeodesicDistance(last[0], last[1], points[0][0], points[0][1]);
  }
  return total / 1000;
}

// Authalic latitude (radians) of a geodetic latitude (radians): the sphere of equal area maps
// the ellipsoid's areas exactly.
function g3dAuthalicLatitude(phi) {
  var e2 = G3D_WGS84_F * (2 - G3D_WGS84_F);
  var e = Math.sqrt(e2);
  var q = function (s) {
    return (1 - e2) * (s / (1 - e2 * s * s) - (1 / (2 * e)) * Math.log((1 - e * s) / (1 + e * s)));
  };
  var qp = q(1);
  var ratio = q(Math.sin(phi)) / qp;
  return Math.asin(Math.max(-1, Math.min(1, ratio)));
}

var G3D_AUTHALIC_RADIUS = (function () {
  var a = G3D_WGS84_A, e2 = G3D_WGS84_F * (2 - G3D_WGS84_F), e = Math.sqrt(e2);
  var qp = (1 - e2) * (1 / (1 - e2) - (1 / (2 * e)) * Math.log((1 - e) / (1 + e)));
  return a * Math.sqrt(qp / 2);
})();

// Area in km² of a ring of [lng, lat] points on the ellipsoid: the spherical excess of the ring
// on the authalic sphere (edges as great circles there), whatever the winding.
function g3dPolygonAreaKm2(points) {
  if (points.length < 3) return 0;
  var rad = Math.PI / 180;
  var total = 0;
  for (var i = 0; i < points.length; i++) {
    var p1 = points[i], p2 = points[(i + 1) % points.length];
    var lng1 = p1[0] * rad, lng2 = p2[0] * rad;
    var b1 = g3dAuthalicLatitude(p1[1] * rad), b2 = g3dAuthalicLatitude(p2[1] * rad);
    var dLng = lng2 - lng1;
    while (dLng > Math.PI) dLng -= 2 * Math.PI;
    while (dLng < -Math.PI) dLng += 2 * Math.PI;
    // Excess of the trapezoid between the edge and the equator (exact for great-circle edges).
    total += 2 * Math.atan2(Math.tan(dLng / 2) * (Math.tan(b1 / 2) + Math.tan(b2 / 2)),
                            1 + Math.tan(b1 / 2) * Math.tan(b2 / 2));
  }
  var excess = Math.abs(total);
  // A ring around a pole encloses the other side; take the smaller cap.
  var sphere = 4 * Math.PI;
  if (excess > sphere / 2) excess = sphere - excess;
  return (excess * G3D_AUTHALIC_RADIUS * G3D_AUTHALIC_RADIUS) / 1e6;
}

// The point `distance` metres from [lng, lat] along the geodesic leaving at `bearing` degrees
// (Vincenty's direct problem on WGS84), as [lng, lat].
function g3dDestination(lng, lat, distance, bearing) {
  var a = G3D_WGS84_A, f = G3D_WGS84_F, b = a * (1 - f);
  var rad = Math.PI / 180;
  var alpha1 = bearing * rad;
  var sinAlpha1 = Math.sin(alpha1), cosAlpha1 = Math.cos(alpha1);
  var tanU1 = (1 - f) * Math.tan(lat * rad);
  var cosU1 = 1 / Math.sqrt(1 + tanU1 * tanU1), sinU1 = tanU1 * cosU1;
  var sigma1 = Math.atan2(tanU1, cosAlpha1);
  var sinAlpha = cosU1 * sinAlpha1;
  var cosSqAlpha = 1 - sinAlpha * sinAlpha;
  var uSq = (cosSqAlpha * (a * a - b * b)) / (b * b);
  var A = 1 + (uSq / 16384) * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
  var B = (uSq / 1024) * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
  var sigma = distance / (b * A), sigmaP, iter = 0;
  var cos2SigmaM, sinSigma, cosSigma;
  do {
    cos2SigmaM = Math.cos(2 * sigma1 + sigma);
    sinSigma = Math.sin(sigma);
    cosSigma = Math.cos(sigma);
    var deltaSigma = B * sinSigma * (cos2SigmaM + (B / 4) * (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
        (B / 6) * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) * (-3 + 4 * cos2SigmaM * cos2SigmaM)));
    sigmaP = sigma;
    sigma = distance / (b * A) + deltaSigma;
  } while (Math.abs(sigma - sigmaP) > 1e-12 && ++iter < 200);
  var tmp = sinU1 * sinSigma - cosU1 * cosSigma * cosAlpha1;
  var lat2 = Math.atan2(sinU1 * cosSigma + cosU1 * sinSigma * cosAlpha1,
                        (1 - f) * Math.sqrt(sinAlpha * sinAlpha + tmp * tmp));
  var lambda = Math.atan2(sinSigma * sinAlpha1, cosU1 * cosSigma - sinU1 * sinSigma * cosAlpha1);
  var C = (f / 16) * cosSqAlpha * (4 + f * (4 - 3 * cosSqAlpha));
  var L = lambda - (1 - C) * f * sinAlpha *
      (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
  var lng2 = lng + L / rad;
  lng2 = ((lng2 + 540) % 360) - 180;
  return [lng2, lat2 / rad];
}

// A circle as a ring of [lat, lng] pairs (`segments` points, not closed).
function g3dCircleRing(lng, lat, radiusM, segments) {
  var n = segments || 64;
  var ring = [];
  for (var i = 0; i < n; i++) {
    var p = g3dDestination(lng, lat, radiusM, (360 * i) / n);
    ring.push([p[1], p[0]]);
  }
  return ring;
}

// The rectangle spanned by two corners ([lng, lat]) as a ring of [lat, lng] pairs.
function g3dRectangleRing(a, b) {
  var south = Math.min(a[1], b[1]), north = Math.max(a[1], b[1]);
  var west = Math.min(a[0], b[0]), east = Math.max(a[0], b[0]);
  return [[south, west], [south, east], [north, east], [north, west]];
}

// ---- extents ----

// A view rectangle in degrees -> the box the program downloads; a rectangle across the
// antimeridian (west > east) covers every longitude.
function g3dExtentFromRectangle(west, south, east, north) {
  var clampLat = function (v) { return Math.max(-85.05112878, Math.min(85.05112878, v)); };
  var minLon = west, maxLon = east;
  if (!(west <= east)) {
    minLon = -180;
    maxLon = 180;
  }
  return {
    min_lat: clampLat(Math.min(south, north)),
    max_lat: clampLat(Math.max(south, north)),
    min_lon: Math.max(-180, minLon),
    max_lon: Math.min(180, maxLon)
  };
}

// ---- camera ----

var G3D_DEFAULT_CAMERA = {lng: 105.0, lat: 35.0, height: 17850000, heading: 0, pitch: -90, roll: 0};

// Camera state -> the JSON text the program keeps ({lng, lat, height, heading, pitch, roll},
// degrees and metres).
function g3dCameraToJson(state) {
  return JSON.stringify({
    lng: state.lng,
    lat: state.lat,
    height: state.height,
    heading: state.heading,
    pitch: state.pitch,
    roll: state.roll
  });
}

// Saved camera text -> state, or null when it is missing, malformed or out of range (the page
// then keeps its default view).
function g3dParseCamera(text) {
  var v = typeof text === 'string' ? g3dParseJson(text, null) : text;
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  var keys = ['lng', 'lat', 'height', 'heading', 'pitch', 'roll'];
  var out = {};
  for (var i = 0; i < keys.length; i++) {
    var n = v[keys[i]];
    if (!g3dIsFiniteNumber(n)) {
      if (keys[i] === 'heading' || keys[i] === 'pitch' || keys[i] === 'roll') n = G3D_DEFAULT_CAMERA[keys[i]];
      else return null;
    }
    out[keys[i]] = n;
  }
  if (out.lat < -90 || out.lat > 90 || out.lng < -360 || out.lng > 360) return null;
  if (out.height < 1 || out.height > 1e9) return null;
  return out;
}

// ---- information bar figures ----

// Ground resolution (m per pixel) at the view centre, the matching web-map zoom level and the
// scale denominator at 96 dpi, from the camera height over the ground, the vertical field of
// view and the canvas height.
function g3dViewFigures(height, latDeg, fovyRad, canvasHeightPx) {
  var mpp = (2 * height * Math.tan(fovyRad / 2)) / Math.max(1, canvasHeightPx);
  var equatorMpp = 156543.03392804097 * Math.cos((latDeg * Math.PI) / 180);
  var zoom = Math.log(Math.max(1e-9, equatorMpp) / Math.max(1e-9, mpp)) / Math.LN2;
  zoom = Math.max(0, Math.min(22, zoom));
  return {metresPerPixel: mpp, zoom: zoom, scale: (mpp * 96) / 0.0254};
}

function g3dFormatResolution(mpp) {
  if (!g3dIsFiniteNumber(mpp)) return '--';
  return mpp >= 1000 ? (mpp / 1000).toFixed(2) + ' 公里/像素' : mpp.toFixed(2) + ' 米/像素';
}

// ---- tile service health ----

// Counts tile successes and failures per service and says once when a service refuses: at the
// first 401/403 (an access-token problem), or after `limit` failures with no tile ever loaded.
// Returns the message to show, or null.
function g3dServiceMonitor(limit) {
  var threshold = limit || 6;
  var state = Object.create(null);  // by source name
  var entry = function (name) {
    if (!state[name]) state[name] = {ok: 0, failed: 0, reported: false};
    return state[name];
  };
  return {
    ok: function (name) {
      entry(name).ok += 1;
    },
    fail: function (name, status, isTianditu) {
      var s = entry(name);
      s.failed += 1;
      if (s.reported) return null;
      if (status === 401 || status === 403) {
        s.reported = true;
        return isTianditu
          ? '天地图服务拒绝访问（HTTP ' + status + '）：' + name + '\n请检查天地图访问令牌(Token)是否有效。'
          : '地图服务拒绝访问（HTTP ' + status + '）：' + name;
      }
      if (s.ok === 0 && s.failed >= threshold) {
        s.reported = true;
        return '地图服务加载失败：' + name + '\n多次请求瓦片均未成功，请检查网络或地图地址。';
      }
      return null;
    },
    forget: function (name) {
      delete state[name];
    },
    stats: function (name) {
      var s = entry(name);
      return {ok: s.ok, failed: s.failed, reported: s.reported};
    }
  };
}

// Calls `fn` at once, then at most once per `intervalMs` (`now` for tests).
function g3dThrottle(fn, intervalMs, now) {
  var clock = now || function () { return Date.now(); };
  var last = -Infinity;
  return function () {
    var t = clock();
    if (t - last < intervalMs) return false;
    last = t;
    fn.apply(null, arguments);
    return true;
  };
}

// Calls `fn` once `waitMs` after the last call (the camera is saved when it comes to rest, not
// per frame).
function g3dDebounce(fn, waitMs, timers) {
  var t = timers || {
    set: function (f, ms) { return setTimeout(f, ms); },
    clear: function (h) { clearTimeout(h); }
  };
  var handle = null;
  var debounced = function () {
    var args = arguments;
    if (handle !== null) t.clear(handle);
    handle = t.set(function () {
      handle = null;
      fn.apply(null, args);
    }, waitMs);
  };
  debounced.flush = function () {
    if (handle === null) return;
    t.clear(handle);
    handle = null;
    fn();
  };
  return debounced;
}

// Whether two window positions ([x, y]) are the same spot: the second click of a double click
// lands where the first did and adds no point of its own.
function g3dSameSpot(a, b) {
  return !!a && !!b && Math.abs(a[0] - b[0]) <= 3 && Math.abs(a[1] - b[1]) <= 3;
}

// ---- DOM text ----

// Element text, never markup.
function g3dSetText(el, text) {
  if (el) el.textContent = text === undefined || text === null ? '' : String(text);
}
