/*
 * Writes a picture to disk in bands of rows, so the caller need not hold the whole image in
 * memory. BandImageWriter::open checks size, format and channels, builds the matching writer and
 * runs its start(); the caller then passes the bands from top to bottom to write_rows and ends
 * with finish(). PNG and JPEG go through a QSaveFile and BMP through a part file beside the
 * target, so the target path changes only in finish(), and a writer destroyed earlier discards its
 * output. Failures come back as false with the reason in error_.
 */
#include "tools/band_image_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cpl_error.h>
#include <gdal.h>
#include <jpeglib.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/proj_transform.h"

namespace velmar::mosaic {
namespace {

// libpng and libjpeg report failures by a longjmp back to the call that started the work. The
// members that call setjmp create no object with a destructor after it, so a jump skips no
// clean-up; after a failure the encoder is only destroyed.

class PngWriter final : public BandImageWriter {
 public:
  PngWriter(const QString& path, int width, int height, int channels)
      : file_(path), width_(width), height_(height), channels_(channels) {}
  ~PngWriter() override {
    if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
  }

  bool start() {
    if (!file_.open(QIODevice::WriteOnly)) {
      error_ = file_.errorString();
      return false;
    }
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &PngWriter::on_error, &PngWriter::on_warning);
    if (png_) info_ = png_create_info_struct(png_);
    if (!png_ || !info_) {
      error_ = QStringLiteral("libpng 初始化失败");
      return false;
    }
    // A jump target is valid only while the function that set it is still running, so start(),
    // write_rows() and finish() each set their own.
    if (setjmp(png_jmpbuf(png_))) return fail();
    png_set_write_fn(png_, this, &PngWriter::on_write, &PngWriter::on_flush);
    png_set_IHDR(png_, info_, png_uint_32(width_), png_uint_32(height_), 8,
                 channels_ == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png_, info_);
    return true;
  }

  bool write_rows(const unsigned char* data, int rows) override {
    if (failed_) return false;
    if (setjmp(png_jmpbuf(png_))) return fail();
    const std::size_t stride = std::size_t(width_) * std::size_t(channels_);
    // Rows are packed without padding: 256 RGBA pixels make a stride of 1024 bytes, so row 2
    // starts at byte 2048.
    for (int r = 0; r < rows; ++r) png_write_row(png_, const_cast<png_bytep>(data + std::size_t(r) * stride));
    return true;
  }

  bool finish() override {
    if (failed_) return false;
    if (setjmp(png_jmpbuf(png_))) return fail();
    png_write_end(png_, info_);
    if (!file_.commit()) {
      error_ = file_.errorString();
      return fail();
    }
    return true;
  }

 private:
  // Blocks later calls: after a jump the encoder cannot go on, so write_rows() and finish() return
  // false at once and error_ keeps its reason.
  bool fail() {
    failed_ = true;
    return false;
  }
  static void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* self = static_cast<PngWriter*>(png_get_io_ptr(png));
    if (self->file_.write(reinterpret_cast<const char*>(data), qint64(length)) != qint64(length)) {
      // Set before png_error because on_error keeps a reason that is already there; the file's own
      // error is reported instead of "write failed".
      self->error_ = self->file_.errorString();
      png_error(png, "write failed");
    }
  }
  // Has to be a real function: given a null flush, libpng falls back to its default one, which
  // treats the io pointer as a FILE*.
  static void on_flush(png_structp) {}
  static void on_error(png_structp png, png_const_charp message) {
    auto* self = static_cast<PngWriter*>(png_get_error_ptr(png));
    if (self->error_.isEmpty()) self->error_ = QString::fromUtf8(message);
    // libpng does not allow an error handler to return. The temporary QString above is already
    // destroyed when the jump is taken.
    png_longjmp(png, 1);
  }
  static void on_warning(png_structp, png_const_charp) {}

  QSaveFile file_;  // discarded unless committed
  const int width_, height_, channels_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool failed_ = false;
};

class JpegWriter final : public BandImageWriter {
 public:
  JpegWriter(const QString& path, int width, int height) : file_(path), width_(width), height_(height) {}
  ~JpegWriter() override {
    if (created_) jpeg_destroy_compress(&cinfo_);
  }

