/*
 * Builds the request address of one tile and works out how layers are stacked. A layer's code and
 * name become a number in turn_priority, and layer_order sorts such numbers into drawing order,
 * bottom first.
 */
#include "core/tiles/tile_url.h"

#include "core/tiles/tile_math.h"

#include <algorithm>
#include <numeric>

namespace velmar {

QString build_url(const QString& url_template, int z, int x, int y) {
  QString url = url_template;
  url.replace(QStringLiteral("{z}"), QString::number(z));
  url.replace(QStringLiteral("{x}"), QString::number(x));
  if (url_template.contains(QStringLiteral("{-y}"))) {
    // Counts rows from the south: at zoom 3, row 2 becomes 8 - 1 - 2 = 5. The clamp keeps the
    // shift defined for odd zooms.
    const std::int64_t flipped = (std::int64_t{1} << std::clamp(z, 0, 62)) - 1 - y;
    url.replace(QStringLiteral("{-y}"), QString::number(flipped));
  } else {
    url.replace(QStringLiteral("{y}"), QString::number(y));
  }
  if (url.contains(QStringLiteral("{quadkey}")) || url.contains(QStringLiteral("{q}"))) {
    const QString key = xy_to_quadkey(x, y, z);
    url.replace(QStringLiteral("{quadkey}"), key);
    url.replace(QStringLiteral("{q}"), key);
  }
  return url;
}

std::optional<int> turn_priority(const std::optional<QString>& turn, const QString& name, QString* error) {
  const QString code = turn ? turn->trimmed() : QStringLiteral("08");
  bool ok = false;
  // Leading zeros, a sign and surrounding blanks are fine; anything else is not a number.
  const int value = code.toInt(&ok, 10);
  if (!ok) {
    if (error) *error = QStringLiteral("图层顺序码不是整数: '%1'").arg(turn ? *turn : QString());
    return std::nullopt;
  }
  const QString lower = name.toLower();
  // Tested first, so a name holding both words gets +10. From code 8 the results are 18 here and
  // -2 below.
  if (lower.contains(QStringLiteral("底图"))) return value + 10;
  if (lower.contains(QStringLiteral("标注"))) return value - 10;
  return value;
}

std::vector<size_t> layer_order(const std::vector<int>& priorities) {
  std::vector<size_t> order(priorities.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Priorities 8, 18, -2, 8 give the order 1, 0, 3, 2; the stable sort keeps the two eights as
  // given.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return priorities[a] > priorities[b]; });
  return order;
}

}  // namespace velmar
