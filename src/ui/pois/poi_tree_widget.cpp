/*
 * Shows points as child rows under group rows and turns clicks, menu entries and drags into
 * signals. A rebuild fills two lists of id and row pairs, which the check, menu and lookup code
 * then walks; they point to rows the tree owns, so both must be emptied and refilled along with
 * it. Depth tells the rows apart: a top-level row is a group, a row with a parent is a point, and
 * both keep their id under Qt::UserRole. The flag updating_ mutes the itemChanged handler while
 * the code itself sets check boxes.
 */
#include "ui/pois/poi_tree_widget.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QScopeGuard>
#include <QSet>

#include "ui/common/prompter.h"
#include "ui/pois/poi_exporter.h"
#include "utils/folders.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& lg() { return get_logger(QStringLiteral("ui.pois")); }

const QString DEFAULT_GROUP = QStringLiteral("默认组");

// A missing file gives a null QIcon, so the rows are built without a picture and no error is
// raised.
QIcon poi_icon() {
  const QString path = get_base_path() + QStringLiteral("/resources/icons/toolbar/annotation.png");
  return QFile::exists(path) ? QIcon(path) : QIcon();
}

}  // namespace

POITreeWidget::POITreeWidget(QWidget* parent) : QTreeWidget(parent) {
  // Queued connections and signal spies copy arguments through the meta-type system and look types
  // up by the name written in the signal, so these strings must match the spelling in the signal
  // declarations.
  qRegisterMetaType<QList<qint64>>("QList<qint64>");
  qRegisterMetaType<std::optional<qint64>>("std::optional<qint64>");
  qRegisterMetaType<velmar::POI>("velmar::POI");
  qRegisterMetaType<QList<velmar::POI>>("QList<velmar::POI>");

  setHeaderHidden(true);
  setColumnCount(1);
  setIndentation(15);
  setDragDropMode(QAbstractItemView::InternalMove);
  setDropIndicatorShown(true);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDefaultDropAction(Qt::MoveAction);
  // With this policy a right click emits customContextMenuRequested, which is connected below,
  // instead of calling contextMenuEvent.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QTreeWidget::itemChanged, this, &POITreeWidget::on_item_changed);
  connect(this, &QWidget::customContextMenuRequested, this, &POITreeWidget::on_context_menu);
}

void POITreeWidget::set_pin_store(POIStorage* store) { store_ = store; }

// Missing data means the default group, because a rebuild writes the role only for a group that
// has an id. A stored id of 0 therefore stays different from none.
std::optional<qint64> POITreeWidget::group_id_of(const QTreeWidgetItem* group_row) {
  const QVariant v = group_row->data(0, Qt::UserRole);
  if (!v.isValid()) return std::nullopt;
  return v.toLongLong();
}

std::optional<qint64> POITreeWidget::poi_id_of(const QTreeWidgetItem* item) {
  // The parent test has to come before the data is read: group rows use the same role, so a group
  // id would otherwise pass for a point id.
  if (!item || !item->parent()) return std::nullopt;
  const QVariant v = item->data(0, Qt::UserRole);
  if (!v.isValid()) return std::nullopt;
  return v.toLongLong();
}

// Compares optionals, so none matches only the default row and never a group with id 0. The search
// is linear; if an id occurs twice the first row wins, and before the first rebuild the result is
// null.
QTreeWidgetItem* POITreeWidget::group_item(std::optional<qint64> group_id) const {
  for (const auto& [id, item] : group_items_)
    if (id == group_id) return item;
  return nullptr;
}

QTreeWidgetItem* POITreeWidget::poi_item(qint64 poi_id) const {
  for (const auto& [id, item] : poi_items_)
    if (id == poi_id) return item;
  return nullptr;
}