  bool start() {
    if (!file_.open(QIODevice::WriteOnly)) {
      error_ = file_.errorString();
      return false;
    }
    buffer_.resize(1 << 16);
    cinfo_.err = jpeg_std_error(&errors_.pub);
    errors_.pub.error_exit = &JpegWriter::on_error;
    errors_.owner = this;
    if (setjmp(errors_.jump)) return fail();
    jpeg_create_compress(&cinfo_);
    // Set only once creation has succeeded, so after a jump out of jpeg_create_compress the
    // destructor does not destroy an unfinished encoder.
    created_ = true;
    cinfo_.client_data = this;
    dest_.init_destination = &JpegWriter::on_init;
    dest_.empty_output_buffer = &JpegWriter::on_full;
    dest_.term_destination = &JpegWriter::on_term;
    cinfo_.dest = &dest_;
    cinfo_.image_width = JDIMENSION(width_);
    cinfo_.image_height = JDIMENSION(height_);
    cinfo_.input_components = 3;
    cinfo_.in_color_space = JCS_RGB;
    // The order matters: the defaults are derived from in_color_space, and they include a quality,
    // so jpeg_set_quality has to come after them.
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, JPEG_QUALITY, TRUE);
    jpeg_start_compress(&cinfo_, TRUE);
    return true;
  }

  bool write_rows(const unsigned char* data, int rows) override {
    if (failed_) return false;
    if (setjmp(errors_.jump)) return fail();
    const std::size_t stride = std::size_t(width_) * 3;
    for (int r = 0; r < rows; ++r) {
      JSAMPROW row = const_cast<JSAMPROW>(data + std::size_t(r) * stride);
      jpeg_write_scanlines(&cinfo_, &row, 1);
    }
    return true;
  }

  bool finish() override {
    if (failed_) return false;
    if (setjmp(errors_.jump)) return fail();
    // Runs on_term for the last bytes, and fails through on_error when fewer than height_ rows
    // were written.
    jpeg_finish_compress(&cinfo_);
    if (!file_.commit()) {
      error_ = file_.errorString();
      return fail();
    }
    return true;
  }

 private:
  struct Errors {
    // Must stay the first member: libjpeg holds only the address of pub, and on_error casts that
    // back to Errors.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    JpegWriter* owner;
  };

  bool fail() {
    failed_ = true;
    return false;
  }
  static JpegWriter* of(j_compress_ptr cinfo) { return static_cast<JpegWriter*>(cinfo->client_data); }
  static void on_init(j_compress_ptr cinfo) {
    JpegWriter* self = of(cinfo);
    self->dest_.next_output_byte = self->buffer_.data();
    self->dest_.free_in_buffer = self->buffer_.size();
  }
  // Writes n buffered bytes; a failure jumps out of the encoder.
  void drain(std::size_t n) {
    if (file_.write(reinterpret_cast<const char*>(buffer_.data()), qint64(n)) != qint64(n)) {
      error_ = file_.errorString();
      std::longjmp(errors_.jump, 1);
    }
  }
  static boolean on_full(j_compress_ptr cinfo) {
    JpegWriter* self = of(cinfo);
    // libjpeg requires the whole buffer to be written here; free_in_buffer is not kept up to date
    // at this point and must not be used.
    self->drain(self->buffer_.size());
    on_init(cinfo);
    return TRUE;
  }
  static void on_term(j_compress_ptr cinfo) {
    JpegWriter* self = of(cinfo);
    // With 65536 bytes of buffer and 60000 of them still free, the last 5536 are written.
    self->drain(self->buffer_.size() - self->dest_.free_in_buffer);
  }
  // Replaces libjpeg's default handler, which prints the message and ends the process.
  static void on_error(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    errors->owner->error_ = QString::fromLocal8Bit(message);
    std::longjmp(errors->jump, 1);
  }

  QSaveFile file_;  // discarded unless committed
  const int width_, height_;
  jpeg_compress_struct cinfo_{};
  Errors errors_{};
  jpeg_destination_mgr dest_{};
  std::vector<JOCTET> buffer_;
  bool created_ = false;
  bool failed_ = false;
};

// Silences GDAL's console output for the current thread while alive.
struct QuietGdal {
  // The reset clears older errors, so failed() and message() speak only of calls made since this
  // object was created.
  QuietGdal() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
  }
  ~QuietGdal() { CPLPopErrorHandler(); }
  static bool failed() { return CPLGetLastErrorType() >= CE_Failure; }
  static QString message() { return QString::fromUtf8(CPLGetLastErrorMsg()); }
};

// GDAL's BMP driver writes rows in place (bottom-up storage); each band is flushed out of
// GDAL's block cache as soon as it is written.
class BmpWriter final : public BandImageWriter {
 public:
  BmpWriter(const QString& path, int width, int height) : path_(path), width_(width), height_(height) {}
  // The dataset is closed before its file is removed. part_ is empty after a successful finish(),
  // so a delivered image is not touched.
  ~BmpWriter() override {
    if (ds_) {
      QuietGdal quiet;
      GDALClose(ds_);
    }
    if (!part_.isEmpty()) QFile::remove(part_);
  }

