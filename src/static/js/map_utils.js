// 2-D page helpers: pure functions (no map, no DOM at load time) used by the other page scripts.
// Bridge calls, numbers and their texts, layer-order rules, URL templates and the access token,
// the datum shift, polygon lists and extents, tile-service health.

// Page globals the program relies on. `_tokenizedUrls` must exist before the page reports ready:
// the bridge merges the state-map templates with their token into it.
// Keyed by source names, so without a prototype (a source may be called "constructor").
var _tokenizedUrls = typeof _tokenizedUrls === 'object' && _tokenizedUrls ? _tokenizedUrls : Object.create(null);
var globalBridge = typeof globalBridge !== 'undefined' && globalBridge ? globalBridge : null;
// True while dragging pans the map; the select mode (`setPanMode(false)`) drags rectangles.
var currentPanMode = true;

var M2D_KM_PER_DEGREE = 111.32;
var M2D_MAX_MERCATOR_LAT = 85.05112878;
var M2D_BASE_CODES = ['02', '03', '04', '08'];
var M2D_ALERT_TAB_LIMIT = '同一组最多只能叠加2个地图图层';
var M2D_ALERT_CRS = '不能叠加不同坐标系的地图';

// ---- bridge ----

// Calls a bridge slot when the channel is up; a missing bridge or slot is not an error (the page
// also runs without the program, e.g. in a plain browser).
function m2dReport(slot) {
  var bridge = globalBridge;
  if (!bridge || typeof bridge[slot] !== 'function') return false;
  var args = Array.prototype.slice.call(arguments, 1);
  try {
    bridge[slot].apply(bridge, args);
    return true;
  } catch (e) {
    console.warn('[MAP] bridge call failed: ' + slot, e);
    return false;
  }
}

// Calls a query slot and hands its text answer to `done`; `done('')` without a bridge.
function m2dQuery(slot, done) {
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
    console.warn('[MAP] bridge query failed: ' + slot, e);
    done('');
  }
}

function m2dParseJson(text, fallback) {
  if (typeof text !== 'string' || text === '') return fallback;
  try {
    return JSON.parse(text);
  } catch (e) {
    return fallback;
  }
}

// ---- numbers and their texts ----

function m2dIsFiniteNumber(v) {
  return typeof v === 'number' && isFinite(v);
}

function m2dToNumber(v, fallback) {
  var n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return m2dIsFiniteNumber(n) ? n : fallback;
}

// Lengths below a kilometre in metres, else kilometres with two decimals.
function m2dFormatLength(km) {
  if (!m2dIsFiniteNumber(km)) return '--';
  return km < 1 ? (km * 1000).toFixed(1) + ' 米' : km.toFixed(2) + ' 公里';
}

function m2dFormatArea(km2) {
  if (!m2dIsFiniteNumber(km2)) return '--';
  return km2 < 0.01 ? (km2 * 1e6).toFixed(1) + ' 平方米' : km2.toFixed(2) + ' 平方公里';
}

// 1234567 -> "1,234,567".
function m2dGroupDigits(n) {
  var s = String(Math.round(Math.abs(n)));
  var out = '';
  while (s.length > 3) {
    out = ',' + s.slice(-3) + out;
    s = s.slice(0, -3);
  }
  return (n < 0 ? '-' : '') + s + out;
}

function m2dFormatScale(denominator) {
  if (!m2dIsFiniteNumber(denominator) || denominator <= 0) return '--';
  return '1:' + m2dGroupDigits(denominator);
}

function m2dFormatResolution(metresPerPixel) {
  if (!m2dIsFiniteNumber(metresPerPixel)) return '--';
  if (metresPerPixel >= 1000) return (metresPerPixel / 1000).toFixed(2) + ' 公里/像素';
  return metresPerPixel.toFixed(2) + ' 米/像素';
}

function m2dFormatZoom(zoom) {
  if (!m2dIsFiniteNumber(zoom)) return '--';
  return Math.abs(zoom - Math.round(zoom)) < 1e-6 ? String(Math.round(zoom)) : zoom.toFixed(1);
}

function m2dFormatLngLat(lng, lat) {
  if (!m2dIsFiniteNumber(lng) || !m2dIsFiniteNumber(lat)) return '';
  return '经纬度：' + lng.toFixed(6) + ', ' + lat.toFixed(6);
}

// Scale denominator on a 96 dpi screen for a ground resolution in metres per pixel.
function m2dScaleDenominator(metresPerPixel) {
  return (metresPerPixel * 96) / 0.0254;
}

// ---- map sources and layer-order rules ----