void POITreeWidget::refresh_with_groups(const QList<POI>& pois, const QList<POIGroup>& groups,
                                        const QList<qint64>& checked_ids) {
  // Set before the first row is touched, since giving a row in the tree its name, flags or check
  // state emits itemChanged. The guard lowers the flag on every way out.
  updating_ = true;
  const auto done = qScopeGuard([this] { updating_ = false; });
  // clear() deletes the rows, which leaves the pointers in both lists dangling until the next two
  // lines drop them.
  clear();
  group_items_.clear();
  poi_items_.clear();

  const Qt::ItemFlags group_flags =
      Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsUserCheckable;
  // The constructor appends the row to the tree, so call order is display order. Group rows accept
  // drops but lack the drag flag.
  auto add_group_row = [&](const QString& name, std::optional<qint64> id) {
    auto* row = new QTreeWidgetItem(this, QStringList{name});
    row->setFlags(group_flags);
    if (id) row->setData(0, Qt::UserRole, QVariant::fromValue<qint64>(*id));
    row->setIcon(0, QIcon());
    group_items_.emplace_back(id, row);
  };
  // Has to be the first row added: the loop over the points uses front() as the fallback parent.
  add_group_row(DEFAULT_GROUP, std::nullopt);
  for (const POIGroup& g : groups) add_group_row(g.name, g.id);

  const QSet<qint64> checked(checked_ids.begin(), checked_ids.end());
  const QIcon icon = poi_icon();
  const Qt::ItemFlags poi_flags =
      Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled;
  for (const POI& p : pois) {
    // A point without a group, or with an id that has no row, goes under the default row. With
    // groups 1 and 2, a point of group 5 finds nothing and lands there.
    QTreeWidgetItem* parent_row = p.group_id ? group_item(p.group_id) : nullptr;
    if (!parent_row) parent_row = group_items_.front().second;
    auto* row = new QTreeWidgetItem(QStringList{p.name});
    row->setFlags(poi_flags);
    row->setCheckState(0, checked.contains(p.id) ? Qt::Checked : Qt::Unchecked);
    row->setData(0, Qt::UserRole, QVariant::fromValue<qint64>(p.id));
    row->setIcon(0, icon);
    parent_row->addChild(row);
    poi_items_.emplace_back(p.id, row);
  }
  expandAll();
  // Runs last because each group box is worked out from children that must already be in place.
  update_group_checks();
}

// Derives each group box from its direct children. It can be called inside or outside another
// update, as it puts the flag back to what it found.
void POITreeWidget::update_group_checks() {
  // Saved instead of simply set to false afterwards: the callers here hold the flag already, and
  // lowering it early would let their remaining changes reach the handler.
  const bool was_updating = updating_;
  updating_ = true;
  for (const auto& [id, row] : group_items_) {
    Q_UNUSED(id);
    const int n = row->childCount();
    if (n == 0) {
      row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
      // No check state at all: no box is drawn.
      row->setData(0, Qt::CheckStateRole, QVariant());
      continue;
    }
    // Gives back the flag that the branch for an empty group takes away.
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    int checked = 0;
    for (int i = 0; i < n; ++i)
      if (row->child(i)->checkState(0) == Qt::Checked) ++checked;
    // With three children, none checked gives an unchecked box, one or two a partial one, and
    // three a checked one.
    row->setCheckState(0, checked == 0 ? Qt::Unchecked : checked == n ? Qt::Checked : Qt::PartiallyChecked);
  }
  updating_ = was_updating;
}

// Ids without a row are ignored, and a point that is not listed loses its check.
void POITreeWidget::set_checked_ids(const QList<qint64>& ids) {
  updating_ = true;
  const auto done = qScopeGuard([this] { updating_ = false; });
  const QSet<qint64> checked(ids.begin(), ids.end());
  for (const auto& [id, row] : poi_items_) row->setCheckState(0, checked.contains(id) ? Qt::Checked : Qt::Unchecked);
  update_group_checks();
}

// Walks the list and not the tree, so the result keeps the order handed in even when groups split
// the points up.
QList<qint64> POITreeWidget::get_checked_ids() const {
  QList<qint64> ids;
  for (const auto& [id, row] : poi_items_)
    if (row->checkState(0) == Qt::Checked) ids << id;
  return ids;
}

