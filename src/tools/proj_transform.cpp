/*
 * Builds GDAL spatial references and coordinate transformations, and runs arrays of points through
 * them in place, reporting failures as CoordError. transform keeps one transformation per
 * definition pair and thread, makes a missing one through make_transformation and leaves the work
 * to transform_with. make_srs registers the GDAL drivers itself, so callers need no set-up call.
 * Threads share only the registration flag and an atomic counter.
 */
#include "tools/proj_transform.h"

#include <cpl_error.h>
#include <gdal.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <proj.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace velmar {

CoordError::CoordError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

namespace proj {

namespace {

// Collects the last GDAL/PROJ error of this thread without printing it.
class QuietErrors {
 public:
  // The pusher mutes GDAL's error output for the object's lifetime; the reset drops an older
  // message, which last would otherwise report as the new failure.
  QuietErrors() : pusher_(CPLQuietErrorHandler) { CPLErrorReset(); }
  QString last(const QString& fallback) const {
    const char* msg = CPLGetLastErrorMsg();
    return (msg && *msg) ? QString::fromUtf8(msg) : fallback;
  }

 private:
  CPLErrorHandlerPusher pusher_;
};

std::atomic<long long> g_transformations{0};

}  // namespace

long long transformations_made() { return g_transformations.load(); }

void ensure_gdal() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

std::unique_ptr<OGRSpatialReference> make_srs(const std::string& definition) {
  ensure_gdal();
  QuietErrors errors;
  auto srs = std::make_unique<OGRSpatialReference>();
  if (srs->SetFromUserInput(definition.c_str()) != OGRERR_NONE)
    throw CoordError(errors.last(QStringLiteral("无法识别的坐标系: %1").arg(QString::fromStdString(definition))));
  srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

std::unique_ptr<OGRCoordinateTransformation> make_transformation(const std::string& src,
                                                                 const std::string& dst) {
  const auto s = make_srs(src);
  const auto d = make_srs(dst);
  ++g_transformations;
  QuietErrors errors;
  std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(s.get(), d.get()));
  if (!ct)
    throw CoordError(errors.last(QStringLiteral("无法创建坐标转换: %1 -> %2")
                                     .arg(QString::fromStdString(src), QString::fromStdString(dst))));
  // Failures are read from the per-point error codes, so every call reports the same way
  // however many failures the transformation has seen before.
  ct->SetEmitErrors(false);
  return ct;
}

void transform_with(OGRCoordinateTransformation& ct, double* x, double* y, std::size_t n) {
  thread_local std::vector<int> codes;
  while (n > 0) {
    // GDAL takes the count as an int, so longer arrays go in pieces: 3,000,000,000 points make one
    // call with 2,147,483,647 and one with 852,516,353.
    const int chunk = n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    codes.assign(static_cast<std::size_t>(chunk), 0);
    QuietErrors errors;
    const int ok = ct.TransformWithErrorCodes(chunk, x, y, nullptr, nullptr, codes.data());
    for (int i = 0; i < chunk; ++i) {
      // A failed call without point codes throws at the first point, with GDAL's message or the
      // fallback. The finite test also catches points that came out as infinity or NaN with code
      // 0.
      if (codes[static_cast<std::size_t>(i)] != 0 || !std::isfinite(x[i]) || !std::isfinite(y[i]) || !ok) {
        const int code = codes[static_cast<std::size_t>(i)];
        const char* text = code != 0 ? proj_context_errno_string(nullptr, code) : nullptr;
        throw CoordError(text && *text ? QString::fromUtf8(text)
                                       : errors.last(QStringLiteral("坐标转换失败")));
      }
    }
    x += chunk;
    y += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
}

void transform(const std::string& src, const std::string& dst, double* x, double* y, std::size_t n) {
  // A transformation only holds PROJ objects of its own context, so one per thread is safe.
  thread_local std::unordered_map<std::string, std::unique_ptr<OGRCoordinateTransformation>> cache;
  std::string key;
  key.reserve(src.size() + dst.size() + 1);
  // The newline keeps pairs apart that would otherwise join to the same text, such as (ab, c) and
  // (a, bc).
  key.append(src).push_back('\n');
  key.append(dst);
  auto it = cache.find(key);
  // make_transformation runs before anything is inserted, so a throw leaves the cache as it was.
  if (it == cache.end()) it = cache.emplace(key, make_transformation(src, dst)).first;
  transform_with(*it->second, x, y, n);
}

}  // namespace proj
}  // namespace velmar
