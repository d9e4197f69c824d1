// Point-of-interest tree: rebuild shape, group boxes, one emission per click, context menus,
// export requests, drag and drop decisions, and the tree as it is drawn.
#include "ui/pois/poi_tree_widget.h"

#include <QAction>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"

using namespace velmar;
using velmar::ui::POITreeWidget;

namespace {

POI poi(qint64 id, const QString& name, std::optional<qint64> group) {
  POI p;
  p.id = id;
  p.name = name;
  p.lng = 116 + id * 0.01;
  p.lat = 39.9;
  p.group_id = group;
  return p;
}

// Two groups and a stray point whose group no longer exists.
struct Fixture {
  QList<POIGroup> groups{{1, "景点", ""}, {2, "餐厅", ""}};
  QList<POI> pois{poi(10, "天坛", 1), poi(11, "故宫", 1), poi(12, "全聚德", 2), poi(13, "无组点", std::nullopt),
                  poi(14, "旧组点", 99)};
};

QStringList row_texts(const QTreeWidgetItem* row) {
  QStringList out;
  for (int i = 0; i < row->childCount(); ++i) out << row->child(i)->text(0);
  return out;
}

QAction* find_action(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == text) return a;
    if (a->menu())
      if (QAction* inner = find_action(a->menu(), text)) return inner;
  }
  return nullptr;
}

QStringList action_texts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

QPoint center_of(POITreeWidget& tree, QTreeWidgetItem* item) { return tree.visualItemRect(item).center(); }

// Dark pixels (text ink) of an image, as a mask.
std::vector<bool> ink_mask(const QImage& image) {
  std::vector<bool> mask(size_t(image.width()) * size_t(image.height()));
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      mask[size_t(y) * size_t(image.width()) + size_t(x)] = qGray(image.pixel(x, y)) < 128;
  return mask;
}

// Whether `text`, drawn alone in `font`, is found in `row` of the picture: the ink of the text
// and of the picture agree (at least 80 % overlap) somewhere along the row. Missing glyphs drawn
// as boxes, cut or elided texts and empty rows do not.
bool shows_text(const QImage& shot, const QRect& row, const QString& text, const QFont& font) {
  const QFontMetrics fm(font);
  QImage alone(fm.horizontalAdvance(text) + 4, fm.height() + 4, QImage::Format_RGB32);
  alone.fill(Qt::white);
  {
    QPainter p(&alone);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(2, 2 + fm.ascent(), text);
  }
  const std::vector<bool> want = ink_mask(alone);
  const QImage strip = shot.copy(row);
  const std::vector<bool> have = ink_mask(strip);
  for (int dy = -alone.height() + 1; dy < strip.height(); ++dy) {
    for (int dx = -alone.width() + 1; dx < strip.width(); ++dx) {
      int both = 0;
      int either = 0;
      for (int y = 0; y < alone.height(); ++y) {
        for (int x = 0; x < alone.width(); ++x) {
          const int sx = x + dx;
          const int sy = y + dy;
          const bool a = want[size_t(y) * size_t(alone.width()) + size_t(x)];
          const bool b = sx >= 0 && sy >= 0 && sx < strip.width() && sy < strip.height() &&
                         have[size_t(sy) * size_t(strip.width()) + size_t(sx)];
          both += a && b;
          either += a || b;
        }
      }
      if (either > 0 && both * 5 >= either * 4) return true;
    }
  }
  return false;
}

// Strongly red pixels in a part of the picture (the pin icon of a point row).
int red_pixels(const QImage& shot, const QRect& rect) {
  int n = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      n += c.red() > 180 && c.green() < 90 && c.blue() < 90;
    }
  return n;
}

}  // namespace

TEST(POITree, EmptyTreeHasOnlyTheDefaultGroupWithoutABox) {
  POITreeWidget tree;
  tree.refresh_with_groups({}, {});
  ASSERT_EQ(tree.topLevelItemCount(), 1);
  QTreeWidgetItem* row = tree.topLevelItem(0);
  EXPECT_EQ(row->text(0), "默认组");
  EXPECT_FALSE(row->data(0, Qt::CheckStateRole).isValid());
  EXPECT_FALSE(row->flags() & Qt::ItemIsUserCheckable);
  EXPECT_TRUE(tree.isHeaderHidden());
  EXPECT_EQ(tree.indentation(), 15);
}

