/*
 * Builds the two-tab form for a custom map source and turns the tab in front into a checked
 * `CustomSourceResult`. The constructor creates the widgets, connects them, then fills them from
 * the existing source or with defaults. On the local tab a folder scan proposes zoom levels,
 * centre and format; `local_zoom_set_` and `local_format_set_` record what is already settled, and
 * `filling_` keeps the form's own changes from counting as the user's. `accept` runs the checks,
 * each of which warns and leaves the dialog open, and stores `result_data_` only when all pass.
 */
#include "ui/sources/custom_map_dialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/sources/custom_source_ops.h"
#include "utils/folders.h"

namespace velmar::ui {

namespace {

const char* kInfoStyle = "background-color: #F5F5F5; padding: 6px; border-radius: 4px;";

// The two spin boxes of one tab. Nothing ties them together while typing; `zoom_range_ok` compares
// them at confirmation.
struct ZoomRow {
  QSpinBox* min = nullptr;
  QSpinBox* max = nullptr;
};

struct TurnRadios {
  QRadioButton* full = nullptr;   // "08"
  QRadioButton* label = nullptr;  // "01"
  QRadioButton* base = nullptr;   // "02"
  QButtonGroup* group = nullptr;

  // Full map is the fallback, so a group with nothing checked still yields a valid code.
  QString turn() const {
    if (label->isChecked()) return QStringLiteral("01");
    if (base->isChecked()) return QStringLiteral("02");
    return QStringLiteral("08");
  }
  // "03" shares the base radio with "02", so `turn` gives it back as "02". Any other unknown code
  // selects the full map.
  void set(const QString& turn) const {
    if (turn == QLatin1String("01"))
      label->setChecked(true);
    else if (turn == QLatin1String("02") || turn == QLatin1String("03"))
      base->setChecked(true);
    else
      full->setChecked(true);
  }
};

struct CrsRadios {
  QRadioButton* wgs84 = nullptr;
  QRadioButton* gcj02 = nullptr;
  QButtonGroup* group = nullptr;

  QString crs() const { return gcj02->isChecked() ? QStringLiteral("GCJ02") : QStringLiteral("WGS84"); }
  // Any text other than exactly "GCJ02", including an empty one, selects WGS84.
  void set(const QString& crs) const { (crs == QLatin1String("GCJ02") ? gcj02 : wgs84)->setChecked(true); }
};

QLabel* info_label(const QString& text) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  // Plain text keeps the labels from being read as rich text, whatever characters they contain.
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(QString::fromLatin1(kInfoStyle));
  l->setFont(QFont(style::ui_font_family(), 9));
  return l;
}

QSpinBox* zoom_spin(const QString& name, int value, const QString& tip = QString()) {
  auto* s = new QSpinBox;
  s->setObjectName(name);
  // The box pulls a value outside 0 to 22 to the nearer bound, which also applies to levels loaded
  // from a source or a scan.
  s->setRange(0, 22);
  s->setValue(value);
  if (!tip.isEmpty()) s->setToolTip(tip);
  return s;
}

QRadioButton* radio(const QString& text, const QString& name) {
  auto* r = new QRadioButton(text);
  r->setObjectName(name);
  return r;
}

QLineEdit* line_edit(const QString& name, const QString& placeholder = QString()) {
  auto* e = new QLineEdit;
  e->setObjectName(name);
  if (!placeholder.isEmpty()) e->setPlaceholderText(placeholder);
  return e;
}

CrsRadios crs_radios(QObject* owner, const QString& prefix) {
  CrsRadios c;
  c.wgs84 = radio(QStringLiteral("WGS84"), prefix + "_wgs84_radio");
  c.gcj02 = radio(QStringLiteral("GCJ02"), prefix + "_gcj02_radio");
  // Radios under one parent exclude each other by default. Coordinate system, layer type and
  // format sit on the same tab, so without a group each, a choice in one row would clear the
  // others. The owner deletes the group.
  c.group = new QButtonGroup(owner);
  c.group->addButton(c.wgs84);
  c.group->addButton(c.gcj02);
  return c;
}

TurnRadios turn_radios(QObject* owner, const QString& prefix) {
  TurnRadios t;
  t.full = radio(QStringLiteral("全要素地图"), prefix + "_full_map_radio");
  t.label = radio(QStringLiteral("矢量标注"), prefix + "_vector_label_radio");
  t.base = radio(QStringLiteral("矢量底图"), prefix + "_vector_base_radio");
  t.group = new QButtonGroup(owner);
  for (QRadioButton* r : {t.full, t.label, t.base}) t.group->addButton(r);
  return t;
}

// Neither the row nor its widgets have a parent yet; they get one when the layout is attached to
// the tab. With `stretch` the widgets stay packed to the left; rows with text fields pass false so
// that the fields fill the width.
QHBoxLayout* row_of(std::initializer_list<QWidget*> widgets, bool stretch = true) {
  auto* h = new QHBoxLayout;
  for (QWidget* w : widgets) h->addWidget(w);
  if (stretch) h->addStretch();
  return h;
}

// A number typed in a centre field; none when blank or not a finite number.
std::optional<double> finite_number(const QString& text, bool* ok) {
  bool parsed = false;
  const double v = text.trimmed().toDouble(&parsed);
  *ok = parsed && std::isfinite(v);
  if (!*ok) return std::nullopt;
  return v;
}

// Used for the local tab's centre, scanned or stored: 104.06 is shown as 104.06000000.
QString eight_decimals(double v) { return QString::number(v, 'f', 8); }

// The shortest decimal text that reads back to the same number: 30.67, not 30.670000000000002.
QString plain_decimal(double v) { return QString::number(v, 'f', QLocale::FloatingPointShortest); }

}  // namespace

