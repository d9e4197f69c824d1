#pragma once
// Coordinate transformations through GDAL's OGRSpatialReference (PROJ underneath), always in
// the traditional GIS axis order: longitude or easting first, latitude or northing second.
#include <QString>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

class OGRSpatialReference;
class OGRCoordinateTransformation;

namespace velmar {

// A failed conversion; the text is shown to the user as it is.
class CoordError : public std::runtime_error {
 public:
  explicit CoordError(const QString& message);
  QString message() const { return message_; }

 private:
  QString message_;
};

namespace proj {

// Registers the GDAL drivers once per process (safe to call from any thread).
void ensure_gdal();

// A spatial reference from "EPSG:n", a PROJ string or any text GDAL reads, with the
// traditional axis order. Throws CoordError with PROJ's message when it is not understood.
std::unique_ptr<OGRSpatialReference> make_srs(const std::string& definition);

// A new transformation between two definitions. Throws CoordError.
std::unique_ptr<OGRCoordinateTransformation> make_transformation(const std::string& src,
                                                                 const std::string& dst);

// Transformations made by make_transformation so far in this process (all threads).
long long transformations_made();

// Transforms n points in place with this thread's transformation for (src, dst), created on
// first use and kept for the thread's life. Throws CoordError carrying PROJ's message when
// any point fails; the arrays are then left unspecified.
void transform(const std::string& src, const std::string& dst, double* x, double* y, std::size_t n);

// Same through the given transformation.
void transform_with(OGRCoordinateTransformation& ct, double* x, double* y, std::size_t n);

}  // namespace proj
}  // namespace velmar
