// The ribbon panels: order, labels, icons and their fallbacks, the operation each button calls,
// and one panel shown at a time. Built over a recording MenuCommands, without the window.
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/env_guard.h"
#include "ui/common/style_sheets.h"
#include "ui/shell/menu_manager.h"
#include "utils/folders.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

// Each override passes its own name to hit(), so a test can click a button and compare calls with
// the operation it expects. The same names stand in the panels() table, which ties three things
// together: the button's object name, the MenuCommands method and the recorded text. The fixture
// owns one instance and lends its address to the MenuManager.
class RecordingCommands : public MenuCommands {
 public:
  QStringList calls;
  QString throw_on;  // this operation throws
  void hit(const char* name) {
    // The name is recorded before the throw, so a failing operation still shows up in calls.
    calls << QLatin1String(name);
    if (throw_on == QLatin1String(name)) throw std::runtime_error("boom");
  }
  void on_select_mode_clicked() override { hit("on_select_mode_clicked"); }
  void on_pan_mode_clicked() override { hit("on_pan_mode_clicked"); }
  void on_save_clicked() override { hit("on_save_clicked"); }
  void on_import_range_clicked() override { hit("on_import_range_clicked"); }
  void import_poi_from_file() override { hit("import_poi_from_file"); }
  void on_rectangle_select_clicked() override { hit("on_rectangle_select_clicked"); }
  void on_polygon_select_clicked() override { hit("on_polygon_select_clicked"); }
  void on_ellipse_select_clicked() override { hit("on_ellipse_select_clicked"); }
  void on_screen_range_download_clicked() override { hit("on_screen_range_download_clicked"); }
  void on_measure_distance_clicked() override { hit("on_measure_distance_clicked"); }
  void on_measure_area_clicked() override { hit("on_measure_area_clicked"); }
  void on_coordinate_pick_clicked() override { hit("on_coordinate_pick_clicked"); }
  void on_image_convert_clicked() override { hit("on_image_convert_clicked"); }
  void on_vector_recast_clicked() override { hit("on_vector_recast_clicked"); }
  void on_coord_batch_tool_clicked() override { hit("on_coord_batch_tool_clicked"); }
  void on_tilepacker_clicked() override { hit("on_tilepacker_clicked"); }
  void on_tile_stitch_clicked() override { hit("on_tile_stitch_clicked"); }
  void on_zone_calc_clicked() override { hit("on_zone_calc_clicked"); }
  void on_proxy_probe_clicked() override { hit("on_proxy_probe_clicked"); }
  void on_check_update_clicked() override { hit("on_check_update_clicked"); }
  void show_info_dialog() override { hit("show_info_dialog"); }
};

// One expected button. The operation is compared twice: with the button's object name and with the
// call recorded after a click.
struct Row {
  const char* label;
  const char* icon;
  const char* operation;
};

// One expected panel: name is the widget's object name, and rows follow the layout order, so a
// row's index is also the button's index in buttons_of().
struct Panel {
  const char* name;
  std::vector<Row> rows;
};

// Expected content of the ribbon, built on the first call and shared by the tests. An operation
// can occur in several panels (on_coordinate_pick_clicked is in start and tools), so look a button
// up within its panel, not by object name across the whole area.
const std::vector<Panel>& panels() {
  static const std::vector<Panel> table = {
      {"start_menu_widget",
       {{"选择", "select.png", "on_select_mode_clicked"},
        {"漫游", "pan.png", "on_pan_mode_clicked"},
        {"保存绘制", "save.png", "on_save_clicked"},
        {"导入范围", "import.png", "on_import_range_clicked"},
        {"导入POI", "import.png", "import_poi_from_file"},
        {"矩形下载", "rectangle.png", "on_rectangle_select_clicked"},
        {"多边下载", "polygon.png", "on_polygon_select_clicked"},
        {"椭圆下载", "ellipse.png", "on_ellipse_select_clicked"},
        {"屏幕范围", "screen_download.png", "on_screen_range_download_clicked"},
        {"测距离", "measure_distance.png", "on_measure_distance_clicked"},
        {"测面积", "measure_area.png", "on_measure_area_clicked"},
        {"坐标拾取", "point_pick_tool.png", "on_coordinate_pick_clicked"}}},
      {"tools_menu_widget",
       {{"XYZ转arcgis", "xyz_arcgis.png", "on_image_convert_clicked"},
        {"矢量转换", "vector_recast.png", "on_vector_recast_clicked"},
        {"坐标转换", "coord_batch_tool.png", "on_coord_batch_tool_clicked"},
        {"瓦片转MBT", "tilepacker.png", "on_tilepacker_clicked"},
        {"拼接大图", "tilemosaic.png", "on_tile_stitch_clicked"},
        {"高斯计算", "zone_calc.png", "on_zone_calc_clicked"},
        {"坐标拾取", "point_pick_tool.png", "on_coordinate_pick_clicked"}}},
      {"proxy_menu_widget", {{"网络测试", "proxy.png", "on_proxy_probe_clicked"}}},
      {"download_menu_widget",
       {{"导入范围", "import.png", "on_import_range_clicked"},
        {"矩形下载", "rectangle.png", "on_rectangle_select_clicked"},
        {"多边下载", "polygon.png", "on_polygon_select_clicked"},
        {"椭圆下载", "ellipse.png", "on_ellipse_select_clicked"},
        {"屏幕范围", "screen_download.png", "on_screen_range_download_clicked"}}},
      {"about_menu_widget",
       {{"检查更新", "update.png", "on_check_update_clicked"}, {"关于", "about.png", "show_info_dialog"}}},
  };
  return table;
}

