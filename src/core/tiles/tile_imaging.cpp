/*
 * Stacks decoded tile layers into one PNG and cuts tiles to a region. Cropping clips each polygon
 * to the tile in degrees, projects the result to pixels, paints it into a mask and lowers the
 * tile's alpha to that mask. The outer crop functions decide whether cropping applies and fall
 * back to the original bytes when it fails. No state is kept between calls.
 */
#include "core/tiles/tile_imaging.h"

#include "core/tiles/tile_math.h"
#include "utils/logging.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>

namespace velmar {

namespace {

// zlib level 3 instead of Qt's default 6: several times faster on 256-pixel tiles for output
// about a tenth larger.
constexpr int PNG_QUALITY = 60;

QByteArray encode_png(const QImage& image, QString* error) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG", PNG_QUALITY)) {
    if (error) *error = QStringLiteral("PNG 编码失败");
    return {};
  }
  return out;
}

struct Rect {
  double west, south, east, north;
};

// Needs at least one point, as ring[0] seeds the result; callers rule out empty rings first.
Rect envelope(const std::vector<LngLat>& ring) {
  Rect r{ring[0].lng, ring[0].lat, ring[0].lng, ring[0].lat};
  for (const LngLat& q : ring) {
    r.west = std::min(r.west, q.lng);
    r.east = std::max(r.east, q.lng);
    r.south = std::min(r.south, q.lat);
    r.north = std::max(r.north, q.lat);
  }
  return r;
}

// Shared edges count as meeting, so this is only a cheap filter before the real clipping.
bool meets(const Rect& a, const Rect& b) {
  return !(a.east < b.west || a.west > b.east || a.north < b.south || a.south > b.north);
}

// Sutherland-Hodgman against one side; `inside` and `cut` describe the side.
template <typename Inside, typename Cut>
std::vector<LngLat> clip_side(const std::vector<LngLat>& in, Inside inside, Cut cut) {
  std::vector<LngLat> out;
  if (in.empty()) return out;
  out.reserve(in.size() + 4);
  // Starting from the last point makes the closing edge part of the walk, so the ring need not
  // repeat its first point.
  LngLat prev = in.back();
  bool prev_in = inside(prev);
  for (const LngLat& cur : in) {
    const bool cur_in = inside(cur);
    // The cut point goes in before the current point to keep the outline in order, both when
    // entering and when leaving the side.
    if (cur_in != prev_in) out.push_back(cut(prev, cur));
    if (cur_in) out.push_back(cur);
    prev = cur;
    prev_in = cur_in;
  }
  return out;
}

// The part of a ring inside the rectangle (points along the edges where it was cut).
std::vector<LngLat> clip_ring(std::vector<LngLat> pts, const Rect& r) {
  // clip_side closes the ring by itself; a repeated end point would only add an edge of zero
  // length.
  if (pts.size() > 1 && pts.front().lng == pts.back().lng && pts.front().lat == pts.back().lat) pts.pop_back();
  // Called only when the two points lie on different sides of the line, so the divisor is never
  // zero. From (-1, 0) to (3, 4) with the line at lng 0, t is 0.25 and the cut is (0, 1).
  const auto at_lng = [](const LngLat& a, const LngLat& b, double lng) {
    const double t = (lng - a.lng) / (b.lng - a.lng);
    return LngLat{lng, a.lat + t * (b.lat - a.lat)};
  };
  const auto at_lat = [](const LngLat& a, const LngLat& b, double lat) {
    const double t = (lat - a.lat) / (b.lat - a.lat);
    return LngLat{a.lng + t * (b.lng - a.lng), lat};
  };
  // Each side clips what the previous one left; once the ring is empty it stays empty through the
  // remaining sides.
  pts = clip_side(pts, [&](const LngLat& p) { return p.lng >= r.west; },
                  [&](const LngLat& a, const LngLat& b) { return at_lng(a, b, r.west); });
  pts = clip_side(pts, [&](const LngLat& p) { return p.lng <= r.east; },
                  [&](const LngLat& a, const LngLat& b) { return at_lng(a, b, r.east); });
  pts = clip_side(pts, [&](const LngLat& p) { return p.lat >= r.south; },
                  [&](const LngLat& a, const LngLat& b) { return at_lat(a, b, r.south); });
  pts = clip_side(pts, [&](const LngLat& p) { return p.lat <= r.north; },
                  [&](const LngLat& a, const LngLat& b) { return at_lat(a, b, r.north); });
  return pts;
}

}  // namespace

QByteArray composite_layers(const QList<QByteArray>& layers, QString* error) {
  if (layers.isEmpty()) {
    if (error) *error = QStringLiteral("没有可合成的图层");
    return {};
  }
  QImage result;
  for (int i = 0; i < layers.size(); ++i) {
    QImage image = QImage::fromData(layers[i]);
    if (image.isNull()) {
      if (error) *error = QStringLiteral("第 %1 层无法解码").arg(i + 1);
      return {};
    }
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The bottom layer becomes the canvas and fixes the size the other layers must have.
    if (i == 0) {
      result = image;
      continue;
    }
    if (image.size() != result.size()) {
      if (error)
        *error = QStringLiteral("图层尺寸不一致: %1x%2 与 %3x%4")
                     .arg(result.width())
                     .arg(result.height())
                     .arg(image.width())
                     .arg(image.height());
      return {};
    }
    // The painter ends with each loop pass, so result is free again before it is converted and
    // encoded.
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, image);
  }
  // Stacking used premultiplied colour, while PNG stores colour and alpha separately.
  return encode_png(result.convertToFormat(QImage::Format_ARGB32), error);
}

