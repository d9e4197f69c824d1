// Test fixture: map_poi.js of the installation is not needed here.
