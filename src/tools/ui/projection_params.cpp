/*
 * Builds the zone and meridian inputs and decides when they count. The same two tests on the
 * source and target formats drive both visibility and the returned values, so a hidden field
 * yields nullopt whatever number it still holds.
 */
#include "tools/ui/projection_params.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QMainWindow>
#include <QSpinBox>
#include <QVBoxLayout>

#include "tools/coord_systems.h"
#include "tools/ui/tool_window_frame.h"

namespace velmar::ui {

// The widgets have no parent yet. The caller must place them in a window's layout before show_for,
// since showing a parentless widget opens it as a separate window.
ProjectionParams ProjectionParams::make() {
  ProjectionParams p;
  p.utm_label = named(new QLabel(QStringLiteral("UTM带号:")), "utm_label");
  p.utm_spin = named(new QSpinBox, "utm_spin");
  p.utm_spin->setRange(-60, 60);
  p.utm_spin->setValue(50);
  p.meridian_label = named(new QLabel(QStringLiteral("中央经线(°):")), "meridian_label");
  p.meridian_spin = named(new QDoubleSpinBox, "meridian_spin");
  p.meridian_spin->setRange(72, 136);
  p.meridian_spin->setDecimals(2);
  p.meridian_spin->setValue(117);
  return p;
}

void ProjectionParams::show_for(const QString& src_fmt, const QString& dst_fmt) const {
  const bool zone = uses_utm_zone(src_fmt, dst_fmt), meridian = uses_central_meridian(src_fmt, dst_fmt);
  utm_label->setVisible(zone);
  utm_spin->setVisible(zone);
  meridian_label->setVisible(meridian);
  meridian_spin->setVisible(meridian);
}

// The hidden spin box keeps its last value, so the formats are checked before it is read.
std::optional<int> ProjectionParams::zone_for(const QString& src_fmt, const QString& dst_fmt) const {
  if (!uses_utm_zone(src_fmt, dst_fmt)) return std::nullopt;
  return utm_spin->value();
}

std::optional<double> ProjectionParams::meridian_for(const QString& src_fmt, const QString& dst_fmt) const {
  if (!uses_central_meridian(src_fmt, dst_fmt)) return std::nullopt;
  return meridian_spin->value();
}

// The window owns the central widget, which owns the returned layout; callers only add to it.
QVBoxLayout* central_layout(QMainWindow* window) {
  auto* central = named(new QWidget(window), "central");
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->setSpacing(12);
  window->setCentralWidget(central);
  return layout;
}

}  // namespace velmar::ui
