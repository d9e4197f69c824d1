#pragma once
// The district tree of the left panel: provinces, cities and counties from the division lists.
// A click on a district selects it (Qt's itemClicked, which the window connects to the district
// handler); a press in the zone just left of an item only opens or closes its branch, so the
// drawn boundary stays. The context menu offers "定位" and the boundary export.
//
// GUI thread only.
#include <QMetaType>
#include <QString>
#include <QTreeWidget>

#include <optional>
#include <utility>

#include "ui/regions/division_lists.h"

namespace velmar::ui {

// The record on every tree item (column 0, Qt::UserRole) and in the export request.
struct DistrictInfo {
  QString type;  // "province", "city" or "county"
  QString name;
  QString code;      // as read; may be empty
  QString province;  // city items only
  QString city;      // county items only
};

class DistrictTreeWidget : public QTreeWidget {
  Q_OBJECT
 public:
  explicit DistrictTreeWidget(QWidget* parent = nullptr);

  // Clears the tree and fills it from the lists (a relative folder lies below the install
  // folder). (true, "成功加载行政区划: {p}省/{c}市/{k}区县") or (false, the failure's text).
  std::pair<bool, QString> load_districts_from_txt(const QString& division_dir = DEFAULT_DIVISION_DIR);

  // The record of an item, if it has one.
  static std::optional<DistrictInfo> district_info(const QTreeWidgetItem* item);

 signals:
  // format: "json", "geojson" or "shp".
  void export_boundary_requested(const velmar::ui::DistrictInfo& info, const QString& format);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Toggles the branch when `pos` lies in the zone just left of an item; true when it did.
  bool toggle_in_expand_zone(const QPoint& pos);

  // The last press was taken by the expand zone: its release and double click must not reach
  // the view, which would make a click of a stale pressed item or toggle once more.
  bool zone_press_ = false;
};

}  // namespace velmar::ui

Q_DECLARE_METATYPE(velmar::ui::DistrictInfo)
