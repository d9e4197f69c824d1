/*
 * Converts coordinates between named systems by way of WGS84 longitude/latitude. The
 * CoordConversion constructor turns the two names into at most four steps kept in Impl: PROJ to
 * WGS84, a datum shift out, a datum shift in, PROJ to the target. convert() runs the steps that
 * are set, in that order, on whole arrays. convert_xy() serves single points and keeps prepared
 * conversions per thread, so repeated calls skip the set-up. Missing parameters and unknown names
 * end in a CoordError from the constructor, before any point is touched.
 */
#include "tools/coord_systems.h"

#include <ogr_spatialref.h>

#include <string>
#include <unordered_map>

#include "utils/json_text.h"

namespace velmar {

using namespace coord_names;

namespace {

const std::string EPSG_4326 = "EPSG:4326";
const std::string EPSG_3857 = "EPSG:3857";

struct GaussSystem {
  // Holds the address of the name constant rather than a copy, so filling the table does not
  // depend on the strings being constructed already.
  const QString* name;
  const char* ellps;  // as PROJ names it
  const char* missing_meridian;
};

// Beijing 1954 lies on the Krasovsky 1940 ellipsoid, which PROJ calls "krass"; Xi'an 1980 and
// CGCS2000 are taken on GRS80.
const GaussSystem GAUSS_SYSTEMS[] = {
    {&BEIJING54_GAUSS, "krass", "北京54高斯投影需要中央经线"},
    {&XIAN80_GAUSS, "GRS80", "西安80高斯投影需要中央经线"},
    {&CGCS2000_GAUSS, "GRS80", "CGCS2000高斯投影需要中央经线"},
};

// Doubles as the test for a Gauss system: null means the name is not one of the three.
const GaussSystem* gauss_system(const QString& fmt) {
  for (const GaussSystem& g : GAUSS_SYSTEMS)
    if (*g.name == fmt) return &g;
  return nullptr;
}

// The PROJ definition of a UTM or Gauss system; the caller has checked zone and meridian.
std::string projected_definition(const QString& fmt, std::optional<int> zone, std::optional<double> meridian) {
  // Both optionals are dereferenced unchecked, so check_params() has to run before this for the
  // same name.
  if (fmt == WGS84_UTM) return "EPSG:" + std::to_string(utm_epsg_code(*zone));
  return gauss_proj_string(QString::fromLatin1(gauss_system(fmt)->ellps), *meridian).toStdString();
}

bool needs_zone(const QString& fmt) { return fmt == WGS84_UTM; }

}  // namespace

const QStringList& batch_formats() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const QStringList list{WGS84_LONLAT,   GCJ02_LONLAT,   BD09_LONLAT,    WGS84_MERCATOR,
                                GCJ02_MERCATOR, BD09_MERCATOR,  WGS84_UTM,      BEIJING54_GAUSS,
                                XIAN80_GAUSS,   CGCS2000_GAUSS};
  return list;
}

const QStringList& single_point_formats() {
  static const QStringList list{GCJ02_LONLAT,   WGS84_LONLAT,   BD09_LONLAT,    GCJ02_MERCATOR,
                                WGS84_MERCATOR, BD09_MERCATOR,  WGS84_UTM,      BEIJING54_GAUSS,
                                XIAN80_GAUSS,   CGCS2000_GAUSS};
  return list;
}

const DatumShift& datum_shift_of(PointEngine engine) {
  return engine == PointEngine::Batch ? BATCH_DATUM_SHIFT : CORE_DATUM_SHIFT;
}

bool uses_utm_zone(const QString& src_fmt, const QString& dst_fmt) {
  // Goes by a part of the name, not by a full match as the conversion does, so changing a system's
  // name can change the answer here.
  return src_fmt.contains(QLatin1String("UTM")) || dst_fmt.contains(QLatin1String("UTM"));
}

bool uses_central_meridian(const QString& src_fmt, const QString& dst_fmt) {
  for (const QString& word : {QStringLiteral("北京54"), QStringLiteral("西安80"), QStringLiteral("CGCS2000")})
    if (src_fmt.contains(word) || dst_fmt.contains(word)) return true;
  return false;
}

// Zone 50 gives 32650, the northern code; zone -50 gives 32700 + 50 = 32750, the southern one.
int utm_epsg_code(int zone) { return zone > 0 ? 32600 + zone : 32700 - zone; }