TEST(POITree, RebuildShape) {
  POITreeWidget tree;
  QSignalSpy spy(&tree, &POITreeWidget::poi_check_changed);
  Fixture f;
  tree.refresh_with_groups(f.pois, f.groups, {10, 12});
  ASSERT_EQ(tree.topLevelItemCount(), 3);
  EXPECT_EQ(tree.topLevelItem(0)->text(0), "默认组");
  EXPECT_FALSE(tree.topLevelItem(0)->data(0, Qt::UserRole).isValid());
  EXPECT_EQ(tree.topLevelItem(1)->text(0), "景点");
  EXPECT_EQ(tree.topLevelItem(1)->data(0, Qt::UserRole).toLongLong(), 1);
  // Points without a group, or of a group that is gone, sit under "默认组".
  EXPECT_EQ(row_texts(tree.topLevelItem(0)), QStringList({"无组点", "旧组点"}));
  EXPECT_EQ(row_texts(tree.topLevelItem(1)), QStringList({"天坛", "故宫"}));
  EXPECT_EQ(row_texts(tree.topLevelItem(2)), QStringList({"全聚德"}));
  EXPECT_EQ(tree.poi_item(11)->data(0, Qt::UserRole).toLongLong(), 11);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(tree.topLevelItem(i)->isExpanded());
  EXPECT_EQ(tree.get_checked_ids(), QList<qint64>({10, 12}));
  // A second rebuild replaces everything.
  tree.refresh_with_groups({poi(20, "新点", 2)}, f.groups);
  EXPECT_EQ(tree.poi_item(10), nullptr);
  EXPECT_EQ(row_texts(tree.topLevelItem(2)), QStringList({"新点"}));
  EXPECT_TRUE(tree.get_checked_ids().isEmpty());
  EXPECT_EQ(spy.count(), 0);
}

TEST(POITree, GroupBoxesFollowTheirPoints) {
  struct Case {
    const char* what;
    QList<qint64> checked;
    Qt::CheckState default_group;  // 13, 14
    Qt::CheckState scenic;         // 10, 11
    Qt::CheckState food;           // 12
  };
  const Case cases[] = {
      {"none", {}, Qt::Unchecked, Qt::Unchecked, Qt::Unchecked},
      {"some", {10, 14}, Qt::PartiallyChecked, Qt::PartiallyChecked, Qt::Unchecked},
      {"all", {10, 11, 12, 13, 14}, Qt::Checked, Qt::Checked, Qt::Checked},
      {"mixed", {10, 11, 13}, Qt::PartiallyChecked, Qt::Checked, Qt::Unchecked},
  };
  Fixture f;
  f.groups << POIGroup{3, "空组", ""};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    POITreeWidget tree;
    QSignalSpy spy(&tree, &POITreeWidget::poi_check_changed);
    tree.refresh_with_groups(f.pois, f.groups, c.checked);
    EXPECT_EQ(tree.group_item(std::nullopt)->checkState(0), c.default_group);
    EXPECT_EQ(tree.group_item(1)->checkState(0), c.scenic);
    EXPECT_EQ(tree.group_item(2)->checkState(0), c.food);
    // An empty group shows no box at all.
    EXPECT_FALSE(tree.group_item(3)->data(0, Qt::CheckStateRole).isValid());
    EXPECT_FALSE(tree.group_item(3)->flags() & Qt::ItemIsUserCheckable);
    // set_checked_ids gives the same result and emits nothing either.
    POITreeWidget other;
    other.refresh_with_groups(f.pois, f.groups, {});
    other.set_checked_ids(c.checked);
    EXPECT_EQ(other.group_item(1)->checkState(0), c.scenic);
    EXPECT_EQ(other.group_item(std::nullopt)->checkState(0), c.default_group);
    EXPECT_EQ(spy.count(), 0);
  }
}

