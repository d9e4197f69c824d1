#pragma once
// The coordinate locator's own rules over the coordinate engine: its ten system names (in its
// own order, without "_"), the step from a typed pair to longitude/latitude in the pair's own
// datum, the adaptation to the map's datum, and its marker script for the 2-D page.
// Pure functions; any thread.
#include <QString>
#include <QStringList>

#include "core/geo/datum_shift.h"

namespace velmar::ui {

// COORD_SYSTEMS, index 0 first.
const QStringList& locator_coord_systems();

enum class LocatorDatum { WGS84, GCJ02, BD09 };

// "GCJ02" in the name: GCJ-02; "BD09": BD-09; else WGS84 (UTM and the Gauss systems too).
LocatorDatum locator_input_datum(const QString& system_name);
// The row of the zone box / the meridian box is shown for these names.
bool locator_needs_zone(const QString& system_name);
bool locator_needs_meridian(const QString& system_name);

// Longitude/latitude of a typed pair, still in the pair's datum (Web Mercator inverted,
// UTM and Gauss-Krueger through PROJ, degrees as they are). Throws CoordError (PROJ's text,
// e.g. for UTM zone 0).
LngLat locator_to_lonlat(int system_index, double x, double y, int utm_zone, double central_meridian);

// The pair shifted into the map's datum ("WGS84" or "GCJ02"): WGS84 -> GCJ-02 by the core
// forward shift (core box); GCJ-02 -> WGS84 by one step without box; BD-09 -> GCJ-02 (and on to
// WGS84 by the core inverse).
LngLat adapt_to_map_datum(LngLat point, LocatorDatum input, const QString& map_datum);

// annotation.png of the install folder as a PNG data URL; empty when there is none.
QString locator_icon_data_url();

// The 2-D page script that replaces the locator marker (layer, label "用户定位点", right-click
// remover) at a longitude/latitude; an empty icon draws a red circle.
QString locator_marker_script(double lng, double lat, const QString& icon_data_url);

}  // namespace velmar::ui