// Plain pointers into the dialog's widgets. Qt's parent tree owns the widgets and the dialog owns
// the button groups, so destroying this struct frees none of them.
struct CustomMapDialog::Widgets {
  QTabWidget* tabs = nullptr;
  QWidget* online_tab = nullptr;
  QWidget* local_tab = nullptr;
  QDialogButtonBox* buttons = nullptr;

  CrsRadios online_crs;
  ZoomRow online_zoom;
  TurnRadios online_turn;
  QLineEdit* online_lon = nullptr;
  QLineEdit* online_lat = nullptr;
  QLineEdit* online_name = nullptr;
  QLineEdit* online_url = nullptr;
  QLineEdit* online_logo = nullptr;
  QPushButton* online_logo_btn = nullptr;

  QLabel* local_zoom_label = nullptr;
  CrsRadios local_crs;
  TurnRadios local_turn;
  ZoomRow local_zoom;
  QRadioButton* fmt_png = nullptr;
  QRadioButton* fmt_jpg = nullptr;
  QRadioButton* fmt_jpeg = nullptr;
  QRadioButton* fmt_bmp = nullptr;
  QRadioButton* fmt_gif = nullptr;
  QButtonGroup* fmt_group = nullptr;
  QLineEdit* local_lon = nullptr;
  QLineEdit* local_lat = nullptr;
  QLineEdit* local_name = nullptr;
  QLineEdit* local_path = nullptr;
  QPushButton* browse_btn = nullptr;
  QLineEdit* local_logo = nullptr;
  QPushButton* local_logo_btn = nullptr;
};

CustomMapDialog::CustomMapDialog(QWidget* parent, bool is_3d_mode, bool edit_mode,
                                 std::optional<ExistingSource> existing_config)
    : QDialog(parent),
      is_3d_mode_(is_3d_mode),
      edit_mode_(edit_mode),
      existing_(std::move(existing_config)),
      w_(std::make_unique<Widgets>()) {
  // The order matters: connecting needs the widgets, and filling comes last. The handlers are
  // therefore live while the fields are filled, which is why `load_existing_data` raises
  // `filling_`.
  init_ui();
  connect_signals();
  // Edit mode without a source to edit falls back to the defaults of a new one.
  if (edit_mode_ && existing_)
    load_existing_data();
  else
    _set_default_state();
}

CustomMapDialog::~CustomMapDialog() = default;