// One source of the page data with every field defaulted and checked; null for an entry
// without a name.
function m2dNormalizeSource(raw, tab) {
  if (!raw || typeof raw !== 'object' || typeof raw.name !== 'string' || raw.name === '') return null;
  var turn = typeof raw.turn === 'string' && raw.turn.trim() !== '' ? raw.turn.trim() : '08';
  var minZoom = Math.max(0, Math.floor(m2dToNumber(raw.min_zoom, 0)));
  var maxZoom = Math.max(minZoom, Math.min(30, Math.floor(m2dToNumber(raw.max_zoom, 22))));
  return {
    name: raw.name,
    url: typeof raw.url === 'string' ? raw.url : '',
    turn: turn,
    min_zoom: minZoom,
    max_zoom: maxZoom,
    tab: tab === 'custom' ? 'custom' : 'builtin'
  };
}

// The integer value of a layer-order code; "08" when it is missing or not a number.
function m2dTurnValue(turn) {
  var value = parseInt(String(turn === undefined || turn === null ? '08' : turn).trim(), 10);
  return isFinite(value) ? value : 8;
}

// Entries ({turn, ...}) bottom first: the highest code at the bottom; equal codes keep their
// order (the sort is stable).
function m2dOrderByTurn(entries) {
  return entries
    .map(function (e, i) {
      return {e: e, i: i, v: m2dTurnValue(e.turn)};
    })
    .sort(function (a, b) {
      return b.v - a.v || a.i - b.i;
    })
    .map(function (x) {
      return x.e;
    });
}

function m2dIsBaseCode(turn) {
  return M2D_BASE_CODES.indexOf(turn) >= 0;
}

// Whether two codes may lie on the map together, apart from "a code at most once" and "one base
// layer": "08" combines with nothing, "01" only with "02" or "03", "02" never with "03".
function m2dCodesCombine(a, b) {
  if (a === '08' || b === '08') return false;
  if (a === '01' || b === '01') {
    var other = a === '01' ? b : a;
    return other === '02' || other === '03';
  }
  if ((a === '02' && b === '03') || (a === '03' && b === '02')) return false;
  return true;
}

// A code at most once; at most one base layer ("02", "03", "04", "08"). `selected`: the
// entries of `getSelectedMapInfo` ({name, turn, group, coord}).
function validateSingleType(selected, turn) {
  for (var i = 0; i < selected.length; i++) {
    if (selected[i].turn === turn) return false;
    if (m2dIsBaseCode(selected[i].turn) && m2dIsBaseCode(turn)) return false;
  }
  return true;
}

function validateCombination(selected, turn) {
  for (var i = 0; i < selected.length; i++) {
    if (!m2dCodesCombine(selected[i].turn, turn)) return false;
  }
  return true;
}

// Why a layer of code `turn` may not join `selected`, as a short text for the selector; null
// when it may.
function m2dRuleRefusal(selected, turn) {
  if (!validateSingleType(selected, turn)) {
    for (var i = 0; i < selected.length; i++) {
      if (selected[i].turn === turn) return '已叠加同类图层，请先取消勾选 ' + selected[i].name;
    }
    return '只能叠加一个底图图层';
  }
  if (!validateCombination(selected, turn)) {
    var all = selected.map(function (s) { return s.turn; }).concat([turn]);
    if (all.indexOf('08') >= 0) return '完整地图不能与其他图层叠加';
    if (all.indexOf('01') >= 0) return '注记图层只能叠加在矢量底图或影像底图上';
    return '矢量底图与影像底图不能同时叠加';
  }
  return null;
}

// ---- URL templates ----

// Sub-domains for "{s}": the state map service numbers its hosts t0 to t7; others use a, b, c.
function m2dSubdomains(url) {
  if (/\/\/t\{s\}\./.test(url)) return ['0', '1', '2', '3', '4', '5', '6', '7'];
  return ['a', 'b', 'c'];
}

