#pragma once
// The projection parameters of the coordinate converters: the UTM zone (-60..60, default 50)
// and the central meridian (72..136 degrees, default 117, two decimals), each shown and passed
// only while one of the two chosen systems needs it.
#include <QString>

#include <optional>

class QDoubleSpinBox;
class QLabel;
class QMainWindow;
class QSpinBox;
class QVBoxLayout;

namespace velmar::ui {

struct ProjectionParams {
  QLabel* utm_label = nullptr;
  QSpinBox* utm_spin = nullptr;
  QLabel* meridian_label = nullptr;
  QDoubleSpinBox* meridian_spin = nullptr;

  // Makes the four widgets (object names utm_label, utm_spin, meridian_label, meridian_spin).
  static ProjectionParams make();
  void show_for(const QString& src_fmt, const QString& dst_fmt) const;
  std::optional<int> zone_for(const QString& src_fmt, const QString& dst_fmt) const;
  std::optional<double> meridian_for(const QString& src_fmt, const QString& dst_fmt) const;
};

// The central widget of a coordinate tool window: margins 15, spacing 12.
QVBoxLayout* central_layout(QMainWindow* window);

}  // namespace velmar::ui
