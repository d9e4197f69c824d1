/*
 * Builds a province, city and county tree from the division lists and turns mouse input on it into
 * expanding, clicks and export requests. Each item carries its DistrictInfo in the user role of
 * column 0, and district_info reads it back for the menu and for the click handler outside. A
 * press decides through zone_press_ whether it belongs to the expand zone, and the release and
 * double click that follow obey that decision.
 */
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
  // The static runs the registration once per process. It lets the record travel as an argument of
  // queued signals under its full name.
  static const int registered = qRegisterMetaType<DistrictInfo>("velmar::ui::DistrictInfo");
  (void)registered;
  setHeaderHidden(true);
  setColumnCount(1);
}

std::optional<DistrictInfo> DistrictTreeWidget::district_info(const QTreeWidgetItem* item) {
  if (!item) return std::nullopt;
  const QVariant v = item->data(0, Qt::UserRole);
  // An item without a record gives none instead of a default-built DistrictInfo.
  if (!v.canConvert<DistrictInfo>()) return std::nullopt;
  return v.value<DistrictInfo>();
}

std::pair<bool, QString> DistrictTreeWidget::load_districts_from_txt(const QString& division_dir) {
  // Cleared before the lists are read, so a failed read leaves an empty tree, not the old one.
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
    // Cities are found by province name and counties by city name, not by code. A name without an
    // entry yields an empty list, and the node simply has no children.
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
  // The branches are built detached and added in one call, which spares the view an update per
  // item; the tree owns them from here on.
  addTopLevelItems(tops);
  return {true, QStringLiteral("成功加载行政区划: %1省/%2市/%3区县").arg(provinces).arg(cities).arg(counties)};
}

// The zone is one indentation wide and ends where the item's rectangle begins: with left 40 and
// indentation 20, x from 20 to 39 toggles, while 19 and 40 do not.
bool DistrictTreeWidget::toggle_in_expand_zone(const QPoint& pos) {
  QTreeWidgetItem* item = itemAt(pos);
  if (!item) return false;
  const QRect rect = visualItemRect(item);
  if (pos.x() < rect.left() - indentation() || pos.x() >= rect.left()) return false;
  item->setExpanded(!item->isExpanded());
  return true;
}

void DistrictTreeWidget::mousePressEvent(QMouseEvent* event) {
  // Set anew by each press. A press in the zone never reaches the base class, so it neither
  // selects the row nor leads to itemClicked.
  zone_press_ = toggle_in_expand_zone(event->pos());
  if (zone_press_) {
    event->accept();
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

void DistrictTreeWidget::mouseReleaseEvent(QMouseEvent* event) {
  // The matching release is swallowed too, as the base class saw no press for it.
  if (zone_press_) {
    zone_press_ = false;
    event->accept();
    return;
  }
  QTreeWidget::mouseReleaseEvent(event);
}

void DistrictTreeWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click arrives as a press (which toggled) and then this event:
  // in the zone it does nothing more, so every press toggles once.
  if (zone_press_) {
    event->accept();
    return;
  }
  QTreeWidget::mouseDoubleClickEvent(event);
}

void DistrictTreeWidget::contextMenuEvent(QContextMenuEvent* event) {
  // Delivered through the viewport: the position is in viewport coordinates, as for presses.
  QTreeWidgetItem* item = itemAt(event->pos());
  const std::optional<DistrictInfo> info = district_info(item);
  if (!info) return;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("district_context_menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // A reload while the menu is open deletes the items. The persistent index then turns invalid and
  // itemFromIndex returns null, where a stored item pointer would dangle.
  const QPersistentModelIndex index(indexFromItem(item));
  connect(menu->addAction(QStringLiteral("定位")), &QAction::triggered, this, [this, index] {
    // Sends the tree's own click signal, so "定位" takes the same path as a click on the row.
    if (QTreeWidgetItem* target = itemFromIndex(index)) emit itemClicked(target, 0);
  });
  QMenu* export_menu = menu->addMenu(QStringLiteral("导出边界"));
  const std::pair<const char*, const char*> formats[] = {
      {"JSON (.json)", "json"}, {"GeoJSON (.geojson)", "geojson"}, {"Shapefile (.shp)", "shp"}};
  for (const auto& [label, format] : formats) {
    const QString fmt = QString::fromLatin1(format);
    // The record is copied into the action, so the export does not depend on the item still
    // existing.
    connect(export_menu->addAction(QString::fromLatin1(label)), &QAction::triggered, this,
            [this, rec = *info, fmt] { emit export_boundary_requested(rec, fmt); });
  }
  // Shown without a nested event loop; the menu deletes itself when it closes.
  menu->popup(event->globalPos());
  event->accept();
}

}  // namespace velmar::ui