  bool start() {
    proj::ensure_gdal();
    GDALDriverH driver = GDALGetDriverByName("BMP");
    if (!driver) {
      error_ = QStringLiteral("GDAL BMP 驱动不可用");
      return false;
    }
    // A fresh name beside the output; the file is made by GDAL with the usual permissions.
    QTemporaryFile name(QDir(QFileInfo(path_).absolutePath()).filePath(QStringLiteral(".XXXXXX.bmp.part")));
    if (!name.open()) {
      error_ = name.errorString();
      return false;
    }
    // Stored before GDALCreate so that the destructor also removes a half-made file. Lying in the
    // target's folder, it can later be renamed without crossing file systems.
    part_ = name.fileName();
    name.close();
    name.remove();
    QuietGdal quiet;
    ds_ = GDALCreate(driver, QFile::encodeName(part_).constData(), width_, height_, 3, GDT_Byte, nullptr);
    if (!ds_) {
      error_ = QuietGdal::message();
      return false;
    }
    return true;
  }

  bool write_rows(const unsigned char* data, int rows) override {
    if (!ds_) return false;
    QuietGdal quiet;
    // The null band list means bands 1 to 3. Steps of 3 per pixel, width * 3 per line and 1 per
    // band describe interleaved RGB: at width 4, the green byte of pixel 2 in row 1 is at 12 + 6 +
    // 1 = 19.
    CPLErr e = GDALDatasetRasterIO(ds_, GF_Write, 0, row_, width_, rows, const_cast<unsigned char*>(data), width_, rows,
                                   GDT_Byte, 3, nullptr, 3, width_ * 3, 1);
    if (e == CE_None) {
      // The call above may only fill the block cache, so a full disk can first show up in this
      // flush; it is noticed through GDAL's error state.
      GDALFlushCache(ds_);
      if (QuietGdal::failed()) e = CE_Failure;
    }
    if (e != CE_None) {
      error_ = QuietGdal::message();
      return false;
    }
    row_ += rows;
    return true;
  }

  bool finish() override {
    if (!ds_) return false;
    {
      QuietGdal quiet;
      GDALClose(ds_);
      // Cleared before the error check so the destructor cannot close the dataset twice; on a
      // failure part_ stays set and the file is removed there.
      ds_ = nullptr;
      if (QuietGdal::failed()) {
        error_ = QuietGdal::message();
        return false;
      }
    }
    if (std::rename(QFile::encodeName(part_).constData(), QFile::encodeName(path_).constData()) != 0) {
      error_ = QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
    part_.clear();
    return true;
  }

 private:
  const QString path_;
  QString part_;
  const int width_, height_;
  GDALDatasetH ds_ = nullptr;
  int row_ = 0;
};

}  // namespace

std::unique_ptr<BandImageWriter> BandImageWriter::open(const QString& path, const QString& format, int width,
                                                       int height, int channels, QString* error) {
  const QString f = format.toLower();
  const auto refuse = [error](const QString& why) -> std::unique_ptr<BandImageWriter> {
    if (error) *error = why;
    return nullptr;
  };
  if (width <= 0 || height <= 0) return refuse(QStringLiteral("图像尺寸无效: %1x%2").arg(width).arg(height));
  // A writer whose start() fails is destroyed on return, which discards its partial file; its
  // reason is copied out first.
  const auto started = [&](auto writer) -> std::unique_ptr<BandImageWriter> {
    if (!writer->start()) return refuse(writer->error());
    return writer;
  };
  if (f == QLatin1String("png")) {
    if (channels != 3 && channels != 4) return refuse(QStringLiteral("PNG 只支持 3 或 4 通道"));
    return started(std::make_unique<PngWriter>(path, width, height, channels));
  }
  // PNG has returned by now, so this covers the other names: an unknown format with 4 channels is
  // refused here for its channels, not for its name.
  if (channels != 3) return refuse(QStringLiteral("%1 只支持 3 通道").arg(f.toUpper()));
  if (f == QLatin1String("jpg") || f == QLatin1String("jpeg"))
    return started(std::make_unique<JpegWriter>(path, width, height));
  if (f == QLatin1String("bmp")) return started(std::make_unique<BmpWriter>(path, width, height));
  return refuse(QStringLiteral("不支持的图像格式: %1").arg(format));
}

}  // namespace velmar::mosaic
