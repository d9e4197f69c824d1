/*
 * Lets the user type a coordinate pair and shows it on the current map. The constructor builds the
 * widgets, connects them, then restores the last input, and from there the work runs through
 * on_locate(): read and store the input, convert it, shift the datum if asked, check the range,
 * and send the result to the globe or to the 2-D page. Rejected input and errors raise a message
 * box and leave the dialog open for correction; accept() is reached after a point has passed the
 * checks. Object names set while building are used again to find the buttons.
 */
#include "ui/regions/coordinate_locator_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

#include "core/catalog/tile_service_manager.h"
#include "tools/proj_transform.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_host.h"
#include "ui/regions/coordinate_locator.h"
#include "utils/json_text.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& logger() { return get_logger(QStringLiteral("ui.regions")); }

// QSettings cannot be copied; returning it works because the temporary is built directly in the
// caller's variable.
QSettings locator_settings() { return QSettings(QStringLiteral("VelmarMap"), QStringLiteral("CoordinateLocator")); }

// Tells map_datum() whether a looked-up system is usable or the next fallback is due.
bool known_datum(const QString& cs) { return cs == QLatin1String("WGS84") || cs == QLatin1String("GCJ02"); }

}  // namespace

// Paints the whole row without calling the base class, so the style's own hover, focus and icon
// drawing does not appear. The painter is shared with other rows, hence the save and restore
// around the pen and font changes.
void HighlightDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool selected = option.state & QStyle::State_Selected;
  painter->save();
  painter->fillRect(option.rect, selected ? QColor(74, 134, 232) : QColor(Qt::white));
  painter->setPen(selected ? QColor(Qt::white) : QColor(Qt::black));
  painter->setFont(option.font);
  const QRect text_rect = option.rect.adjusted(4, 0, -4, 0);
  painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
  painter->restore();
}

// Each of the three pointers may be null and is tested before use; none is deleted here.
CoordinateLocatorDialog::CoordinateLocatorDialog(MapBridge* page_bridge, TileServiceManager* catalog, MapHost* parent)
    : QDialog(parent ? parent->host_widget() : nullptr), page_bridge_(page_bridge), catalog_(catalog), host_(parent) {
  // Must come first, because the calls below dereference the widgets it creates.
  init_ui();
  connect_signals();
  // Needed even though the signal is connected: restoring index 0 changes nothing in the combo
  // box, so no signal would hide the zone and meridian rows.
  update_extra_rows();
  restore_last_input();
  refresh_map_datum_label();
}

void CoordinateLocatorDialog::init_ui() {
  setObjectName(QStringLiteral("coordinate_locator_dialog"));
  setWindowTitle(QStringLiteral("坐标定位"));
  setFixedSize(400, 340);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setFont(QFont(style::ui_font_family(), 9));
  setStyleSheet(style::coordinate_locator_dialog());

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(15, 15, 15, 15);
  outer->setSpacing(12);

  auto* group = new QGroupBox(QStringLiteral("坐标输入"), this);
  group->setObjectName(QStringLiteral("input_group"));
  auto* form = new QFormLayout(group);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setSpacing(8);

  crs_combo_ = new QComboBox(group);
  crs_combo_->setObjectName(QStringLiteral("crs_combo"));
  // Rows keep the list's order, so the combo box index can be passed straight to
  // locator_to_lonlat.
  crs_combo_->addItems(locator_coord_systems());
  // With the combo box as its parent, the delegate is deleted along with it.
  crs_combo_->setItemDelegate(new HighlightDelegate(crs_combo_));
  form->addRow(QStringLiteral("坐标系:"), crs_combo_);

  lng_input_ = new QLineEdit(group);
  lng_input_->setObjectName(QStringLiteral("lng_input"));
  lng_input_->setPlaceholderText(QStringLiteral("经度 / X 坐标"));
  form->addRow(QStringLiteral("经度 / X:"), lng_input_);

  lat_input_ = new QLineEdit(group);
  lat_input_->setObjectName(QStringLiteral("lat_input"));
  lat_input_->setPlaceholderText(QStringLiteral("纬度 / Y 坐标"));
  form->addRow(QStringLiteral("纬度 / Y:"), lat_input_);

  utm_zone_label_ = new QLabel(QStringLiteral("UTM带号:"), group);
  utm_zone_label_->setTextFormat(Qt::PlainText);
  utm_zone_spin_ = new QSpinBox(group);
  utm_zone_spin_->setObjectName(QStringLiteral("utm_zone_spin"));
  // Zero lies inside this range; the conversion rejects it with a CoordError, which on_locate()
  // shows.
  utm_zone_spin_->setRange(-60, 60);
  utm_zone_spin_->setValue(50);
  form->addRow(utm_zone_label_, utm_zone_spin_);

  central_meridian_label_ = new QLabel(QStringLiteral("中央经线(°):"), group);
  central_meridian_label_->setTextFormat(Qt::PlainText);
  central_meridian_spin_ = new QDoubleSpinBox(group);
  central_meridian_spin_->setObjectName(QStringLiteral("central_meridian_spin"));
  central_meridian_spin_->setRange(72, 136);
  central_meridian_spin_->setDecimals(2);
  central_meridian_spin_->setValue(117);
  form->addRow(central_meridian_label_, central_meridian_spin_);
  outer->addWidget(group);

  auto_adapt_checkbox_ = new QCheckBox(QStringLiteral("自动适配地图坐标系 (WGS84 ↔ GCJ02 ↔ BD09)"), this);
  auto_adapt_checkbox_->setObjectName(QStringLiteral("auto_adapt_checkbox"));
  auto_adapt_checkbox_->setToolTip(
      QStringLiteral("启用后，将根据当前地图坐标系自动转换坐标；禁用后直接使用输入的坐标（保持原始坐标系）"));
  outer->addWidget(auto_adapt_checkbox_);

  // This text is a placeholder that refresh_map_datum_label() replaces before the constructor
  // ends.
  map_crs_label_ = new QLabel(QStringLiteral("当前地图坐标系: 检测中..."), this);
  map_crs_label_->setObjectName(QStringLiteral("map_crs_label"));
  map_crs_label_->setTextFormat(Qt::PlainText);
  map_crs_label_->setWordWrap(true);
  outer->addWidget(map_crs_label_);

  auto* hint = new QLabel(
      QStringLiteral("提示：坐标定位将直接使用您输入的坐标，系统默认不自动适配。如有偏移请勾选上方复选框。"), this);
  hint->setObjectName(QStringLiteral("hint_label"));
  hint->setTextFormat(Qt::PlainText);
  hint->setWordWrap(true);
  outer->addWidget(hint);
  outer->addStretch();

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* locate = new QPushButton(QStringLiteral("定位"), this);
  locate->setObjectName(QStringLiteral("locate_btn"));
  // As the default button it also answers Enter pressed in one of the text fields.
  locate->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("cancel_btn"));
  buttons->addWidget(locate);
  buttons->addWidget(cancel);
  outer->addLayout(buttons);
}