TEST(POITree, OneEmissionPerClickWithEveryCheckedId) {
  POITreeWidget tree;
  Fixture f;
  tree.refresh_with_groups(f.pois, f.groups, {10, 12});
  QSignalSpy spy(&tree, &POITreeWidget::poi_check_changed);

  // The last unchecked point of a group: the group turns checked, the set spans all groups.
  tree.poi_item(11)->setCheckState(0, Qt::Checked);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.takeFirst()[0].value<QList<qint64>>(), QList<qint64>({10, 11, 12}));
  EXPECT_EQ(tree.group_item(1)->checkState(0), Qt::Checked);

  // The keyboard toggles a group box the platform's way: partially checked -> checked.
  tree.poi_item(13)->setCheckState(0, Qt::Checked);
  spy.clear();
  ASSERT_EQ(tree.group_item(std::nullopt)->checkState(0), Qt::PartiallyChecked);
  tree.show();
  tree.setCurrentItem(tree.group_item(std::nullopt));
  QTest::keyClick(&tree, Qt::Key_Space);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.takeFirst()[0].value<QList<qint64>>(), QList<qint64>({10, 11, 12, 13, 14}));
  EXPECT_EQ(tree.group_item(std::nullopt)->checkState(0), Qt::Checked);
  // checked -> unchecked, children follow.
  QTest::keyClick(&tree, Qt::Key_Space);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.takeFirst()[0].value<QList<qint64>>(), QList<qint64>({10, 11, 12}));
  EXPECT_EQ(tree.poi_item(14)->checkState(0), Qt::Unchecked);

  // A mouse click on a point's box.
  QTreeWidgetItem* item = tree.poi_item(12);
  tree.scrollToItem(item);  // rows with the marker icon are taller: keep the row in view
  const QRect rect = tree.visualItemRect(item);
  QStyleOptionViewItem option;
  option.initFrom(&tree);
  option.rect = rect;
  option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
  const QRect box = tree.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &tree);
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, box.center());
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.takeFirst()[0].value<QList<qint64>>(), QList<qint64>({10, 11}));
}

TEST(POITree, ContextMenus) {
  POITreeWidget tree;
  Fixture f;
  tree.resize(300, 400);
  tree.refresh_with_groups(f.pois, f.groups, {});
  tree.show();

  std::unique_ptr<QMenu> empty(tree.build_context_menu(QPoint(5, 390)));
  EXPECT_EQ(action_texts(empty.get()), QStringList({"添加分组"}));
  QSignalSpy add(&tree, &POITreeWidget::group_add_requested);
  find_action(empty.get(), "添加分组")->trigger();
  EXPECT_EQ(add.count(), 1);

  std::unique_ptr<QMenu> def(tree.build_context_menu(center_of(tree, tree.group_item(std::nullopt))));
  EXPECT_EQ(action_texts(def.get()), QStringList({"导出此分组"}));
  std::unique_ptr<QMenu> group(tree.build_context_menu(center_of(tree, tree.group_item(2))));
  EXPECT_EQ(action_texts(group.get()), QStringList({"导出此分组", "重命名", "删除分组"}));
  QSignalSpy rename(&tree, &POITreeWidget::group_rename_requested);
  QSignalSpy del(&tree, &POITreeWidget::group_delete_requested);
  find_action(group.get(), "重命名")->trigger();
  find_action(group.get(), "删除分组")->trigger();
  ASSERT_EQ(rename.count(), 1);
  EXPECT_EQ(rename[0][0].toLongLong(), 2);
  EXPECT_EQ(rename[0][1].toString(), "餐厅");
  ASSERT_EQ(del.count(), 1);

  std::unique_ptr<QMenu> point(tree.build_context_menu(center_of(tree, tree.poi_item(12))));
  EXPECT_EQ(action_texts(point.get()), QStringList({"移动到", "-", "定位", "编辑", "删除", "导出此兴趣点"}));
  QMenu* move = find_action(point.get(), "移动到")->menu();
  // Every group, its own included, "默认组" first.
  EXPECT_EQ(action_texts(move), QStringList({"默认组", "景点", "餐厅"}));
  QSignalSpy moved(&tree, &POITreeWidget::move_poi_to_group);
  move->actions()[0]->trigger();
  move->actions()[2]->trigger();
  ASSERT_EQ(moved.count(), 2);
  EXPECT_EQ(moved[0][0].toLongLong(), 12);
  EXPECT_FALSE(moved[0][1].value<std::optional<qint64>>().has_value());
  EXPECT_EQ(moved[1][1].value<std::optional<qint64>>(), std::optional<qint64>(2));
  QSignalSpy locate(&tree, &POITreeWidget::poi_locate);
  QSignalSpy edit(&tree, &POITreeWidget::poi_edit);
  QSignalSpy remove(&tree, &POITreeWidget::poi_delete);
  find_action(point.get(), "定位")->trigger();
  find_action(point.get(), "编辑")->trigger();
  find_action(point.get(), "删除")->trigger();
  ASSERT_EQ(locate.count(), 1);
  EXPECT_EQ(locate[0][0].toLongLong(), 12);
  EXPECT_EQ(edit.count(), 1);
  EXPECT_EQ(remove.count(), 1);
}