void CustomMapDialog::init_ui() {
  setWindowTitle(edit_mode_ ? QStringLiteral("编辑自定义地图") : QStringLiteral("添加自定义地图"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setMinimumWidth(450);
  setFixedHeight(500);
  setFont(QFont(style::ui_font_family(), 9));
  const QString icon = get_base_path() + QStringLiteral("/resources/icons/Program_icon/MainIcon.ico");
  if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));

  auto* outer = new QVBoxLayout(this);
  w_->tabs = new QTabWidget;
  w_->tabs->setObjectName(QStringLiteral("tab_widget"));
  outer->addWidget(w_->tabs);

  // ---- online tab ----
  w_->online_tab = new QWidget;
  w_->online_tab->setObjectName(QStringLiteral("online_tab"));
  auto* on = new QVBoxLayout(w_->online_tab);
  on->addWidget(
      info_label(QStringLiteral("• 瓦片服务URL必须包含 http:// 或 https://。\n"
                                "• 示例：https://tile.openstreetmap.org/{z}/{x}/{y}.png\n"
                                "• 天地图瓦片需自备Token，URL中请保留 {tk} 占位符。")));
  auto* of = new QFormLayout;
  of->setVerticalSpacing(10);
  w_->online_crs = crs_radios(this, QStringLiteral("online"));
  of->addRow(QStringLiteral("坐标系:"), row_of({w_->online_crs.wgs84, w_->online_crs.gcj02}));
  // Levels 3 and 18 stay in place when an edited source has none stored.
  w_->online_zoom = {zoom_spin(QStringLiteral("online_min_zoom_spin"), 3),
                     zoom_spin(QStringLiteral("online_max_zoom_spin"), 18)};
  of->addRow(QStringLiteral("缩放级别:"), row_of({new QLabel(QStringLiteral("最小:")), w_->online_zoom.min,
                                                  new QLabel(QStringLiteral("  最大:")), w_->online_zoom.max}));
  w_->online_turn = turn_radios(this, QStringLiteral("online"));
  of->addRow(QStringLiteral("图层类型:"), row_of({w_->online_turn.full, w_->online_turn.label, w_->online_turn.base}));
  w_->online_lon = line_edit(QStringLiteral("online_lon_edit"), QStringLiteral("经度 (如 104.06)"));
  w_->online_lat = line_edit(QStringLiteral("online_lat_edit"), QStringLiteral("纬度 (如 30.67)"));
  of->addRow(QStringLiteral("中心点:"), row_of({new QLabel(QStringLiteral("经度:")), w_->online_lon,
                                                new QLabel(QStringLiteral("纬度:")), w_->online_lat},
                                               false));
  w_->online_name = line_edit(QStringLiteral("online_name_edit"));
  of->addRow(QStringLiteral("地图名称:"), w_->online_name);
  w_->online_url = line_edit(QStringLiteral("online_url_edit"), QStringLiteral("http://... 包含 {z}/{x}/{y} 等"));
  of->addRow(QStringLiteral("地图地址:"), w_->online_url);
  w_->online_logo = line_edit(QStringLiteral("online_logo_edit"), QStringLiteral("未选择"));
  // Read-only, so the text comes either from the file picker or from the source being edited;
  // `take_logo` relies on that to tell the two apart.
  w_->online_logo->setReadOnly(true);
  w_->online_logo_btn = new QPushButton(QStringLiteral("选择图标"));
  w_->online_logo_btn->setObjectName(QStringLiteral("online_logo_btn"));
  of->addRow(QStringLiteral("地图图标:"), row_of({w_->online_logo, w_->online_logo_btn}, false));
  on->addLayout(of);
  on->addStretch();
  w_->tabs->addTab(w_->online_tab, QStringLiteral("在线地图"));

  // ---- local tab ----
  w_->local_tab = new QWidget;
  w_->local_tab->setObjectName(QStringLiteral("local_tab"));
  auto* lo = new QVBoxLayout(w_->local_tab);
  lo->addWidget(
      info_label(QStringLiteral("选择本地XYZ瓦片根目录或输入完整URL路径。\n"
                                "程序将自动扫描缩放级别、中心点和瓦片格式。\n"
                                "本地根目录示例: C:\\Users\\Administrator\\Downloads\\map_tilesn")));
  auto* lf = new QFormLayout;
  lf->setVerticalSpacing(10);
  w_->local_zoom_label = new QLabel(QStringLiteral("未识别"));
  w_->local_zoom_label->setObjectName(QStringLiteral("local_zoom_label"));
  lf->addRow(QStringLiteral("地图级别:"), w_->local_zoom_label);
  w_->local_crs = crs_radios(this, QStringLiteral("local"));
  lf->addRow(QStringLiteral("坐 标 系:"), row_of({w_->local_crs.wgs84, w_->local_crs.gcj02}));
  w_->local_turn = turn_radios(this, QStringLiteral("local"));
  lf->addRow(QStringLiteral("图层类型:"), row_of({w_->local_turn.full, w_->local_turn.label, w_->local_turn.base}));
  // These starting values are set before the signals are connected, so they do not count as a
  // choice by the user and a scan may replace them.
  w_->local_zoom = {zoom_spin(QStringLiteral("local_min_zoom_spin"), 3,
                              QStringLiteral("最小缩放级别（自动识别后自动填充，可手动修改）")),
                    zoom_spin(QStringLiteral("local_max_zoom_spin"), 18,
                              QStringLiteral("最大缩放级别（自动识别后自动填充，可手动修改）"))};
  lf->addRow(QStringLiteral("缩放级别:"), row_of({new QLabel(QStringLiteral("最小:")), w_->local_zoom.min,
                                                  new QLabel(QStringLiteral("  最大:")), w_->local_zoom.max}));
  w_->fmt_png = radio(QStringLiteral("PNG"), QStringLiteral("local_png_radio"));
  w_->fmt_jpg = radio(QStringLiteral("JPG"), QStringLiteral("local_jpg_radio"));
  w_->fmt_jpeg = radio(QStringLiteral("JPEG"), QStringLiteral("local_jpeg_radio"));
  w_->fmt_bmp = radio(QStringLiteral("BMP"), QStringLiteral("local_bmp_radio"));
  w_->fmt_gif = radio(QStringLiteral("GIF"), QStringLiteral("local_gif_radio"));
  // The group also carries the click signal that marks the format as chosen by hand.
  w_->fmt_group = new QButtonGroup(this);
  for (QRadioButton* r : {w_->fmt_png, w_->fmt_jpg, w_->fmt_jpeg, w_->fmt_bmp, w_->fmt_gif})
    w_->fmt_group->addButton(r);
  lf->addRow(QStringLiteral("瓦片格式:"), row_of({w_->fmt_png, w_->fmt_jpg, w_->fmt_jpeg, w_->fmt_bmp, w_->fmt_gif}));
  w_->local_lon = line_edit(QStringLiteral("local_lon_edit"), QStringLiteral("经度 (如 104.06)"));
  w_->local_lat = line_edit(QStringLiteral("local_lat_edit"), QStringLiteral("纬度 (如 30.67)"));
  auto* centre = row_of({new QLabel(QStringLiteral("中心点:")), new QLabel(QStringLiteral("经度:")), w_->local_lon,
                         new QLabel(QStringLiteral("纬度:")), w_->local_lat},
                        false);
  centre->setSpacing(8);
  lf->addRow(centre);
  w_->local_name = line_edit(QStringLiteral("local_name_edit"));
  lf->addRow(QStringLiteral("地图名称:"), w_->local_name);
  w_->local_path = line_edit(QStringLiteral("local_path_edit"), QStringLiteral("选择本地XYZ瓦片根目录或输入路径"));
  w_->browse_btn = new QPushButton(QStringLiteral("浏览"));
  w_->browse_btn->setObjectName(QStringLiteral("local_browse_btn"));
  lf->addRow(QStringLiteral("地图地址:"), row_of({w_->local_path, w_->browse_btn}, false));
  w_->local_logo = line_edit(QStringLiteral("local_logo_edit"), QStringLiteral("未选择"));
  w_->local_logo->setReadOnly(true);
  w_->local_logo_btn = new QPushButton(QStringLiteral("选择图标"));
  w_->local_logo_btn->setObjectName(QStringLiteral("local_logo_btn"));
  lf->addRow(QStringLiteral("地图图标:"), row_of({w_->local_logo, w_->local_logo_btn}, false));
  lo->addLayout(lf);
  const int local_index = w_->tabs->addTab(w_->local_tab, QStringLiteral("本地地图"));
  // Hidden rather than left out: the fill code touches the local widgets in both modes and needs
  // them to exist.
  if (is_3d_mode_) w_->tabs->setTabVisible(local_index, false);

  w_->buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  w_->buttons->setObjectName(QStringLiteral("button_box"));
  w_->buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  w_->buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  outer->addWidget(w_->buttons);
}

