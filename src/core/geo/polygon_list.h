#pragma once
// Region outlines as the whole program passes them: outer rings of [latitude, longitude] pairs
// in degrees, latitude first. Holes are not kept.
#include <nlohmann/json.hpp>

#include <vector>

namespace velmar {

struct LatLng {
  double lat = 0.0;
  double lng = 0.0;
  bool operator==(const LatLng& o) const { return lat == o.lat && lng == o.lng; }
  bool operator!=(const LatLng& o) const { return !(*this == o); }
};

using PolygonRing = std::vector<LatLng>;
using PolygonList = std::vector<PolygonRing>;

// Reads [[[lat, lng, ...], ...], ...]: only the first two values of a point are read; a point
// with fewer than two numbers, or a ring that is not an array, is skipped. Anything that is not
// an array gives an empty list.
PolygonList polygon_list_from_json(const nlohmann::ordered_json& value);

// [[[lat, lng], ...], ...]
nlohmann::ordered_json polygon_list_to_json(const PolygonList& polygons);

}  // namespace velmar
