// Test fixture: the current map as one tile layer, when it is served from this machine.
(function () {
  var all = pageSources.stock.concat(pageSources.custom);
  var current = all.filter(function (s) { return s.name === pageCurrent.name; })[0];
  if (!current || current.url.indexOf('http://127.0.0.1:') !== 0) { return; }
  var source = new ol.source.XYZ({url: current.url, maxZoom: current.max_zoom});
  source.on('tileloadend', function () { if (globalBridge) { globalBridge.on_tile_loaded(); } });
  map.addLayer(new ol.layer.Tile({source: source}));
})();
