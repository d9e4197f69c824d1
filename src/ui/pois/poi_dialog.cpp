/*
 * Gathers the name, position, description and group of one point in a form and turns the form's
 * texts back into values. The constructor builds the widgets, fills them for add or edit mode,
 * then connects the signals and sets the state of the OK button. The owner passes the groups
 * through set_groups and the store through set_pin_store, and both rebuild the combo box. A new
 * group goes into the store at once, even if the dialog is cancelled afterwards. get_data parses
 * the fields on demand and changes nothing, so it can be called repeatedly.
 */
#include "ui/pois/poi_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "utils/folders.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& lg() { return get_logger(QStringLiteral("ui.pois")); }

// Longitude comes first, the order in which get_data reads the field back. The text is rounded:
// 116.39123456 is shown as 116.391235, and that rounded value is what get_data returns if the text
// is left alone.
QString six_decimals(double lng, double lat) {
  return QStringLiteral("%1, %2").arg(lng, 0, 'f', 6).arg(lat, 0, 'f', 6);
}

// Splits at runs of white space (any Unicode blank), as the coordinate field is read.
QStringList split_blanks(const QString& text) {
  QStringList parts;
  QString current;
  for (const QChar c : text) {
    if (c.isSpace()) {
      // The test for an empty part makes a run of blanks count as one separator, so "116.4,  39.9"
      // with its comma already turned into a blank gives two parts and no empty one.
      if (!current.isEmpty()) parts << current;
      current.clear();
    } else {
      current += c;
    }
  }
  // The last part has no blank after it to end it, so it is added here.
  if (!current.isEmpty()) parts << current;
  return parts;
}

