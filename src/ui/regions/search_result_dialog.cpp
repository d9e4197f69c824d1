/*
 * Lists one search result in groups and turns a double click into a signal that says where to go.
 * Each selectable row stores a kind and an index into the matching list of result_, and
 * on_item_double_clicked uses the two to fetch the full record. result_ is the dialog's own copy
 * and is not changed after construction, so the stored indexes stay valid. Headings and the empty
 * notice carry no kind and lead nowhere.
 */
#include "ui/regions/search_result_dialog.h"

#include <QFileInfo>
#include <cmath>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "utils/folders.h"

namespace velmar::ui {
namespace {

// Row data: the kind ("poi", "area", "line") and the index into the result's list.
constexpr int kKindRole = Qt::UserRole;
// Counts within the record's own list and not the row, since headings shift the rows. With two
// places and one district, the district sits in row 4 but has index 0.
constexpr int kIndexRole = Qt::UserRole + 1;

// Passing the list to the constructor appends the row and gives the list ownership. Without flags
// the row can be neither selected nor activated.
QListWidgetItem* inactive_row(QListWidget* list, const QString& text) {
  auto* row = new QListWidgetItem(text, list);
  row->setFlags(Qt::NoItemFlags);
  return row;
}

void header_row(QListWidget* list, const QString& text) {
  QListWidgetItem* row = inactive_row(list, text);
  QFont font = row->font();
  font.setBold(true);
  row->setFont(font);
  row->setBackground(QColor(0xf0, 0xf0, 0xf0));
  row->setForeground(QColor(0x33, 0x33, 0x33));  // inactive rows would be greyed out
}

// `kind` must be one of the words that on_item_double_clicked compares with; a row with another
// word would show but do nothing.
void hit_row(QListWidget* list, const QString& text, const char* kind, int index) {
  auto* row = new QListWidgetItem(text, list);
  row->setData(kKindRole, QString::fromLatin1(kind));
  row->setData(kIndexRole, index);
}

}  // namespace

// The order matters: init_ui creates the list and the buttons, connect_signals looks them up, and
// populate_list fills the list.
SearchResultDialog::SearchResultDialog(const QString& keyword, const PlaceSearchResult& result, QWidget* parent)
    : QDialog(parent), keyword_(keyword), result_(result) {
  init_ui();
  connect_signals();
  populate_list();
}

void SearchResultDialog::init_ui() {
  setObjectName(QStringLiteral("search_result_dialog"));
  setWindowTitle(QStringLiteral("搜索结果：%1").arg(keyword_));
  setMinimumSize(550, 450);
  resize(600, 500);
  const QString icon =
      QFileInfo(get_base_path() + QStringLiteral("/resources/icons/Program_icon/MainIcon.ico")).absoluteFilePath();
  if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));

  auto* layout = new QVBoxLayout(this);
  auto* info = new QLabel(this);
  info->setObjectName(QStringLiteral("info_label"));
  info->setTextFormat(Qt::PlainText);
  // The first number is the count the record reports; the other three are the sizes of the lists
  // held here, so they need not add up to it.
  info->setText(QStringLiteral("共找到 %1 条结果（本页 %2 条POI，%3 个行政区，%4 条线路）")
                    .arg(result_.count)
                    .arg(result_.pois.size())
                    .arg(result_.area.size())
                    .arg(result_.line_data.size()));
  info->setStyleSheet(style::search_result_info_label());
  layout->addWidget(info);

  result_list_ = new QListWidget(this);
  result_list_->setObjectName(QStringLiteral("result_list"));
  result_list_->setAlternatingRowColors(true);
  result_list_->setStyleSheet(style::search_result_list());
  layout->addWidget(result_list_);

  auto* paging = new QHBoxLayout();
  auto* prev = new QPushButton(QStringLiteral("上一页"), this);
  prev->setObjectName(QStringLiteral("prev_btn"));
  // With a single page there is nothing before it. The next button stays enabled and leads to the
  // paging hint.
  prev->setEnabled(false);
  auto* page = new QLabel(QStringLiteral("第 1 页"), this);
  page->setObjectName(QStringLiteral("page_label"));
  page->setTextFormat(Qt::PlainText);
  auto* next = new QPushButton(QStringLiteral("下一页"), this);
  next->setObjectName(QStringLiteral("next_btn"));
  paging->addWidget(prev);
  paging->addStretch();
  paging->addWidget(page);
  paging->addStretch();
  paging->addWidget(next);
  layout->addLayout(paging);

  auto* hint = new QLabel(QStringLiteral("💡 提示：双击结果可定位到地图上"), this);
  hint->setObjectName(QStringLiteral("hint_label"));
  hint->setTextFormat(Qt::PlainText);
  hint->setStyleSheet(style::search_result_hint_label());
  layout->addWidget(hint);
}

