#pragma once
// The tree of points of interest under their groups in the main window's left column. It
// changes nothing stored: every user action becomes a signal, its owner carries it out on the
// store and rebuilds the tree with refresh_with_groups. It reads the store only to collect the
// points of an export request (a failing read is shown in a box).
//
// Rows: "默认组" first (group id none), then one row per group; points are their children,
// each with a check box. A group's box follows its children (none when it has no child).
// GUI thread only.
#include <QList>
#include <QMetaType>
#include <QString>
#include <QTreeWidget>
#include <optional>
#include <utility>
#include <vector>

#include "core/store/poi_storage.h"

class QMenu;
class QMimeData;

Q_DECLARE_METATYPE(velmar::POI)
Q_DECLARE_METATYPE(QList<velmar::POI>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace velmar::ui {

class POITreeWidget : public QTreeWidget {
  Q_OBJECT
 public:
  // MIME type of a dragged point: its id as decimal digits.
  static constexpr const char* POI_MIME_TYPE = "application/x-poi-id";

  explicit POITreeWidget(QWidget* parent = nullptr);

  // The store the export entries read; without one they do nothing.
  void set_pin_store(POIStorage* store);
  // Rebuilds every row; emits nothing.
  void refresh_with_groups(const QList<POI>& pois, const QList<POIGroup>& groups,
                           const QList<qint64>& checked_ids = {});
  // Checks exactly these points; emits nothing.
  void set_checked_ids(const QList<qint64>& ids);
  // Ids of the checked points, in the order the points were handed in.
  QList<qint64> get_checked_ids() const;

  // The context menu for a click at `pos` (viewport coordinates), owned by the caller; the
  // right click shows it (deleted when closed).
  QMenu* build_context_menu(const QPoint& pos);
  // The drop decision: a point dragged from this tree (`source`) onto a row at `pos`
  // (viewport coordinates) asks to move it into that row's group. True when a move was asked.
  bool drop_poi(QObject* source, const QMimeData* mime, const QPoint& pos);

  // Row lookup (tests and owners): the group row of an id (none: "默认组"), a point's row.
  QTreeWidgetItem* group_item(std::optional<qint64> group_id) const;
  QTreeWidgetItem* poi_item(qint64 poi_id) const;

 signals:
  void poi_check_changed(const QList<qint64>& checked_ids);
  void poi_locate(qint64 poi_id);
  void poi_edit(qint64 poi_id);
  void poi_delete(qint64 poi_id);
  void group_add_requested();
  void group_rename_requested(qint64 group_id, const QString& group_name);
  void group_delete_requested(qint64 group_id, const QString& group_name);
  // Target none: "默认组", i.e. no group.
  void move_poi_to_group(qint64 poi_id, std::optional<qint64> group_id);
  void export_pois_requested(const QList<velmar::POI>& pois, const QString& default_filename);

 public:
  // Drag and drop of the view: move only, one MIME type, data only for a point row.
  Qt::DropActions supportedDropActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QList<QTreeWidgetItem*> items) const override;

 protected:
  void startDrag(Qt::DropActions supported_actions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void on_item_changed(QTreeWidgetItem* item, int column);
  void on_context_menu(const QPoint& pos);
  void update_group_checks();
  void export_group(std::optional<qint64> group_id, const QString& group_name);
  void export_single(qint64 poi_id);
  static std::optional<qint64> group_id_of(const QTreeWidgetItem* group_row);
  static std::optional<qint64> poi_id_of(const QTreeWidgetItem* item);

  POIStorage* store_ = nullptr;
  std::vector<std::pair<std::optional<qint64>, QTreeWidgetItem*>> group_items_;  // row order
  std::vector<std::pair<qint64, QTreeWidgetItem*>> poi_items_;                   // order handed in
  bool updating_ = false;
};

}  // namespace velmar::ui
