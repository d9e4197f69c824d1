/*
 * Converts rings between JSON arrays of [lat, lng] pairs and PolygonList, dropping malformed parts
 * on reading instead of failing.
 */
#include "core/geo/polygon_list.h"

namespace velmar {

PolygonList polygon_list_from_json(const nlohmann::ordered_json& value) {
  PolygonList out;
  if (!value.is_array()) return out;
  for (const auto& ring_value : value) {
    if (!ring_value.is_array()) continue;
    PolygonRing ring;
    ring.reserve(ring_value.size());
    for (const auto& point : ring_value) {
      // Bad points are skipped one by one, and the ring is kept even if none remain: [[[1, 2],
      // ["a", 3]]] gives one ring holding only (1, 2). Values after the second are ignored.
      if (!point.is_array() || point.size() < 2 || !point[0].is_number() || !point[1].is_number())
        continue;
      ring.push_back({point[0].get<double>(), point[1].get<double>()});
    }
    out.push_back(std::move(ring));
  }
  return out;
}

nlohmann::ordered_json polygon_list_to_json(const PolygonList& polygons) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& ring : polygons) {
    auto r = nlohmann::ordered_json::array();
    for (const auto& p : ring) r.push_back(nlohmann::ordered_json::array({p.lat, p.lng}));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace velmar