TEST(POITree, ExportRequestsReadTheStore) {
  QTemporaryDir dir;
  POIStorage store(dir.filePath("poi.db"));
  const qint64 g = *store.add_group("../景点");
  const qint64 a = *store.add("天坛", 116.41, 39.88, "", g);
  store.add("故宫", 116.39, 39.91, "", g);
  const qint64 loose = *store.add("无组点", 116.0, 39.0);
  store.add("旧组点", 116.0, 39.0, "", 99);
  const qint64 empty_group = *store.add_group("空组");

  POITreeWidget tree;
  tree.resize(300, 400);
  tree.show();
  QSignalSpy spy(&tree, &POITreeWidget::export_pois_requested);
  // Without a store the export entries are silent.
  tree.refresh_with_groups(store.get_all(), store.get_all_groups());
  std::unique_ptr<QMenu> silent(tree.build_context_menu(center_of(tree, tree.group_item(g))));
  find_action(silent.get(), "导出此分组")->trigger();
  EXPECT_EQ(spy.count(), 0);

  tree.set_pin_store(&store);
  auto export_group = [&](std::optional<qint64> id) {
    std::unique_ptr<QMenu> m(tree.build_context_menu(center_of(tree, tree.group_item(id))));
    find_action(m.get(), "导出此分组")->trigger();
  };
  export_group(g);
  ASSERT_EQ(spy.count(), 1);
  auto pois = spy[0][0].value<QList<POI>>();
  ASSERT_EQ(pois.size(), 2);
  EXPECT_EQ(pois[0].name, "天坛");  // the store's order, by name
  // Path separators never reach the suggested file name.
  EXPECT_EQ(spy[0][1].toString(), "分组_..景点_兴趣点");

  // "默认组" exports only points without a group, not the stray one.
  export_group(std::nullopt);
  ASSERT_EQ(spy.count(), 2);
  pois = spy[1][0].value<QList<POI>>();
  ASSERT_EQ(pois.size(), 1);
  EXPECT_EQ(pois[0].id, loose);
  EXPECT_EQ(spy[1][1].toString(), "分组_默认组_兴趣点");

  export_group(empty_group);
  EXPECT_EQ(spy.count(), 2);

  std::unique_ptr<QMenu> single(tree.build_context_menu(center_of(tree, tree.poi_item(a))));
  find_action(single.get(), "导出此兴趣点")->trigger();
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy[2][0].value<QList<POI>>().size(), 1);
  EXPECT_EQ(spy[2][1].toString(), "兴趣点_天坛");
}

