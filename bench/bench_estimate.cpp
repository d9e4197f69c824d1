// The download settings' tile estimate. The precise count against the download job's own
// enumeration of the same region (its feeder walks the lazy tile list tile by tile), on a
// province-sized outline of 2,000 vertices; and the quick count on a country-sized outline at
// zoom 18. Prints FIGURE lines.
#include "core/tiles/tile_estimate.h"
#include "core/tiles/tile_list.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

using namespace velmar;

namespace {

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void figure(const char* name, double value) { std::printf("FIGURE %s %.6g\n", name, value); }

// A wobbly ring around (lat, lon) with the given half extents in degrees.
PolygonRing outline(double lat, double lon, double half_lat, double half_lon, int vertices, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> phase(0, 2 * M_PI);
  double ph[4];
  for (double& p : ph) p = phase(rng);
  std::uniform_real_distribution<double> noise(-0.02, 0.02);
  PolygonRing ring;
  for (int i = 0; i < vertices; ++i) {
    const double a = 2 * M_PI * i / vertices;
    const double r = 1.0 + 0.18 * std::sin(3 * a + ph[0]) + 0.1 * std::sin(7 * a + ph[1]) +
                     0.05 * std::sin(17 * a + ph[2]) + 0.03 * std::sin(41 * a + ph[3]) + noise(rng);
    ring.push_back({lat + half_lat * r * std::sin(a), lon + half_lon * r * std::cos(a)});
  }
  return ring;
}

TileEstimateRequest request_for(const PolygonRing& ring, int min_zoom, int max_zoom) {
  TileEstimateRequest r;
  r.min_zoom = min_zoom;
  r.max_zoom = max_zoom;
  r.min_lat = r.min_lon = 1e9;
  r.max_lat = r.max_lon = -1e9;
  for (const LatLng& p : ring) {
    r.min_lat = std::min(r.min_lat, p.lat);
    r.max_lat = std::max(r.max_lat, p.lat);
    r.min_lon = std::min(r.min_lon, p.lng);
    r.max_lon = std::max(r.max_lon, p.lng);
  }
  r.polygons = PolygonList{ring};
  return r;
}

}  // namespace

int main() {
  // Province: about 6 by 4.7 degrees; zooms 8 to 18 hold about 60 million tiles.
  const TileEstimateRequest province = request_for(outline(33.9, 113.6, 2.0, 2.5, 2000, 20240601), 8, 18);
  std::atomic<bool> stop{false};

  double t0 = now_s();
  const std::int64_t precise = *precise_tile_count(province, stop);
  const double precise_s = now_s() - t0;

  t0 = now_s();
  const TileList list = get_tile_list(province.min_zoom, province.max_zoom, province.min_lat, province.max_lat,
                                      province.min_lon, province.max_lon, *province.polygons, true);
  TileList::Cursor cursor = list.begin();
  Tile t;
  std::int64_t enumerated = 0;
  while (cursor.next(&t)) ++enumerated;
  const double enumeration_s = now_s() - t0;
  if (enumerated != precise) {
    std::fprintf(stderr, "precise count %lld differs from the job's list %lld\n", static_cast<long long>(precise),
                 static_cast<long long>(enumerated));
    return 1;
  }
  figure("estimate_province_tiles", double(precise));
  figure("precise_estimate_tiles_per_s", precise / precise_s);
  figure("job_enumeration_tiles_per_s", enumerated / enumeration_s);
  figure("ratio_vs_job_enumeration", enumeration_s / precise_s);

  // Country: about 50 by 30 degrees at zoom 18 (some hundred billion tiles in the box).
  const TileEstimateRequest country = request_for(outline(35.0, 104.0, 15.0, 25.0, 3000, 1949), 18, 18);
  t0 = now_s();
  const std::int64_t quick = approximate_tile_count(country);
  const double quick_s = now_s() - t0;
  figure("approximate_country_z18_tiles", double(quick));
  figure("approximate_country_z18_ms", quick_s * 1000.0);
  t0 = now_s();
  const std::int64_t quick_all =
      approximate_tile_count(request_for(outline(35.0, 104.0, 15.0, 25.0, 3000, 1949), 0, 18));
  figure("approximate_country_z0_18_ms", (now_s() - t0) * 1000.0);
  return quick_all > quick ? 0 : 1;
}