// The buttons are not members, so they are looked up by the object names given in init_ui().
// Renaming one there without changing it here makes findChild return null, and the button does
// nothing.
void CoordinateLocatorDialog::connect_signals() {
  connect(crs_combo_, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &CoordinateLocatorDialog::update_extra_rows);
  connect(findChild<QPushButton*>(QStringLiteral("locate_btn")), &QPushButton::clicked, this,
          &CoordinateLocatorDialog::on_locate);
  connect(findChild<QPushButton*>(QStringLiteral("cancel_btn")), &QPushButton::clicked, this, &QDialog::reject);
}

// Label and field are hidden separately, which is why the labels are members too. UTM shows the
// zone row, CGCS2000 the meridian row, and GCJ02 neither.
void CoordinateLocatorDialog::update_extra_rows() {
  const QString name = crs_combo_->currentText();
  const bool zone = locator_needs_zone(name);
  const bool meridian = locator_needs_meridian(name);
  utm_zone_label_->setVisible(zone);
  utm_zone_spin_->setVisible(zone);
  central_meridian_label_->setVisible(meridian);
  central_meridian_spin_->setVisible(meridian);
}

void CoordinateLocatorDialog::restore_last_input() {
  QSettings s = locator_settings();
  const QString lng = s.value(QStringLiteral("last_lng")).toString();
  const QString lat = s.value(QStringLiteral("last_lat")).toString();
  // Empty stored text is skipped, which leaves the placeholder visible. The text is not validated
  // here, as on_locate() parses it anyway.
  if (!lng.isEmpty()) lng_input_->setText(lng);
  if (!lat.isEmpty()) lat_input_->setText(lat);
  bool ok = false;
  const int index = s.value(QStringLiteral("last_crs_index"), 0).toInt(&ok);
  // The stored index is checked against the present list, since the settings may hold text or a
  // number beyond its end. A change of index updates the extra rows through the signal.
  if (ok && index >= 0 && index < locator_coord_systems().size()) crs_combo_->setCurrentIndex(index);
  // Adaptation starts switched off each time; its state is not stored.
  auto_adapt_checkbox_->setChecked(false);
}

QString CoordinateLocatorDialog::map_datum() const {
  if (catalog_) {
    // Without a host the lookup uses an empty map name. A result other than the two known names
    // moves on to the default map's system.
    const QString current = catalog_->get_map_coordinate_system(host_ ? host_->current_map_name() : QString());
    if (known_datum(current)) return current;
    const QString fallback = catalog_->get_map_coordinate_system(catalog_->get_default_map().first);
    if (known_datum(fallback)) return fallback;
  }
  return QStringLiteral("WGS84");
}