bool crop_tile_to_region(const QByteArray& bytes, int z, int x, int y, const TileRegion& region,
                         QByteArray* out, QString* error) {
  QImage image = QImage::fromData(bytes);
  if (image.isNull()) {
    if (error) *error = QStringLiteral("无法解码图像");
    return false;
  }
  image = image.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width();
  const int h = image.height();
  const LngLat nw = tile_to_lat_lon(x, y, z);
  // The south-east corner is the north-west corner of the diagonal neighbour. The sum is made in
  // 64 bits so that adding 1 cannot overflow an int.
  const LngLat se = tile_to_lat_lon(static_cast<std::int64_t>(x) + 1, static_cast<std::int64_t>(y) + 1, z);
  const Rect rect{nw.lng, se.lat, se.lng, nw.lat};
  // Tile rows are evenly spaced in Mercator y, not in latitude; scaling latitudes directly would
  // shift the cut north or south.
  const double my_north = mercator_y(rect.north);
  const double my_span = my_north - mercator_y(rect.south);
  const double lng_span = rect.east - rect.west;
  const auto to_pixels = [&](const std::vector<LngLat>& ring) {
    QPolygonF poly;
    poly.reserve(static_cast<int>(ring.size()));
    for (const LngLat& p : ring) {
      // On a 256-pixel tile spanning 0 to 90 degrees, lng 45 lands at 128. The clamp absorbs
      // rounding at the clipped edges.
      const double px = std::clamp((p.lng - rect.west) / lng_span * w, 0.0, double(w));
      const double py = std::clamp((my_north - mercator_y(p.lat)) / my_span * h, 0.0, double(h));
      poly << QPointF(px, py);
    }
    return poly;
  };

  QImage mask(w, h, QImage::Format_ARGB32_Premultiplied);
  mask.fill(Qt::transparent);
  {
    QPainter painter(&mask);
    // Without antialiasing a mask pixel is either fully opaque or fully transparent, so the cut
    // adds no half-transparent rim.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const RegionPolygon& p : region.polygons()) {
      if (!meets(Rect{p.west, p.south, p.east, p.north}, rect)) continue;
      const std::vector<LngLat> shell = clip_ring(p.shell, rect);
      if (shell.size() < 3) continue;
      QPainterPath path;
      // With the odd-even rule a hole added to the same path is left unpainted, whichever way its
      // points run.
      path.setFillRule(Qt::OddEvenFill);
      path.addPolygon(to_pixels(shell));
      // Holes are cut out wherever they lie, inside the tile or across its edge, so the mask
      // is the region tile selection sees (shells minus holes) at every zoom.
      for (const auto& hole : p.holes) {
        // The empty test must come first because envelope reads the first point.
        if (hole.empty() || !meets(envelope(hole), rect)) continue;
        const std::vector<LngLat> cut = clip_ring(hole, rect);
        if (cut.size() >= 3) path.addPolygon(to_pixels(cut));
      }
      // Filled polygon by polygon, so overlapping polygons join. In one common odd-even path their
      // overlap would turn into a gap.
      painter.fillPath(path, Qt::black);
    }
  }

  for (int row = 0; row < h; ++row) {
    QRgb* px = reinterpret_cast<QRgb*>(image.scanLine(row));
    const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(row));
    for (int col = 0; col < w; ++col) {
      // Own alpha 128 stays 128 under an opaque mask pixel and becomes 0 under a transparent one;
      // the colour channels are kept. Only the mask's alpha is read, so its premultiplied format
      // doesn't matter.
      const int a = std::min(qAlpha(px[col]), qAlpha(m[col]));
      px[col] = qRgba(qRed(px[col]), qGreen(px[col]), qBlue(px[col]), a);
    }
  }
  QByteArray encoded = encode_png(image, error);
  // out is written only after encoding succeeded, so a failed call leaves the caller's value as it
  // was.
  if (encoded.isEmpty()) return false;
  *out = std::move(encoded);
  return true;
}

QByteArray crop_tile_to_polygon(const QByteArray& bytes, int z, int x, int y, const TileRegion& region,
                                const QString& format) {
  if (format != QLatin1String("png") || region.empty()) return bytes;
  QByteArray out;
  QString error;
  if (!crop_tile_to_region(bytes, z, x, y, region, &out, &error)) {
    LOG_ERROR(get_logger(QStringLiteral("fetch_job")),
              QStringLiteral("裁剪失败 %1/%2/%3: %4").arg(z).arg(x).arg(y).arg(error));
    return bytes;
  }
  return out;
}

QByteArray crop_tile_to_polygon(const QByteArray& bytes, int z, int x, int y, const PolygonList& polygons,
                                const QString& format) {
  // Tested here as well, before the costly region is built for a tile that won't be cropped.
  if (format != QLatin1String("png") || polygons.empty()) return bytes;
  return crop_tile_to_polygon(bytes, z, x, y, TileRegion(polygons), format);
}

}  // namespace velmar