QString gauss_proj_string(const QString& ellps, double central_meridian) {
  // A meridian of 117 is written as +lon_0=117.0. The false easting of 500000 m keeps eastings
  // positive west of the meridian, and no zone number is put in front of them.
  return QStringLiteral("+proj=tmerc +lat_0=0 +lon_0=%1 +k=1 +x_0=500000 +y_0=0 +ellps=%2 +units=m +no_defs")
      .arg(QString::fromStdString(float_text(central_meridian)), ellps);
}

std::optional<QString> get_crs_for_format(const QString& fmt, std::optional<int> utm_zone,
                                          std::optional<double> central_meridian) {
  if (fmt == WGS84_LONLAT) return QStringLiteral("EPSG:4326");
  if (fmt == WGS84_MERCATOR) return QStringLiteral("EPSG:3857");
  if (fmt == WGS84_UTM) {
    if (!utm_zone) throw CoordError(QStringLiteral("UTM投影需要指定带号"));
    return QStringLiteral("EPSG:%1").arg(utm_epsg_code(*utm_zone));
  }
  if (const GaussSystem* g = gauss_system(fmt)) {
    if (!central_meridian) throw CoordError(QString::fromUtf8(g->missing_meridian));
    return gauss_proj_string(QString::fromLatin1(g->ellps), *central_meridian);
  }
  // The GCJ-02 and BD-09 Mercator names end here as well: EPSG:3857 alone would leave out their
  // datum shift.
  return std::nullopt;
}

namespace {

// The legs of a conversion: an optional PROJ step and an optional datum shift on each side of
// WGS84 longitude/latitude.
enum class Shift { None, FromGcj, FromBd, ToGcj, ToBd };

}  // namespace

// A step left null or None is skipped, so WGS84 longitude/latitude to itself has no steps and
// returns its input unchanged.
struct CoordConversion::Impl {
  std::unique_ptr<OGRCoordinateTransformation> to_wgs;    // source -> EPSG:4326, applied first
  Shift from_shift = Shift::None;                         // then GCJ-02/BD-09 -> WGS84
  Shift to_shift = Shift::None;                           // WGS84 -> GCJ-02/BD-09
  std::unique_ptr<OGRCoordinateTransformation> from_wgs;  // EPSG:4326 -> target, applied last
  // Points at one of the two shared shift settings; not owned.
  const DatumShift* shift = nullptr;
};

CoordConversion::CoordConversion(const QString& src_fmt, const QString& dst_fmt, std::optional<int> utm_zone,
                                 std::optional<double> central_meridian, PointEngine engine)
    : impl_(std::make_unique<Impl>()) {
  impl_->shift = &datum_shift_of(engine);
  const auto check_params = [&](const QString& fmt) {
    if (needs_zone(fmt) && !utm_zone) throw CoordError(QStringLiteral("UTM投影需要带号"));
    if (gauss_system(fmt) && !central_meridian) throw CoordError(fmt + QStringLiteral("需要中央经线"));
  };

  // First leg: source -> WGS84 longitude/latitude.
  if (src_fmt == WGS84_LONLAT) {
  } else if (src_fmt == WGS84_MERCATOR || src_fmt == GCJ02_MERCATOR || src_fmt == BD09_MERCATOR) {
    // The three Mercator systems share the same projection formulas. For GCJ-02 and BD-09 the
    // result is still shifted longitude/latitude, which from_shift then corrects.
    impl_->to_wgs = proj::make_transformation(EPSG_3857, EPSG_4326);
  } else if (needs_zone(src_fmt) || gauss_system(src_fmt)) {
    // Tested only for a system that needs the value, so a zone or meridian passed along with other
    // names is ignored.
    check_params(src_fmt);
    impl_->to_wgs = proj::make_transformation(projected_definition(src_fmt, utm_zone, central_meridian), EPSG_4326);
  } else if (src_fmt != GCJ02_LONLAT && src_fmt != BD09_LONLAT) {
    throw CoordError(QStringLiteral("不支持的源格式: ") + src_fmt);
  }
  // Set apart from the PROJ step because a longitude/latitude name and its Mercator twin need the
  // same shift.
  if (src_fmt == GCJ02_LONLAT || src_fmt == GCJ02_MERCATOR) impl_->from_shift = Shift::FromGcj;
  if (src_fmt == BD09_LONLAT || src_fmt == BD09_MERCATOR) impl_->from_shift = Shift::FromBd;

  // Second leg: WGS84 longitude/latitude -> target.
  if (dst_fmt == WGS84_LONLAT) {
  } else if (dst_fmt == WGS84_MERCATOR || dst_fmt == GCJ02_MERCATOR || dst_fmt == BD09_MERCATOR) {
    impl_->from_wgs = proj::make_transformation(EPSG_4326, EPSG_3857);
  } else if (needs_zone(dst_fmt) || gauss_system(dst_fmt)) {
    check_params(dst_fmt);
    impl_->from_wgs = proj::make_transformation(EPSG_4326, projected_definition(dst_fmt, utm_zone, central_meridian));
  } else if (dst_fmt != GCJ02_LONLAT && dst_fmt != BD09_LONLAT) {
    throw CoordError(QStringLiteral("不支持的目标格式: ") + dst_fmt);
  }
  if (dst_fmt == GCJ02_LONLAT || dst_fmt == GCJ02_MERCATOR) impl_->to_shift = Shift::ToGcj;
  if (dst_fmt == BD09_LONLAT || dst_fmt == BD09_MERCATOR) impl_->to_shift = Shift::ToBd;
}