void CustomMapDialog::connect_signals() {
  connect(w_->buttons, &QDialogButtonBox::accepted, this, &CustomMapDialog::accept);
  connect(w_->buttons, &QDialogButtonBox::rejected, this, &CustomMapDialog::reject);
  // The field is handed over at the click, so one picker method serves both tabs.
  connect(w_->online_logo_btn, &QPushButton::clicked, this, [this] { select_logo_file(w_->online_logo); });
  connect(w_->local_logo_btn, &QPushButton::clicked, this, [this] { select_logo_file(w_->local_logo); });
  connect(w_->browse_btn, &QPushButton::clicked, this, &CustomMapDialog::browse_local_directory);
  // Fires on Enter or when the field loses focus, so a path is not scanned at every keystroke.
  // Setting the text from code does not fire it.
  connect(w_->local_path, &QLineEdit::editingFinished, this, &CustomMapDialog::on_local_url_edited);
  // What the user sets by hand is kept by the scan at "确定".
  for (QSpinBox* s : {w_->local_zoom.min, w_->local_zoom.max})
    connect(s, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
      // `valueChanged` also fires for `setValue` calls from code. Without the test, loading or
      // scanning would look like a manual choice.
      if (!filling_) local_zoom_set_ = true;
    });
  connect(w_->fmt_group, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this, [this] {
    if (!filling_) local_format_set_ = true;
  });
}

