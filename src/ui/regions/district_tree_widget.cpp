#include "ui/regions/district_tree_widget.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>

namespace velmar::ui {
namespace {

QTreeWidgetItem* make_item(const DistrictInfo& info, const QIcon& icon) {
  auto* item = new QTreeWidgetItem(QStringList(info.name));
  item->setIcon(0, icon);
  item->setData(0, Qt::UserRole, QVariant::fromValue(info));
  return item;
}

}  // namespace

DistrictTreeWidget::DistrictTreeWidget(QWidget* parent) : QTreeWidget(parent) {
  static const int registered = qRegisterMetaType<DistrictInfo>("velmar::ui::DistrictInfo");
  (void)registered;
  setHeaderHidden(true);
  setColumnCount(1);
}

std::optional<DistrictInfo> DistrictTreeWidget::district_info(const QTreeWidgetItem* item) {
  if (!item) return std::nullopt;
  const QVariant v = item->data(0, Qt::UserRole);
  if (!v.canConvert<DistrictInfo>()) return std::nullopt;
  return v.value<DistrictInfo>();
}

std::pair<bool, QString> DistrictTreeWidget::load_districts_from_txt(const QString& division_dir) {
  clear();
  const QString dir = resolve_division_dir(division_dir);
  const DivisionTreeRead read = read_division_tree_lists(dir);
  if (!read.lists) return {false, read.error};
  const DivisionTreeLists& lists = *read.lists;

  const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
  int provinces = 0, cities = 0, counties = 0;
  QList<QTreeWidgetItem*> tops;
  for (const DivisionEntry& p : lists.provinces) {
    QTreeWidgetItem* p_item = make_item({QStringLiteral("province"), p.name, p.code, {}, {}}, icon);
    ++provinces;
    for (const DivisionEntry& c : lists.cities.value(p.name)) {
      QTreeWidgetItem* c_item = make_item({QStringLiteral("city"), c.name, c.code, p.name, {}}, icon);
      ++cities;
      for (const DivisionEntry& k : lists.counties.value(c.name)) {
        c_item->addChild(make_item({QStringLiteral("county"), k.name, k.code, {}, c.name}, icon));
        ++counties;
      }
      p_item->addChild(c_item);
    }
    tops << p_item;
  }
  addTopLevelItems(tops);
  return {true, QStringLiteral("成功加载行政区划: %1省/%2市/%3区县").arg(provinces).arg(cities).arg(counties)};
}

void DistrictTreeWidget::mousePressEvent(QMouseEvent* event) {
  if (QTreeWidgetItem* item = itemAt(event->pos())) {
    const QRect rect = visualItemRect(item);
    const int x = event->pos().x();
    if (x >= rect.left() - indentation() && x < rect.left()) {
      item->setExpanded(!item->isExpanded());
      event->accept();
      return;
    }
  }
  QTreeWidget::mousePressEvent(event);
}

void DistrictTreeWidget::contextMenuEvent(QContextMenuEvent* event) {
  // Delivered through the viewport: the position is in viewport coordinates, as for presses.
  QTreeWidgetItem* item = itemAt(event->pos());
  const std::optional<DistrictInfo> info = district_info(item);
  if (!info) return;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("district_context_menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QPersistentModelIndex index(indexFromItem(item));
  connect(menu->addAction(QStringLiteral("定位")), &QAction::triggered, this, [this, index] {
    if (QTreeWidgetItem* target = itemFromIndex(index)) emit itemClicked(target, 0);
  });
  QMenu* export_menu = menu->addMenu(QStringLiteral("导出边界"));
  const std::pair<const char*, const char*> formats[] = {
      {"JSON (.json)", "json"}, {"GeoJSON (.geojson)", "geojson"}, {"Shapefile (.shp)", "shp"}};
  for (const auto& [label, format] : formats) {
    const QString fmt = QString::fromLatin1(format);
    connect(export_menu->addAction(QString::fromLatin1(label)), &QAction::triggered, this,
            [this, rec = *info, fmt] { emit export_boundary_requested(rec, fmt); });
  }
  // Shown without a nested event loop; the menu deletes itself when it closes.
  menu->popup(event->globalPos());
  event->accept();
}

}  // namespace velmar::ui