// Bing quadkey: z digits, most significant level first; empty at zoom 0.
function m2dQuadkey(x, y, z) {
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

// The URL of tile (z, x, y) (rows counted from the north): "{x}", "{y}", "{z}", "{-y}" (the TMS
// row), "{q}"/"{quadkey}" and "{s}", filled in one pass as the download job fills them.
function m2dTileUrl(template, x, y, z) {
  var subdomains = m2dSubdomains(template);
  return template.replace(/\{(x|y|z|-y|q|quadkey|s)\}/g, function (whole, tag) {
    switch (tag) {
      case 'x':
        return String(x);
      case 'y':
        return String(y);
      case 'z':
        return String(z);
      case '-y':
        return String(Math.pow(2, z) - 1 - y);
      case 's':
        return subdomains[Math.abs(x + y) % subdomains.length];
      default:
        return m2dQuadkey(x, y, z);
    }
  });
}

// The template a layer requests its tiles with. "{tk}" is filled only for the sources the
// program lists as the state map service's (`tokenized`, map name -> template with its default
// token): with `token` (the program's access token) when there is one, else with that template.
// Any other source never receives a token: its "{tk}" is left empty. Null while the program's
// answers are still out (`settled` false) and the template needs them.
function m2dResolveTemplate(name, url, tokenized, token, settled) {
  if (typeof url !== 'string' || url.indexOf('{tk}') < 0) return url;
  var filled = tokenized && typeof tokenized[name] === 'string' && tokenized[name] !== '' ? tokenized[name] : null;
  if (filled) return token ? url.split('{tk}').join(encodeURIComponent(token)) : filled;
  if (!settled) return null;
  return url.split('{tk}').join('');
}

// ---- datum shift (GCJ-02, the offset datum of Chinese web maps) ----

function m2dOutOfChina(lng, lat) {
  return !(lng > 73.66 && lng < 135.05 && lat > 3.86 && lat < 53.55);
}

function m2dGcjOffset(lng, lat) {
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
function m2dWgs84ToGcj02(lng, lat) {
  if (m2dOutOfChina(lng, lat)) return [lng, lat];
  var d = m2dGcjOffset(lng, lat);
  return [lng + d[0], lat + d[1]];
}

// Inverse by exactly five correction passes, as the program's own shift does.
function m2dGcj02ToWgs84(lng, lat) {
  if (m2dOutOfChina(lng, lat)) return [lng, lat];
  var g = [lng, lat];
  for (var i = 0; i < 5; i++) {
    var t = m2dWgs84ToGcj02(g[0], g[1]);
    g = [g[0] + (lng - t[0]), g[1] + (lat - t[1])];
  }
  return g;
}

// A display-system point [lng, lat] in WGS84.
function m2dToWgs84(lngLat, system) {
  return system === 'GCJ02' ? m2dGcj02ToWgs84(lngLat[0], lngLat[1]) : [lngLat[0], lngLat[1]];
}

// ---- polygon lists ([lat, lng] pairs, latitude first) ----

// A polygon list from the program made safe: rings of finite [lat, lng] pairs with at least
// three points, a repeated closing point dropped; anything else is left out.
function m2dCleanPolygonList(list) {
  if (!Array.isArray(list)) return [];
  var out = [];
  list.forEach(function (ring) {
    var clean = m2dCleanRing(ring);
    if (clean.length >= 3) out.push(clean);
  });
  return out;
}

function m2dCleanRing(ring) {
  if (!Array.isArray(ring)) return [];
  var clean = [];
  ring.forEach(function (p) {
    if (!Array.isArray(p) || p.length < 2) return;
    var lat = m2dToNumber(p[0], NaN);
    var lng = m2dToNumber(p[1], NaN);
    if (!isFinite(lat) || !isFinite(lng) || lat < -90 || lat > 90 || lng < -540 || lng > 540) return;
    clean.push([lat, lng]);
  });
  var n = clean.length;
  if (n > 3 && clean[0][0] === clean[n - 1][0] && clean[0][1] === clean[n - 1][1]) clean.pop();
  return clean;
}

// Display-system ring of [lat, lng] pairs -> WGS84 ring.
function m2dRingToWgs84(ring, system) {
  return ring.map(function (p) {
    var w = m2dToWgs84([p[1], p[0]], system);
    return [w[1], w[0]];
  });
}

// Even-odd test of a [lng, lat] point against a ring of [lat, lng] pairs.
function m2dPointInRing(lng, lat, ring) {
  var inside = false;
  for (var i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    var yi = ring[i][0], xi = ring[i][1];
    var yj = ring[j][0], xj = ring[j][1];
    if (yi > lat !== yj > lat && lng < ((xj - xi) * (lat - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// Box of rings of [lat, lng] pairs: {min_lat, max_lat, min_lon, max_lon}, or null when empty.
function m2dBoxOfRings(rings) {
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
function m2dMetricExtent(box) {
  var c = ((box.min_lat + box.max_lat) / 2) * (Math.PI / 180);
  var width = (box.max_lon - box.min_lon) * M2D_KM_PER_DEGREE * Math.cos(c);
  var height = (box.max_lat - box.min_lat) * M2D_KM_PER_DEGREE;
  return {width_km: width, height_km: height, perimeter_km: 2 * (width + height), area_km2: width * height};
}

// The area record of the drawn shapes (WGS84 rings) for a double click: their joint box, the
// flat-earth size of that box, and the measured area when there is one.
function m2dAreaRecord(wgsRings, areaKm2) {
  var box = m2dBoxOfRings(wgsRings);
  if (!box) return null;
  var m = m2dMetricExtent(box);
  return {
    min_lat: box.min_lat,
    max_lat: box.max_lat,
    min_lon: box.min_lon,
    max_lon: box.max_lon,
    width_km: m.width_km,
    height_km: m.height_km,
    perimeter_km: m.perimeter_km,
    area_km2: m2dIsFiniteNumber(areaKm2) ? areaKm2 : m.area_km2,
    polygon_count: wgsRings.length
  };
}

// A box in degrees (corners [lng, lat]) limited to the Web Mercator world: latitudes within
// ±85.05°, longitudes within ±180° (a view wider than the world covers every longitude).
function m2dClampBox(minLng, minLat, maxLng, maxLat) {
  var clampLat = function (v) {
    return Math.max(-M2D_MAX_MERCATOR_LAT, Math.min(M2D_MAX_MERCATOR_LAT, v));
  };
  var west = Math.min(minLng, maxLng), east = Math.max(minLng, maxLng);
  if (east - west >= 360) {
    west = -180;
    east = 180;
  }
  return {
    min_lat: clampLat(Math.min(minLat, maxLat)),
    max_lat: clampLat(Math.max(minLat, maxLat)),
    min_lon: Math.max(-180, west),
    max_lon: Math.min(180, east)
  };
}

// ---- shapes in map units (drawn on the screen's plane) ----

// The rectangle spanned by two corners [x, y] as a closed ring.
function m2dBoxCoords(a, b) {
  var x0 = Math.min(a[0], b[0]), x1 = Math.max(a[0], b[0]);
  var y0 = Math.min(a[1], b[1]), y1 = Math.max(a[1], b[1]);
  return [[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]];
}

// An ellipse around `center` with radii rx, ry as a closed ring of `segments` points.
function m2dEllipseCoords(center, rx, ry, segments) {
  var n = segments || 64;
  var ring = [];
  for (var i = 0; i < n; i++) {
    var t = (2 * Math.PI * i) / n;
    ring.push([center[0] + rx * Math.cos(t), center[1] + ry * Math.sin(t)]);
  }
  ring.push(ring[0].slice());
  return ring;
}

// The ellipse inscribed in the box spanned by two corners.
function m2dEllipseInBox(a, b, segments) {
  return m2dEllipseCoords([(a[0] + b[0]) / 2, (a[1] + b[1]) / 2], Math.abs(b[0] - a[0]) / 2,
                          Math.abs(b[1] - a[1]) / 2, segments);
}

// The circle around `center` through `edge`.
function m2dCircleCoords(center, edge, segments) {
  var r = Math.sqrt(Math.pow(edge[0] - center[0], 2) + Math.pow(edge[1] - center[1], 2));
  return m2dEllipseCoords(center, r, r, segments);
}

// Whether two screen positions ([x, y]) are the same spot (a click, not a drag).
function m2dSameSpot(a, b, tolerance) {
  var t = tolerance === undefined ? 3 : tolerance;
  return !!a && !!b && Math.abs(a[0] - b[0]) <= t && Math.abs(a[1] - b[1]) <= t;
}

// ---- tile service health ----

// Counts tile successes and failures per service and says once when a service refuses: after
// `limit` failures with no tile ever loaded (a state-map service that refuses its token looks
// like that). Returns the message to show, or null.
function m2dServiceMonitor(limit) {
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
    fail: function (name, isTianditu) {
      var s = entry(name);
      s.failed += 1;
      if (s.reported || s.ok > 0 || s.failed < threshold) return null;
      s.reported = true;
      return isTianditu
        ? '天地图服务拒绝访问或无法连接：' + name + '\n多次请求瓦片均未成功，请检查天地图访问令牌(Token)是否有效。'
        : '地图服务加载失败：' + name + '\n多次请求瓦片均未成功，请检查网络或地图地址。';
    },
    stats: function (name) {
      var s = entry(name);
      return {ok: s.ok, failed: s.failed, reported: s.reported};
    }
  };
}

// Calls `fn` at once, then at most once per `intervalMs` (`now` for tests).
function m2dThrottle(fn, intervalMs, now) {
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

// ---- DOM text ----

// Element text, never markup.
function m2dSetText(el, text) {
  if (el) el.textContent = text === undefined || text === null ? '' : String(text);
}

function m2dById(id) {
  return typeof document !== 'undefined' && document.getElementById ? document.getElementById(id) : null;
}