void CustomMapDialog::_set_default_state() {
  // Blocking a group silences its signals but not its exclusivity: checking one radio still
  // unchecks the others.
  const QSignalBlocker b1(w_->online_crs.group), b2(w_->online_turn.group), b3(w_->local_crs.group),
      b4(w_->local_turn.group), b5(w_->fmt_group);
  w_->online_crs.wgs84->setChecked(true);
  w_->online_turn.full->setChecked(true);
  w_->local_crs.wgs84->setChecked(true);
  w_->local_turn.full->setChecked(true);
  w_->fmt_png->setChecked(true);
}

void CustomMapDialog::load_existing_data() {
  const ExistingSource& e = *existing_;
  const QString lower = e.url_template.toLower();
  // The prefix alone decides the tab, ignoring case; a template without http or https is treated
  // as a local folder.
  const bool online = lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"));
  const QSignalBlocker b1(w_->online_crs.group), b2(w_->online_turn.group), b3(w_->local_crs.group),
      b4(w_->local_turn.group), b5(w_->fmt_group);
  filling_ = true;
  if (online) {
    w_->tabs->setCurrentWidget(w_->online_tab);
    w_->online_name->setText(e.name);
    w_->online_url->setText(e.url_template);
    w_->online_logo->setText(e.logo);
    w_->online_crs.set(e.coordinate_system);
    // A level missing from the source leaves the spin box at its starting value.
    if (e.min_zoom) w_->online_zoom.min->setValue(*e.min_zoom);
    if (e.max_zoom) w_->online_zoom.max->setValue(*e.max_zoom);
    w_->online_turn.set(e.turn);
    if (e.center_lon) w_->online_lon->setText(plain_decimal(*e.center_lon));
    if (e.center_lat) w_->online_lat->setText(plain_decimal(*e.center_lat));
    // The local tab keeps its defaults in case the user moves there.
    w_->local_crs.wgs84->setChecked(true);
    w_->local_turn.full->setChecked(true);
    w_->fmt_png->setChecked(true);
    filling_ = false;
    return;
  }
  w_->tabs->setCurrentWidget(w_->local_tab);
  w_->local_name->setText(e.name);
  w_->local_logo->setText(e.logo);
  // The field gets the folder taken from the stored template; `local_result` builds the template
  // again from the folder and the format.
  const QString folder = local_dir_from_template(e.url_template);
  w_->local_path->setText(folder);
  w_->local_crs.set(e.coordinate_system);
  w_->local_turn.set(e.turn);
  w_->online_crs.wgs84->setChecked(true);
  w_->online_turn.full->setChecked(true);
  if (e.center_lon) {
    // Keeping the stored centre here has two effects: `local_result` skips its own scan, and it
    // falls back to this centre if the user empties a centre field.
    auto_center_lon_ = e.center_lon;
    auto_center_lat_ = e.center_lat;
    w_->local_lon->setText(eight_decimals(*e.center_lon));
    if (e.center_lat) w_->local_lat->setText(eight_decimals(*e.center_lat));
  }
  if (e.min_zoom) {
    auto_min_zoom_ = e.min_zoom;
    auto_max_zoom_ = e.max_zoom;
    // A source with a minimum but no maximum keeps the box's current upper level: minimum 5 alone
    // shows 5 to 18.
    const int hi = e.max_zoom.value_or(w_->local_zoom.max->value());
    w_->local_zoom_label->setText(QStringLiteral("最小: %1  最大: %2").arg(*e.min_zoom).arg(hi));
    w_->local_zoom.min->setValue(*e.min_zoom);
    w_->local_zoom.max->setValue(hi);
    // Set by hand because `filling_` stops the spin box handler from doing it. Stored levels then
    // count as settled, and the scan at confirmation leaves them alone.
    local_zoom_set_ = true;
  }
  if (!e.format.isEmpty()) {
    _set_format_radio(e.format);
    local_format_set_ = true;
  } else {
    w_->fmt_png->setChecked(true);
  }
  filling_ = false;
  // The scan only fills gaps here: levels when the source stored no minimum, the format when it
  // stored none. A folder that no longer exists is skipped without a message and reported at
  // confirmation.
  if (QFileInfo(folder).isDir()) {
    const LocalTileScan scan = scan_local_tile_dir(folder);
    filling_ = true;
    // Reading `max_zoom` relies on the scan giving a maximum whenever it gives a minimum;
    // `apply_scan` depends on the same rule.
    if (scan.min_zoom && !e.min_zoom) {
      w_->local_zoom.min->setValue(*scan.min_zoom);
      w_->local_zoom.max->setValue(*scan.max_zoom);
      w_->local_zoom_label->setText(QStringLiteral("最小: %1  最大: %2").arg(*scan.min_zoom).arg(*scan.max_zoom));
      auto_min_zoom_ = scan.min_zoom;
      local_zoom_set_ = true;
    }
    if (scan.format && e.format.isEmpty()) {
      _set_format_radio(*scan.format);
      local_format_set_ = true;
    }
    filling_ = false;
  }
}

