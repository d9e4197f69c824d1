#pragma once
#include <QString>

namespace velmar {

// Install folder (resources/, data/ and the page scripts lie below it).
QString get_base_path();
// Per-user folder; not created here, each user of a sub-folder creates what it needs.
QString get_appdata_path();
// custom_map/db/custom_maps.db in the per-user folder; its folder is created.
QString get_custom_maps_db_path();
// custom_map/map_logos in the per-user folder; created.
QString get_custom_maps_logos_path();

}  // namespace velmar
