// Points of interest on the 2-D map. The program draws them itself: the clustered `poiLayer`
// (one icon with its name, or an orange circle with the member count), the `temporaryPoiLayer`
// of an import, and the locator marker (`locatorMarkerLayer`, `locatorLabelOverlay`,
// `locatorContextHandler`, left entirely to the program). This script keeps the point layers
// above the tiles and the drawing, and opens a cluster that is clicked.

var poiLayer = null;
var temporaryPoiLayer = null;

var M2D_CLUSTER_PADDING = 80;

function m2dMoveToTop(layer) {
  var layers = map.getLayers();
  var at = layers.getArray().indexOf(layer);
  if (at < 0 || at === layers.getLength() - 1) return;
  layers.removeAt(at);
  layers.push(layer);
}

// The program's point layers on top of every other layer, the temporary points below the
// stored ones.
function bringPOIToTop() {
  if (!map) return;
  [temporaryPoiLayer, poiLayer].forEach(function (layer) {
    if (layer) m2dMoveToTop(layer);
  });
}

// The members of the cluster under a pixel, or null.
function m2dClusterAt(pixel) {
  if (!poiLayer) return null;
  var found = null;
  map.forEachFeatureAtPixel(pixel, function (feature) {
    var members = feature.get('features');
    if (Array.isArray(members) && members.length > 1) {
      found = members;
      return true;
    }
    return false;
  }, {
    layerFilter: function (layer) {
      return layer === poiLayer;
    }
  });
  return found;
}

// The view that shows every member of a cluster: their box with some room around it, or two
// levels closer when they share one spot.
function m2dClusterView(members, zoom, maxZoom) {
  var extent = ol.extent.createEmpty();
  members.forEach(function (f) {
    ol.extent.extend(extent, f.getGeometry().getExtent());
  });
  if (ol.extent.getWidth(extent) === 0 && ol.extent.getHeight(extent) === 0) {
    return {center: ol.extent.getCenter(extent), zoom: Math.min(maxZoom, zoom + 2)};
  }
  return {extent: extent};
}

// A click on a cluster in pan mode zooms into it (the program still hears the click).
function m2dPoiClick(evt) {
  if (!currentPanMode) return false;
  var members = m2dClusterAt(evt.pixel);
  if (!members) return false;
  var view = map.getView();
  var target = m2dClusterView(members, view.getZoom(), view.getMaxZoom());
  if (target.extent) {
    var pad = M2D_CLUSTER_PADDING;
    view.fit(target.extent, {padding: [pad, pad, pad, pad], duration: 250, maxZoom: view.getMaxZoom()});
  } else {
    view.animate({center: target.center, zoom: target.zoom, duration: 250});
  }
  return true;
}
