// Test fixture standing in for the installation's page scripts: the page globals.
var globalBridge = null;
var _tokenizedUrls = {};
var currentPanMode = true;
var pageSources = {stock: {stock_sources_json}, custom: {custom_maps_json}};
var pageCurrent = {name: "{current_map_name}", coord: "{coordinate_system}"};
