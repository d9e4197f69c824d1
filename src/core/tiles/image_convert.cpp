/*
 * Recognises a tile's encoding by its leading bytes and turns it into the encoding an export
 * wants. Conversion normalises the requested name, hands back bytes that already match, and
 * otherwise decodes with Qt. Qt then writes PNG, JPEG and BMP, while GIF goes through GDAL and an
 * in-memory file. Failures come back as empty bytes, with the reason in the optional error text.
 */
#include "core/tiles/image_convert.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <gdal_priv.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace velmar {

QString detect_image_format(const QByteArray& data) {
  if (data.startsWith("\x89PNG\r\n\x1a\n")) return QStringLiteral("png");
  if (data.size() >= 3 && uchar(data[0]) == 0xFF && uchar(data[1]) == 0xD8 && uchar(data[2]) == 0xFF)
    return QStringLiteral("jpeg");
  if (data.startsWith("GIF87a") || data.startsWith("GIF89a")) return QStringLiteral("gif");
  // Two letters are weak evidence of a bitmap, so a minimum length is required as well.
  if (data.startsWith("BM") && data.size() >= 26) return QStringLiteral("bmp");
  return {};
}

// Lets a caller tell a real "png" from the fallback that normalize_image_format gives for unknown
// names.
bool is_known_image_format(const QString& image_format) {
  const QString f = image_format.toLower();
  return f == "png" || f == "jpg" || f == "jpeg" || f == "bmp" || f == "gif";
}

QString normalize_image_format(const QString& image_format) {
  const QString f = image_format.toLower();
  if (f == "jpg" || f == "jpeg") return QStringLiteral("jpeg");
  if (f == "bmp" || f == "gif") return f;
  return QStringLiteral("png");
}

QString image_extension(const QString& image_format) {
  const QString f = normalize_image_format(image_format);
  if (f == "jpeg") return QStringLiteral(".jpg");
  return "." + f;
}

namespace {

QImage on_white(const QImage& img) {
  if (!img.hasAlphaChannel()) return img.convertToFormat(QImage::Format_RGB32);
  QImage canvas(img.size(), QImage::Format_RGB32);
  canvas.fill(Qt::white);
  // Painting over an opaque white canvas blends half-transparent pixels towards white; merely
  // dropping alpha would expose whatever colour they carry.
  QPainter p(&canvas);
  p.drawImage(0, 0, img);
  p.end();
  return canvas;
}

QByteArray encode_qt(const QImage& img, const char* format) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  if (!img.save(&buf, format)) return {};
  return out;
}

QByteArray encode_gif(const QImage& rgb, QString* error) {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDriver* gif = GetGDALDriverManager()->GetDriverByName("GIF");
  if (!mem || !gif) {
    if (error) *error = QStringLiteral("GDAL GIF driver missing");
    return {};
  }
  const QImage idx = rgb.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
  const int w = idx.width(), h = idx.height();
  GDALDataset* src = mem->Create("", w, h, 1, GDT_Byte, nullptr);
  if (!src) {
    if (error) *error = QString::fromUtf8(CPLGetLastErrorMsg());
    return {};
  }
  GDALRasterBand* band = src->GetRasterBand(1);
  bool ok = true;
  // Written row by row because QImage may pad its scan lines, so the pixels need not be
  // contiguous. GF_Write only reads the buffer, which makes the const_cast harmless.
  for (int y = 0; y < h && ok; ++y)
    ok = band->RasterIO(GF_Write, 0, y, w, 1, const_cast<uchar*>(idx.constScanLine(y)), w, 1, GDT_Byte, 0, 0) == CE_None;
  GDALColorTable table;
  const auto colors = idx.colorTable();
  // The band holds palette indices, so the GIF needs this table to give them their colours.
  for (int i = 0; i < colors.size(); ++i) {
    const GDALColorEntry e{short(qRed(colors[i])), short(qGreen(colors[i])), short(qBlue(colors[i])), 255};
    table.SetColorEntry(i, &e);
  }
  band->SetColorTable(&table);
  // /vsimem is shared by the whole process; the counter keeps simultaneous conversions from
  // writing to the same name.
  static std::atomic<int> counter{0};
  const std::string path = "/vsimem/velmar_tile_" + std::to_string(counter++) + ".gif";
  QByteArray out;
  if (ok) {
    GDALDataset* dst = gif->CreateCopy(path.c_str(), src, FALSE, nullptr, nullptr, nullptr);
    if (dst) {
      // Closing flushes the GIF, so the buffer must not be fetched before this. The buffer stays
      // owned by /vsimem, hence the copy before the unlink below.
      GDALClose(dst);
      vsi_l_offset len = 0;
      GByte* bytes = VSIGetMemFileBuffer(path.c_str(), &len, FALSE);
      if (bytes) out = QByteArray(reinterpret_cast<const char*>(bytes), int(len));
    }
  }
  // Read before the clean-up, whose own GDAL calls could replace the last error.
  if (out.isEmpty() && error) *error = QString::fromUtf8(CPLGetLastErrorMsg());
  GDALClose(src);
  VSIUnlink(path.c_str());
  VSIUnlink((path + ".aux.xml").c_str());
  return out;
}

}  // namespace

QByteArray convert_image_data(const QByteArray& data, const QString& target_format, QString* error) {
  const QString target = normalize_image_format(target_format);
  // Avoids a second lossy JPEG pass, for example. Unrecognised bytes give an empty name, which
  // never equals a target, so they go on to the decoder.
  if (detect_image_format(data) == target) return data;
  QImage img;
  if (!img.loadFromData(data)) {
    if (error) *error = QStringLiteral("无法解码图像");
    return {};
  }
  // Palette images are expanded to direct colour first; hasAlphaChannel also looks at the palette,
  // so transparent entries survive.
  if (img.format() == QImage::Format_Indexed8 || img.format() == QImage::Format_Mono ||
      img.format() == QImage::Format_MonoLSB)
    img = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  QByteArray out;
  if (target == "png") {
    out = encode_qt(img, "PNG");
  } else if (target == "jpeg") {
    out = encode_qt(on_white(img), "JPEG");
  } else if (target == "bmp") {
    out = encode_qt(on_white(img), "BMP");
  } else {
    out = encode_gif(on_white(img), error);
    // Returns early so that the general message below doesn't replace GDAL's more exact one.
    return out;
  }
  if (out.isEmpty() && error) *error = QStringLiteral("无法编码为 %1").arg(target);
  return out;
}

}  // namespace velmar
