#pragma once
// A light 256 × 256 map tile with a grid and a blue frame, as PNG bytes: what the loopback tile
// fakes of the web tests and benchmarks serve, so a screenshot shows the map drawn.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>

namespace velmar::test {

inline QByteArray png_of(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

inline QByteArray grid_tile_png() {
  QImage image(256, 256, QImage::Format_RGB32);
  image.fill(QColor("#e8f1fb"));
  QPainter p(&image);
  p.setPen(QColor("#9bb7d8"));
  for (int i = 0; i <= 256; i += 32) {
    p.drawLine(i, 0, i, 256);
    p.drawLine(0, i, 256, i);
  }
  p.setPen(QPen(QColor("#4a86e8"), 3));
  p.drawRect(1, 1, 253, 253);
  p.end();
  return png_of(image);
}

}  // namespace velmar::test
