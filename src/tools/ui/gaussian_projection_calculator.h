#pragma once
// The Gauss zone calculator: zone numbers and central meridians of the 3-degree and 6-degree
// Gauss-Krueger zone systems, from a longitude, a zone or a meridian. A plain top-level widget;
// the tool launcher makes a new one on every request and tracks it; it asks nothing when closed.
//
// Rounding to the nearest zone goes half to even (std::nearbyint: 2.5 -> 2, 1.5 -> 2); the
// 6-degree zone of a longitude is floor(L / 6) + 1, so a boundary belongs to the zone east of it.
// No range checks: negative and out-of-range values follow the same formulas.
//
// Widgets (object names): band3_radio, band6_radio, longitude_input, band_meridian_btn,
// band_output, meridian_output, band_input, meridian_from_band_btn, meridian_from_band_output,
// meridian_input, band_from_meridian_btn, band_from_meridian_output. GUI thread only.
#include <QWidget>

#include <memory>
#include <optional>

namespace velmar::ui {

// The formulas, for 3- or 6-degree zones.
struct GaussZone {
  double zone;
  double meridian;
};
GaussZone gauss_zone_of_longitude(double longitude, int band_width);
double gauss_meridian_of_zone(long long zone, int band_width);
double gauss_zone_of_meridian(double meridian, int band_width);

class GaussianProjectionCalculator : public QWidget {
  Q_OBJECT
 public:
  explicit GaussianProjectionCalculator(QWidget* parent = nullptr);
  ~GaussianProjectionCalculator() override;

  // 3 or 6, from the radio buttons.
  int get_band_system() const;

 public slots:
  void calc_band_and_meridian();
  void calc_meridian_from_band();
  void calc_band_from_meridian();

 private:
  void init_ui();
  void show_warning(const QString& text);

  struct Widgets;
  std::unique_ptr<Widgets> w_;
};

}  // namespace velmar::ui