void CustomMapDialog::select_logo_file(QLineEdit* field) {
  FilePrompt ask;
  ask.parent = this;
  ask.title = QStringLiteral("选择地图图标");
  ask.filter = QStringLiteral("图片文件 (*.png *.jpg *.jpeg *.ico *.bmp);;所有文件 (*.*)");
  const FileAnswer answer = prompter().open_file(ask);
  // Cancelling gives an empty path and keeps the earlier choice. The field holds the full path for
  // now; the file is copied when the dialog is confirmed.
  if (!answer.path.isEmpty()) field->setText(answer.path);
}

void CustomMapDialog::browse_local_directory() {
  FilePrompt ask;
  ask.parent = this;
  ask.title = QStringLiteral("选择本地XYZ瓦片根目录");
  const QString folder = prompter().existing_directory(ask);
  if (folder.isEmpty()) return;
  w_->local_path->setText(folder);
  // Called directly because `setText` does not trigger `editingFinished`.
  scan_local_directory(folder);
}

void CustomMapDialog::on_local_url_edited() {
  const QString path = w_->local_path->text().trimmed();
  // Text that is not an existing folder, such as a template with placeholders, is left alone
  // without a warning; the checks at confirmation judge it.
  if (!path.isEmpty() && QFileInfo(path).isDir()) scan_local_directory(path);
}

// Picking or typing a folder counts as a fresh start, so its scan overwrites levels and format
// even if they were set by hand.
void CustomMapDialog::scan_local_directory(const QString& folder) { apply_scan(folder, ScanUse::Browse); }

// Applies a scan in one of two ways. `Browse` replaces levels and format; `Confirm` respects
// whatever is already settled. For example, with levels set by hand to 5 and 12 and a folder
// holding 3 to 18, `Browse` shows 3 to 18, while `Confirm` keeps 5 and 12 and only the label
// reports 3 to 18.
void CustomMapDialog::apply_scan(const QString& folder, ScanUse use) {
  const LocalTileScan scan = scan_local_tile_dir(folder);
  filling_ = true;
  if (scan.min_zoom) {
    // The scan's findings are kept apart from the fields, so that `local_result` can use the
    // centre even when the centre fields are blank.
    auto_min_zoom_ = scan.min_zoom;
    auto_max_zoom_ = scan.max_zoom;
    auto_center_lon_ = scan.center_lon;
    auto_center_lat_ = scan.center_lat;
    auto_format_ = scan.format;
    w_->local_zoom_label->setText(QStringLiteral("最小: %1  最大: %2").arg(*scan.min_zoom).arg(*scan.max_zoom));
    if (use == ScanUse::Browse || !local_zoom_set_) {
      w_->local_zoom.min->setValue(*scan.min_zoom);
      w_->local_zoom.max->setValue(*scan.max_zoom);
      local_zoom_set_ = true;
    }
    // Both fields must be blank, so that a typed longitude is not paired with a scanned latitude.
    if (scan.center_lon && scan.center_lat && w_->local_lon->text().isEmpty() && w_->local_lat->text().isEmpty()) {
      w_->local_lon->setText(eight_decimals(*scan.center_lon));
      w_->local_lat->setText(eight_decimals(*scan.center_lat));
    }
    if (scan.format && (use == ScanUse::Browse || !local_format_set_)) {
      _set_format_radio(*scan.format);
      local_format_set_ = true;
    }
  } else {
    w_->local_zoom_label->setText(QStringLiteral("未找到有效缩放级别目录"));
    w_->local_lon->clear();
    w_->local_lat->clear();
  }
  filling_ = false;
}

