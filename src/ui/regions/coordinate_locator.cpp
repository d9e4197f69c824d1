/*
 * Takes a typed pair to a point on the map in separate steps: undo the projection, optionally
 * shift the datum, then build the script that draws the marker. The first step is chosen by the
 * system's index in the name list, while the datum and the extra input rows are chosen by text
 * inside the name, so both the order and the wording of that list matter. Nothing is kept here
 * between calls; the marker's state lives on the page's window object.
 */
#include "ui/regions/coordinate_locator.h"

#include <QFile>

#include "tools/coord_systems.h"
#include "utils/folders.h"
#include "utils/json_text.h"

namespace velmar::ui {

// The position of each name is the index that locator_to_lonlat switches on, for example 4 for UTM
// and 9 for BD09 Web Mercator. Inserting or moving a name needs the same change there.
const QStringList& locator_coord_systems() {
  static const QStringList names = {QStringLiteral("GCJ02经纬度投影"), QStringLiteral("GCJ02 Web墨卡托投影"),
                                    QStringLiteral("WGS84经纬度投影"), QStringLiteral("WGS84 Web墨卡托投影"),
                                    QStringLiteral("WGS84 UTM投影"),   QStringLiteral("CGCS2000高斯投影"),
                                    QStringLiteral("北京54高斯投影"),  QStringLiteral("西安80高斯投影"),
                                    QStringLiteral("BD09经纬度投影"),  QStringLiteral("BD09 Web墨卡托投影")};
  return names;
}

LocatorDatum locator_input_datum(const QString& name) {
  if (name.contains(QLatin1String("GCJ02"))) return LocatorDatum::GCJ02;
  if (name.contains(QLatin1String("BD09"))) return LocatorDatum::BD09;
  return LocatorDatum::WGS84;
}

bool locator_needs_zone(const QString& name) { return name.contains(QLatin1String("UTM")); }

bool locator_needs_meridian(const QString& name) {
  return name.contains(QStringLiteral("北京54")) || name.contains(QStringLiteral("西安80")) ||
         name.contains(QLatin1String("CGCS2000"));
}

LngLat locator_to_lonlat(int index, double x, double y, int utm_zone, double central_meridian) {
  using namespace coord_names;
  // The engine's systems that project WGS84 longitude/latitude; the locator only inverts the
  // projection, so a GCJ-02 or BD-09 Web Mercator pair stays in its own datum.
  XY r{x, y};
  // Indexes 0, 2 and 8 are already degrees and fall through to default unchanged. With index 1, an
  // x of 12958000 becomes a longitude of about 116.40, still in GCJ-02.
  switch (index) {
    case 1:
    case 3:
    case 9:
      r = convert_xy(WGS84_MERCATOR, WGS84_LONLAT, x, y);
      break;
    case 4:
      r = convert_xy(WGS84_UTM, WGS84_LONLAT, x, y, utm_zone);
      break;
    case 5:
      // The Gauss systems are set by their central meridian, so the zone argument before it is
      // filled with std::nullopt.
      r = convert_xy(CGCS2000_GAUSS, WGS84_LONLAT, x, y, std::nullopt, central_meridian);
      break;
    case 6:
      r = convert_xy(BEIJING54_GAUSS, WGS84_LONLAT, x, y, std::nullopt, central_meridian);
      break;
    case 7:
      r = convert_xy(XIAN80_GAUSS, WGS84_LONLAT, x, y, std::nullopt, central_meridian);
      break;
    default:
      break;
  }
  return {r.x, r.y};
}

LngLat adapt_to_map_datum(LngLat p, LocatorDatum input, const QString& map_datum) {
  // Any other datum name is treated as WGS84.
  const bool gcj_map = map_datum == QLatin1String("GCJ02");
  switch (input) {
    case LocatorDatum::WGS84:
      return gcj_map ? wgs84_to_gcj02(p.lng, p.lat) : p;
    case LocatorDatum::GCJ02:
      return gcj_map ? p : gcj02_to_wgs84(p.lng, p.lat, ONE_STEP_DATUM_SHIFT);
    case LocatorDatum::BD09: {
      // BD-09 is defined as an offset on top of GCJ-02, so the way to either map datum leads
      // through GCJ-02.
      const LngLat gcj = bd09_to_gcj02(p.lng, p.lat);
      return gcj_map ? gcj : gcj02_to_wgs84(gcj.lng, gcj.lat);
    }
  }
  // Reached just for a value outside the three enumerators.
  return p;
}

// Embedding the image bytes in the URL means that the page need not load a local file.
QString locator_icon_data_url() {
  QFile file(get_base_path() + QStringLiteral("/resources/icons/toolbar/annotation.png"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(file.readAll().toBase64());
}

QString locator_marker_script(double lng, double lat, const QString& icon_data_url) {
  // An unquoted null makes the script's test of icon fail and so selects the circle style.
  const QString icon = icon_data_url.isEmpty() ? QStringLiteral("null") : js_string_literal(icon_data_url);
  // The script does nothing if the page has no map. It first removes the previous marker through
  // the window globals, inside a try so that a failed cleanup does not stop the new one; the old
  // handler may be a listener function or an OpenLayers event key. The right-click handler removes
  // its own layer and overlay, and clears a global only if it still refers to them, so it cannot
  // wipe the record of a newer marker.
  QString script = QStringLiteral(R"JS((function() {
  if (typeof map === 'undefined' || !map) return;
  try {
    if (window.locatorMarkerLayer) map.removeLayer(window.locatorMarkerLayer);
    if (window.locatorLabelOverlay) map.removeOverlay(window.locatorLabelOverlay);
    var oldHandler = window.locatorContextHandler;
    if (typeof oldHandler === 'function') map.getViewport().removeEventListener('contextmenu', oldHandler);
    else if (oldHandler) ol.Observable.unByKey(oldHandler);
  } catch (e) { console.warn('locator marker cleanup:', e); }
  window.locatorMarkerLayer = null;
  window.locatorLabelOverlay = null;
  window.locatorContextHandler = null;
  var position = ol.proj.fromLonLat([@LNG@, @LAT@]);
  var icon = @ICON@;
  var style = icon
      ? new ol.style.Style({image: new ol.style.Icon({src: icon, width: 24, height: 24, anchor: [0.5, 1],
                                                       anchorXUnits: 'fraction', anchorYUnits: 'fraction'})})
      : new ol.style.Style({image: new ol.style.Circle({radius: 8, fill: new ol.style.Fill({color: '#ff4d4f'}),
                                                         stroke: new ol.style.Stroke({color: '#ffffff', width: 2})})});
  var layer = new ol.layer.Vector({
    source: new ol.source.Vector({features: [new ol.Feature({geometry: new ol.geom.Point(position)})]}),
    style: style,
    zIndex: 1000
  });
  map.addLayer(layer);
  var label = document.createElement('div');
  label.textContent = @LABEL@;
  label.style.cssText = 'background:#ff4d4f;border:1px solid #ffffff;border-radius:6px;padding:4px 12px;' +
      'font-size:14px;font-family:"Microsoft YaHei", sans-serif;font-weight:bold;color:#ffffff;' +
      'white-space:nowrap;box-shadow:0 2px 8px rgba(0,0,0,0.2);';
  var overlay = new ol.Overlay({element: label, position: position, positioning: 'bottom-center',
                                offset: [0, -25], stopEvent: false});
  map.addOverlay(overlay);
  var viewport = map.getViewport();
  var handler = function() {
    map.removeLayer(layer);
    map.removeOverlay(overlay);
    viewport.removeEventListener('contextmenu', handler);
    if (window.locatorMarkerLayer === layer) window.locatorMarkerLayer = null;
    if (window.locatorLabelOverlay === overlay) window.locatorLabelOverlay = null;
    if (window.locatorContextHandler === handler) window.locatorContextHandler = null;
  };
  viewport.addEventListener('contextmenu', handler);
  window.locatorMarkerLayer = layer;
  window.locatorLabelOverlay = overlay;
  window.locatorContextHandler = handler;
})();)JS");
  // Filled in one pass per placeholder; the values are numbers and JSON literals only.
  script.replace(QLatin1String("@LNG@"), QString::fromStdString(float_text(lng)));
  script.replace(QLatin1String("@LAT@"), QString::fromStdString(float_text(lat)));
  script.replace(QLatin1String("@LABEL@"), js_string_literal(QStringLiteral("用户定位点")));
  // The icon goes in last, so no later replacement scans its long data URL.
  script.replace(QLatin1String("@ICON@"), icon);
  return script;
}

}  // namespace velmar::ui
