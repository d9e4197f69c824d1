/*
 * Lists the tiles of a box, optionally limited to a region, without storing them. The constructor
 * sorts the region's edges by longitude; a cursor then sweeps each zoom from west to east and
 * works out the rows to visit one column at a time. Both next and skip consume those row spans and
 * load the next column when they run out. List and cursors share one data block, in which only the
 * lazily computed total changes after construction.
 */
#include "core/tiles/tile_list.h"

#include "core/tiles/tile_math.h"

#include <algorithm>
#include <mutex>

namespace velmar {

namespace {

// Tolerance in degrees for touching: far below a tile at the deepest zoom (3e-7 degrees), it
// only makes sure a tile that touches the region is never lost to rounding.
constexpr double TOUCH_EPS = 1e-10;

// A ring segment with x as longitude and y as latitude. polygon is the index of its polygon,
// shared by shell and holes so that their crossings can be paired.
struct Edge {
  double x1, y1, x2, y2;
  double minx, maxx;
  int polygon;
};

}  // namespace

// Held through shared_ptr, so a cursor keeps working after its TileList is gone.
struct TileList::Data {
  int min_zoom = 0;
  int max_zoom = -1;
  double min_lat = 0, max_lat = 0, min_lon = 0, max_lon = 0;
  std::shared_ptr<const TileRegion> region;
  std::vector<Edge> edges;  // every ring edge of the region, by ascending minx
  mutable std::once_flag total_once;
  mutable std::int64_t total = 0;

  struct Range {
    int x1, x2, y1, y2;
  };
  // Row numbers grow southwards, so the top row comes from max_lat. Sorting the corners keeps x1
  // <= x2 and y1 <= y2.
  Range range(int z) const {
    const TileXY a = lat_lon_to_tile(max_lat, min_lon, z);
    const TileXY b = lat_lon_to_tile(min_lat, max_lon, z);
    return {std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)};
  }
};

namespace {

// North edge of row y. Passing 2^z gives the south edge of the last row.
double row_lat(int y, int z) { return tile_to_lat_lon(0, y, z).lat; }

// Rows whose band [lat(y+1), lat(y)] meets [lo, hi]; false when none.
bool rows_for(double lo, double hi, int z, int* first, int* last) {
  const int n_1 = (1 << z) - 1;
  if (hi < row_lat(n_1 + 1, z) || lo > row_lat(0, z)) return false;
  // The projected row is a first guess, moved until it is the northernmost row touching hi. A
  // latitude on a shared edge belongs to both rows: at zoom 1, lo = hi = 0 gives rows 0 to 1.
  int a = lat_lon_to_tile(hi, 0.0, z).y;
  while (a > 0 && row_lat(a, z) <= hi) --a;
  while (a < n_1 && row_lat(a + 1, z) > hi) ++a;
  // The same correction southwards, ending at the last row whose north edge is not below lo.
  int b = lat_lon_to_tile(lo, 0.0, z).y;
  while (b < n_1 && row_lat(b + 1, z) >= lo) ++b;
  while (b > 0 && row_lat(b, z) < lo) --b;
  if (a > b) return false;
  *first = a;
  *last = b;
  return true;
}

// Expects a closed ring: only neighbouring points are joined, so without the repeated first point
// the last side would be absent.
void add_ring(const std::vector<LngLat>& ring, int polygon, std::vector<Edge>* edges) {
  for (size_t i = 0; i + 1 < ring.size(); ++i) {
    const LngLat& p = ring[i];
    const LngLat& q = ring[i + 1];
    edges->push_back({p.lng, p.lat, q.lng, q.lat, std::min(p.lng, q.lng), std::max(p.lng, q.lng), polygon});
  }
}

}  // namespace

TileList::TileList(int min_zoom, int max_zoom, double min_lat, double max_lat, double min_lon, double max_lon)
    : TileList(min_zoom, max_zoom, min_lat, max_lat, min_lon, max_lon, nullptr) {}

TileList::TileList(int min_zoom, int max_zoom, double min_lat, double max_lat, double min_lon, double max_lon,
                   std::shared_ptr<const TileRegion> region)
    : d_(std::make_shared<Data>()) {
  d_->min_zoom = std::max(min_zoom, 0);
  d_->max_zoom = std::min(max_zoom, MAX_TILE_ZOOM);
  d_->min_lat = min_lat;
  d_->max_lat = max_lat;
  d_->min_lon = min_lon;
  d_->max_lon = max_lon;
  // A region without polygons counts as no region, and the list then covers the whole box.
  if (region && !region->empty()) {
    d_->region = std::move(region);
    int index = 0;
    for (const RegionPolygon& p : d_->region->polygons()) {
      add_ring(p.shell, index, &d_->edges);
      for (const auto& hole : p.holes) add_ring(hole, index, &d_->edges);
      ++index;
    }
    // This order lets the sweep pick up edges with one index that only moves forward within a
    // zoom.
    std::sort(d_->edges.begin(), d_->edges.end(), [](const Edge& a, const Edge& b) { return a.minx < b.minx; });
  }
}