void CustomMapDialog::_set_format_radio(const QString& format) {
  const QString f = format.toLower();
  // PNG is the starting choice and stays for any format name not matched below.
  QRadioButton* r = w_->fmt_png;
  if (f == QLatin1String("jpg") || f == QLatin1String("jpeg"))
    r = w_->fmt_jpg;
  else if (f == QLatin1String("bmp"))
    r = w_->fmt_bmp;
  else if (f == QLatin1String("gif"))
    r = w_->fmt_gif;
  const QSignalBlocker block(w_->fmt_group);
  r->setChecked(true);
}

QString CustomMapDialog::selected_local_format() const {
  if (w_->fmt_jpg->isChecked()) return QStringLiteral("jpg");
  if (w_->fmt_jpeg->isChecked()) return QStringLiteral("jpeg");
  if (w_->fmt_bmp->isChecked()) return QStringLiteral("bmp");
  if (w_->fmt_gif->isChecked()) return QStringLiteral("gif");
  // Also the answer when no format radio is checked, so the result has a format in every case.
  return QStringLiteral("png");
}

bool CustomMapDialog::zoom_range_ok(int min_zoom, int max_zoom) {
  // Equal levels are accepted, so a source with a single level such as 12 to 12 passes, while 12
  // to 10 brings the warning.
  if (min_zoom <= max_zoom) return true;
  prompter().warning(this, QStringLiteral("提示"),
                     QStringLiteral("最小缩放级别（%1）不能大于最大缩放级别（%2）").arg(min_zoom).arg(max_zoom));
  return false;
}

// Has three outcomes: an empty text means no logo, a text is the logo to store, and no value means
// the copy failed and the user has been told. Callers must stop only on the last, so they test the
// optional and not the text.
std::optional<QString> CustomMapDialog::take_logo(const QString& field_text) {
  if (field_text.isEmpty()) return QString();
  // An unchanged field still holds the stored logo text, not a newly picked path, so it is
  // returned without copying.
  if (edit_mode_ && existing_ && field_text == existing_->logo) return field_text;
  const LogoCopy copy = copy_logo_into(field_text, get_custom_maps_logos_path());
  if (copy.name.isEmpty()) {
    prompter().warning(this, QStringLiteral("图标处理失败"), QStringLiteral("无法复制图标文件: %1").arg(copy.error));
    return std::nullopt;
  }
  return copy.name;
}

std::optional<CustomSourceResult> CustomMapDialog::online_result() {
  CustomSourceResult r;
  const QString lon_text = w_->online_lon->text().trimmed();
  const QString lat_text = w_->online_lat->text().trimmed();
  // A centre needs both numbers; with either field blank the result's centre is left at its
  // default.
  if (!lon_text.isEmpty() && !lat_text.isEmpty()) {
    bool ok_lon = false, ok_lat = false;
    // Both fields are parsed before the test, so a single warning covers one or two bad entries.
    r.center_lon = finite_number(lon_text, &ok_lon);
    r.center_lat = finite_number(lat_text, &ok_lat);
    if (!ok_lon || !ok_lat) {
      prompter().warning(this, QStringLiteral("输入错误"), QStringLiteral("中心点经度和纬度必须是数字"));
      return std::nullopt;
    }
  }
  r.name = w_->online_name->text().trimmed();
  if (r.name.isEmpty()) {
    prompter().warning(this, QStringLiteral("提示"), QStringLiteral("地图名称不能为空"));
    return std::nullopt;
  }
  r.url = w_->online_url->text().trimmed();
  if (r.url.isEmpty()) {
    prompter().warning(this, QStringLiteral("提示"), QStringLiteral("地图地址不能为空"));
    return std::nullopt;
  }
  const auto [valid, message] = validate_tile_url(r.url, true);
  if (!valid) {
    prompter().warning(this, QStringLiteral("无效的地图地址"), message);
    return std::nullopt;
  }
  r.min_zoom = w_->online_zoom.min->value();
  r.max_zoom = w_->online_zoom.max->value();
  if (!zoom_range_ok(r.min_zoom, r.max_zoom)) return std::nullopt;
  // Comes after every other check because it may copy a file: a form refused earlier leaves no
  // copy behind, and nothing after this point can fail.
  const std::optional<QString> logo = take_logo(w_->online_logo->text());
  if (!logo) return std::nullopt;
  r.logo = *logo;
  r.coordinate_system = w_->online_crs.crs();
  r.turn = w_->online_turn.turn();
  r.is_online = true;
  return r;
}