TEST(POITree, DropDecisions) {
  POITreeWidget tree;
  Fixture f;
  tree.resize(300, 400);
  tree.refresh_with_groups(f.pois, f.groups, {});
  tree.show();
  QSignalSpy moved(&tree, &POITreeWidget::move_poi_to_group);
  auto mime_of = [&](qint64 id) {
    std::unique_ptr<QMimeData> m(tree.mimeData({tree.poi_item(id)}));
    return m;
  };

  struct Case {
    const char* what;
    qint64 dragged;
    QTreeWidgetItem* target;
    bool moves;
    std::optional<qint64> group;
  };
  const Case cases[] = {
      {"onto 默认组", 10, tree.group_item(std::nullopt), true, std::nullopt},
      {"onto a point of 默认组", 12, tree.poi_item(13), true, std::nullopt},
      {"onto a point of another group", 13, tree.poi_item(12), true, 2},
      {"onto a group", 12, tree.group_item(1), true, 1},
      {"onto empty space", 10, nullptr, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    moved.clear();
    tree.setCurrentItem(tree.poi_item(c.dragged));
    auto mime = mime_of(c.dragged);
    ASSERT_TRUE(mime);
    EXPECT_EQ(mime->data(POITreeWidget::POI_MIME_TYPE), QByteArray::number(c.dragged));
    const QPoint at = c.target ? center_of(tree, c.target) : QPoint(5, 395);
    EXPECT_EQ(tree.drop_poi(&tree, mime.get(), at), c.moves);
    ASSERT_EQ(moved.count(), c.moves ? 1 : 0);
    if (c.moves) {
      EXPECT_EQ(moved[0][0].toLongLong(), c.dragged);
      EXPECT_EQ(moved[0][1].value<std::optional<qint64>>(), c.group);
    }
  }
  // Drags from elsewhere, or without our type, are refused.
  moved.clear();
  tree.setCurrentItem(tree.poi_item(10));
  QWidget stranger;
  auto mime = mime_of(10);
  EXPECT_FALSE(tree.drop_poi(&stranger, mime.get(), center_of(tree, tree.group_item(2))));
  QMimeData text;
  text.setText("10");
  EXPECT_FALSE(tree.drop_poi(&tree, &text, center_of(tree, tree.group_item(2))));
  // The tree moved no row itself.
  EXPECT_EQ(tree.poi_item(10)->parent(), tree.group_item(1));
  EXPECT_EQ(moved.count(), 0);
}

TEST(POITree, GroupRowsStartNoDrag) {
  POITreeWidget tree;
  Fixture f;
  tree.refresh_with_groups(f.pois, f.groups, {});
  for (int i = 0; i < tree.topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = tree.topLevelItem(i);
    EXPECT_FALSE(row->flags() & Qt::ItemIsDragEnabled) << row->text(0).toStdString();
    std::unique_ptr<QMimeData> mime(tree.mimeData({row}));
    EXPECT_EQ(mime, nullptr);
  }
  EXPECT_TRUE(tree.poi_item(10)->flags() & Qt::ItemIsDragEnabled);
  EXPECT_EQ(tree.supportedDropActions(), Qt::MoveAction);
}

// The picture of the tree as the left panel shows it: every row in view, each text drawn with
// real glyphs, the pin icon on the points only, and the check boxes as handed in.
TEST(POITree, Screenshot) {
  platform::install_font_substitutions();
  POITreeWidget tree;
  tree.setFont(QFont("Microsoft YaHei", 9));
  Fixture f;
  f.groups << POIGroup{3, "空组", ""};
  tree.refresh_with_groups(f.pois, f.groups, {10, 11, 13});
  tree.resize(260, 300);
  tree.show();
  const QImage shot = tree.viewport()->grab().toImage();
  const QString out = qEnvironmentVariable("VELMAR_BIN_DIR") + "/../test-artifacts";
  QDir().mkpath(out);
  shot.save(out + "/poi_tree.png");

  struct Row {
    const char* text;
    bool point;
  };
  const Row rows[] = {{"默认组", false}, {"无组点", true}, {"旧组点", true}, {"景点", false}, {"天坛", true},
                      {"故宫", true},    {"餐厅", false},  {"全聚德", true}, {"空组", false}};
  QTreeWidgetItemIterator it(&tree);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ASSERT_TRUE(*it);
    QTreeWidgetItem* item = *it++;
    ASSERT_EQ(item->text(0), row.text);
    const QRect rect = tree.visualItemRect(item);
    ASSERT_FALSE(rect.isEmpty());
    EXPECT_TRUE(shot.rect().contains(rect));
    for (const QChar c : item->text(0)) EXPECT_TRUE(QFontMetrics(tree.font()).inFont(c)) << "no glyph";
    EXPECT_TRUE(shows_text(shot, rect, item->text(0), tree.font()));
    EXPECT_EQ(red_pixels(shot, rect) > 20, row.point) << "pin icon";
  }
  EXPECT_FALSE(*it);
  // The search tells texts apart: another point's name is not found in this row.
  EXPECT_FALSE(shows_text(shot, tree.visualItemRect(tree.poi_item(10)), "故宫", tree.font()));
  // The boxes as handed in: two checked points look alike and unlike an unchecked one; the three
  // group states (partly, all and none checked) are three different boxes.
  const auto box = [&](QTreeWidgetItem* item) {
    const QRect r = tree.visualItemRect(item);
    return shot.copy(r.left(), r.top(), 20, r.height());
  };
  EXPECT_EQ(box(tree.poi_item(10)), box(tree.poi_item(11)));
  EXPECT_NE(box(tree.poi_item(10)), box(tree.poi_item(12)));
  const QImage partly = box(tree.group_item(std::nullopt));
  const QImage all = box(tree.group_item(1));
  const QImage none = box(tree.group_item(2));
  EXPECT_NE(partly, all);
  EXPECT_NE(partly, none);
  EXPECT_NE(all, none);
}