// The buttons of a panel in layout order, and whether the layout ends in a stretch.
QList<QPushButton*> buttons_of(QWidget* panel, bool* trailing_stretch = nullptr) {
  QList<QPushButton*> out;
  QLayout* layout = panel->layout();
  // A stretch has no widget, so the cast yields null and the item is skipped.
  for (int i = 0; i < layout->count(); ++i)
    if (auto* b = qobject_cast<QPushButton*>(layout->itemAt(i)->widget())) out << b;
  // The count check keeps an empty layout from being asked for item -1. spacerItem() is null for a
  // widget item, so the flag is true only when the last item is a spacer.
  if (trailing_stretch) *trailing_stretch = layout->count() > 0 && layout->itemAt(layout->count() - 1)->spacerItem();
  return out;
}

// Both labels are found by object name below the button. The result is null if the name changes,
// and the tests dereference it directly.
QLabel* icon_of(QPushButton* b) { return b->findChild<QLabel*>("icon_label"); }
QLabel* text_of(QPushButton* b) { return b->findChild<QLabel*>("text_label"); }

class MenuTest : public ::testing::Test {
 protected:
  // Prepares the folder and the host but does not create the menu, so a test can still add or
  // remove icons or set a style sheet before it calls build().
  void SetUp() override {
    ASSERT_TRUE(install_.isValid());
    qputenv("VELMAR_INSTALL_DIR", QFile::encodeName(install_.path()));
    // The icon folder starts empty: an icon exists only if the test writes it.
    QDir().mkpath(icon_dir());
    host_.resize(1200, 80);
    auto* layout = new QHBoxLayout(&host_);
    layout->setContentsMargins(0, 0, 0, 0);
    // Owned by host_ through the Qt parent. It gets no layout here, which leaves that to the
    // MenuManager.
    area_ = new QWidget(&host_);
    layout->addWidget(area_);
    // isVisible() is true only when the ancestors are visible too, so without this the visibility
    // checks could not succeed.
    host_.show();
  }

  void build() { menu_ = std::make_unique<MenuManager>(&commands_, area_); }

  QString icon_dir() const { return install_.path() + "/resources/icons/toolbar"; }
  QWidget* panel(const char* name) const { return area_->findChild<QWidget*>(QLatin1String(name)); }

  // Panels shown, by name.
  QStringList visible_panels() const {
    QStringList out;
    for (const Panel& p : panels())
      if (panel(p.name)->isVisible()) out << p.name;
    return out;
  }

  // Declared first, so it exists before SetUp() changes the variable and goes after the other
  // members.
  velmar::test::EnvGuard install_guard_{"VELMAR_INSTALL_DIR"};
  QTemporaryDir install_;
  QWidget host_;
  QWidget* area_ = nullptr;
  RecordingCommands commands_;
  // Declared last and therefore destroyed first, while the commands and the area it was given
  // still exist.
  std::unique_ptr<MenuManager> menu_;
};