bool TileList::by_region() const { return d_->region != nullptr; }

std::shared_ptr<const TileRegion> TileList::region() const { return d_->region; }

std::int64_t TileList::total() const {
  // The count runs once, and threads asking meanwhile wait for it. With a region it walks every
  // zoom, so the first call can be slow; without one it is a plain calculation.
  std::call_once(d_->total_once, [this] {
    if (!d_->region) {
      d_->total = calculate_tile_count_for_range(d_->min_lat, d_->max_lat, d_->min_lon, d_->max_lon,
                                                 d_->min_zoom, d_->max_zoom);
      return;
    }
    Cursor c(d_);
    d_->total = c.skip(INT64_MAX);
  });
  return d_->total;
}

TileList::Cursor TileList::begin(std::int64_t offset) const {
  Cursor c(d_);
  if (offset > 0) c.skip(offset);
  return c;
}

TileList::Cursor::Cursor(std::shared_ptr<const Data> data) : d_(std::move(data)) {
  z_ = d_->min_zoom - 1;  // load_column starts the first zoom
  // This column range is empty, so the first step in load_column passes its end and moves on to a
  // zoom.
  x_ = 0;
  x2_ = -1;
}

// Moves to the next column that has rows and leaves its spans sorted and disjoint, with y_ on the
// first row. Call it only when the current column is used up, as it discards the remaining spans.
// Returns false and sets done_ after the last zoom.
bool TileList::Cursor::load_column() {
  spans_.clear();
  span_ = 0;
  while (true) {
    ++x_;
    if (x_ > x2_) {
      if (++z_ > d_->max_zoom) {
        done_ = true;
        return false;
      }
      const Data::Range r = d_->range(z_);
      x_ = r.x1;
      x2_ = r.x2;
      // Column widths change with the zoom, so the sweep over the edges starts again from the
      // west.
      next_edge_ = 0;
      active_.clear();
    }
    const Data::Range r = d_->range(z_);
    if (!d_->region) {
      spans_.push_back({r.y1, r.y2});
      y_ = r.y1;
      return true;
    }
    // Rows of this column that meet the region: those met by a ring edge inside the column,
    // plus those inside the region on the column's middle line.
    const double w = tile_to_lat_lon(x_, 0, z_).lng;
    const double e = tile_to_lat_lon(x_ + 1, 0, z_).lng;
    const double wl = w - TOUCH_EPS;
    const double el = e + TOUCH_EPS;
    const auto& edges = d_->edges;
    while (next_edge_ < edges.size() && edges[next_edge_].minx <= el) active_.push_back(static_cast<int>(next_edge_++));
    // Columns advance eastwards, so an edge that ends west of this one cannot matter again at this
    // zoom.
    active_.erase(std::remove_if(active_.begin(), active_.end(), [&](int i) { return edges[i].maxx < wl; }),
                  active_.end());
    if (active_.empty()) {
      // Nothing of the region in this column; jump to the next column an edge reaches.
      if (next_edge_ >= edges.size()) {
        // No edges are left; the next step passes x2_ and opens the next zoom.
        x_ = x2_;
      } else {
        const double next_x = edges[next_edge_].minx;
        // The loop adds 1 again, so an edge starting in column 10 sets x_ to 8 and column 9 is
        // examined next. The jump is taken only when it leads forward.
        const int col = lat_lon_to_tile(0.0, next_x, z_).x - 2;  // rounding may put it one early
        if (col > x_) x_ = std::min(col, x2_);
      }
      continue;
    }
    scratch_.clear();
    crossings_.clear();
    const double xm = (w + e) / 2.0;
    for (int i : active_) {
      const Edge& g = edges[i];
      double lo, hi;
      // A vertical edge has dx = 0 and would divide by zero below; its whole height lies in the
      // column.
      if (g.x1 == g.x2) {
        lo = std::min(g.y1, g.y2);
        hi = std::max(g.y1, g.y2);
      } else {
        const double dx = g.x2 - g.x1;
        double t0 = (wl - g.x1) / dx;
        double t1 = (el - g.x1) / dx;
        if (t0 > t1) std::swap(t0, t1);
        // Where the edge ends inside the column, its own end point is used instead of
        // extrapolating. An edge from (0, 0) to (4, 8) in a column from 1 to 2 has t from 0.25 to
        // 0.5, so it covers latitudes 2 to 4, tolerance aside.
        const double ya = t0 <= 0.0 ? g.y1 : (t0 >= 1.0 ? g.y2 : g.y1 + t0 * (g.y2 - g.y1));
        const double yb = t1 >= 1.0 ? g.y2 : (t1 <= 0.0 ? g.y1 : g.y1 + t1 * (g.y2 - g.y1));
        lo = std::min(ya, yb);
        hi = std::max(ya, yb);
        // The strict comparison puts a vertex lying exactly on the middle line on one side only,
        // so it isn't counted twice and crossings stay even for closed rings.
        if ((g.x1 > xm) != (g.x2 > xm)) crossings_.push_back({g.polygon, g.y1 + (xm - g.x1) / dx * (g.y2 - g.y1)});
      }
      scratch_.push_back({lo - TOUCH_EPS, hi + TOUCH_EPS});
    }
    std::sort(crossings_.begin(), crossings_.end());
    // Sorted by polygon and then latitude, crossings alternate between entering and leaving. A
    // shell crossed at 0 and 5 with a hole at 2 and 3 gives 0 to 2 and 3 to 5.
    for (size_t i = 0; i + 1 < crossings_.size(); i += 2) {
      if (crossings_[i].first != crossings_[i + 1].first) {
        --i;  // an odd count on a polygon cannot happen on closed rings; stay in step anyway
        continue;
      }
      scratch_.push_back({crossings_[i].second, crossings_[i + 1].second});
    }
    for (const auto& iv : scratch_) {
      int a, b;
      if (!rows_for(iv.first, iv.second, z_, &a, &b)) continue;
      a = std::max(a, r.y1);
      b = std::min(b, r.y2);
      if (a <= b) spans_.push_back({a, b});
    }
    // The region passes through this column only outside the box's rows, so the sweep goes on.
    if (spans_.empty()) continue;
    std::sort(spans_.begin(), spans_.end());
    size_t k = 0;
    for (size_t i = 1; i < spans_.size(); ++i) {
      // Overlapping or adjoining spans are merged, otherwise a tile met by two edges would be
      // listed twice. Rows 3-5 and 6-8 become 3-8, while 3-5 and 7-8 stay apart.
      if (spans_[i].first <= spans_[k].second + 1) {
        spans_[k].second = std::max(spans_[k].second, spans_[i].second);
      } else {
        spans_[++k] = spans_[i];
      }
    }
    spans_.resize(k + 1);
    y_ = spans_[0].first;
    return true;
  }
}