// Returns the datum it has just displayed, so that on_locate() converts with the same value the
// user sees.
QString CoordinateLocatorDialog::refresh_map_datum_label() {
  const QString datum = map_datum();
  map_crs_label_->setText(datum == QLatin1String("GCJ02") ? QStringLiteral("当前地图坐标系: GCJ02(火星)")
                                                          : QStringLiteral("当前地图坐标系: WGS84(GPS)"));
  return datum;
}

void CoordinateLocatorDialog::box(bool critical, const QString& title, const QString& text) {
  // The toolkit's standard boxes with their own OK button.
  MessagePrompt prompt;
  prompt.parent = this;
  prompt.icon = critical ? PromptIcon::Critical : PromptIcon::Warning;
  prompt.title = title;
  prompt.text = text;
  prompter().message(prompt);
}

void CoordinateLocatorDialog::on_locate() {
  try {
    // Looked up afresh at each press, not taken from when the dialog was built.
    const QString datum = refresh_map_datum_label();
    const QString x_text = lng_input_->text().trimmed();
    const QString y_text = lat_input_->text().trimmed();
    if (x_text.isEmpty() || y_text.isEmpty()) {
      box(false, QStringLiteral("输入错误"), QStringLiteral("请输入经度和纬度坐标"));
      return;
    }
    bool ok_x = false, ok_y = false;
    const double x = x_text.toDouble(&ok_x);
    const double y = y_text.toDouble(&ok_y);
    if (!ok_x || !ok_y || !std::isfinite(x) || !std::isfinite(y)) {
      box(false, QStringLiteral("输入错误"), QStringLiteral("请输入有效的数字坐标"));
      return;
    }
    const int index = crs_combo_->currentIndex();
    {
      // Input is stored as soon as it parses, before conversion, so a pair that is later rejected
      // is offered again next time. The inner scope ends the settings object before the conversion
      // starts.
      QSettings s = locator_settings();
      s.setValue(QStringLiteral("last_lng"), x_text);
      s.setValue(QStringLiteral("last_lat"), y_text);
      s.setValue(QStringLiteral("last_crs_index"), index);
    }
    // Both spin box values are passed even when their rows are hidden; the conversion reads the
    // zone for UTM and the meridian for the Gauss systems, and ignores them otherwise.
    LngLat p = locator_to_lonlat(index, x, y, utm_zone_spin_->value(), central_meridian_spin_->value());
    // Unticked, the pair keeps its own datum and is drawn unshifted, whatever the map uses.
    if (auto_adapt_checkbox_->isChecked())
      p = adapt_to_map_datum(p, locator_input_datum(crs_combo_->currentText()), datum);
    // Written as a negated range test because comparisons with NaN are false, so a NaN from the
    // conversion is rejected too. Metres typed under a degree system, such as 12958000, also end
    // here.
    if (!(p.lng >= -180 && p.lng <= 180 && p.lat >= -90 && p.lat <= 90)) {
      box(false, QStringLiteral("坐标超出范围"),
          QStringLiteral("定位坐标超出合理范围:\n经度 %1, 纬度 %2")
              .arg(QString::fromStdString(float_text(p.lng)), QString::fromStdString(float_text(p.lat))));
      return;
    }
    if (host_ && host_->is_3d_mode()) {
      MapBridge* globe = host_->page_bridge_3d();
      if (!globe) {
        box(false, QStringLiteral("错误"), QStringLiteral("三维桥接器未初始化"));
        return;
      }
      // Mind the argument order: centring takes latitude first, the marker longitude first. The
      // 2-D calls below differ in the same way.
      globe->set_center_3d(p.lat, p.lng, 2000);
      globe->add_3d_marker(p.lng, p.lat, QStringLiteral("用户定位点"));
      accept();
      return;
    }
    if (page_bridge_) {
      page_bridge_->set_center(p.lat, p.lng, 18);
      page_bridge_->run_script(locator_marker_script(p.lng, p.lat, locator_icon_data_url()));
    }
    accept();
  } catch (const CoordError& e) {
    // CoordError is caught first so that its own message() is shown. The input stored earlier
    // stays stored.
    LOG_ERROR(logger(), QStringLiteral("定位失败: %1").arg(e.message()));
    box(true, QStringLiteral("错误"), QStringLiteral("定位失败: %1").arg(e.message()));
  } catch (const std::exception& e) {
    LOG_ERROR(logger(), QStringLiteral("定位失败: %1").arg(QString::fromUtf8(e.what())));
    box(true, QStringLiteral("错误"), QStringLiteral("定位失败: %1").arg(QString::fromUtf8(e.what())));
  }
}

}  // namespace velmar::ui
