/*
 * Builds GEOS polygons from point lists and reads points back out of GEOS lines. Polygon building
 * turns the shell and each hole into a ring, then hands them all to GEOS; a rectangle takes the
 * same path. A GEOS failure while building comes out as null, with whatever was built so far
 * released.
 */
#include "core/geo/geos_util.h"

namespace velmar {

namespace {

void ignore_message(const char*, void*) {}

struct ThreadContext {
  GEOSContextHandle_t handle = nullptr;
  ThreadContext() {
    handle = GEOS_init_r();
    // Failures are reported through return values; GEOS's own messages are not wanted on stderr.
    GEOSContext_setNoticeMessageHandler_r(handle, ignore_message, nullptr);
    GEOSContext_setErrorMessageHandler_r(handle, ignore_message, nullptr);
  }
  ~ThreadContext() { GEOS_finish_r(handle); }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
};

// GEOS refuses a ring whose last point does not repeat the first, and the result is then null.
GEOSGeometry* make_ring(GEOSContextHandle_t h, const std::vector<LngLat>& pts) {
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(pts.size()), 2);
  if (!seq) return nullptr;
  for (unsigned i = 0; i < pts.size(); ++i) {
    if (!GEOSCoordSeq_setXY_r(h, seq, i, pts[i].lng, pts[i].lat)) {
      GEOSCoordSeq_destroy_r(h, seq);
      return nullptr;
    }
  }
  return GEOSGeom_createLinearRing_r(h, seq);  // takes the sequence, also on failure
}

}  // namespace

GEOSContextHandle_t geos_context() {
  thread_local ThreadContext ctx;
  return ctx.handle;
}

void GeosGeometryDeleter::operator()(GEOSGeometry* g) const {
  // Uses the context of the thread that drops the handle, which need not be the one that built the
  // geometry.
  if (g) GEOSGeom_destroy_r(geos_context(), g);
}

void GeosPreparedDeleter::operator()(const GEOSPreparedGeometry* g) const {
  // A prepared geometry refers to its source geometry without owning it, so the source must
  // outlive it.
  if (g) GEOSPreparedGeom_destroy_r(geos_context(), g);
}

GeosGeometry geos_polygon(const std::vector<LngLat>& shell, const std::vector<std::vector<LngLat>>& holes) {
  GEOSContextHandle_t h = geos_context();
  GEOSGeometry* outer = make_ring(h, shell);
  if (!outer) return nullptr;
  std::vector<GEOSGeometry*> inner;
  for (const auto& hole : holes) {
    GEOSGeometry* r = make_ring(h, hole);
    if (!r) {
      // No polygon has taken the rings yet, so the shell and the holes built so far are freed by
      // hand.
      GEOSGeom_destroy_r(h, outer);
      for (GEOSGeometry* g : inner) GEOSGeom_destroy_r(h, g);
      return nullptr;
    }
    inner.push_back(r);
  }
  // The polygon owns the rings from here on, also when GEOS refuses it.
  return GeosGeometry(GEOSGeom_createPolygon_r(h, outer, inner.empty() ? nullptr : inner.data(),
                                               static_cast<unsigned>(inner.size())));
}

GeosGeometry geos_rectangle(double west, double south, double east, double north) {
  return geos_polygon({{west, north}, {east, north}, {east, south}, {west, south}, {west, north}});
}

std::vector<LngLat> geos_points(const GEOSGeometry* line) {
  std::vector<LngLat> out;
  GEOSContextHandle_t h = geos_context();
  // A null line, or a geometry without a sequence of its own such as a polygon, ends in an empty
  // list. The sequence still belongs to the geometry and must not be freed.
  const GEOSCoordSequence* seq = line ? GEOSGeom_getCoordSeq_r(h, line) : nullptr;
  unsigned n = 0;
  if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &n)) return out;
  out.resize(n);
  for (unsigned i = 0; i < n; ++i) GEOSCoordSeq_getXY_r(h, seq, i, &out[i].lng, &out[i].lat);
  return out;
}

}  // namespace velmar
