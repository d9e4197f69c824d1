/*
 * Paints single-colour tiles and writes them, or arbitrary bytes, to disk, creating missing parent
 * folders on the way.
 */
#pragma once
// Small tile folders written in the test: zoom/column/row files.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

inline QImage solid_tile(const QColor& color, int size = 256) {
  QImage img(size, size, QImage::Format_RGBA8888);
  img.fill(color);
  return img;
}

inline QString write_tile(const QString& root, int z, int x, int y, const QImage& img, const char* ext = "png") {
  const QString dir = QStringLiteral("%1/%2/%3").arg(root).arg(z).arg(x);
  QDir().mkpath(dir);
  const QString path = QStringLiteral("%1/%2.%3").arg(dir).arg(y).arg(ext);
  // With a null format QImage picks the encoder from the file suffix; for "jpg" the format is
  // named outright.
  img.save(path, QByteArray(ext).toUpper() == "JPG" ? "JPG" : nullptr);
  return path;
}

inline void write_bytes(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(data);
}
