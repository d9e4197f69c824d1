#pragma once
// Shared input and measuring helpers of the store and export benchmarks.
#include <QBuffer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>

#include <sys/resource.h>

#include <cstdio>
#include <vector>

namespace velmar::bench {

constexpr int TILE_COUNT = 100000;
constexpr int DISTINCT_TILES = 64;
constexpr int BATCH = 500;
constexpr int ZOOM = 17;
constexpr int X0 = 100000;
constexpr int Y0 = 50000;
constexpr int ROWS = 250;  // tiles per column of the box

inline int tile_x(int n) { return X0 + n / ROWS; }
inline int tile_y(int n) { return Y0 + n % ROWS; }

inline QByteArray encode_png(const QImage& img) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

// A 256 x 256 PNG of about 20 KB: a smooth background with noisy patches, like map imagery.
inline QByteArray make_tile(int seed) {
  QRandomGenerator rng(quint32(seed) * 7919u + 1u);
  double noisy = 0.08;
  QByteArray best;
  for (int attempt = 0; attempt < 12; ++attempt) {
    QImage img(256, 256, QImage::Format_RGB32);
    QRandomGenerator local = rng;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        int r = (x + seed * 13) & 255, g = (y + seed * 29) & 255, b = 128;
        if (local.generateDouble() < noisy) r = g = b = int(local.bounded(256));
        img.setPixel(x, y, qRgb(r, g, b));
      }
    best = encode_png(img);
    const double ratio = 20480.0 / best.size();
    if (ratio > 0.95 && ratio < 1.05) break;
    noisy *= ratio;
  }
  return best;
}

inline std::vector<QByteArray> make_tiles() {
  std::vector<QByteArray> tiles;
  for (int i = 0; i < DISTINCT_TILES; ++i) tiles.push_back(make_tile(i));
  return tiles;
}

inline double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// Runs a tool with an argument list (optionally feeding a file to its input); seconds taken,
// or a negative value when it failed.
inline double time_tool(const QString& program, const QStringList& args, const QString& stdin_file = QString()) {
  QProcess p;
  if (!stdin_file.isEmpty()) p.setStandardInputFile(stdin_file);
  QElapsedTimer t;
  t.start();
  p.start(program, args);
  if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
    return -1;
  }
  return t.nsecsElapsed() / 1e9;
}

inline void figure(const char* name, double value) { std::printf("FIGURE %s %.6g\n", name, value); std::fflush(stdout); }

}  // namespace velmar::bench