// Defined here, where Impl is complete; the unique_ptr could not delete it from the header.
CoordConversion::~CoordConversion() = default;

void CoordConversion::convert(double* x, double* y, std::size_t n) const {
  const Impl& c = *impl_;
  const DatumShift& shift = *c.shift;
  if (c.to_wgs) proj::transform_with(*c.to_wgs, x, y, n);
  // With both shifts set, as from GCJ-02 to BD-09, each point passes through WGS84 in one turn of
  // the loop. GCJ-02 to itself also takes both, so the result may differ from the input in the
  // last digits.
  if (c.from_shift != Shift::None || c.to_shift != Shift::None) {
    for (std::size_t i = 0; i < n; ++i) {
      // The shifts take x as longitude and y as latitude, so to_wgs has to deliver them in that
      // order, and from_wgs has to accept it.
      LngLat p{x[i], y[i]};
      if (c.from_shift == Shift::FromGcj) p = gcj02_to_wgs84(p.lng, p.lat, shift);
      if (c.from_shift == Shift::FromBd) p = bd09_to_wgs84(p.lng, p.lat, shift);
      if (c.to_shift == Shift::ToGcj) p = wgs84_to_gcj02(p.lng, p.lat, shift);
      if (c.to_shift == Shift::ToBd) p = wgs84_to_bd09(p.lng, p.lat, shift);
      x[i] = p.lng;
      y[i] = p.lat;
    }
  }
  if (c.from_wgs) proj::transform_with(*c.from_wgs, x, y, n);
}

XY CoordConversion::convert(double x, double y) const {
  XY p{x, y};
  convert(&p.x, &p.y, 1);
  return p;
}

XY convert_xy(const QString& src_fmt, const QString& dst_fmt, double x, double y, std::optional<int> utm_zone,
              std::optional<double> central_meridian, PointEngine engine) {
  // Prepared conversions of this thread, by their arguments; a few are enough for any caller.
  thread_local std::unordered_map<std::string, std::unique_ptr<CoordConversion>> kept;
  // The newline keeps neighbouring parts of the key from running together, and "-" stands for an
  // absent value. Zone 50 without a meridian in the batch engine ends the key in "50", "-" and
  // "B", each on its own line.
  std::string key = (src_fmt + QLatin1Char('\n') + dst_fmt).toStdString();
  key += '\n' + (utm_zone ? std::to_string(*utm_zone) : std::string("-"));
  key += '\n' + (central_meridian ? float_text(*central_meridian) : std::string("-"));
  key += engine == PointEngine::Batch ? "\nB" : "\nS";
  auto it = kept.find(key);
  if (it == kept.end()) {
    // Made before the map is touched: if the constructor throws, nothing is stored and the kept
    // conversions stay.
    auto made = std::make_unique<CoordConversion>(src_fmt, dst_fmt, utm_zone, central_meridian, engine);
    // Bounds the memory for callers with ever new arguments: at 64 entries all are dropped and
    // later calls prepare theirs again.
    if (kept.size() >= 64) kept.clear();
    it = kept.emplace(std::move(key), std::move(made)).first;
  }
  return it->second->convert(x, y);
}

}  // namespace velmar
