/*
 * Turns a point picked on the map into WGS84, GCJ02 and BD09 pairs and shows them in a modal
 * dialog with a copy button for each. CoordinatePicker converts the point and runs the dialog.
 * CoordinateResultDialog builds its rows from row_names, whose entries serve as captions, as keys
 * of coordinates_ and as the match for the map's own system. Copying also reports to the host's
 * status label, and closing the dialog runs END_PICK_SCRIPT in the map pages.
 */
#include "tools/ui/coordinate_picker.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/geo/datum_shift.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/common/ui_timings.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_host.h"
#include "utils/folders.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

const char* const COORD_TEXT = "coord_text";
const char* const COORD_NAME = "coord_name";
// Object-name prefixes, matched by position with row_names: entry 1 gives gcj02_label, gcj02_edit
// and gcj02_copy_btn for the GCJ02 row. A new row needs an entry in both lists.
const char* const ROW_KEYS[] = {"wgs84", "gcj02", "bd09"};

// Longitude comes first, as in the stored pairs and the column heading: 116.4 and 39.9 give
// "116.40000000, 39.90000000".
QString coordinate_text(const QPair<double, double>& p) {
  return QString::number(p.first, 'f', 8) + QStringLiteral(", ") + QString::number(p.second, 'f', 8);
}

}  // namespace

const QStringList& CoordinateResultDialog::row_names() {
  static const QStringList names{QStringLiteral("WGS84(GPS)"), QStringLiteral("GCJ02(火星)"),
                                 QStringLiteral("BD09(百度)")};
  return names;
}

// Gives the exact row name, because init_ui highlights the row whose name equals the result. A
// name it does not know comes back unchanged.
QString CoordinateResultDialog::display_name(const QString& coord_sys) {
  if (coord_sys == QLatin1String("WGS84")) return row_names()[0];
  if (coord_sys == QLatin1String("GCJ02")) return row_names()[1];
  return coord_sys;
}

CoordinateResultDialog::CoordinateResultDialog(double wgs_lng, double wgs_lat, double gcj_lng, double gcj_lat,
                                               double bd_lng, double bd_lat, const QString& coord_sys, MapHost* host,
                                               QWidget* parent)
    : QDialog(parent), current_name_(display_name(coord_sys)), host_(host) {
  // Filled before init_ui, which looks the pairs up by these names; a missing key would show up as
  // two zeros.
  coordinates_.insert(row_names()[0], {wgs_lng, wgs_lat});
  coordinates_.insert(row_names()[1], {gcj_lng, gcj_lat});
  coordinates_.insert(row_names()[2], {bd_lng, bd_lat});
  // The sheet first: set afterwards, it would give the fields back the dialog's font.
  apply_style();
  init_ui();
}

