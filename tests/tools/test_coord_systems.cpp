/*
 * Checks coordinate conversion against fixed values, against PROJ's cs2cs run as a separate
 * process, and against itself through round trips, repeated calls and parallel threads. convert_xy
 * takes a point from the source system through WGS84 to the target, with a UTM zone or a central
 * meridian where a system needs one. Its two engines share the expected values but use different
 * boxes for the GCJ-02 shift. The definitions handed to PROJ, the failure texts and the
 * transformations kept between calls are tested on their own. Comparisons with cs2cs are skipped
 * where that program is not installed.
 */
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "tools/coord_systems.h"

using namespace velmar;
using namespace velmar::coord_names;

namespace {

// One millimetre, for projected coordinates in metres.
constexpr double MM = 1e-3;

// Only CoordError is turned into text; another exception type leaves the function and fails the
// test. The fixed text at the end makes an unexpected success differ from the expected messages.
QString error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const CoordError& e) {
    return e.message();
  }
  return QStringLiteral("<no error>");
}

// Runs cs2cs over the points ("a b" per line) and returns its first two columns.
std::vector<XY> run_cs2cs(const QStringList& args, const std::vector<XY>& in) {
  QProcess p;
  p.start(QStringLiteral("cs2cs"), QStringList{"-f", "%.9f"} + args);
  // Without the program the result is empty, which the caller's size check reports.
  if (!p.waitForStarted(5000)) return {};
  QByteArray input;
  for (const XY& v : in) input += QByteArray::number(v.x, 'f', 10) + ' ' + QByteArray::number(v.y, 'f', 10) + '\n';
  p.write(input);
  // cs2cs reads until its input ends, so without this it would wait for more points and run into
  // the timeout below.
  p.closeWriteChannel();
  p.waitForFinished(30000);
  std::vector<XY> out;
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    // simplified() turns tabs and runs of blanks into single spaces, so one split serves all
    // columns. The height in the third column is ignored, and the empty piece after the last line
    // break has too few columns to count.
    const QList<QByteArray> cols = line.simplified().split(' ');
    if (cols.size() >= 2) out.push_back({cols[0].toDouble(), cols[1].toDouble()});
  }
  return out;
}

}  // namespace

TEST(CoordSystems, PublishedDatumPairs) {
  struct Case {
    QString src, dst;
    XY in, expect;
    double tol;  // through WGS84 the inverse shift limits the agreement
  };
  // From WGS84 just the forward formulas run and 1e-12 holds. A GCJ-02 or BD-09 source first goes
  // back to WGS84 by the inverse shift, which leaves up to 2e-6 degrees, about 0.2 m. Outside the
  // box the point must return unchanged, hence the tolerance of zero.
  const Case cases[] = {
      {WGS84_LONLAT, GCJ02_LONLAT, {116.404, 39.915}, {116.41024449916938, 39.91640428150164}, 1e-12},
      {GCJ02_LONLAT, BD09_LONLAT, {116.404, 39.915}, {116.41036949371029, 39.92133699351021}, 2e-6},
      {BD09_LONLAT, GCJ02_LONLAT, {116.404, 39.915}, {116.39762729119315, 39.90865673957631}, 2e-6},
      // Outside the box the shift leaves the point, BD-09 still offsets it.
      {WGS84_LONLAT, BD09_LONLAT, {0, 0}, {0.0065, 0.006}, 1e-12},
      {WGS84_LONLAT, GCJ02_LONLAT, {10.0, 50.0}, {10.0, 50.0}, 0.0},
  };
  for (PointEngine engine : {PointEngine::Batch, PointEngine::SinglePoint}) {
    for (const Case& c : cases) {
      const XY r = convert_xy(c.src, c.dst, c.in.x, c.in.y, std::nullopt, std::nullopt, engine);
      EXPECT_NEAR(r.x, c.expect.x, c.tol) << c.src.toStdString() << " -> " << c.dst.toStdString();
      EXPECT_NEAR(r.y, c.expect.y, c.tol) << c.src.toStdString() << " -> " << c.dst.toStdString();
    }
  }
  // The direct formulas reproduce the pairs exactly.
  const LngLat b = gcj02_to_bd09(116.404, 39.915);
  EXPECT_NEAR(b.lng, 116.41036949371029, 1e-12);
  EXPECT_NEAR(b.lat, 39.92133699351021, 1e-12);
}

