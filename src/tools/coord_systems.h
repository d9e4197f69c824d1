#pragma once
// The ten named coordinate systems of the coordinate converters and the conversion of one
// X/Y pair between them. Every conversion goes through WGS84 longitude/latitude; the standard
// systems are handled by PROJ, GCJ-02 and BD-09 by the datum shift.
#include "core/geo/datum_shift.h"
#include "tools/proj_transform.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <optional>

namespace velmar {

namespace coord_names {
inline const QString WGS84_LONLAT = QStringLiteral("WGS84_经纬度投影");
inline const QString GCJ02_LONLAT = QStringLiteral("GCJ02_经纬度投影");
inline const QString BD09_LONLAT = QStringLiteral("BD09_经纬度投影");
inline const QString WGS84_MERCATOR = QStringLiteral("WGS84_Web墨卡托投影");
inline const QString GCJ02_MERCATOR = QStringLiteral("GCJ02_Web墨卡托投影");
inline const QString BD09_MERCATOR = QStringLiteral("BD09_Web墨卡托投影");
inline const QString WGS84_UTM = QStringLiteral("WGS84_UTM投影");
inline const QString BEIJING54_GAUSS = QStringLiteral("北京54_高斯投影");
inline const QString XIAN80_GAUSS = QStringLiteral("西安80_高斯投影");
inline const QString CGCS2000_GAUSS = QStringLiteral("CGCS2000_高斯投影");
}  // namespace coord_names

// FORMATS in the order of the batch converter's lists.
const QStringList& batch_formats();
// FORMATS in the order of the single-point converter's lists.
const QStringList& single_point_formats();

struct XY {
  double x = 0.0;  // longitude or easting
  double y = 0.0;  // latitude or northing
};

// Which copy of the engine: they differ only in the datum shift used for GCJ-02.
enum class PointEngine {
  Batch,        // the wide inclusive box, converging inverse
  SinglePoint,  // the program's own shift (core box, five passes)
};

const DatumShift& datum_shift_of(PointEngine engine);

// What the windows pass with a pair of system names: the UTM zone only when either name contains
// "UTM", the central meridian only when either names a Gauss system (北京54, 西安80, CGCS2000).
bool uses_utm_zone(const QString& src_fmt, const QString& dst_fmt);
bool uses_central_meridian(const QString& src_fmt, const QString& dst_fmt);

// EPSG code of a UTM zone: 32600 + zone for zone > 0, else 32700 - zone.
int utm_epsg_code(int zone);

// Transverse Mercator string of a Gauss-Krueger system on the given PROJ ellipsoid name, the
// meridian written as the shortest decimal with at least one decimal place.
QString gauss_proj_string(const QString& ellps, double central_meridian);

// The PROJ definition of a system ("EPSG:n" or a PROJ string), or nothing for GCJ-02/BD-09
// names and unknown names. Throws CoordError when the system needs a zone or a meridian that
// is missing.
std::optional<QString> get_crs_for_format(const QString& fmt, std::optional<int> utm_zone = std::nullopt,
                                          std::optional<double> central_meridian = std::nullopt);

// A conversion between two systems, prepared once: the names are checked and its PROJ
// transformations made at construction, so converting many points costs no set-up. One object
// belongs to one thread at a time (its transformations are not shared); make one per thread.
class CoordConversion {
 public:
  // Throws CoordError with the text to show: unknown names, a missing zone or meridian, PROJ's
  // own message for a system or transformation PROJ refuses.
  CoordConversion(const QString& src_fmt, const QString& dst_fmt, std::optional<int> utm_zone = std::nullopt,
                  std::optional<double> central_meridian = std::nullopt, PointEngine engine = PointEngine::Batch);
  ~CoordConversion();
  CoordConversion(const CoordConversion&) = delete;
  CoordConversion& operator=(const CoordConversion&) = delete;

  XY convert(double x, double y) const;
  // Converts n points in place. Throws CoordError (PROJ's message) when any point fails; the
  // arrays are then left unspecified.
  void convert(double* x, double* y, std::size_t n) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Converts one pair from src_fmt to dst_fmt through WGS84 longitude/latitude. Zone and
// meridian are read only for the systems that need them. Throws CoordError with the text to
// show (PROJ's own message for PROJ failures). The conversion is prepared once per thread and
// kept for the next call with the same arguments.
XY convert_xy(const QString& src_fmt, const QString& dst_fmt, double x, double y,
              std::optional<int> utm_zone = std::nullopt, std::optional<double> central_meridian = std::nullopt,
              PointEngine engine = PointEngine::Batch);

}  // namespace velmar
