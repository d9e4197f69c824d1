#pragma once
// GEOS through its re-entrant C API: one context per thread, geometries owned by RAII handles.
#include <geos_c.h>

#include <memory>
#include <vector>

#include "core/geo/datum_shift.h"

namespace velmar {

// The calling thread's GEOS context, created on first use and finished when the thread ends.
GEOSContextHandle_t geos_context();

struct GeosGeometryDeleter {
  void operator()(GEOSGeometry* g) const;
};
using GeosGeometry = std::unique_ptr<GEOSGeometry, GeosGeometryDeleter>;

struct GeosPreparedDeleter {
  void operator()(const GEOSPreparedGeometry* g) const;
};
using GeosPrepared = std::unique_ptr<const GEOSPreparedGeometry, GeosPreparedDeleter>;

// A polygon from a closed ring of (lng, lat) points plus optional holes; null when GEOS refuses it.
GeosGeometry geos_polygon(const std::vector<LngLat>& shell,
                          const std::vector<std::vector<LngLat>>& holes = {});
GeosGeometry geos_rectangle(double west, double south, double east, double north);

// Points of a ring or line, (x, y) as (lng, lat).
std::vector<LngLat> geos_points(const GEOSGeometry* line);

}  // namespace velmar
