// Tile selection and cropping speed on a province-sized region of about 2,000 vertices.
// Reference for the selection: every tile of the box tested on its own against the polygon with
// GEOS (plain and prepared). Prints FIGURE lines.
#include "core/geo/geos_util.h"
#include "core/tiles/tile_imaging.h"
#include "core/tiles/tile_list.h"
#include "core/tiles/tile_math.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

using namespace velmar;

namespace {

// The steady clock has no fixed starting date, so only the difference of two readings means
// anything; changes to the system time do not disturb it.
double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The key includes its colon. A line "VmHWM:   204800 kB" is cut after the key, trimmed, split at
// the space and divided by 1024, giving 200. The result is -1 when the file or the line is
// missing.
double status_mb(const char* key) {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith(key)) return line.mid(static_cast<int>(strlen(key))).trimmed().split(' ').first().toDouble() / 1024.0;
  }
  return -1;
}

// Six significant digits round large counts: 12345678 prints as 1.23457e+07. The counts in the
// zoom loop are printed as integers for that reason and stay exact.
void figure(const char* name, double value) { std::printf("FIGURE %s %.6g\n", name, value); }

// A province-like outline: a wobbly ring around (113.6, 33.9), about 5 by 4 degrees.
PolygonRing province(int vertices) {
  // The fixed seed makes the outline repeatable, so figures from different runs with the same
  // standard library describe the same region.
  std::mt19937 rng(20240601);
  std::uniform_real_distribution<double> phase(0, 2 * M_PI);
  double ph[6];
  for (double& p : ph) p = phase(rng);
  std::uniform_real_distribution<double> noise(-0.02, 0.02);
  PolygonRing ring;
  for (int i = 0; i < vertices; ++i) {
    const double a = 2 * M_PI * i / vertices;
    // The waves and the noise add up to at most 0.38, so r stays between 0.62 and 1.38. With r
    // positive and the angle always growing, the outline cannot cross itself.
    double r = 1.0 + 0.18 * std::sin(3 * a + ph[0]) + 0.1 * std::sin(7 * a + ph[1]) + 0.05 * std::sin(17 * a + ph[2]) +
               0.03 * std::sin(41 * a + ph[3]) + noise(rng);
    // Latitude comes first here, while the GEOS points in main are longitude first. The first
    // vertex is not repeated at the end of the ring.
    ring.push_back({33.9 + 2.0 * r * std::sin(a), 113.6 + 2.5 * r * std::cos(a)});
  }
  return ring;
}

struct Box {
  double min_lat, max_lat, min_lon, max_lon;
};

Box box_of(const PolygonRing& ring) {
  // Starts inside out, so the first vertex replaces all four bounds. An empty ring would return
  // this inverted box unchanged.
  Box b{90, -90, 180, -180};
  for (const auto& p : ring) {
    b.min_lat = std::min(b.min_lat, p.lat);
    b.max_lat = std::max(b.max_lat, p.lat);
    b.min_lon = std::min(b.min_lon, p.lng);
    b.max_lon = std::max(b.max_lon, p.lng);
  }
  return b;
}

std::int64_t drain(const TileList& list, std::uint64_t* checksum) {
  TileList::Cursor c = list.begin();
  Tile t;
  std::int64_t n = 0;
  std::uint64_t sum = 0;
  while (c.next(&t)) {
    ++n;
    // The sum depends on order as well as content: (1,2) then (1,3) gives 33 * m + 34, the reverse
    // gives 34 * m + 33, m being the multiplier. Overflow wraps, as unsigned arithmetic does. The
    // zoom is not mixed in, so sums are compared within a single zoom only.
    sum = sum * 1099511628211ULL + static_cast<std::uint64_t>(t.x) * 31 + static_cast<std::uint64_t>(t.y);
  }
  *checksum = sum;
  return n;
}

