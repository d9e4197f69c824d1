#include "tools/coord_systems.h"

#include "utils/json_text.h"

namespace velmar {

using namespace coord_names;

namespace {

const std::string EPSG_4326 = "EPSG:4326";
const std::string EPSG_3857 = "EPSG:3857";

struct GaussSystem {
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

const GaussSystem* gauss_system(const QString& fmt) {
  for (const GaussSystem& g : GAUSS_SYSTEMS)
    if (*g.name == fmt) return &g;
  return nullptr;
}

XY proj_point(const std::string& src, const std::string& dst, XY p) {
  proj::transform(src, dst, &p.x, &p.y, 1);
  return p;
}

// The PROJ definition of a UTM or Gauss system; the caller has checked zone and meridian.
std::string projected_definition(const QString& fmt, std::optional<int> zone, std::optional<double> meridian) {
  if (fmt == WGS84_UTM) return "EPSG:" + std::to_string(utm_epsg_code(*zone));
  return gauss_proj_string(QString::fromLatin1(gauss_system(fmt)->ellps), *meridian).toStdString();
}

bool needs_zone(const QString& fmt) { return fmt == WGS84_UTM; }

}  // namespace

const QStringList& batch_formats() {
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

int utm_epsg_code(int zone) { return zone > 0 ? 32600 + zone : 32700 - zone; }

QString gauss_proj_string(const QString& ellps, double central_meridian) {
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
  return std::nullopt;
}

XY convert_xy(const QString& src_fmt, const QString& dst_fmt, double x, double y, std::optional<int> utm_zone,
              std::optional<double> central_meridian, PointEngine engine) {
  const DatumShift& shift = datum_shift_of(engine);
  const auto check_params = [&](const QString& fmt) {
    if (needs_zone(fmt) && !utm_zone) throw CoordError(QStringLiteral("UTM投影需要带号"));
    if (gauss_system(fmt) && !central_meridian) throw CoordError(fmt + QStringLiteral("需要中央经线"));
  };

  // First leg: source -> WGS84 longitude/latitude.
  XY p{x, y};
  if (src_fmt == WGS84_LONLAT) {
  } else if (src_fmt == WGS84_MERCATOR) {
    p = proj_point(EPSG_3857, EPSG_4326, p);
  } else if (needs_zone(src_fmt) || gauss_system(src_fmt)) {
    check_params(src_fmt);
    p = proj_point(projected_definition(src_fmt, utm_zone, central_meridian), EPSG_4326, p);
  } else if (src_fmt == GCJ02_LONLAT || src_fmt == GCJ02_MERCATOR) {
    if (src_fmt == GCJ02_MERCATOR) p = proj_point(EPSG_3857, EPSG_4326, p);
    const LngLat w = gcj02_to_wgs84(p.x, p.y, shift);
    p = {w.lng, w.lat};
  } else if (src_fmt == BD09_LONLAT || src_fmt == BD09_MERCATOR) {
    if (src_fmt == BD09_MERCATOR) p = proj_point(EPSG_3857, EPSG_4326, p);
    const LngLat w = bd09_to_wgs84(p.x, p.y, shift);
    p = {w.lng, w.lat};
  } else {
    throw CoordError(QStringLiteral("不支持的源格式: ") + src_fmt);
  }

  // Second leg: WGS84 longitude/latitude -> target.
  if (dst_fmt == WGS84_LONLAT) return p;
  if (dst_fmt == WGS84_MERCATOR) return proj_point(EPSG_4326, EPSG_3857, p);
  if (needs_zone(dst_fmt) || gauss_system(dst_fmt)) {
    check_params(dst_fmt);
    return proj_point(EPSG_4326, projected_definition(dst_fmt, utm_zone, central_meridian), p);
  }
  if (dst_fmt == GCJ02_LONLAT || dst_fmt == GCJ02_MERCATOR) {
    const LngLat g = wgs84_to_gcj02(p.x, p.y, shift);
    const XY r{g.lng, g.lat};
    return dst_fmt == GCJ02_MERCATOR ? proj_point(EPSG_4326, EPSG_3857, r) : r;
  }
  if (dst_fmt == BD09_LONLAT || dst_fmt == BD09_MERCATOR) {
    const LngLat b = wgs84_to_bd09(p.x, p.y, shift);
    const XY r{b.lng, b.lat};
    return dst_fmt == BD09_MERCATOR ? proj_point(EPSG_4326, EPSG_3857, r) : r;
  }
  throw CoordError(QStringLiteral("不支持的目标格式: ") + dst_fmt);
}

}  // namespace velmar