void POITreeWidget::on_item_changed(QTreeWidgetItem* item, int column) {
  // Check states set below would re-enter this handler through itemChanged; the flag stops that
  // recursion and keeps rebuilds silent.
  if (column != 0 || updating_ || !item) return;
  updating_ = true;
  const auto done = qScopeGuard([this] { updating_ = false; });
  if (!item->parent()) {
    // A group box: Qt has already toggled it (checked -> unchecked, else checked).
    const Qt::CheckState state = item->checkState(0) == Qt::Checked ? Qt::Checked : Qt::Unchecked;
    // Takes the new group state down to the points. If one of three was checked, the click makes
    // the group checked, all three points follow, and a single signal carries their ids.
    for (int i = 0; i < item->childCount(); ++i) item->child(i)->setCheckState(0, state);
  }
  // Needed after a click on a point as well, which can turn its group's box from checked to
  // partial or back.
  update_group_checks();
  // One emission per click, with the whole checked set.
  emit poi_check_changed(get_checked_ids());
}

// ---- context menu ----

void POITreeWidget::on_context_menu(const QPoint& pos) {
  QMenu* menu = build_context_menu(pos);
  // popup() returns at once, so the menu has to outlive this function and is deleted when it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(viewport()->mapToGlobal(pos));
}

// Offers entries by what lies under the click: empty space, a group or a point. The actions
// capture ids and names by value, not the row, because a rebuild while the menu is open would
// delete the row.
QMenu* POITreeWidget::build_context_menu(const QPoint& pos) {
  auto* menu = new QMenu(this);
  QTreeWidgetItem* item = itemAt(pos);
  if (!item) {
    connect(menu->addAction(QStringLiteral("添加分组")), &QAction::triggered, this,
            [this] { emit group_add_requested(); });
    return menu;
  }
  if (!item->parent()) {
    const std::optional<qint64> gid = group_id_of(item);
    const QString name = item->text(0);
    connect(menu->addAction(QStringLiteral("导出此分组")), &QAction::triggered, this,
            [this, gid, name] { export_group(gid, name); });
    // The default group has no id to send, so it can be exported but neither renamed nor deleted.
    if (gid) {
      connect(menu->addAction(QStringLiteral("重命名")), &QAction::triggered, this,
              [this, id = *gid, name] { emit group_rename_requested(id, name); });
      connect(menu->addAction(QStringLiteral("删除分组")), &QAction::triggered, this,
              [this, id = *gid, name] { emit group_delete_requested(id, name); });
    }
    return menu;
  }
  const std::optional<qint64> pid = poi_id_of(item);
  if (!pid) return menu;
  const qint64 id = *pid;
  QMenu* move = menu->addMenu(QStringLiteral("移动到"));
  // Lists every group in row order, including the one the point is already in. The init-capture
  // copies the id, as a structured binding cannot be captured directly in C++17.
  for (const auto& [gid, row] : group_items_)
    connect(move->addAction(row->text(0)), &QAction::triggered, this,
            [this, id, target = gid] { emit move_poi_to_group(id, target); });
  menu->addSeparator();
  connect(menu->addAction(QStringLiteral("定位")), &QAction::triggered, this, [this, id] { emit poi_locate(id); });
  connect(menu->addAction(QStringLiteral("编辑")), &QAction::triggered, this, [this, id] { emit poi_edit(id); });
  connect(menu->addAction(QStringLiteral("删除")), &QAction::triggered, this, [this, id] { emit poi_delete(id); });
  connect(menu->addAction(QStringLiteral("导出此兴趣点")), &QAction::triggered, this,
          [this, id] { export_single(id); });
  return menu;
}

// Reads the points from the store because the rows hold just a name and an id. Comparing optionals
// lets one test serve both cases: none collects the points without a group.
void POITreeWidget::export_group(std::optional<qint64> group_id, const QString& group_name) {
  if (!store_) return;
  bool ok = true;
  const QList<POI> all = store_->get_all(&ok);
  // The flag tells a failed read from an empty result, which is no error and ends quietly further
  // down.
  if (!ok) {
    LOG_WARNING(lg(), QStringLiteral("[POI] 读取兴趣点失败: ") + store_->last_error());
    prompter().critical(this, QStringLiteral("错误"), QStringLiteral("读取兴趣点失败: ") + store_->last_error());
    return;
  }
  QList<POI> members;
  for (const POI& p : all)
    if (p.group_id == group_id) members << p;
  if (members.isEmpty()) return;
  emit export_pois_requested(members, POIExporter::safe_file_name(QStringLiteral("分组_%1_兴趣点").arg(group_name)));
}