std::optional<double> finite_number(const QString& text) {
  bool ok = false;
  const double v = text.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<QString> ask_group_name(QWidget* parent, const QString& title, const QString& label,
                                      const QString& initial) {
  InputPrompt ask;
  ask.parent = parent;
  ask.title = title;
  ask.label = label;
  ask.initial = initial;
  const std::optional<QString> answer = prompter().input(ask);
  // Cancelling and a blank answer both give none, so callers need a single test before they use
  // the name.
  if (!answer || answer->trimmed().isEmpty()) return std::nullopt;
  return answer->trimmed();
}

// poi_ is declared before is_edit_ and so is initialised first; is_edit_ therefore reads the
// member already filled, not the moved-from argument. The three calls depend on their order: the
// signals need the widgets, and the texts set in init_ui are entered before textChanged is
// connected, so the button state is worked out once at the end.
POIDialog::POIDialog(std::optional<double> lng, std::optional<double> lat, std::optional<POI> poi, QWidget* parent)
    : QDialog(parent), poi_(std::move(poi)), is_edit_(poi_.has_value()), lng_(lng.value_or(0)), lat_(lat.value_or(0)) {
  init_ui();
  connect_signals();
  update_ok_enabled();
}

POIDialog::~POIDialog() = default;

void POIDialog::init_ui() {
  setFixedSize(400, 410);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setFont(QFont(style::ui_font_family(), 9));
  const QString icon = get_base_path() + QStringLiteral("/resources/icons/Program_icon/MainIcon.ico");
  if (QFile::exists(icon)) setWindowIcon(QIcon(icon));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(15, 15, 15, 15);
  outer->setSpacing(12);

  auto* basic = new QGroupBox(QStringLiteral("基本信息"), this);
  auto* form = new QFormLayout(basic);
  form->setSpacing(10);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

  name_edit_ = new QLineEdit(basic);
  name_edit_->setObjectName(QStringLiteral("name_edit"));
  name_edit_->setPlaceholderText(QStringLiteral("请输入名称（必填）"));
  form->addRow(QStringLiteral("名 称:"), name_edit_);

  coord_edit_ = new QLineEdit(basic);
  coord_edit_->setObjectName(QStringLiteral("coord_edit"));
  form->addRow(QStringLiteral("坐 标:"), coord_edit_);

  auto* group_row = new QHBoxLayout;
  group_combo_ = new QComboBox(basic);
  group_combo_->setObjectName(QStringLiteral("group_combo"));
  group_combo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  new_group_btn_ = new QPushButton(QStringLiteral("创建分组"), basic);
  new_group_btn_->setObjectName(QStringLiteral("new_group_btn"));
  new_group_btn_->setFixedSize(80, 33);
  new_group_btn_->setToolTip(QStringLiteral("新建分组"));
  group_row->addWidget(group_combo_, 1);
  group_row->addWidget(new_group_btn_);
  form->addRow(QStringLiteral("分 组:"), group_row);
  outer->addWidget(basic);

  auto* desc_box = new QGroupBox(QStringLiteral("描述信息"), this);
  auto* desc_layout = new QVBoxLayout(desc_box);
  desc_layout->setContentsMargins(8, 8, 8, 8);
  desc_edit_ = new QPlainTextEdit(desc_box);
  desc_edit_->setObjectName(QStringLiteral("desc_edit"));
  desc_edit_->setPlaceholderText(QStringLiteral("可选，请输入描述信息..."));
  desc_edit_->setMaximumHeight(100);
  desc_edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  desc_layout->addWidget(desc_edit_);
  outer->addWidget(desc_box);

  auto* hint = new QLabel(QStringLiteral("提示：坐标将统一存储为 WGS84，切换地图时系统自动转换显示"), this);
  hint->setObjectName(QStringLiteral("hintLabel"));
  hint->setWordWrap(true);
  outer->addWidget(hint);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_btn_ = buttons->button(QDialogButtonBox::Ok);
  ok_btn_->setText(QStringLiteral("确定"));
  ok_btn_->setObjectName(QStringLiteral("ok_btn"));
  ok_btn_->setToolTip(QStringLiteral("请先输入名称"));
  cancel_btn_ = buttons->button(QDialogButtonBox::Cancel);
  cancel_btn_->setText(QStringLiteral("取消"));
  cancel_btn_->setObjectName(QStringLiteral("cancel_btn"));
  outer->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  if (is_edit_) {
    setWindowTitle(QStringLiteral("编辑兴趣点"));
    coord_edit_->setPlaceholderText(QStringLiteral("经度,纬度"));
    coord_edit_->setText(six_decimals(poi_->lng, poi_->lat));
    name_edit_->setText(poi_->name);
    desc_edit_->setPlainText(poi_->description);
  } else {
    setWindowTitle(QStringLiteral("添加兴趣点"));
    coord_edit_->setText(six_decimals(lng_, lat_));
    // In add mode the position is fixed by the caller, so the text is for display; edit mode
    // leaves the field open for typing.
    coord_edit_->setReadOnly(true);
  }
  // Last, so every widget is polished with its object name already set. Under a parent with a
  // sheet of its own (the main window's), a sheet set on a dialog that is not polished yet does
  // not reach children already polished, such as the button box's buttons: they would keep the
  // parent's blue. Polishing first makes the sheet repolish every child.
  ensurePolished();
  setStyleSheet(style::poi_dialog());
}

void POIDialog::connect_signals() {
  connect(name_edit_, &QLineEdit::textChanged, this, &POIDialog::update_ok_enabled);
  connect(new_group_btn_, &QPushButton::clicked, this, &POIDialog::on_new_group);
}

void POIDialog::update_ok_enabled() {
  // A blank name would be accepted and then store nothing: "确定" waits for a name.
  const bool has_name = !name_edit_->text().trimmed().isEmpty();
  ok_btn_->setEnabled(has_name);
  ok_btn_->setToolTip(has_name ? QString() : QStringLiteral("请先输入名称"));
}

// Refilling without a selection puts the list back on "无分组". A caller that wants a group
// preselected has to call set_groups after this, not before.
void POIDialog::set_pin_store(POIStorage* store) {
  store_ = store;
  refill_groups(std::nullopt);
}

void POIDialog::set_groups(const QList<POIGroup>& groups, std::optional<qint64> selected_group) {
  groups_ = groups;
  refill_groups(selected_group);
}

// Rebuilds the list from groups_. With groups 7 and 9 and 9 selected, the list has three entries
// when 9 is added, so index 2 becomes current. An id that is not listed leaves the first entry
// current.
void POIDialog::refill_groups(std::optional<qint64> selected) {
  group_combo_->clear();
  // The invalid QVariant marks "no group"; get_data tells it from a real id with isValid, so no id
  // value has to be reserved for it.
  group_combo_->addItem(QStringLiteral("无分组"), QVariant());
  for (const POIGroup& g : groups_) {
    group_combo_->addItem(g.name, QVariant::fromValue<qint64>(g.id));
    if (selected && *selected == g.id) group_combo_->setCurrentIndex(group_combo_->count() - 1);
  }
}

// Creates the group, reads the whole list again and selects the new entry. A failure to create
// leaves the list and the current choice as they were.
void POIDialog::on_new_group() {
  if (!store_) {
    prompter().warning(this, QStringLiteral("提示"), QStringLiteral("无法创建分组，请确保程序已正常初始化。"));
    return;
  }
  const std::optional<QString> answer =
      ask_group_name(this, QStringLiteral("新建分组"), QStringLiteral("请输入分组名称："));
  if (!answer) return;
  const QString name = *answer;
  const std::optional<qint64> id = store_->add_group(name);
  if (!id) {
    LOG_WARNING(lg(), QStringLiteral("[POI] 创建分组失败: ") + store_->last_error());
    prompter().critical(this, QStringLiteral("错误"), QStringLiteral("创建分组失败: ") + store_->last_error());
    return;
  }
  bool ok = true;
  // Reading again also picks up groups that were added or renamed in the store since set_groups
  // was called.
  const QList<POIGroup> groups = store_->get_all_groups(&ok);
  if (!ok) {
    // The group exists; list it at least, so it can be chosen.
    groups_.append(POIGroup{*id, name, QString()});
    prompter().critical(this, QStringLiteral("错误"), QStringLiteral("读取分组失败: ") + store_->last_error());
  } else {
    groups_ = groups;
  }
  // Reached on both paths, so the new group is selected even when only the local list could be
  // extended.
  refill_groups(id);
}

std::optional<POIDialogResult> POIDialog::get_data() const {
  POIDialogResult r;
  r.name = name_edit_->text().trimmed();
  if (r.name.isEmpty()) return std::nullopt;

  QString coords = coord_edit_->text().trimmed();
  // Commas become blanks so that one split handles "116.4,39.9", "116.4, 39.9" and "116.4 39.9"
  // alike. Parts after the second are ignored.
  coords.replace(QLatin1Char(','), QLatin1Char(' '));
  const QStringList parts = split_blanks(coords);
  std::optional<double> lng;
  std::optional<double> lat;
  if (parts.size() >= 2) {
    lng = finite_number(parts[0]);
    lat = finite_number(parts[1]);
  }
  // Both numbers must parse, or neither is used: "116.4, abc" gives the fallback position as a
  // whole and never mixes a typed longitude with an older latitude.
  if (lng && lat) {
    r.lng = *lng;
    r.lat = *lat;
  } else if (is_edit_) {
    r.lng = poi_->lng;
    r.lat = poi_->lat;
  } else {
    r.lng = lng_;
    r.lat = lat_;
  }

  r.description = desc_edit_->toPlainText().trimmed();
  const QVariant group = group_combo_->currentData();
  // An empty list has index -1, and the "无分组" entry carries an invalid value; both leave group_id
  // unset.
  if (group_combo_->currentIndex() >= 0 && group.isValid()) r.group_id = group.toLongLong();
  return r;
}

}  // namespace velmar::ui
