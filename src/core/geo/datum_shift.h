#pragma once
// WGS84 <-> GCJ-02 (the offset datum of Chinese web maps) and GCJ-02 <-> BD-09.
// One implementation for every user: callers differ only in the box where the offsets apply,
// the way the inverse is solved and whether they work point by point or on arrays.
// All coordinates are degrees, longitude first. Pure functions, safe on any thread.
#include "core/geo/polygon_list.h"

#include <vector>

namespace velmar {

struct LngLat {
  double lng = 0.0;
  double lat = 0.0;
};

// Box where the GCJ-02 offsets apply; outside it points pass unchanged.
struct ChinaBox {
  double min_lng;
  double max_lng;
  double min_lat;
  double max_lat;
  bool inclusive;  // bounds themselves inside (true) or outside (false)

  constexpr bool contains(double lng, double lat) const {
    return inclusive ? (min_lng <= lng && lng <= max_lng && min_lat <= lat && lat <= max_lat)
                     : (min_lng < lng && lng < max_lng && min_lat < lat && lat < max_lat);
  }
};

// The program's own box (maps, picker, locator): bounds excluded.
inline constexpr ChinaBox CORE_CHINA_BOX{73.66, 135.05, 3.86, 53.55, false};
// The wider box of the batch and vector converters: bounds included.
inline constexpr ChinaBox WIDE_CHINA_BOX{72.004, 137.8347, 0.8293, 55.8271, true};

enum class InverseMethod {
  // Exactly `passes` corrections g += target - forward(g) from g = target; no threshold.
  FixedPasses,
  // At most `passes` steps g -= forward(g) - target; returns as soon as both differences are
  // below `tolerance` (tested before the step); when both differences grow, returns half a
  // step back at once.
  Converging,
  // At most `passes` steps g -= d on a whole array, stopping after a step once every point has
  // both differences below `tolerance`; points whose input lies outside the box keep their input.
  // A single point is an array of one.
  ArrayPasses,
  // One step: subtract the offsets evaluated at the shifted point itself; no box test.
  OneStep,
};

struct DatumShift {
  ChinaBox box = CORE_CHINA_BOX;
  InverseMethod inverse = InverseMethod::FixedPasses;
  int passes = 5;
  double tolerance = 1e-6;
};

inline constexpr DatumShift CORE_DATUM_SHIFT{CORE_CHINA_BOX, InverseMethod::FixedPasses, 5, 0.0};
inline constexpr DatumShift BATCH_DATUM_SHIFT{WIDE_CHINA_BOX, InverseMethod::Converging, 10, 1e-6};
inline constexpr DatumShift ARRAY_DATUM_SHIFT{WIDE_CHINA_BOX, InverseMethod::ArrayPasses, 5, 1e-6};
inline constexpr DatumShift ONE_STEP_DATUM_SHIFT{CORE_CHINA_BOX, InverseMethod::OneStep, 1, 0.0};

// Krasovsky 1940 ellipsoid.
inline constexpr double GCJ_A = 6378245.0;
inline constexpr double GCJ_EE = 0.006693421622965943;
// BD-09 angle factor pi * 3000 / 180.
inline constexpr double BD_K = 52.35987755982988;

// The offset series at x = lng - 105, y = lat - 35 (before scaling to degrees).
double transform_lat(double x, double y);
double transform_lng(double x, double y);

// True when the point lies outside the box.
bool out_of_china(double lng, double lat, const ChinaBox& box = CORE_CHINA_BOX);

// The GCJ-02 offset (dLng, dLat) in degrees at a point, with no box test.
LngLat gcj02_offset(double lng, double lat);

// Point shifts. The defaults are the program's own shift: exclusive core box, inverse by
// exactly five correction passes.
LngLat wgs84_to_gcj02(double lng, double lat, const DatumShift& shift = CORE_DATUM_SHIFT);
LngLat gcj02_to_wgs84(double lng, double lat, const DatumShift& shift = CORE_DATUM_SHIFT);

// BD-09 has no box: every point is offset.
LngLat gcj02_to_bd09(double lng, double lat);
LngLat bd09_to_gcj02(double lng, double lat);
LngLat wgs84_to_bd09(double lng, double lat, const DatumShift& shift = CORE_DATUM_SHIFT);
LngLat bd09_to_wgs84(double lng, double lat, const DatumShift& shift = CORE_DATUM_SHIFT);

// Coordinate arrays of equal length (a shorter one limits the other).
struct LngLatArrays {
  std::vector<double> lng;
  std::vector<double> lat;
};

LngLatArrays wgs84_to_gcj02(const LngLatArrays& in, const DatumShift& shift = ARRAY_DATUM_SHIFT);
LngLatArrays gcj02_to_wgs84(const LngLatArrays& in, const DatumShift& shift = ARRAY_DATUM_SHIFT);
LngLatArrays gcj02_to_bd09(const LngLatArrays& in);
LngLatArrays bd09_to_gcj02(const LngLatArrays& in);
LngLatArrays wgs84_to_bd09(const LngLatArrays& in, const DatumShift& shift = ARRAY_DATUM_SHIFT);
LngLatArrays bd09_to_wgs84(const LngLatArrays& in, const DatumShift& shift = ARRAY_DATUM_SHIFT);

// Every [lat, lng] point of the rings shifted; the input is left as it is.
PolygonList convert_polygons_wgs84_to_gcj02(const PolygonList& polygons,
                                            const DatumShift& shift = CORE_DATUM_SHIFT);
PolygonList convert_polygons_gcj02_to_wgs84(const PolygonList& polygons,
                                            const DatumShift& shift = CORE_DATUM_SHIFT);

}  // namespace velmar
