#pragma once
// The tiles of a download, produced lazily in the order zoom, then column, then row (all
// ascending), so a job of tens of millions of tiles needs no more memory than a small one.
#include "core/geo/polygon_list.h"
#include "core/tiles/tile_region.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace velmar {

struct Tile {
  int z = 0;
  int x = 0;
  int y = 0;
  bool operator==(const Tile& o) const { return z == o.z && x == o.x && y == o.y; }
  bool operator!=(const Tile& o) const { return !(*this == o); }
  bool operator<(const Tile& o) const {
    return z != o.z ? z < o.z : (x != o.x ? x < o.x : y < o.y);
  }
};

class TileList {
 public:
  // Every tile of the box from min_zoom to max_zoom (columns and rows from the tile holding
  // (max_lat, min_lon) to the tile holding (min_lat, max_lon), both ends included).
  TileList(int min_zoom, int max_zoom, double min_lat, double max_lat, double min_lon, double max_lon);
  // The tiles of that box whose rectangle in degrees meets the region (touching counts); the
  // whole box when the region is null or empty.
  TileList(int min_zoom, int max_zoom, double min_lat, double max_lat, double min_lon, double max_lon,
           std::shared_ptr<const TileRegion> region);

  bool by_region() const;
  // The region used for selection (null for a box list); cropping should use the same one.
  std::shared_ptr<const TileRegion> region() const;

  // Number of tiles. The first call walks the columns once without keeping any tile; later
  // calls return the kept number. Safe from several threads.
  std::int64_t total() const;

  struct Data;

  // Reads the list forward; independent of the TileList it came from (it shares its data).
  class Cursor {
   public:
    // The next tile; false at the end.
    bool next(Tile* tile);
    // Moves past up to n tiles without producing them; returns how many were skipped.
    std::int64_t skip(std::int64_t n);
    // Tiles produced or skipped so far.
    std::int64_t position() const { return position_; }

   private:
    friend class TileList;
    explicit Cursor(std::shared_ptr<const Data> data);
    bool load_column();  // spans of the next column that has any; false at the end
    std::int64_t left_in_column() const;

    std::shared_ptr<const Data> d_;
    int z_ = 0;
    int x_ = 0;    // column whose spans are loaded
    int x2_ = -1;  // last column of the box at zoom z_
    std::vector<std::pair<int, int>> spans_;  // row ranges of column x_, inclusive, ascending
    size_t span_ = 0;
    int y_ = 0;  // next row, inside spans_[span_]
    size_t next_edge_ = 0;
    std::vector<int> active_;
    std::vector<std::pair<double, double>> scratch_;
    std::vector<std::pair<int, double>> crossings_;
    bool done_ = false;
    std::int64_t position_ = 0;
  };

  // A cursor at the head of the list, moved past `offset` tiles (a resumed job).
  Cursor begin(std::int64_t offset = 0) const;

 private:
  std::shared_ptr<Data> d_;
};

// The job's list: by the polygons when cropping is on and polygons are given, else by the box;
// with no usable ring the box is listed.
TileList get_tile_list(int min_zoom, int max_zoom, double min_lat, double max_lat, double min_lon,
                       double max_lon, const PolygonList& polygons, bool enable_crop);
TileList get_tile_list_rect(int min_zoom, int max_zoom, double min_lat, double max_lat, double min_lon,
                            double max_lon);

}  // namespace velmar