TEST(CoordSystems, ProjectedSystemsMatchCs2csWithinOneMillimetre) {
  // Values printed by PROJ's cs2cs for WGS84 (116.397428, 39.909187).
  struct Case {
    QString fmt;
    std::optional<int> zone;
    std::optional<double> meridian;
    XY expect;
  };
  // The UTM and CGCS2000 rows share the meridian 117 and differ mainly by UTM's scale of 0.9996:
  // 500000 - 448475.783 = 51524.217 m from the axis, times 0.9996 is 51503.607 m, which gives
  // 448496.393. Xian 80 equals CGCS2000 because both use the GRS80 ellipsoid here; Beijing 54 uses
  // Krassowsky's and lies about 78 m further north.
  const Case cases[] = {
      {WGS84_MERCATOR, {}, {}, {12957302.414607, 4852754.344091}},
      {WGS84_UTM, 50, {}, {448496.392535, 4417851.702709}},
      {CGCS2000_GAUSS, {}, 117.0, {448475.782848, 4419619.550415}},
      {XIAN80_GAUSS, {}, 117.0, {448475.782848, 4419619.550415}},
      {BEIJING54_GAUSS, {}, 117.0, {448474.920588, 4419697.716415}},
  };
  const XY wgs{116.397428, 39.909187};
  for (PointEngine engine : {PointEngine::Batch, PointEngine::SinglePoint}) {
    for (const Case& c : cases) {
      const XY r = convert_xy(WGS84_LONLAT, c.fmt, wgs.x, wgs.y, c.zone, c.meridian, engine);
      EXPECT_NEAR(r.x, c.expect.x, MM) << c.fmt.toStdString();
      EXPECT_NEAR(r.y, c.expect.y, MM) << c.fmt.toStdString();
      // Zone and meridian now describe the source, so the same values are passed again.
      const XY back = convert_xy(c.fmt, WGS84_LONLAT, r.x, r.y, c.zone, c.meridian, engine);
      EXPECT_NEAR(back.x, wgs.x, 1e-9) << c.fmt.toStdString();
      EXPECT_NEAR(back.y, wgs.y, 1e-9) << c.fmt.toStdString();
    }
  }
}

TEST(CoordSystems, AgreesWithCs2csOverAGrid) {
  if (QStandardPaths::findExecutable("cs2cs").isEmpty()) GTEST_SKIP() << "cs2cs not installed";
  std::vector<XY> lonlat;
  // Seven longitudes by eight latitudes give 56 points. Many lie far outside the 114 to 120
  // degrees of UTM zone 50, so the projections are also compared a long way from their central
  // meridian.
  for (double lon = 100.5; lon < 125; lon += 3.7)
    for (double lat = 18.25; lat < 50; lat += 4.1) lonlat.push_back({lon, lat});
  std::vector<XY> latlon;
  for (const XY& p : lonlat) latlon.push_back({p.y, p.x});

  struct Case {
    QString fmt;
    std::optional<int> zone;
    std::optional<double> meridian;
    QStringList cs2cs_args;
    bool lat_first;  // EPSG:4326 as the source reads latitude first in cs2cs
  };
  // This definition reads longitude first, unlike EPSG:4326. It ends in +to, so the target's
  // parameters can be appended before the string is split into arguments.
  const QString wgs = QStringLiteral("+proj=longlat +datum=WGS84 +no_defs +to");
  const Case cases[] = {
      {WGS84_MERCATOR, {}, {}, {"EPSG:4326", "+to", "EPSG:3857"}, true},
      {WGS84_UTM, 50, {}, {"EPSG:4326", "+to", "EPSG:32650"}, true},
      {WGS84_UTM, -49, {}, {"EPSG:4326", "+to", "EPSG:32749"}, true},
      {BEIJING54_GAUSS, {}, 111.0,
       (wgs + " +proj=tmerc +lat_0=0 +lon_0=111 +k=1 +x_0=500000 +y_0=0 +ellps=krass +units=m +no_defs")
           .split(' '),
       false},
      {CGCS2000_GAUSS, {}, 120.0,
       (wgs + " +proj=tmerc +lat_0=0 +lon_0=120 +k=1 +x_0=500000 +y_0=0 +ellps=GRS80 +units=m +no_defs")
           .split(' '),
       false},
  };
  for (const Case& c : cases) {
    const std::vector<XY> ref = run_cs2cs(c.cs2cs_args, c.lat_first ? latlon : lonlat);
    // Results are matched to points by index, so a missing line would shift all that follow.
    ASSERT_EQ(ref.size(), lonlat.size()) << c.fmt.toStdString();
    for (std::size_t i = 0; i < lonlat.size(); ++i) {
      const XY r = convert_xy(WGS84_LONLAT, c.fmt, lonlat[i].x, lonlat[i].y, c.zone, c.meridian);
      EXPECT_NEAR(r.x, ref[i].x, MM) << c.fmt.toStdString() << " point " << i;
      EXPECT_NEAR(r.y, ref[i].y, MM) << c.fmt.toStdString() << " point " << i;
    }
  }
}

