/*
 * Makes single-colour images in memory and returns their encoded bytes: png() and jpeg() fill a
 * QImage through filled() and hand it to encode().
 */
#pragma once
// Small encoded images for store and export tests.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace velmar::testing_images {

inline QByteArray encode(const QImage& img, const char* format, int quality = -1) {
  QByteArray out;
  // The buffer writes straight into out, which therefore holds the encoded image after save.
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, format, quality);
  return out;
}

inline QImage filled(int w, int h, QColor c, QImage::Format f = QImage::Format_ARGB32) {
  QImage img(w, h, f);
  img.fill(c);
  return img;
}

inline QByteArray png(int w = 256, int h = 256, QColor c = QColor(40, 120, 200)) {
  return encode(filled(w, h, c), "PNG");
}
inline QByteArray jpeg(int w = 256, int h = 256, QColor c = QColor(200, 60, 30)) {
  // RGB32 has no alpha channel, and neither does JPEG.
  return encode(filled(w, h, c, QImage::Format_RGB32), "JPEG", 90);
}

}  // namespace velmar::testing_images
