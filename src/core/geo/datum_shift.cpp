/*
 * Shifts longitude/latitude pairs between WGS84, GCJ-02 and BD-09, for single points, arrays and
 * polygon rings. The forward GCJ-02 shift adds an offset computed from the input point; for the
 * way back, all but the one-step method guess a point, shift it forward and correct the guess by
 * the miss. WGS84 and BD-09 meet through GCJ-02. Arrays and rings feed the point functions through
 * two mappers, except that ArrayPasses iterates a whole array together.
 */
#include "core/geo/datum_shift.h"

#include <algorithm>
#include <cmath>

namespace velmar {

namespace {

constexpr double PI = 3.14159265358979323846;

LngLat forward(double lng, double lat, const ChinaBox& box) {
  if (!box.contains(lng, lat)) return {lng, lat};
  const LngLat d = gcj02_offset(lng, lat);
  return {lng + d.lng, lat + d.lat};
}

// With a locally constant offset of 0.005 and target 116.405, the first pass shifts the guess to
// 116.410 and corrects it to 116.400; the second finds no miss. The real offset varies with
// position, so further passes take out the small rest.
LngLat inverse_fixed(double lng, double lat, const DatumShift& s) {
  if (!s.box.contains(lng, lat)) return {lng, lat};
  LngLat g{lng, lat};
  for (int i = 0; i < s.passes; ++i) {
    const LngLat t = forward(g.lng, g.lat, s.box);
    g.lng += lng - t.lng;
    g.lat += lat - t.lat;
  }
  return g;
}

LngLat inverse_converging(double lng, double lat, const DatumShift& s) {
  if (!s.box.contains(lng, lat)) return {lng, lat};
  LngLat g{lng, lat};
  LngLat prev{0.0, 0.0};
  for (int i = 0; i < s.passes; ++i) {
    const LngLat f = forward(g.lng, g.lat, s.box);
    const LngLat d{f.lng - lng, f.lat - lat};
    if (std::fabs(d.lng) < s.tolerance && std::fabs(d.lat) < s.tolerance) return g;
    // `prev` is still zero on the first pass, when any miss would look like growth, hence i >= 1.
    // One axis growing alone does not stop the loop.
    if (i >= 1 && std::fabs(d.lng) > std::fabs(prev.lng) && std::fabs(d.lat) > std::fabs(prev.lat))
      return {g.lng - d.lng / 2.0, g.lat - d.lat / 2.0};
    prev = d;
    g.lng -= d.lng;
    g.lat -= d.lat;
  }
  return g;
}

// The offset is taken at the shifted point because the original is unknown, so a small error
// stays.
LngLat inverse_one_step(double lng, double lat) {
  const LngLat d = gcj02_offset(lng, lat);
  return {lng - d.lng, lat - d.lat};
}

LngLatArrays inverse_array(const LngLatArrays& in, const DatumShift& s) {
  const size_t n = std::min(in.lng.size(), in.lat.size());
  LngLatArrays g;
  g.lng.assign(in.lng.begin(), in.lng.begin() + static_cast<std::ptrdiff_t>(n));
  g.lat.assign(in.lat.begin(), in.lat.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<char> inside(n);
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    // Membership is fixed from the input, because the guesses move during the passes.
    inside[i] = s.box.contains(g.lng[i], g.lat[i]);
    any = any || inside[i];
  }
  if (!any) return g;
  for (int pass = 0; pass < s.passes; ++pass) {
    bool converged = true;
    for (size_t i = 0; i < n; ++i) {
      const LngLat f = forward(g.lng[i], g.lat[i], s.box);
      const double dl = f.lng - in.lng[i];
      const double dp = f.lat - in.lat[i];
      g.lng[i] -= dl;
      g.lat[i] -= dp;
      // The negated form makes a NaN difference count as not converged. One unfinished point keeps
      // the whole array iterating, so a point's last digits can depend on its neighbours.
      if (!(std::fabs(dl) < s.tolerance && std::fabs(dp) < s.tolerance)) converged = false;
    }
    if (converged) break;
  }
  // Finite outside points have not moved, but an infinite one became inf - inf = NaN above; this
  // copy gives the input back.
  for (size_t i = 0; i < n; ++i) {
    if (!inside[i]) {
      g.lng[i] = in.lng[i];
      g.lat[i] = in.lat[i];
    }
  }
  return g;
}

template <typename F>
LngLatArrays map_points(const LngLatArrays& in, F f) {
  const size_t n = std::min(in.lng.size(), in.lat.size());
  LngLatArrays out;
  out.lng.resize(n);
  out.lat.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const LngLat p = f(in.lng[i], in.lat[i]);
    out.lng[i] = p.lng;
    out.lat[i] = p.lat;
  }
  return out;
}

template <typename F>
PolygonList map_polygons(const PolygonList& polygons, F f) {
  PolygonList out;
  out.reserve(polygons.size());
  for (const auto& ring : polygons) {
    PolygonRing r;
    r.reserve(ring.size());
    for (const auto& p : ring) {
      const LngLat q = f(p.lng, p.lat);
      // Stored points put latitude first while `f` works longitude first, so the order flips here.
      // Equal points shift equally, so a closed ring stays closed.
      r.push_back({q.lat, q.lng});
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// x is negative west of 105, hence the fabs under the root. The sum is in metres: at x = y = 0
// only the constants remain, -100 here and 300 in transform_lng.
double transform_lat(double x, double y) {
  double r = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::fabs(x));
  r += (20.0 * std::sin(6.0 * x * PI) + 20.0 * std::sin(2.0 * x * PI)) * 2.0 / 3.0;
  r += (20.0 * std::sin(y * PI) + 40.0 * std::sin(y / 3.0 * PI)) * 2.0 / 3.0;
  r += (160.0 * std::sin(y / 12.0 * PI) + 320.0 * std::sin(y * PI / 30.0)) * 2.0 / 3.0;
  return r;
}

double transform_lng(double x, double y) {
  double r = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::fabs(x));
  r += (20.0 * std::sin(6.0 * x * PI) + 20.0 * std::sin(2.0 * x * PI)) * 2.0 / 3.0;
  r += (20.0 * std::sin(x * PI) + 40.0 * std::sin(x / 3.0 * PI)) * 2.0 / 3.0;
  r += (150.0 * std::sin(x / 12.0 * PI) + 300.0 * std::sin(x / 30.0 * PI)) * 2.0 / 3.0;
  return r;
}

bool out_of_china(double lng, double lat, const ChinaBox& box) { return !box.contains(lng, lat); }

LngLat gcj02_offset(double lng, double lat) {
  double d_lat = transform_lat(lng - 105.0, lat - 35.0);
  double d_lng = transform_lng(lng - 105.0, lat - 35.0);
  const double rad = lat / 180.0 * PI;
  double magic = std::sin(rad);
  magic = 1.0 - GCJ_EE * magic * magic;
  const double sqrt_magic = std::sqrt(magic);
  // Metres become degrees through the local radius of curvature, along the meridian for latitude
  // and along the parallel for longitude. At (105, 35) the raw -100 and 300 give about -0.0009 and
  // +0.0033 degrees.
  d_lat = (d_lat * 180.0) / ((GCJ_A * (1.0 - GCJ_EE)) / (magic * sqrt_magic) * PI);
  d_lng = (d_lng * 180.0) / (GCJ_A / sqrt_magic * std::cos(rad) * PI);
  return {d_lng, d_lat};
}

LngLat wgs84_to_gcj02(double lng, double lat, const DatumShift& shift) {
  return forward(lng, lat, shift.box);
}

LngLat gcj02_to_wgs84(double lng, double lat, const DatumShift& shift) {
  switch (shift.inverse) {
    case InverseMethod::FixedPasses:
      return inverse_fixed(lng, lat, shift);
    case InverseMethod::Converging:
      return inverse_converging(lng, lat, shift);
    case InverseMethod::OneStep:
      return inverse_one_step(lng, lat);
    case InverseMethod::ArrayPasses: {
      const LngLatArrays r = inverse_array({{lng}, {lat}}, shift);
      return {r.lng[0], r.lat[0]};
    }
  }
  return {lng, lat};
}

LngLat gcj02_to_bd09(double lng, double lat) {
  const double z = std::sqrt(lng * lng + lat * lat) + 0.00002 * std::sin(lat * BD_K);
  const double theta = std::atan2(lat, lng) + 0.000003 * std::cos(lng * BD_K);
  return {z * std::cos(theta) + 0.0065, z * std::sin(theta) + 0.006};
}

// Takes the constant shift off first, then the wobble. The wobble is evaluated at x and y, which
// still carry it, so a round trip comes back close but not exact.
LngLat bd09_to_gcj02(double lng, double lat) {
  const double x = lng - 0.0065;
  const double y = lat - 0.006;
  const double z = std::sqrt(x * x + y * y) - 0.00002 * std::sin(y * BD_K);
  const double theta = std::atan2(y, x) - 0.000003 * std::cos(x * BD_K);
  return {z * std::cos(theta), z * std::sin(theta)};
}

LngLat wgs84_to_bd09(double lng, double lat, const DatumShift& shift) {
  const LngLat g = wgs84_to_gcj02(lng, lat, shift);
  return gcj02_to_bd09(g.lng, g.lat);
}

LngLat bd09_to_wgs84(double lng, double lat, const DatumShift& shift) {
  const LngLat g = bd09_to_gcj02(lng, lat);
  return gcj02_to_wgs84(g.lng, g.lat, shift);
}

// Without a `shift` argument arrays use the wide box and points the core box: (73, 40) is moved
// here but left alone by the point overload.
LngLatArrays wgs84_to_gcj02(const LngLatArrays& in, const DatumShift& shift) {
  return map_points(in, [&](double lng, double lat) { return forward(lng, lat, shift.box); });
}

LngLatArrays gcj02_to_wgs84(const LngLatArrays& in, const DatumShift& shift) {
  // ArrayPasses must see the array whole, since its stop test covers all points; through
  // map_points each point would stop on its own.
  if (shift.inverse == InverseMethod::ArrayPasses) return inverse_array(in, shift);
  return map_points(in, [&](double lng, double lat) { return gcj02_to_wgs84(lng, lat, shift); });
}

LngLatArrays gcj02_to_bd09(const LngLatArrays& in) {
  return map_points(in, [](double lng, double lat) { return gcj02_to_bd09(lng, lat); });
}

LngLatArrays bd09_to_gcj02(const LngLatArrays& in) {
  return map_points(in, [](double lng, double lat) { return bd09_to_gcj02(lng, lat); });
}

LngLatArrays wgs84_to_bd09(const LngLatArrays& in, const DatumShift& shift) {
  return gcj02_to_bd09(wgs84_to_gcj02(in, shift));
}

LngLatArrays bd09_to_wgs84(const LngLatArrays& in, const DatumShift& shift) {
  return gcj02_to_wgs84(bd09_to_gcj02(in), shift);
}

PolygonList convert_polygons_wgs84_to_gcj02(const PolygonList& polygons, const DatumShift& shift) {
  return map_polygons(polygons, [&](double lng, double lat) { return wgs84_to_gcj02(lng, lat, shift); });
}

PolygonList convert_polygons_gcj02_to_wgs84(const PolygonList& polygons, const DatumShift& shift) {
  return map_polygons(polygons, [&](double lng, double lat) { return gcj02_to_wgs84(lng, lat, shift); });
}

}  // namespace velmar
