#pragma once
// Request URLs of single tiles and the stacking order of the layers of a composite tile.
#include <QString>

#include <optional>
#include <vector>

namespace velmar {

// Fills {z}, {x} and {y} - or, when the template has "{-y}", {z}, {x} and {-y} with the TMS row
// 2^z-1-y (a "{y}" beside it stays) - then {q} and {quadkey} with the tile's quadkey. Any other
// placeholder is left as it is.
QString build_url(const QString& url_template, int z, int x, int y);

// Layer priority: the layer-order code as a decimal integer ("08" when absent), +10 for a name
// containing "底图", else -10 for one containing "标注". A code that is not an integer gives
// nothing and, when asked, the failure text.
std::optional<int> turn_priority(const std::optional<QString>& turn, const QString& name,
                                 QString* error = nullptr);

// Indices of the layers from the bottom of the stack up: highest priority first, equal
// priorities in their given order.
std::vector<size_t> layer_order(const std::vector<int>& priorities);

}  // namespace velmar
