// Test fixture: the map, and the web channel that reports the page ready.
var map = new ol.Map({
  target: 'map',
  layers: [],
  view: new ol.View({center: ol.proj.fromLonLat([116.39, 39.91]), zoom: 3})
});
window.map = map;
map.once('rendercomplete', function () { window.__rendered = true; });
new QWebChannel(qt.webChannelTransport, function (channel) {
  globalBridge = channel.objects.bridge;
  globalBridge.on_map_ready();
});