std::optional<CustomSourceResult> CustomMapDialog::local_result() {
  CustomSourceResult r;
  r.name = w_->local_name->text().trimmed();
  if (r.name.isEmpty()) {
    prompter().warning(this, QStringLiteral("提示"), QStringLiteral("地图名称不能为空"));
    return std::nullopt;
  }
  const QString path = w_->local_path->text().trimmed();
  if (path.isEmpty()) {
    prompter().warning(this, QStringLiteral("提示"), QStringLiteral("请选择或输入本地XYZ瓦片根目录"));
    return std::nullopt;
  }
  // Runs when no centre is known from an earlier scan or the edited source. It must come before
  // the spin boxes and the format are read, since it may still fill those the user has not
  // settled.
  if (!auto_center_lon_ && QFileInfo(path).isDir()) apply_scan(path, ScanUse::Confirm);

  r.min_zoom = w_->local_zoom.min->value();
  r.max_zoom = w_->local_zoom.max->value();
  // Read before the address is built, because the tile format goes into it.
  r.format = selected_local_format();
  r.url = normalize_local_path(path, *r.format);

  // The folder is worked out from the finished address, not from the typed text, so the checks
  // apply to what will be stored.
  const QString folder = local_dir_to_verify(r.url);
  if (folder.isEmpty()) {
    prompter().warning(this, QStringLiteral("验证失败"), QStringLiteral("无法解析本地目录路径，请检查输入。"));
    return std::nullopt;
  }
  // A relative folder would be looked up from whatever folder the program runs in.
  if (!is_absolute_local_dir(folder)) {
    prompter().warning(this, QStringLiteral("验证失败"),
                       QStringLiteral("本地目录必须是完整的绝对路径：\n%1\n\n请选择正确的目录。").arg(folder));
    return std::nullopt;
  }
  // Follows the absolute-path test because `isDir` would accept a relative folder that happens to
  // exist under the current one.
  if (!QFileInfo(folder).isDir()) {
    prompter().warning(this, QStringLiteral("验证失败"),
                       QStringLiteral("本地目录不存在：\n%1\n\n请选择正确的目录。").arg(folder));
    return std::nullopt;
  }

  const QString lon_text = w_->local_lon->text().trimmed();
  const QString lat_text = w_->local_lat->text().trimmed();
  if (!lon_text.isEmpty() && !lat_text.isEmpty()) {
    bool ok_lon = false, ok_lat = false;
    r.center_lon = finite_number(lon_text, &ok_lon);
    r.center_lat = finite_number(lat_text, &ok_lat);
    if (!ok_lon || !ok_lat) {
      prompter().warning(this, QStringLiteral("输入错误"), QStringLiteral("中心点经度和纬度必须是数字"));
      return std::nullopt;
    }
  } else {
    // Taken when at least one field is blank: a lone typed longitude is dropped in favour of the
    // pair from the scan or the stored source, which may itself be empty.
    r.center_lon = auto_center_lon_;
    r.center_lat = auto_center_lat_;
  }
  if (!zoom_range_ok(r.min_zoom, r.max_zoom)) return std::nullopt;
  // Last of the steps that can fail, as on the online tab, so the logo is copied only for a form
  // that passed the other checks.
  const std::optional<QString> logo = take_logo(w_->local_logo->text());
  if (!logo) return std::nullopt;
  r.logo = *logo;
  r.coordinate_system = w_->local_crs.crs();
  r.turn = w_->local_turn.turn();
  r.is_online = false;
  return r;
}

// The tab in front decides; entries on the other one are ignored. The call can show warnings and
// copy a logo file, so it is not a plain getter and should run once per confirmation.
std::optional<CustomSourceResult> CustomMapDialog::get_result() {
  return w_->tabs->currentWidget() == w_->local_tab ? local_result() : online_result();
}

void CustomMapDialog::accept() {
  std::optional<CustomSourceResult> r = get_result();
  // No result means that a check has already warned the user. Returning here keeps the dialog open
  // with the entries as typed.
  if (!r) return;
  // Stored before the base class closes the dialog, so that code reacting to the acceptance finds
  // the result in place.
  result_data_ = std::move(r);
  QDialog::accept();
}

}  // namespace velmar::ui