void SearchResultDialog::connect_signals() {
  connect(result_list_, &QListWidget::itemDoubleClicked, this, &SearchResultDialog::on_item_double_clicked);
  // The buttons are not kept as members but found by object name, so these names must match the
  // ones set in init_ui.
  for (const char* name : {"prev_btn", "next_btn"})
    connect(findChild<QPushButton*>(QString::fromLatin1(name)), &QPushButton::clicked, this,
            &SearchResultDialog::show_paging_hint);
}

void SearchResultDialog::show_paging_hint() {
  MessagePrompt box;
  box.parent = this;
  box.icon = PromptIcon::Information;
  box.title = QStringLiteral("提示");
  box.text = QStringLiteral("请缩小搜索范围或重新搜索获取更多结果。");
  prompter().message(box);
}

void SearchResultDialog::populate_list() {
  result_list_->clear();
  if (!result_.pois.empty()) {
    header_row(result_list_, QStringLiteral("📍 POI 地点"));
    for (size_t i = 0; i < result_.pois.size(); ++i) {
      const PlacePoi& p = result_.pois[i];
      // The placeholder is for display only: locate_to_poi still passes on the record's empty
      // name.
      QString text = p.name.isEmpty() ? QStringLiteral("未命名") : p.name;
      if (!p.address.isEmpty()) text += QStringLiteral("\n   📍 ") + p.address;
      hit_row(result_list_, text, "poi", static_cast<int>(i));
    }
  }
  if (!result_.area.empty()) {
    header_row(result_list_, QStringLiteral("🏛️ 行政区划"));
    for (size_t i = 0; i < result_.area.size(); ++i) hit_row(result_list_, result_.area[i].name, "area", int(i));
  }
  if (!result_.line_data.empty()) {
    header_row(result_list_, QStringLiteral("🚌 公交/地铁线路"));
    for (size_t i = 0; i < result_.line_data.size(); ++i) {
      const PlaceLine& l = result_.line_data[i];
      // A station count of 0 is taken as not known and left out, so the row shows just the line's
      // name.
      const QString text = l.station_num != 0 ? QStringLiteral("%1（%2站）").arg(l.name).arg(l.station_num) : l.name;
      hit_row(result_list_, text, "line", static_cast<int>(i));
    }
  }
  // Counted after all three groups: no rows means that each list was empty, since a heading is
  // added only together with hits.
  if (result_list_->count() == 0)
    inactive_row(result_list_, QStringLiteral("没有找到相关结果"))->setTextAlignment(Qt::AlignCenter);
}

// May be called from outside as a slot, hence the null check. Each branch emits before accept(),
// so directly connected receivers run while the dialog is still open.
void SearchResultDialog::on_item_double_clicked(QListWidgetItem* item) {
  if (!item) return;
  const QString kind = item->data(kKindRole).toString();
  const int index = item->data(kIndexRole).toInt();
  if (kind == QLatin1String("poi")) {
    const PlacePoi& p = result_.pois.at(static_cast<size_t>(index));
    // Longitude comes first: "116.4, 39.9" gives lng 116.4 and lat 39.9. A text that does not
    // split into exactly two parts is ignored and the dialog stays open.
    const QStringList parts = p.lonlat.split(QLatin1Char(','));
    if (parts.size() != 2) return;
    bool ok_lng = false, ok_lat = false;
    const double lng = parts[0].trimmed().toDouble(&ok_lng);
    const double lat = parts[1].trimmed().toDouble(&ok_lat);
    if (!ok_lng || !ok_lat || !std::isfinite(lng) || !std::isfinite(lat)) return;
    emit locate_to_poi(lng, lat, 16, p.name);
    accept();
  } else if (kind == QLatin1String("area")) {
    // at() checks the range and would throw on a bad index instead of reading past the list.
    const PlaceArea& a = result_.area.at(static_cast<size_t>(index));
    emit locate_to_area(a.name, a.admin_code);
    accept();
  } else if (kind == QLatin1String("line")) {
    const PlaceLine& l = result_.line_data.at(static_cast<size_t>(index));
    emit locate_to_line(l.name, l.uuid);
    accept();
  }
}

}  // namespace velmar::ui