TEST(CoordSystems, DefinitionsOfTheSystems) {
  struct Case {
    QString fmt;
    std::optional<int> zone;
    std::optional<double> meridian;
    std::optional<QString> expect;
  };
  const QString gauss = QStringLiteral("+proj=tmerc +lat_0=0 +lon_0=%1 +k=1 +x_0=500000 +y_0=0 +ellps=%2 +units=m +no_defs");
  // A northern zone adds to 32600 and a southern one, given as negative, to 32700: 50 gives 32650
  // and -50 gives 32750. Zone 0 takes the southern path and gives 32700. Mercator ignores a zone
  // or meridian it is given. The offset systems and an unknown name give no definition rather than
  // an error.
  const Case cases[] = {
      {WGS84_LONLAT, {}, {}, QStringLiteral("EPSG:4326")},
      {WGS84_MERCATOR, 7, 99.0, QStringLiteral("EPSG:3857")},
      {WGS84_UTM, 50, {}, QStringLiteral("EPSG:32650")},
      {WGS84_UTM, -50, {}, QStringLiteral("EPSG:32750")},
      {WGS84_UTM, 60, {}, QStringLiteral("EPSG:32660")},
      {WGS84_UTM, -60, {}, QStringLiteral("EPSG:32760")},
      {WGS84_UTM, 0, {}, QStringLiteral("EPSG:32700")},
      {BEIJING54_GAUSS, {}, 117.0, gauss.arg("117.0", "krass")},
      {XIAN80_GAUSS, {}, 117.5, gauss.arg("117.5", "GRS80")},
      {CGCS2000_GAUSS, {}, 75.25, gauss.arg("75.25", "GRS80")},
      {GCJ02_LONLAT, {}, {}, std::nullopt},
      {GCJ02_MERCATOR, {}, {}, std::nullopt},
      {BD09_LONLAT, {}, {}, std::nullopt},
      {BD09_MERCATOR, {}, {}, std::nullopt},
      {QStringLiteral("火星坐标"), {}, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(get_crs_for_format(c.fmt, c.zone, c.meridian), c.expect) << c.fmt.toStdString();

  EXPECT_EQ(batch_formats().size(), 10);
  EXPECT_EQ(single_point_formats().size(), 10);
  // The order of the names in each list is checked as well as their number.
  EXPECT_EQ(batch_formats().mid(0, 2), (QStringList{WGS84_LONLAT, GCJ02_LONLAT}));
  EXPECT_EQ(single_point_formats().mid(3, 2), (QStringList{GCJ02_MERCATOR, WGS84_MERCATOR}));
}

TEST(CoordSystems, FailureTexts) {
  struct Case {
    std::function<void()> call;
    QString expect;
  };
  // The same lack reads differently in the two functions: convert_xy has its own texts, with an
  // underscore in the Gauss names. A zone does not stand in for a missing meridian, nor a meridian
  // for a missing zone.
  const Case cases[] = {
      {[] { get_crs_for_format(WGS84_UTM); }, "UTM投影需要指定带号"},
      {[] { get_crs_for_format(BEIJING54_GAUSS, 50); }, "北京54高斯投影需要中央经线"},
      {[] { get_crs_for_format(XIAN80_GAUSS); }, "西安80高斯投影需要中央经线"},
      {[] { get_crs_for_format(CGCS2000_GAUSS); }, "CGCS2000高斯投影需要中央经线"},
      {[] { convert_xy(WGS84_UTM, WGS84_LONLAT, 448496, 4417851); }, "UTM投影需要带号"},
      {[] { convert_xy(WGS84_LONLAT, WGS84_UTM, 116, 39, std::nullopt, 117.0); }, "UTM投影需要带号"},
      {[] { convert_xy(BEIJING54_GAUSS, WGS84_LONLAT, 448474, 4419697, 50); }, "北京54_高斯投影需要中央经线"},
      {[] { convert_xy(WGS84_LONLAT, XIAN80_GAUSS, 116, 39); }, "西安80_高斯投影需要中央经线"},
      {[] { convert_xy(GCJ02_LONLAT, CGCS2000_GAUSS, 116, 39); }, "CGCS2000_高斯投影需要中央经线"},
      {[] { convert_xy("EPSG:4326", WGS84_LONLAT, 116, 39); }, "不支持的源格式: EPSG:4326"},
      {[] { convert_xy(WGS84_LONLAT, "WGS84", 116, 39); }, "不支持的目标格式: WGS84"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.call), c.expect);

  // Zone 0 names EPSG:32700, through which PROJ cannot convert: PROJ's own message comes through.
  const QString zone0 = error_of([] { convert_xy(WGS84_LONLAT, WGS84_UTM, 116, 39, 0); });
  EXPECT_NE(zone0, "<no error>");
  EXPECT_FALSE(zone0.isEmpty());
}

TEST(CoordSystems, BoxesOfTheTwoEngines) {
  struct Case {
    XY in;
    PointEngine engine;
    bool shifted;
  };
  // Longitude 72.004 lies on the western edge of the batch box but outside the core box, so one
  // point tells the engines apart. The other points sit on or just beyond an edge, 137.8347 being
  // the last batch longitude that is shifted.
  const Case cases[] = {
      {{72.004, 30}, PointEngine::Batch, true},        // batch bounds are inclusive
      {{72.004, 30}, PointEngine::SinglePoint, false},  // outside the core box
      {{73.66, 30}, PointEngine::SinglePoint, false},   // core bounds are exclusive
      {{73.67, 30}, PointEngine::SinglePoint, true},
      {{137.8347, 30}, PointEngine::Batch, true},
      {{137.8348, 30}, PointEngine::Batch, false},
  };
  for (const Case& c : cases) {
    const XY r = convert_xy(WGS84_LONLAT, GCJ02_LONLAT, c.in.x, c.in.y, std::nullopt, std::nullopt, c.engine);
    // Exact comparison is right here, since a point outside the box comes back with the very
    // values it had.
    EXPECT_EQ(r.x != c.in.x || r.y != c.in.y, c.shifted) << c.in.x << " engine " << int(c.engine);
  }
}

TEST(CoordSystems, RoundTripsThroughTheOffsetSystems) {
  const XY wgs{121.4737, 31.2304};
  for (PointEngine engine : {PointEngine::Batch, PointEngine::SinglePoint}) {
    // BD-09 Web Mercator is BD-09 longitude/latitude projected with EPSG:3857.
    const XY bd = convert_xy(WGS84_LONLAT, BD09_LONLAT, wgs.x, wgs.y, {}, {}, engine);
    const XY bdm = convert_xy(WGS84_LONLAT, BD09_MERCATOR, wgs.x, wgs.y, {}, {}, engine);
    // The BD-09 degrees are passed as if they were WGS84, so the projection alone is applied and
    // no datum shift is added.
    const XY bd_projected = convert_xy(WGS84_LONLAT, WGS84_MERCATOR, bd.x, bd.y, {}, {}, engine);
    EXPECT_NEAR(bdm.x, bd_projected.x, 1e-6);
    EXPECT_NEAR(bdm.y, bd_projected.y, 1e-6);
    for (const QString& fmt : {GCJ02_LONLAT, GCJ02_MERCATOR, BD09_LONLAT, BD09_MERCATOR}) {
      const XY there = convert_xy(WGS84_LONLAT, fmt, wgs.x, wgs.y, {}, {}, engine);
      const XY back = convert_xy(fmt, WGS84_LONLAT, there.x, there.y, {}, {}, engine);
      EXPECT_NEAR(back.x, wgs.x, 2e-6) << fmt.toStdString();
      EXPECT_NEAR(back.y, wgs.y, 2e-6) << fmt.toStdString();
    }
    // The same system on both sides still goes through WGS84.
    const XY same = convert_xy(GCJ02_LONLAT, GCJ02_LONLAT, wgs.x, wgs.y, {}, {}, engine);
    EXPECT_NEAR(same.x, wgs.x, 2e-6);
    EXPECT_NEAR(same.y, wgs.y, 2e-6);
  }
}

TEST(CoordSystems, KeptTransformationsGiveTheResultsOfFreshOnes) {
  const std::string gauss = gauss_proj_string("krass", 117.0).toStdString();
  // Both directions are included, and a geographic pair whose result stays in degrees.
  const std::pair<std::string, std::string> pairs[] = {
      {"EPSG:4326", "EPSG:3857"}, {"EPSG:3857", "EPSG:4326"}, {"EPSG:4326", gauss}, {gauss, "EPSG:4326"},
      {"EPSG:4326", "EPSG:32650"}, {"EPSG:4214", "EPSG:4326"},
  };
  for (const auto& [src, dst] : pairs) {
    const bool geographic_src = src == "EPSG:4326" || src == "EPSG:4214";
    for (int i = 0; i < 8; ++i) {
      // x is the longitude and y the latitude, also for EPSG codes that define latitude first.
      // Gauss sources run from 300000 to 576717 m east.
      double x = geographic_src ? 100.0 + i * 2.71 : 300000.0 + i * 39531.0;
      double y = geographic_src ? 20.0 + i * 2.59 : 2500000.0 + i * 271007.0;
      // Web Mercator counts from Greenwich, so its x must be far larger than a Gauss easting:
      // these values cover about 98.8 to 115.1 degrees east.
      if (src == "EPSG:3857") {
        x = 11000000.0 + i * 259000.0;
        y = 2500000.0 + i * 271000.0;
      }
      double kx = x, ky = y, fx = x, fy = y;
      // Both calls overwrite their arguments, hence the separate copies. The results must be equal
      // bit for bit, so nothing an earlier point left in the kept transformation may show.
      proj::transform(src, dst, &kx, &ky, 1);
      auto fresh = proj::make_transformation(src, dst);
      proj::transform_with(*fresh, &fx, &fy, 1);
      ASSERT_EQ(kx, fx) << src << " -> " << dst << " #" << i;
      ASSERT_EQ(ky, fy) << src << " -> " << dst << " #" << i;
    }
  }
}

TEST(CoordSystems, ThreadsConvertAtOnceWithTheSameResults) {
  std::vector<XY> in;
  for (int i = 0; i < 2000; ++i) in.push_back({100.0 + i * 0.01, 20.0 + i * 0.01});
  auto run = [&](std::vector<XY>& out) {
    out.clear();
    for (const XY& p : in) {
      out.push_back(convert_xy(WGS84_LONLAT, BEIJING54_GAUSS, p.x, p.y, {}, 117.0));
      // Scaling by 1e5 turns the degrees into plausible Mercator metres: 100.0, 20.0 becomes
      // 10000000, 2000000.
      out.push_back(convert_xy(GCJ02_MERCATOR, WGS84_UTM, p.x * 1e5, p.y * 1e5, 49, {}));
    }
  };
  std::vector<XY> reference;
  run(reference);
  // The four vectors exist before a thread starts and the outer one does not grow afterwards, so
  // the references stay valid. Each thread writes to its own vector, and the results are read
  // after all have joined.
  std::vector<std::vector<XY>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&run, &r] { run(r); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_EQ(r.size(), reference.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
      ASSERT_EQ(r[i].x, reference[i].x);
      ASSERT_EQ(r[i].y, reference[i].y);
    }
  }
}