void POITreeWidget::export_single(qint64 poi_id) {
  if (!store_) return;
  bool ok = true;
  const std::optional<POI> p = store_->get_by_id(poi_id, &ok);
  if (!ok) {
    LOG_WARNING(lg(), QStringLiteral("[POI] 读取兴趣点失败: ") + store_->last_error());
    prompter().critical(this, QStringLiteral("错误"), QStringLiteral("读取兴趣点失败: ") + store_->last_error());
    return;
  }
  // The read worked but the id is gone, for example deleted since the tree was built; nothing is
  // exported and no box appears.
  if (!p) return;
  emit export_pois_requested(QList<POI>{*p}, POIExporter::safe_file_name(QStringLiteral("兴趣点_") + p->name));
}

// ---- drag and drop ----

Qt::DropActions POITreeWidget::supportedDropActions() const { return Qt::MoveAction; }

QStringList POITreeWidget::mimeTypes() const { return QStringList{QString::fromLatin1(POI_MIME_TYPE)}; }

// Carries the first row only, as text: id 42 becomes "42". The caller takes ownership of the
// result.
QMimeData* POITreeWidget::mimeData(const QList<QTreeWidgetItem*> items) const {
  if (items.isEmpty()) return nullptr;
  const std::optional<qint64> id = poi_id_of(items.first());
  if (!id) return nullptr;  // group rows are not dragged
  auto* mime = new QMimeData;
  mime->setData(QString::fromLatin1(POI_MIME_TYPE), QByteArray::number(*id));
  return mime;
}

void POITreeWidget::startDrag(Qt::DropActions) {
  QMimeData* mime = mimeData(selectedItems());
  // Null for an empty selection or a group row, so no drag begins.
  if (!mime) return;
  // Our own drag, so no row is removed when it ends: the owner stores the move and rebuilds.
  auto* drag = new QDrag(this);
  // The drag takes ownership of the data.
  drag->setMimeData(mime);
  // Blocks until the button is released, so a drop on this tree is handled, and its signal
  // emitted, before this call returns.
  drag->exec(Qt::MoveAction, Qt::MoveAction);
}

void POITreeWidget::dragEnterEvent(QDragEnterEvent* event) {
  // The source test turns away drags from other widgets, and from other programs, where the source
  // is null.
  if (event->source() == this && event->mimeData()->hasFormat(QString::fromLatin1(POI_MIME_TYPE))) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void POITreeWidget::dragMoveEvent(QDragMoveEvent* event) {
  // The base class makes its own accept decision, so it must run first; the branches below then
  // have the final word.
  QTreeWidget::dragMoveEvent(event);  // drop indicator and auto-scroll
  if (event->source() == this && event->mimeData()->hasFormat(QString::fromLatin1(POI_MIME_TYPE)) &&
      itemAt(event->pos())) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

// The base handler is not called, as it would move the rows itself; the tree keeps its shape until
// it is rebuilt.
void POITreeWidget::dropEvent(QDropEvent* event) {
  if (drop_poi(event->source(), event->mimeData(), event->pos())) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

bool POITreeWidget::drop_poi(QObject* source, const QMimeData* mime, const QPoint& pos) {
  if (source != this || !mime || !mime->hasFormat(QString::fromLatin1(POI_MIME_TYPE))) return false;
  const std::optional<qint64> dragged = poi_id_of(currentItem());
  if (!dragged) return false;
  QTreeWidgetItem* target = itemAt(pos);
  if (!target) return false;
  // A drop on a point counts as a drop on its group: released over a point in group 3, it asks for
  // group 3. Over the default row or its points the target is none.
  QTreeWidgetItem* group_row = target->parent() ? target->parent() : target;
  emit move_poi_to_group(*dragged, group_id_of(group_row));
  return true;
}

}  // namespace velmar::ui
