/*
 * Checks layer stacking and polygon cropping by encoding small synthetic images as PNG, running
 * them through the tile code and reading single pixels of the decoded result. The crop tests build
 * their polygons from the tile's own corners, so the pixels that must survive follow from its
 * geometry. Two entry points are exercised: crop_tile_to_region takes a built TileRegion and
 * reports success through its return value, while crop_tile_to_polygon takes raw rings and hands
 * back the input bytes when it does not crop.
 */
#include "core/tiles/tile_imaging.h"
#include "core/tiles/tile_math.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace velmar;

namespace {

// PNG is lossless and keeps alpha, which lets the tests compare exact colours and whole byte
// arrays.
QByteArray png(const QImage& image) {
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  image.save(&b, "PNG");
  return out;
}

QImage solid(int size, QColor color) {
  QImage img(size, size, QImage::Format_ARGB32);
  img.fill(color);
  return img;
}

// Converting to one fixed format keeps the pixel checks independent of how the result was encoded.
// Undecodable bytes stay a null image.
QImage decode(const QByteArray& bytes) { return QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32); }

TEST(Composite, StacksLayersBottomFirst) {
  QImage top(4, 4, QImage::Format_ARGB32);
  top.fill(Qt::transparent);
  top.setPixel(1, 1, qRgba(0, 0, 255, 255));
  top.setPixel(2, 2, qRgba(0, 0, 255, 128));
  QString error;
  const QImage out = decode(composite_layers({png(solid(4, Qt::red)), png(top)}, &error));
  ASSERT_FALSE(out.isNull()) << error.toStdString();
  EXPECT_EQ(out.pixel(0, 0), qRgba(255, 0, 0, 255));  // label tile transparent: base shows
  EXPECT_EQ(out.pixel(1, 1), qRgba(0, 0, 255, 255));
  // Blue at alpha 128 over opaque red gives blue 128 and red 255 - 128 = 127; the tolerance of 2
  // absorbs rounding in the blend.
  const QRgb half = out.pixel(2, 2);
  EXPECT_NEAR(qRed(half), 127, 2);
  EXPECT_NEAR(qBlue(half), 128, 2);
  EXPECT_EQ(qAlpha(half), 255);
}

TEST(Composite, Failures) {
  struct Case {
    const char* name;
    QList<QByteArray> layers;
  };
  const Case cases[] = {
      {"256 and 512 pixel layers", {png(solid(256, Qt::red)), png(solid(512, Qt::blue))}},
      {"undecodable layer", {png(solid(8, Qt::red)), QByteArray("<html>busy</html>")}},
      {"no layer", {}},
  };
  // A failure has to show twice: an empty result and a message in error.
  for (const auto& c : cases) {
    QString error;
    EXPECT_TRUE(composite_layers(c.layers, &error).isEmpty()) << c.name;
    EXPECT_FALSE(error.isEmpty()) << c.name;
  }
}

struct TileBox {
  double west, south, east, north;
};
// A tile's south-east corner is the north-west corner of its diagonal neighbour, hence x + 1 and y
// + 1.
TileBox box_of(int z, int x, int y) {
  const LngLat nw = tile_to_lat_lon(x, y, z);
  const LngLat se = tile_to_lat_lon(x + 1, y + 1, z);
  return {nw.lng, se.lat, se.lng, nw.lat};
}

// Points are latitude first, as PolygonList expects, and the ring is left open.
PolygonList rect_polygon(double south, double north, double west, double east) {
  return {{{south, west}, {north, west}, {north, east}, {south, east}}};
}

TEST(Crop, RowsFollowWebMercator) {
  // A high-latitude tile, where linear and Mercator rows are far apart.
  const int z = 2, x = 2, y = 0;
  const TileBox t = box_of(z, x, y);
  const double edge = 76.0;
  // Rows are evenly spaced in Mercator y, not in degrees. This tile runs from about 85.05 down to
  // 66.51 degrees, so latitude 76 falls near row 170, while the linear formula gives about row
  // 125.
  const double merc_row = (mercator_y(t.north) - mercator_y(edge)) / (mercator_y(t.north) - mercator_y(t.south)) * 256;
  const double linear_row = (t.north - edge) / (t.north - t.south) * 256;
  ASSERT_GT(std::abs(merc_row - linear_row), 20.0);
  // Reaching one degree past the tile on the other three sides leaves the 76 degree line as the
  // only region edge inside it.
  const TileRegion region(rect_polygon(t.south - 1, edge, t.west - 1, t.east + 1));  // south of 76 degrees
  QByteArray out;
  QString error;
  ASSERT_TRUE(crop_tile_to_region(png(solid(256, Qt::green)), z, x, y, region, &out, &error));
  const QImage img = decode(out);
  const int r = static_cast<int>(merc_row);
  // Two rows of slack on either side keep the check off the edge row itself, whose pixels the
  // outline crosses.
  EXPECT_EQ(qAlpha(img.pixel(100, r - 2)), 0);
  EXPECT_EQ(qAlpha(img.pixel(100, r + 2)), 255);
  EXPECT_EQ(qAlpha(img.pixel(0, 255)), 255);
  EXPECT_EQ(qAlpha(img.pixel(255, 0)), 0);
  // Where the linear mapping would put the edge, the Mercator answer holds.
  const int l = static_cast<int>(linear_row);
  // With l near 125 and r near 170 the pixel lies north of the edge, so transparent is expected; a
  // linear crop would switch over right here.
  EXPECT_EQ(qAlpha(img.pixel(100, l)), l > r ? 255 : 0);
  EXPECT_EQ(img.pixel(100, 200), qRgba(0, 255, 0, 255));
}