// Per-tile GEOS test over the whole box, in the same order; returns the tiles selected.
std::int64_t brute_force(int z, const Box& b, const GEOSGeometry* poly, bool prepared, std::uint64_t* checksum) {
  GEOSContextHandle_t h = geos_context();
  // The prepared form is built inside the timed call, so its cost counts against the prepared
  // reference. Without it the handle stays null and is not used.
  GeosPrepared prep(prepared ? GEOSPrepare_r(h, poly) : nullptr);
  // Tile rows grow southwards, so the north-west corner (highest latitude, lowest longitude) gives
  // the smallest x and y, and the opposite corner the largest.
  const TileXY a = lat_lon_to_tile(b.max_lat, b.min_lon, z);
  const TileXY c = lat_lon_to_tile(b.min_lat, b.max_lon, z);
  std::int64_t n = 0;
  std::uint64_t sum = 0;
  // Columns outside, rows inside: this must stay the order in which the list's cursor yields
  // tiles, or the checksums differ even when the same tiles are selected.
  for (int x = a.x; x <= c.x; ++x) {
    for (int y = a.y; y <= c.y; ++y) {
      const LngLat nw = tile_to_lat_lon(x, y, z);
      const LngLat se = tile_to_lat_lon(x + 1, y + 1, z);
      GeosGeometry rect = geos_rectangle(nw.lng, se.lat, se.lng, nw.lat);
      const char hit = prepared ? GEOSPreparedIntersects_r(h, prep.get(), rect.get())
                                : GEOSIntersects_r(h, poly, rect.get());
      // GEOS answers 1 for true, 0 for false and 2 for an error, so a plain truth test would count
      // errors as hits. A tile that merely touches the outline counts as intersecting.
      if (hit == 1) {
        ++n;
        sum = sum * 1099511628211ULL + static_cast<std::uint64_t>(x) * 31 + static_cast<std::uint64_t>(y);
      }
    }
  }
  *checksum = sum;
  return n;
}

