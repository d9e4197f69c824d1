/*
 * Turns raw rings into clean area polygons with GEOS. The constructor closes and checks each ring,
 * repairs an invalid one, and gathers the results twice: as plain point lists in parts and as GEOS
 * geometries in usable. The geometries are then merged, and the polygons of the union replace the
 * point lists.
 */
#include "core/tiles/tile_region.h"

#include "core/geo/geos_util.h"

#include <algorithm>
#include <cmath>

namespace velmar {

namespace {

RegionPolygon to_region_polygon(const GEOSGeometry* poly) {
  GEOSContextHandle_t h = geos_context();
  RegionPolygon out;
  out.shell = geos_points(GEOSGetExteriorRing_r(h, poly));
  const int holes = GEOSGetNumInteriorRings_r(h, poly);
  for (int i = 0; i < holes; ++i) out.holes.push_back(geos_points(GEOSGetInteriorRingN_r(h, poly, i)));
  if (!out.shell.empty()) {
    // Seeded from the first point, because the default of 0 would stretch the envelope to
    // longitude 0 and latitude 0.
    out.west = out.east = out.shell[0].lng;
    out.south = out.north = out.shell[0].lat;
    for (const LngLat& p : out.shell) {
      out.west = std::min(out.west, p.lng);
      out.east = std::max(out.east, p.lng);
      out.south = std::min(out.south, p.lat);
      out.north = std::max(out.north, p.lat);
    }
  }
  return out;
}

// Polygonal parts of any geometry (lines and points of a repair are dropped).
void collect_polygons(const GEOSGeometry* g, std::vector<RegionPolygon>* out) {
  GEOSContextHandle_t h = geos_context();
  const int type = GEOSGeomTypeId_r(h, g);
  if (type == GEOS_POLYGON) {
    if (!GEOSisEmpty_r(h, g)) out->push_back(to_region_polygon(g));
  } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
    const int n = GEOSGetNumGeometries_r(h, g);
    for (int i = 0; i < n; ++i) collect_polygons(GEOSGetGeometryN_r(h, g, i), out);
  }
}

}  // namespace

TileRegion::TileRegion(const PolygonList& polygons) {
  GEOSContextHandle_t h = geos_context();
  std::vector<GeosGeometry> usable;
  std::vector<RegionPolygon> parts;
  for (const PolygonRing& ring : polygons) {
    std::vector<LngLat> pts;
    pts.reserve(ring.size() + 1);
    bool finite = true;
    for (const LatLng& p : ring) {
      finite = finite && std::isfinite(p.lat) && std::isfinite(p.lng);
      pts.push_back({p.lng, p.lat});
    }
    if (!pts.empty() && (pts.back().lng != pts.front().lng || pts.back().lat != pts.front().lat))
      pts.push_back(pts.front());
    // Four points are a triangle plus its closing point, the smallest ring that encloses an area.
    if (!finite || pts.size() < 4) {
      ++skipped_;
      continue;
    }
    GeosGeometry poly = geos_polygon(pts);
    if (!poly) {
      ++skipped_;
      continue;
    }
    // GEOS answers 1 for valid, 0 for invalid and 2 for an exception. Only 0 leads to a repair;
    // after an exception fixed stays null and the ring counts as skipped.
    const char valid = GEOSisValid_r(h, poly.get());
    if (valid == 1) {
      collect_polygons(poly.get(), &parts);
      usable.push_back(std::move(poly));
      ++used_;
      continue;
    }
    // Unlike a zero-width buffer, make-valid keeps every lobe of a figure-of-eight ring.
    GeosGeometry fixed(valid == 0 ? GEOSMakeValid_r(h, poly.get()) : nullptr);
    // Marks where this ring's parts begin. If the repair adds none, nothing with an area was left.
    const size_t before = parts.size();
    if (fixed) collect_polygons(fixed.get(), &parts);
    if (parts.size() == before) {
      ++skipped_;
      continue;
    }
    for (size_t i = before; i < parts.size(); ++i)
      usable.push_back(geos_polygon(parts[i].shell, parts[i].holes));
    // Counts rings, not polygons: a figure-of-eight split into two lobes adds one to used_ and one
    // to repaired_.
    ++used_;
    ++repaired_;
  }
  usable.erase(std::remove(usable.begin(), usable.end(), nullptr), usable.end());
  if (usable.size() > 1) {
    std::vector<GEOSGeometry*> raw;
    // The collection takes ownership of its members, so the smart pointers must let go of them or
    // they would be freed twice.
    for (auto& g : usable) raw.push_back(g.release());
    GeosGeometry all(GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, raw.data(), static_cast<unsigned>(raw.size())));
    GeosGeometry merged(all ? GEOSUnaryUnion_r(h, all.get()) : nullptr);
    if (merged) {
      std::vector<RegionPolygon> unioned;
      collect_polygons(merged.get(), &unioned);
      // When the union fails or holds no polygon, the separate parts stay in use.
      if (!unioned.empty()) parts = std::move(unioned);
    }
  }
  polygons_ = std::move(parts);
}

}  // namespace velmar