// No panel is shown here; click() works on hidden buttons as long as they are enabled.
TEST_F(MenuTest, PanelsHoldTheirButtonsInOrderAndCallTheirOperations) {
  build();
  // Panels in the menu area's layout: start, tools, network, download, about.
  QStringList order;
  // Reads each item as a widget; a spacer in the area's own layout would give a null pointer here.
  for (int i = 0; i < area_->layout()->count(); ++i) order << area_->layout()->itemAt(i)->widget()->objectName();
  EXPECT_EQ(order, QStringList({"start_menu_widget", "tools_menu_widget", "proxy_menu_widget", "download_menu_widget",
                                "about_menu_widget"}));
  EXPECT_EQ(menu_->start_menu_widget(), panel("start_menu_widget"));
  EXPECT_EQ(menu_->about_menu_widget(), panel("about_menu_widget"));

  for (const Panel& p : panels()) {
    SCOPED_TRACE(p.name);
    bool stretch = false;
    const QList<QPushButton*> buttons = buttons_of(panel(p.name), &stretch);
    EXPECT_TRUE(stretch);
    // Must stop the test on a mismatch, because the loop indexes p.rows by button position.
    ASSERT_EQ(buttons.size(), int(p.rows.size()));
    for (int i = 0; i < buttons.size(); ++i) {
      const Row& r = p.rows[i];
      SCOPED_TRACE(r.label);
      QPushButton* b = buttons[i];
      EXPECT_EQ(text_of(b)->text(), QString::fromUtf8(r.label));
      EXPECT_FALSE(text_of(b)->wordWrap());
      EXPECT_EQ(b->objectName(), r.operation);
      EXPECT_EQ(b->minimumHeight(), 65);
      EXPECT_EQ(b->maximumHeight(), 65);
      EXPECT_GE(b->minimumWidth(), 75);
      // The whole label fits the button.
      EXPECT_GE(b->minimumWidth(), text_of(b)->sizeHint().width());
      // Cleared for each button so the exact comparison also catches a click that is delivered
      // twice.
      commands_.calls.clear();
      b->click();
      EXPECT_EQ(commands_.calls, QStringList({r.operation}));
    }
  }
}

TEST_F(MenuTest, MissingIconFolderShowsQuestionMarks) {
  QDir(icon_dir()).removeRecursively();
  build();
  for (const Panel& p : panels())
    for (QPushButton* b : buttons_of(panel(p.name))) {
      EXPECT_EQ(icon_of(b)->text(), "?") << b->objectName().toStdString();
      // pixmap() returns a pointer that is null when none was set; a set but empty pixmap is
      // accepted as well.
      EXPECT_TRUE(icon_of(b)->pixmap() == nullptr || icon_of(b)->pixmap()->isNull());
    }
  commands_.calls.clear();
  buttons_of(panel("start_menu_widget"))[0]->click();
  EXPECT_EQ(commands_.calls, QStringList({"on_select_mode_clicked"}));
}

// Separates two fallbacks: a missing file gives "?", while a file that exists but cannot be
// decoded gives the first character of the label. The files must be written before build().
TEST_F(MenuTest, IconsLoadScaledOrFallBackToTheFirstCharacter) {
  // Twice as wide as high: fitted into 32 x 32 it is halved to 32 x 16, whereas the 100 x 100
  // picture below becomes 32 x 32.
  QImage wide(64, 32, QImage::Format_ARGB32);
  wide.fill(Qt::red);
  ASSERT_TRUE(wide.save(icon_dir() + "/pan.png"));
  QImage big(100, 100, QImage::Format_ARGB32);
  big.fill(Qt::blue);
  ASSERT_TRUE(big.save(icon_dir() + "/xyz_arcgis.png"));
  QFile broken(icon_dir() + "/select.png");
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a picture");
  // Closing flushes the text to disk before build() reads the file.
  broken.close();
  QFile empty(icon_dir() + "/update.png");
  // Opening for writing creates the file with zero bytes, so it exists but holds no picture.
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  build();

  const QList<QPushButton*> start = buttons_of(panel("start_menu_widget"));
  EXPECT_EQ(icon_of(start[0])->text(), "选");  // select.png is not an image
  ASSERT_NE(icon_of(start[1])->pixmap(), nullptr);
  EXPECT_EQ(icon_of(start[1])->pixmap()->size(), QSize(32, 16));  // aspect kept
  EXPECT_EQ(icon_of(start[2])->text(), "?");                      // save.png missing
  const QList<QPushButton*> tools = buttons_of(panel("tools_menu_widget"));
  ASSERT_NE(icon_of(tools[0])->pixmap(), nullptr);
  EXPECT_EQ(icon_of(tools[0])->pixmap()->size(), QSize(32, 32));
  EXPECT_EQ(icon_of(buttons_of(panel("about_menu_widget"))[0])->text(), "检");  // empty file
}