// A map-like tile: flat areas, blocks and roads, saved as a tile server would (default level).
QByteArray fixture_tile() {
  QImage img(256, 256, QImage::Format_ARGB32);
  img.fill(QColor(242, 239, 233));
  std::mt19937 rng(7);
  // Positions reach 20 pixels beyond the tile on either side, so shapes are cut by its edges.
  // Divided by 6 and added to 10, they give block sides from 7 to 56 pixels.
  std::uniform_int_distribution<int> pos(-20, 276);
  {
    // The inner block destroys the painter before the image is saved, so all painting has ended by
    // then.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < 25; ++i)
      p.fillRect(QRect(pos(rng), pos(rng), 10 + pos(rng) / 6, 10 + pos(rng) / 6), QColor(170 + i, 200, 160 + 2 * i));
    for (int i = 0; i < 30; ++i) {
      p.setPen(QPen(i % 3 ? QColor(255, 255, 255) : QColor(250, 200, 90), 1 + i % 5));
      p.drawLine(pos(rng), pos(rng), pos(rng), pos(rng));
    }
  }
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const PolygonRing ring = province(2000);
  const PolygonList polygons{ring};
  const Box b = box_of(ring);
  figure("region_vertices", static_cast<double>(ring.size()));
  std::printf("region box lat %.3f..%.3f lon %.3f..%.3f\n", b.min_lat, b.max_lat, b.min_lon, b.max_lon);

  double t0 = now_s();
  // Built once and shared by all the lists and the crops below. Its cost has its own figure and is
  // in none of the selection rates.
  auto region = std::make_shared<TileRegion>(polygons);
  figure("region_prepare_ms", (now_s() - t0) * 1000);

  // Selection per zoom: counting, then producing every tile.
  std::uint64_t sum14 = 0;
  std::int64_t tiles14 = 0;
  double enum14_s = 0;
  std::int64_t all = 0;
  double all_s = 0;
  for (int z = 14; z <= 16; ++z) {
    const TileList list(z, z, b.min_lat, b.max_lat, b.min_lon, b.max_lon, region);
    t0 = now_s();
    // Counting and walking are timed apart and must agree; a difference is printed, but the run
    // goes on.
    const std::int64_t total = list.total();
    const double count_s = now_s() - t0;
    std::uint64_t sum = 0;
    t0 = now_s();
    const std::int64_t n = drain(list, &sum);
    const double enum_s = now_s() - t0;
    if (n != total) std::printf("MISMATCH total %lld produced %lld\n", (long long)total, (long long)n);
    std::printf("FIGURE z%d_selected_tiles %lld\n", z, (long long)n);
    std::printf("FIGURE z%d_box_tiles %lld\n", z,
                (long long)calculate_tile_count_for_range(b.min_lat, b.max_lat, b.min_lon, b.max_lon, z, z));
    std::printf("FIGURE z%d_enumeration_tiles_per_s %.6g\n", z, n / enum_s);
    std::printf("FIGURE z%d_count_tiles_per_s %.6g\n", z, n / count_s);
    all += n;
    all_s += enum_s;
    // Zoom 14 is kept for the GEOS comparison. Each further zoom has about four times the tiles,
    // which makes testing them one by one far slower.
    if (z == 14) {
      sum14 = sum;
      tiles14 = n;
      enum14_s = enum_s;
    }
  }
  // All tiles over all the time, so the zoom with the most tiles weighs most; it is not the mean
  // of the three rates.
  figure("z14_16_enumeration_tiles_per_s", all / all_s);

  // Reference at zoom 14: the same tiles, one GEOS test per tile.
  GeosGeometry poly;
  {
    std::vector<LngLat> pts;
    for (const auto& p : ring) pts.push_back({p.lng, p.lat});
    // GEOS needs a closed ring, whose last point equals its first, and province() leaves it open.
    pts.push_back(pts.front());
    poly = geos_polygon(pts);
  }
  std::uint64_t ref_sum = 0;
  t0 = now_s();
  const std::int64_t ref_n = brute_force(14, b, poly.get(), false, &ref_sum);
  const double ref_s = now_s() - t0;
  std::printf("reference z14: %lld tiles, same list: %s\n", (long long)ref_n,
              (ref_n == tiles14 && ref_sum == sum14) ? "yes" : "NO");
  // Divides by the tiles selected, not by the box tiles tested, as the enumeration rates do, so
  // the two can be compared.
  figure("z14_bruteforce_geos_tiles_per_s", ref_n / ref_s);
  // Compares with the walk alone: neither list.total() nor the preparation of the region is in
  // enum14_s.
  figure("ratio_vs_bruteforce_geos", ref_s / enum14_s);
  std::uint64_t prep_sum = 0;
  t0 = now_s();
  const std::int64_t prep_n = brute_force(14, b, poly.get(), true, &prep_sum);
  const double prep_s = now_s() - t0;
  std::printf("prepared reference z14: %lld tiles, same list: %s\n", (long long)prep_n,
              (prep_n == tiles14 && prep_sum == sum14) ? "yes" : "NO");
  figure("ratio_vs_prepared_geos", prep_s / enum14_s);

  // Flat memory: a job of tens of millions of tiles (zooms 14 to 18) read to the end.
  const double rss_before = status_mb("VmHWM:");
  {
    const TileList big(14, 18, b.min_lat, b.max_lat, b.min_lon, b.max_lon, region);
    t0 = now_s();
    const std::int64_t total = big.total();
    std::uint64_t sum = 0;
    const std::int64_t n = drain(big, &sum);
    const double s = now_s() - t0;
    if (n != total) std::printf("MISMATCH total %lld produced %lld\n", (long long)total, (long long)n);
    figure("z14_18_selected_tiles", static_cast<double>(n));
    figure("z14_18_count_and_enumeration_tiles_per_s", n / s);
  }
  figure("enumeration_peak_rss_mb", status_mb("VmHWM:"));
  // VmHWM is a peak that does not fall as memory is freed, so this shows how far the large list
  // pushed it above all earlier work. Zero means it stayed below the earlier peak.
  figure("enumeration_rss_growth_mb", status_mb("VmHWM:") - rss_before);

  // Crops: tiles on the region's outline at zoom 14 (the ones that are really cut).
  const QByteArray tile = fixture_tile();
  std::vector<Tile> edge_tiles;
  {
    const TileList list(14, 14, b.min_lat, b.max_lat, b.min_lon, b.max_lon, region);
    TileList::Cursor c = list.begin();
    Tile t;
    // No tile has column -1, so the first tile always starts a run.
    int prev_x = -1, prev_y = -2;
    while (c.next(&t) && edge_tiles.size() < 400) {
      // The first tile of each column run lies on the outline.
      if (t.x != prev_x || t.y != prev_y + 1) edge_tiles.push_back(t);
      // Updated for every tile, not just those kept. With rows 7, 8, 9 and 12 in one column, 7 and
      // 12 are taken; updating only on a take would make 9 look like a new run.
      prev_x = t.x;
      prev_y = t.y;
    }
  }
  t0 = now_s();
  std::int64_t changed = 0;
  // Adds 1 when the returned bytes differ from the input, so the comparison is part of the
  // measured time.
  for (const Tile& t : edge_tiles) changed += crop_tile_to_polygon(tile, t.z, t.x, t.y, *region, "png") != tile;
  const double crop_s = now_s() - t0;
  figure("crop_tiles", static_cast<double>(edge_tiles.size()));
  figure("crops_per_s", edge_tiles.size() / crop_s);
  // Decoding and encoding alone at the same level, to show what cropping adds.
  t0 = now_s();
  for (size_t i = 0; i < edge_tiles.size(); ++i) {
    QImage img = QImage::fromData(tile).convertToFormat(QImage::Format_ARGB32);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    // PNG is lossless, so the quality value changes only the compression effort, not the pixels.
    img.save(&buf, "PNG", 60);
  }
  figure("png_decode_encode_per_s", edge_tiles.size() / (now_s() - t0));
  std::printf("cropped tiles changed: %lld of %zu\n", (long long)changed, edge_tiles.size());
  return 0;
}