// With spans 3-5 and 8-9 and y_ at 4, the result is 2 + 2 = 4.
std::int64_t TileList::Cursor::left_in_column() const {
  if (span_ >= spans_.size()) return 0;
  std::int64_t n = spans_[span_].second - y_ + 1;
  for (size_t i = span_ + 1; i < spans_.size(); ++i) n += spans_[i].second - spans_[i].first + 1;
  return n;
}

// Yields tiles by zoom, then column, then row. The next column is loaded only when another tile is
// asked for, and *tile is untouched when false is returned.
bool TileList::Cursor::next(Tile* tile) {
  while (!done_) {
    if (span_ < spans_.size()) {
      *tile = {z_, x_, y_};
      ++position_;
      if (y_ == spans_[span_].second) {
        if (++span_ < spans_.size()) y_ = spans_[span_].first;
      } else {
        ++y_;
      }
      return true;
    }
    load_column();
  }
  return false;
}

// Passes over whole columns by their counts instead of visiting tiles. Returns less than n only
// when the list ends first.
std::int64_t TileList::Cursor::skip(std::int64_t n) {
  std::int64_t skipped = 0;
  while (skipped < n && !done_) {
    const std::int64_t left = left_in_column();
    if (left == 0) {
      load_column();
      continue;
    }
    if (left <= n - skipped) {
      skipped += left;
      // Marks the column as used up, so left_in_column gives 0 and the next one is loaded.
      span_ = spans_.size();
      continue;
    }
    // The target lies inside this column, so the spans cannot run out here. With spans 3-5 and
    // 8-9, y_ at 3 and 4 to skip, the first span takes 3 and y_ ends at 9.
    std::int64_t want = n - skipped;
    while (want > 0) {
      const std::int64_t here = spans_[span_].second - y_ + 1;
      if (want < here) {
        y_ += static_cast<int>(want);
        skipped += want;
        want = 0;
      } else {
        want -= here;
        skipped += here;
        if (++span_ < spans_.size()) y_ = spans_[span_].first;
      }
    }
  }
  // Skipped tiles count towards the position just like those returned by next.
  position_ += skipped;
  return skipped;
}

TileList get_tile_list_rect(int min_zoom, int max_zoom, double min_lat, double max_lat, double min_lon,
                            double max_lon) {
  return TileList(min_zoom, max_zoom, min_lat, max_lat, min_lon, max_lon);
}

TileList get_tile_list(int min_zoom, int max_zoom, double min_lat, double max_lat, double min_lon,
                       double max_lon, const PolygonList& polygons, bool enable_crop) {
  if (!enable_crop || polygons.empty()) return get_tile_list_rect(min_zoom, max_zoom, min_lat, max_lat, min_lon, max_lon);
  return TileList(min_zoom, max_zoom, min_lat, max_lat, min_lon, max_lon, std::make_shared<TileRegion>(polygons));
}

}  // namespace velmar
