#pragma once
// Image work on fetched tiles: stacking the layers of a composite tile and cropping a single
// PNG layer to the region. Both are safe on any thread.
#include "core/geo/polygon_list.h"
#include "core/tiles/tile_region.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace velmar {

// Decodes the layers (bottom first), stacks them with alpha compositing and encodes the result
// as PNG. Empty bytes and the failure text when there is no layer, a layer cannot be decoded or
// the sizes differ.
QByteArray composite_layers(const QList<QByteArray>& layers_bottom_first, QString* error);

// Crops a tile to the region: a pixel's alpha becomes the smaller of its own alpha and the region
// mask (opaque inside the shells, transparent outside them and inside their holes, whether a hole
// lies within the tile or crosses its edge), rows placed by Web Mercator y. A tile that meets the
// region only along an edge or at a corner comes out fully transparent. Returns false with the
// failure text when the bytes cannot be decoded or encoded.
bool crop_tile_to_region(const QByteArray& bytes, int z, int x, int y, const TileRegion& region,
                         QByteArray* out, QString* error);

// The download job's cropping: bytes unchanged unless the format is "png" and the region has a
// polygon; a failure logs "裁剪失败 {z}/{x}/{y}: {e}" (logger "fetch_job") and gives the bytes
// uncropped. Pass the region the tile list was selected with, made once per job.
QByteArray crop_tile_to_polygon(const QByteArray& bytes, int z, int x, int y, const TileRegion& region,
                                const QString& format);
// Same, making the region from the polygon list on every call (slow for large rings).
QByteArray crop_tile_to_polygon(const QByteArray& bytes, int z, int x, int y, const PolygonList& polygons,
                                const QString& format);

}  // namespace velmar