TEST_F(MenuTest, OnePanelVisibleAtATime) {
  build();
  EXPECT_TRUE(visible_panels().isEmpty());
  EXPECT_FALSE(area_->isVisible());

  menu_->show_start_menu();
  EXPECT_EQ(visible_panels(), QStringList({"start_menu_widget"}));
  EXPECT_TRUE(area_->isVisible());
  menu_->show_tools_menu();
  EXPECT_EQ(visible_panels(), QStringList({"tools_menu_widget"}));
  // Asking for the panel already shown keeps it; the call is not a toggle.
  menu_->show_tools_menu();
  EXPECT_EQ(visible_panels(), QStringList({"tools_menu_widget"}));
  menu_->show_proxy_menu();
  EXPECT_EQ(visible_panels(), QStringList({"proxy_menu_widget"}));
  menu_->show_download_menu();
  EXPECT_EQ(visible_panels(), QStringList({"download_menu_widget"}));
  menu_->show_about_menu();
  EXPECT_EQ(visible_panels(), QStringList({"about_menu_widget"}));
  EXPECT_TRUE(area_->isVisible());

  menu_->hide_all_menus();
  EXPECT_TRUE(visible_panels().isEmpty());
  // The area hides along with its panels and reappears with the next show call.
  EXPECT_FALSE(area_->isVisible());
}

// The area's one sheet gives every button the flat ribbon look and every label its font, also
// under the window's sheet (blue buttons, 12 px for every widget).
TEST_F(MenuTest, ButtonsKeepTheRibbonLookUnderTheWindowSheet) {
  host_.setStyleSheet(velmar::ui::style::main_window());
  build();
  for (const char* name : {"start_menu_widget", "tools_menu_widget"}) {
    // The panel has to be shown before its buttons can appear in the grabbed image.
    name == std::string("start_menu_widget") ? menu_->show_start_menu() : menu_->show_tools_menu();
    for (QPushButton* b : buttons_of(panel(name))) {
      // Style sheet fonts are applied when a widget is polished; reading font() earlier could
      // return the default.
      text_of(b)->ensurePolished();
      EXPECT_EQ(text_of(b)->font().family(), "Microsoft YaHei") << b->objectName().toStdString();
      EXPECT_EQ(text_of(b)->font().pointSizeF(), 10.0) << b->objectName().toStdString();
      // A corner and the top middle show what is behind the button, not the window's button blue.
      const QImage shot = host_.grab().toImage();
      // The host has no margins and the area keeps 8 px free on the left, so this corner lies
      // outside the buttons.
      const QColor behind = shot.pixel(0, 0);
      // If the background were this blue itself, the two comparisons below would prove nothing.
      EXPECT_NE(behind, QColor("#1890ff"));
      // Button coordinates are mapped to the host because the image shows the host; (1, 1) is just
      // inside the button's corner.
      EXPECT_EQ(QColor(shot.pixel(b->mapTo(&host_, QPoint(1, 1)))), behind) << b->objectName().toStdString();
      EXPECT_EQ(QColor(shot.pixel(b->mapTo(&host_, QPoint(b->width() / 2, 2)))), behind)
          << b->objectName().toStdString();
    }
  }
}

// The exception has to be caught between the command and click(), since Qt does not support
// exceptions passing through its signal delivery. The second click shows that other buttons still
// work afterwards.
TEST_F(MenuTest, AFailingOperationDoesNotEndTheProgram) {
  build();
  commands_.throw_on = "on_save_clicked";
  buttons_of(panel("start_menu_widget"))[2]->click();
  EXPECT_EQ(commands_.calls, QStringList({"on_save_clicked"}));
  buttons_of(panel("start_menu_widget"))[1]->click();
  EXPECT_EQ(commands_.calls.last(), "on_pan_mode_clicked");
}

// SetUp() leaves the area bare, so the margins and spacing measured here come from building the
// menu.
TEST_F(MenuTest, AnAreaWithoutLayoutGetsTheRibbonLayout) {
  build();
  auto* layout = qobject_cast<QHBoxLayout*>(area_->layout());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->contentsMargins(), QMargins(8, 0, 8, 0));
  EXPECT_EQ(layout->spacing(), 8);
}

}  // namespace
