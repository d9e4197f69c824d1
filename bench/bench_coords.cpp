// One million points WGS84 -> CGCS2000 Gauss-Krueger (central meridian 117) through
// convert_xy, against PROJ's cs2cs on the same points in the same run.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/coord_systems.h"

using namespace velmar;

namespace {

void figure(const char* name, double value) { std::printf("FIGURE %s %.6g\n", name, value); }

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux reports ru_maxrss in kilobytes, so this yields megabytes.
  return u.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  constexpr int N = 1000000;
  std::vector<XY> in;
  in.reserve(N);
  for (int i = 0; i < N; ++i) {
    // A scattered, repeatable cover of the 6-degree band around 117 degrees east.
    const double u = std::fmod(i * 0.6180339887498949, 1.0);
    const double v = std::fmod(i * 0.7548776662466927, 1.0);
    // The two multipliers differ so longitude and latitude do not move in step: i = 1 gives about
    // 117.708, 44.421.
    in.push_back({114.0 + 6.0 * u, 18.0 + 35.0 * v});
  }

  // Sized before the timer starts, so the loop pays for no allocation of results.
  std::vector<XY> ours(N);
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < N; ++i)
    ours[i] = convert_xy(coord_names::WGS84_LONLAT, coord_names::CGCS2000_GAUSS, in[i].x, in[i].y, std::nullopt, 117.0);
  const double ours_s = t.nsecsElapsed() / 1e9;
  figure("convert_xy_points_per_second", N / ours_s);
  // The peak never falls again, so it is read before the text buffers for cs2cs are built.
  figure("convert_xy_peak_rss_mb", peak_rss_mb());

  QTemporaryDir dir;
  const QString input = dir.filePath("points.txt");
  {
    // The enclosing block closes the file, which flushes it before cs2cs opens it.
    QFile f(input);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    QByteArray text;
    text.reserve(N * 32);
    // The longest line takes 35 characters, such as 119.… and 52.… with 13 decimals each.
    char line[64];
    for (const XY& p : in) {
      const int n = std::snprintf(line, sizeof line, "%.13f %.13f\n", p.x, p.y);
      text.append(line, n);
    }
    f.write(text);
  }
  const QStringList args = QStringList{"-f", "%.6f", "+proj=longlat", "+datum=WGS84", "+no_defs", "+to"} +
                           gauss_proj_string("GRS80", 117.0).split(' ') + QStringList{input};
  QProcess cs2cs;
  // Restarted before the launch, so the cs2cs time also covers process start, reading and parsing
  // text, and printing.
  t.restart();
  cs2cs.start("cs2cs", args);
  if (!cs2cs.waitForStarted(10000)) {
    std::printf("cs2cs could not be started\n");
    return 1;
  }
  QByteArray out;
  // No event loop runs here, so waitForReadyRead is what moves output along and lets the state
  // reach NotRunning.
  while (cs2cs.state() != QProcess::NotRunning) {
    cs2cs.waitForReadyRead(1000);
    out += cs2cs.readAllStandardOutput();
  }
  out += cs2cs.readAllStandardOutput();
  const double cs2cs_s = t.nsecsElapsed() / 1e9;

  double max_diff = 0.0;
  int i = 0;
  for (const QByteArray& line : out.split('\n')) {
    if (i >= N) break;
    // simplified() turns tabs into single spaces; the empty piece after the last newline has too
    // few columns and is skipped.
    const QList<QByteArray> cols = line.simplified().split(' ');
    if (cols.size() < 2) continue;
    max_diff = std::max({max_diff, std::fabs(cols[0].toDouble() - ours[i].x), std::fabs(cols[1].toDouble() - ours[i].y)});
    // Advances only on a parsed line, keeping output paired with ours[i] by order.
    ++i;
  }
  if (i != N) {
    std::printf("cs2cs returned %d of %d points\n", i, N);
    return 1;
  }
  figure("cs2cs_points_per_second", N / cs2cs_s);
  // Above 1 means convert_xy took less time.
  figure("ratio_vs_cs2cs", cs2cs_s / ours_s);
  figure("max_difference_vs_cs2cs_m", max_diff);
  return 0;
}
