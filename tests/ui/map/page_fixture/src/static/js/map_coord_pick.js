// Test fixture: map_coord_pick.js of the installation is not needed here.
