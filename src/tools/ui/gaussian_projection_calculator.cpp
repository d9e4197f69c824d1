/*
 * Three small conversions share one pair of radio buttons for the zone width: longitude to zone
 * and meridian, zone to meridian, and meridian to zone. Each button's slot trims its input, warns
 * and leaves on empty or unreadable text, and otherwise passes the number and the chosen width to
 * a free function that knows nothing of widgets. The result is formatted into a read-only field.
 * Results change only on a click, so switching the width does not recompute what is already shown.
 */
#include "tools/ui/gaussian_projection_calculator.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

#include "tools/coord_table.h"
#include "tools/ui/tool_window_frame.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"

namespace velmar::ui {

namespace {

// Half to even; "+ 0.0" turns a negative zero into zero.
double round_half_even(double v) { return std::nearbyint(v) + 0.0; }

// Zones are kept as doubles, so 'f' with no decimals is needed to print 39 as "39" and to keep
// large values out of exponent form.
QString zone_text(double zone) { return QString::number(zone, 'f', 0); }
// Six decimals are printed even for whole degrees: 117 gives "117.000000".
QString meridian_text(double meridian) { return QString::number(meridian + 0.0, 'f', 6); }

// Returns nullopt on a failed parse, so that callers can tell bad text from a real 0.
std::optional<double> decimal(const QString& text) {
  double v = 0;
  if (!table::parse_number(text.toStdString(), &v)) return std::nullopt;
  return v;
}

// The pattern settles the form: an optional sign and ASCII digits, so "39" and "-5" pass while
// "39.0" and "1e3" do not. The conversion can then still fail on a number too large for long long,
// which callers see as the same nullopt.
std::optional<long long> whole(const QString& text) {
  static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
  if (!digits.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const long long v = text.toLongLong(&ok);
  return ok ? std::optional<long long>(v) : std::nullopt;
}

// Read-only blocks typing but still lets the user select and copy the result. The field has no
// parent here; it gets one when init_ui adds it to a layout.
QLineEdit* output(const char* name) {
  auto* e = named(new QLineEdit, name);
  e->setReadOnly(true);
  e->setFixedWidth(90);
  return e;
}

}  // namespace

GaussZone gauss_zone_of_longitude(double longitude, int band_width) {
  if (band_width == 3) {
    const double n = round_half_even(longitude / 3);
    return {n, 3 * n};
  }
  // 116.4 / 6 = 19.4 gives 19 + 1 = zone 20, meridian 6 * 20 - 3 = 117. Exactly 120 gives zone 21,
  // meridian 123.
  const double n = std::floor(longitude / 6) + 1;
  return {n, 6 * n - 3};
}

// The zone becomes a double before the multiplication, so a huge typed zone cannot overflow an
// integer. Zone 39 of width 3 and zone 20 of width 6 both give 117.
double gauss_meridian_of_zone(long long zone, int band_width) {
  return band_width == 3 ? 3.0 * static_cast<double>(zone) : 6.0 * static_cast<double>(zone) - 3;
}

// A meridian that is no zone's centre goes to the nearest one: 118 gives 39 for width 3 and, from
// 121 / 6 = 20.17, 20 for width 6. A tie can differ from gauss_zone_of_longitude: 120 with width 6
// is 20.5 and rounds to 20 here, but is zone 21 there.
double gauss_zone_of_meridian(double meridian, int band_width) {
  return band_width == 3 ? round_half_even(meridian / 3) : round_half_even((meridian + 3) / 6);
}

// Plain pointers filled by init_ui; the widgets belong to their Qt parents, so freeing this struct
// does not delete them.
struct GaussianProjectionCalculator::Widgets {
  QRadioButton* band3_radio = nullptr;
  QRadioButton* band6_radio = nullptr;
  QLineEdit* longitude_input = nullptr;
  QLineEdit* band_output = nullptr;
  QLineEdit* meridian_output = nullptr;
  QLineEdit* band_input = nullptr;
  QLineEdit* meridian_from_band_output = nullptr;
  QLineEdit* meridian_input = nullptr;
  QLineEdit* band_from_meridian_output = nullptr;
};

GaussianProjectionCalculator::GaussianProjectionCalculator(QWidget* parent)
    : QWidget(parent), w_(std::make_unique<Widgets>()) {
  setWindowTitle(QStringLiteral("高斯投影分带计算"));
  setFixedSize(450, 350);
  set_program_icon(this);
  init_ui();
}

// Defined here, where Widgets is a complete type, because the unique_ptr must be able to delete
// it.
GaussianProjectionCalculator::~GaussianProjectionCalculator() = default;

void GaussianProjectionCalculator::init_ui() {
  Widgets& w = *w_;
  auto* layout = new QVBoxLayout(this);
  // The slot comes in as a member pointer, so the three buttons differ only in object name and
  // target.
  const auto calc_button = [this](const char* name, void (GaussianProjectionCalculator::*slot)()) {
    auto* b = named(new QPushButton(QStringLiteral("计算")), name);
    b->setStyleSheet(style::gauss_calc_button());
    connect(b, &QPushButton::clicked, this, slot);
    return b;
  };

  auto* bands = new QHBoxLayout;
  w.band3_radio = named(new QRadioButton(QStringLiteral("3度带")), "band3_radio");
  w.band6_radio = named(new QRadioButton(QStringLiteral("6度带")), "band6_radio");
  w.band3_radio->setChecked(true);
  // A button group is exclusive by default, and one button is already checked, so a width is
  // chosen at all times and get_band_system can ask the 6-degree button alone.
  auto* group = new QButtonGroup(this);
  group->addButton(w.band3_radio);
  group->addButton(w.band6_radio);
  bands->addWidget(new QLabel(QStringLiteral("分带方式：")));
  bands->addWidget(w.band3_radio);
  bands->addWidget(w.band6_radio);
  bands->addStretch();
  layout->addLayout(bands);

  auto* first = new QGroupBox(QStringLiteral("计算带号及中央子午线"));
  auto* first_grid = new QGridLayout(first);
  w.longitude_input = named(new QLineEdit, "longitude_input");
  w.longitude_input->setPlaceholderText(QStringLiteral("输入经度"));
  w.band_output = output("band_output");
  w.meridian_output = output("meridian_output");
  first_grid->addWidget(new QLabel(QStringLiteral("任意经度：")), 0, 0);
  first_grid->addWidget(w.longitude_input, 0, 1);
  first_grid->addWidget(calc_button("band_meridian_btn", &GaussianProjectionCalculator::calc_band_and_meridian), 0, 2);
  first_grid->addWidget(new QLabel(QStringLiteral("投影带号：")), 0, 3);
  first_grid->addWidget(w.band_output, 0, 4);
  first_grid->addWidget(new QLabel(QStringLiteral("中央子午线：")), 1, 3);
  first_grid->addWidget(w.meridian_output, 1, 4);
  layout->addWidget(first);

  auto* second = new QGroupBox(QStringLiteral("计算中央子午线"));
  auto* second_row = new QHBoxLayout(second);
  w.band_input = named(new QLineEdit, "band_input");
  w.band_input->setPlaceholderText(QStringLiteral("输入带号"));
  w.meridian_from_band_output = output("meridian_from_band_output");
  second_row->addWidget(new QLabel(QStringLiteral("投影带号：")));
  second_row->addWidget(w.band_input);
  second_row->addWidget(calc_button("meridian_from_band_btn", &GaussianProjectionCalculator::calc_meridian_from_band));
  second_row->addWidget(new QLabel(QStringLiteral("中央子午线：")));
  second_row->addWidget(w.meridian_from_band_output);
  layout->addWidget(second);

  auto* third = new QGroupBox(QStringLiteral("计算带号"));
  auto* third_row = new QHBoxLayout(third);
  w.meridian_input = named(new QLineEdit, "meridian_input");
  w.meridian_input->setPlaceholderText(QStringLiteral("输入中央子午线"));
  w.band_from_meridian_output = output("band_from_meridian_output");
  third_row->addWidget(new QLabel(QStringLiteral("中央子午线：")));
  third_row->addWidget(w.meridian_input);
  third_row->addWidget(calc_button("band_from_meridian_btn", &GaussianProjectionCalculator::calc_band_from_meridian));
  third_row->addWidget(new QLabel(QStringLiteral("投影带号：")));
  third_row->addWidget(w.band_from_meridian_output);
  layout->addWidget(third);
}

int GaussianProjectionCalculator::get_band_system() const { return w_->band6_radio->isChecked() ? 6 : 3; }

void GaussianProjectionCalculator::show_warning(const QString& text) {
  prompter().warning(this, QStringLiteral("输入错误"), text);
}

// Empty text is tested before parsing so that it gets its own message. Both warnings leave before
// the outputs are touched, so an earlier result stays visible.
void GaussianProjectionCalculator::calc_band_and_meridian() {
  const QString text = w_->longitude_input->text().trimmed();
  if (text.isEmpty()) return show_warning(QStringLiteral("请输入经度数值！"));
  const auto longitude = decimal(text);
  if (!longitude) return show_warning(QStringLiteral("经度必须为有效的数字格式！"));
  const GaussZone z = gauss_zone_of_longitude(*longitude, get_band_system());
  w_->band_output->setText(zone_text(z.zone));
  w_->meridian_output->setText(meridian_text(z.meridian));
}

// Takes whole numbers only, unlike the other two inputs: "39" with 3-degree zones shows
// "117.000000", "39.5" only warns.
void GaussianProjectionCalculator::calc_meridian_from_band() {
  const QString text = w_->band_input->text().trimmed();
  if (text.isEmpty()) return show_warning(QStringLiteral("请输入投影带号！"));
  const auto zone = whole(text);
  if (!zone) return show_warning(QStringLiteral("带号必须为整数！"));
  w_->meridian_from_band_output->setText(meridian_text(gauss_meridian_of_zone(*zone, get_band_system())));
}

void GaussianProjectionCalculator::calc_band_from_meridian() {
  const QString text = w_->meridian_input->text().trimmed();
  if (text.isEmpty()) return show_warning(QStringLiteral("请输入中央子午线数值！"));
  const auto meridian = decimal(text);
  if (!meridian) return show_warning(QStringLiteral("中央子午线必须为有效的数字格式！"));
  w_->band_from_meridian_output->setText(zone_text(gauss_zone_of_meridian(*meridian, get_band_system())));
}

}  // namespace velmar::ui