TEST(Crop, KeepsTheTilesOwnTransparency) {
  const int z = 10, x = 843, y = 387;
  const TileBox t = box_of(z, x, y);
  const double mid_lng = (t.west + t.east) / 2;
  // West half of the tile.
  const TileRegion region(rect_polygon(t.south - 0.1, t.north + 0.1, t.west - 0.1, mid_lng));
  QImage tile = solid(256, QColor(10, 20, 30));
  tile.setPixel(10, 10, qRgba(10, 20, 30, 0));     // inside, transparent
  tile.setPixel(20, 20, qRgba(10, 20, 30, 100));   // inside, half transparent
  QByteArray out;
  QString error;
  ASSERT_TRUE(crop_tile_to_region(png(tile), z, x, y, region, &out, &error));
  const QImage img = decode(out);
  EXPECT_EQ(qAlpha(img.pixel(10, 10)), 0);
  EXPECT_EQ(qAlpha(img.pixel(20, 20)), 100);
  EXPECT_EQ(img.pixel(30, 30), qRgba(10, 20, 30, 255));
  // The region ends at mid_lng, the boundary between columns 127 and 128, so 126 is clearly inside
  // and 129 clearly outside.
  EXPECT_EQ(qAlpha(img.pixel(126, 128)), 255);
  EXPECT_EQ(qAlpha(img.pixel(129, 128)), 0);
  EXPECT_EQ(qAlpha(img.pixel(250, 10)), 0);
}

// Tile selection counts a mere touch as a hit, so such tiles do reach the crop although they share
// no area with the region.
TEST(Crop, TilesTouchingOnlyAlongAnEdgeOrCornerComeOutTransparent) {
  const int z = 12, x = 3372, y = 1552;
  const TileBox t = box_of(z, x, y);
  struct Case {
    const char* name;
    PolygonList polygons;
  };
  const Case cases[] = {
      {"east edge", rect_polygon(t.south, t.north, t.east, t.east + 0.05)},
      {"north edge", rect_polygon(t.north, t.north + 0.05, t.west - 0.05, t.east + 0.05)},
      {"south-west corner", rect_polygon(t.south - 0.05, t.south, t.west - 0.05, t.west)},
  };
  for (const auto& c : cases) {
    const QByteArray in = png(solid(256, Qt::white));
    const QByteArray out = crop_tile_to_polygon(in, z, x, y, c.polygons, "png");
    ASSERT_NE(out, in) << c.name;  // cropped, not stored as fetched
    const QImage img = decode(out);
    bool any = false;
    for (int r = 0; r < 256 && !any; ++r)
      for (int col = 0; col < 256 && !any; ++col) any = qAlpha(img.pixel(col, r)) != 0;
    EXPECT_FALSE(any) << c.name;
  }
}

TEST(Crop, WhatIsLeftAlone) {
  const int z = 12, x = 3372, y = 1552;
  const TileBox t = box_of(z, x, y);
  const PolygonList half = rect_polygon(t.south - 1, t.north + 1, t.west - 1, (t.west + t.east) / 2);
  const QByteArray tile = png(solid(256, Qt::white));
  // The bytes are the same PNG in each of these calls; here only the format argument changes, and
  // JPEG has no alpha channel to hold a mask.
  EXPECT_EQ(crop_tile_to_polygon(tile, z, x, y, half, "jpg"), tile);
  EXPECT_EQ(crop_tile_to_polygon(tile, z, x, y, PolygonList{}, "png"), tile);
  EXPECT_EQ(crop_tile_to_polygon(tile, z, x, y, PolygonList{{{1, 1}, {2, 2}}}, "png"), tile);  // no usable ring
  const QByteArray junk("not an image at all");
  EXPECT_EQ(crop_tile_to_polygon(junk, z, x, y, half, "png"), junk);  // failure: uncropped
}

TEST(Crop, SelfIntersectingRingIsRepairedForCroppingToo) {
  const int z = 12, x = 3372, y = 1552;
  const TileBox t = box_of(z, x, y);
  // A figure of eight over the whole tile: the two lobes meet at the tile centre.
  const double cx = (t.west + t.east) / 2, cy = (t.south + t.north) / 2;
  const double dx = (t.east - t.west), dy = (t.north - t.south);
  // The order is south-west, north-east, south-east, north-west, so both diagonals are edges and
  // cross at the centre. The corners lie a full tile from the centre, half a tile beyond the
  // tile's edges.
  const PolygonList eight{{{cy - dy, cx - dx}, {cy + dy, cx + dx}, {cy - dy, cx + dx}, {cy + dy, cx - dx}}};
  const QImage img = decode(crop_tile_to_polygon(png(solid(256, Qt::white)), z, x, y, eight, "png"));
  EXPECT_EQ(qAlpha(img.pixel(5, 128)), 255);    // west lobe
  EXPECT_EQ(qAlpha(img.pixel(250, 128)), 255);  // east lobe
  EXPECT_EQ(qAlpha(img.pixel(128, 5)), 0);      // between them
  EXPECT_EQ(qAlpha(img.pixel(128, 250)), 0);
}

}  // namespace
