// Test fixture: map_draw.js of the installation is not needed here.