void CoordinateResultDialog::init_ui() {
  setWindowTitle(QStringLiteral("坐标拾取成功"));
  setFixedSize(450, 380);
  setModal(true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFont(QFont(style::ui_font_family(), 9));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->setSpacing(12);

  auto* title_row = new QHBoxLayout;
  const QString icon = QDir(get_base_path()).filePath(QStringLiteral("resources/icons/toolbar/coord_batch_tool.png"));
  if (QFileInfo::exists(icon)) {
    auto* icon_label = new QLabel;
    icon_label->setPixmap(QPixmap(icon).scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    title_row->addWidget(icon_label);
  }
  auto* title = new QLabel(QStringLiteral("坐标拾取结果"));
  title->setObjectName(QStringLiteral("title_label"));
  title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
  title_row->addWidget(title);
  title_row->addStretch();
  layout->addLayout(title_row);

  auto* map_info = new QGroupBox(QStringLiteral("地图信息"));
  auto* map_row = new QHBoxLayout(map_info);
  auto* system_caption = new QLabel(QStringLiteral("当前地图坐标系："));
  system_caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* system = new QLabel;
  system->setObjectName(QStringLiteral("current_system_label"));
  system->setTextFormat(Qt::PlainText);  // the name comes from the page
  system->setText(current_name_);
  system->setStyleSheet(style::highlighted_coordinate());
  map_row->addWidget(system_caption);
  map_row->addWidget(system);
  map_row->addStretch();
  layout->addWidget(map_info);

  auto* coords = new QGroupBox(QStringLiteral("转换坐标"));
  auto* grid = new QGridLayout(coords);
  grid->setSpacing(10);
  grid->setHorizontalSpacing(20);
  const QStringList heads{QStringLiteral("坐标系"), QStringLiteral("经度, 纬度"), QStringLiteral("操作")};
  for (int c = 0; c < heads.size(); ++c) {
    auto* head = new QLabel(heads[c]);
    head->setAlignment(Qt::AlignCenter);
    grid->addWidget(head, 0, c);
  }
  // QFontInfo describes the font the system really matched, which can differ from the one asked
  // for.
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (!QFontInfo(mono).fixedPitch()) {  // some platforms name a proportional font here
    mono = QFont(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::TypeWriter);
  }
  mono.setPointSize(9);
  for (int r = 0; r < row_names().size(); ++r) {
    const QString& name = row_names()[r];
    const QString key = QLatin1String(ROW_KEYS[r]);
    const QString text = coordinate_text(coordinates_.value(name));
    auto* label = new QLabel(name);
    label->setObjectName(key + QStringLiteral("_label"));
    label->setAlignment(Qt::AlignCenter);
    auto* field = new QLineEdit(text);
    field->setObjectName(key + QStringLiteral("_edit"));
    field->setReadOnly(true);
    field->setFont(mono);
    field->setCursorPosition(0);
    auto* copy = new QPushButton(QStringLiteral("复制"));
    copy->setObjectName(key + QStringLiteral("_copy_btn"));
    copy->setFixedWidth(70);
    // The text and the name travel with the button, so one slot can serve the three rows without a
    // lookup.
    copy->setProperty(COORD_TEXT, text);
    copy->setProperty(COORD_NAME, name);
    connect(copy, &QPushButton::clicked, this, &CoordinateResultDialog::on_copy_clicked);
    if (name == current_name_) {
      label->setStyleSheet(style::highlighted_coordinate());
      field->setStyleSheet(style::highlighted_coordinate());
    }
    // Row 0 holds the headings, so entry r goes to grid row r + 1.
    grid->addWidget(label, r + 1, 0);
    grid->addWidget(field, r + 1, 1);
    grid->addWidget(copy, r + 1, 2);
  }
  grid->setColumnStretch(1, 1);
  layout->addWidget(coords);

  auto* hint = new QLabel(QStringLiteral("提示：点击复制按钮可将对应坐标复制到剪贴板"));
  hint->setAlignment(Qt::AlignCenter);
  hint->setStyleSheet(QStringLiteral("font-size: 11px;"));
  layout->addWidget(hint);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  auto* close = new QPushButton(QStringLiteral("关闭"));
  close->setObjectName(QStringLiteral("close_btn"));
  close->setFixedWidth(80);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(close);
  layout->addLayout(bottom);
}

void CoordinateResultDialog::apply_style() { setStyleSheet(style::coordinate_result_dialog()); }

// sender() tells which copy button was clicked. It is null when the slot is called directly, and
// then nothing happens.
void CoordinateResultDialog::on_copy_clicked() {
  auto* button = qobject_cast<QPushButton*>(sender());
  if (!button) return;
  const QString text = button->property(COORD_TEXT).toString();
  const QString name = button->property(COORD_NAME).toString();
  QApplication::clipboard()->setText(text);
  button->setText(QStringLiteral("已复制"));
  button->setStyleSheet(style::copied_button());
  // Disabled until the timer fires, so a second click cannot start another timer.
  button->setEnabled(false);
  // Disabling a focused button passes the focus to another control; the dialog takes it instead.
  setFocus();
  QPointer<QPushButton> guard = button;
  // The button is the timer's context, so the call is dropped once the button is destroyed. The
  // button is a child of the dialog, so a dialog destroyed within the delay is not reached through
  // this.
  QTimer::singleShot(ui_timing_ms(QStringLiteral("pick_copy_restore_ms"), 3000), button, [this, guard] {
    if (guard) restore_copy_button(guard);
  });
  if (host_) host_->set_status_label(QStringLiteral("已复制 %1 坐标: %2").arg(name, text));
}

void CoordinateResultDialog::restore_copy_button(QPushButton* button) {
  button->setText(QStringLiteral("复制"));
  // An empty sheet removes the copied look, and the dialog's own sheet applies again.
  button->setStyleSheet(QString());
  button->setEnabled(true);
}

void CoordinateResultDialog::done(int result) {
  // "关闭", Escape and the title bar's close all end here: pick mode ends on every page.
  if (!ended_ && host_) {
    // Set before the scripts run, so a second call to done does not send them again. A null bridge
    // is skipped.
    ended_ = true;
    for (MapBridge* bridge : {host_->page_bridge(), host_->page_bridge_3d()})
      if (bridge) bridge->run_script(END_PICK_SCRIPT);
  }
  QDialog::done(result);
}

CoordinatePicker::CoordinatePicker(MapHost& host, QObject* parent) : QObject(parent), host_(host) {}

// Keeps the picked pair unchanged for its own system and derives the other two from it, so the
// highlighted row shows the point as it was reported, to eight decimals. WGS84 and GCJ02 are the
// accepted sources; for another name the warning is logged, the status label tells the user and no
// dialog opens.
void CoordinatePicker::on_coordinate_picked(double lng, double lat, const QString& coord_sys) {
  LngLat wgs, gcj, bd;
  if (coord_sys == QLatin1String("WGS84")) {
    wgs = {lng, lat};
    gcj = wgs84_to_gcj02(lng, lat);
    bd = wgs84_to_bd09(lng, lat);
  } else if (coord_sys == QLatin1String("GCJ02")) {
    gcj = {lng, lat};
    wgs = gcj02_to_wgs84(lng, lat);
    bd = gcj02_to_bd09(lng, lat);
  } else {
    LOG_WARNING(get_logger(QStringLiteral("point_pick_tool")),
                QStringLiteral("未知的坐标系 '%1'，无法进行坐标转换").arg(coord_sys));
    host_.set_status_label(QStringLiteral("无法识别的坐标系 '%1'，拾取失败").arg(coord_sys));
    return;
  }
  // The dialog lives on the stack, so exec_dialog must not return before it is closed.
  CoordinateResultDialog dialog(wgs.lng, wgs.lat, gcj.lng, gcj.lat, bd.lng, bd.lat, coord_sys, &host_,
                                host_.host_widget());
  prompter().exec_dialog(dialog);
}

}  // namespace velmar::ui
