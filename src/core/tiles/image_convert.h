#pragma once
// Re-encoding tiles into the image format an export asks for.
#include <QByteArray>
#include <QString>

namespace velmar {

// Encoding of the bytes judged from their signature: "png", "jpeg", "gif", "bmp", or empty.
QString detect_image_format(const QByteArray& data);

// The export's target encoding for an image_format text (any case): "jpg"/"jpeg" -> "jpeg",
// "bmp", "gif", "png"; every other value -> "png".
QString normalize_image_format(const QString& image_format);
// Whether image_format names one of the supported encodings.
bool is_known_image_format(const QString& image_format);

// File extension for an image_format text: ".jpg", ".bmp", ".gif", else ".png".
QString image_extension(const QString& image_format);

// The tile encoded as `target_format` (normalised as above). Bytes already in that encoding
// come back unchanged. For JPEG, BMP and GIF, transparency is laid over white. GIF is
// written through GDAL from a 256-colour palette. Returns empty bytes when the tile cannot
// be decoded or encoded; `error` then says why.
QByteArray convert_image_data(const QByteArray& data, const QString& target_format, QString* error = nullptr);

}  // namespace velmar
