#pragma once
// Writes a PNG, JPEG or BMP image of known size from top to bottom, a band of rows at a time, so
// a large mosaic never holds the whole picture in memory. PNG and JPEG go through libpng and
// libjpeg, the streaming encoders Qt and GDAL use underneath; BMP through GDAL's BMP driver,
// flushed band by band. The output appears under its name only when finish() succeeds; a writer
// destroyed before that leaves nothing behind. One writer is used on one thread.
#include <QString>

#include <memory>

namespace velmar::mosaic {

inline constexpr int JPEG_QUALITY = 85;

class BandImageWriter {
 public:
  virtual ~BandImageWriter() = default;
  BandImageWriter(const BandImageWriter&) = delete;
  BandImageWriter& operator=(const BandImageWriter&) = delete;

  // format "png" takes 3 (RGB) or 4 (RGBA) channels; "jpg"/"jpeg" and "bmp" take 3. Null with
  // the reason in *error when the file cannot be started.
  static std::unique_ptr<BandImageWriter> open(const QString& path, const QString& format, int width, int height,
                                               int channels, QString* error);

  // `rows` rows of width x channels bytes each, packed, continuing below the last row written.
  virtual bool write_rows(const unsigned char* data, int rows) = 0;
  // After the last row: completes the file and moves it to its name.
  virtual bool finish() = 0;
  // Why the last call failed.
  const QString& error() const { return error_; }

 protected:
  BandImageWriter() = default;
  QString error_;
};

}  // namespace velmar::mosaic
