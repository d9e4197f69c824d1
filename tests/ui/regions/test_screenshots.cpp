// The district tree, the search results dialog and the coordinate locator as a user sees them:
// rendered offscreen with the interface font, every Chinese text with its glyphs. The pictures
// are kept in build/test-artifacts/regions for a look.
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRawFont>
#include <QSettings>

#include "core/catalog/tile_service_manager.h"
#include "platform/platform.h"
#include "regions_fixture.h"
#include "ui/regions/coordinate_locator_dialog.h"
#include "ui/regions/district_tree_widget.h"
#include "ui/regions/search_result_dialog.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

// Builds widgets with fixed data, grabs them into images through the shared fixture and checks two
// things apart from each other: that the picture holds more than 20 colours, and that the widget's
// font has the characters the text needs. The picture is saved before either check, so a failing
// run leaves it behind too.
QString artifact_dir() {
  const QString dir = QDir::cleanPath(qEnvironmentVariable("VELMAR_BIN_DIR") + "/../test-artifacts/regions");
  QDir().mkpath(dir);
  return dir;
}

// Distinct colours in the picture: a blank or single-colour grab has very few.
int colours(const QImage& image) {
  // Samples every second pixel both ways, so the count is a lower bound: a 600 by 500 grab gives
  // 300 x 250 = 75000 lookups. An empty image gives 0.
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
  return seen.size();
}

// Latin letters and digits lie below the limit and are skipped. The raw font is one physical font,
// so a glyph that Qt would borrow from a fallback font counts as missing.
void expect_glyphs(const QWidget& w, const QString& text) {
  const QRawFont raw = QRawFont::fromFont(w.font());
  for (const QChar c : text)
    if (c.unicode() > 0x2e80)
      EXPECT_TRUE(raw.supportsCharacter(c)) << QString(c).toStdString() << " in " << raw.familyName().toStdString();
}

class Screenshots : public velmar::test::RegionsTest {
 protected:
  void SetUp() override {
    RegionsTest::SetUp();
    platform::install_font_substitutions();
    // setPath acts only on QSettings objects made afterwards, so it must come before a test builds
    // its dialog.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch("settings"));
  }
  static QImage shot(QWidget& w, const QString& name) {
    w.show();
    const QImage image = w.grab().toImage();
    image.save(artifact_dir() + "/" + name + ".png");
    return image;
  }
};

TEST_F(Screenshots, DistrictTree) {
  DistrictTreeWidget tree;
  tree.setFont(QFont("Microsoft YaHei", 9));
  tree.resize(260, 520);
  ASSERT_TRUE(tree.load_districts_from_txt().first);
  tree.topLevelItem(0)->setExpanded(true);
  // Without the recursive flag findItems looks at top-level items only; value(0) turns an empty
  // result into nullptr for the assertion.
  QTreeWidgetItem* hubei = tree.findItems("湖北省", Qt::MatchExactly).value(0);
  ASSERT_NE(hubei, nullptr);
  hubei->setExpanded(true);
  hubei->child(0)->setExpanded(true);
  tree.scrollToItem(hubei);
  const QImage image = shot(tree, "district_tree");
  EXPECT_GT(colours(image), 20);
  expect_glyphs(tree, "北京市湖北省武汉市江岸区省直辖");
}

TEST_F(Screenshots, SearchResults) {
  PlaceSearchResult r;
  r.count = 128;
  r.pois = {{"北京大学", "北京市海淀区颐和园路5号", "116.31,39.99"}, {"北京大学人民医院", "", "116.35,39.94"}};
  r.area = {{"海淀区", "", "116.3,39.96", "156110108", 0}};
  r.line_data = {{"地铁4号线大兴线", 35, "L4"}, {"运通110路", 0, "Y110"}};
  SearchResultDialog dialog("北京大学", r);
  dialog.setFont(QFont("Microsoft YaHei", 9));
  const QImage image = shot(dialog, "search_results");
  // The grab is in device pixels: at a ratio of 2 it must be 1200 by 1000.
  EXPECT_EQ(image.size(), QSize(600, 500) * dialog.devicePixelRatioF());
  EXPECT_GT(colours(image), 20);
  expect_glyphs(dialog, dialog.findChild<QLabel*>("info_label")->text() + "搜索结果北京大学地铁线路行政区划");
}

TEST_F(Screenshots, CoordinateLocator) {
  TileServiceManager catalog;
  host.map_name = "高德地图";
  CoordinateLocatorDialog dialog(&bridge, &catalog, &host);
  // Selects by position, so reordering the list changes the picture.
  dialog.findChild<QComboBox*>("crs_combo")->setCurrentIndex(5);
  dialog.findChild<QLineEdit*>("lng_input")->setText("441000");
  dialog.findChild<QLineEdit*>("lat_input")->setText("4418000");
  const QImage image = shot(dialog, "coordinate_locator");
  EXPECT_GT(colours(image), 20);
  expect_glyphs(dialog, "坐标定位输入系经度纬中央线自动适配地图当前火星提示取消");
}

}  // namespace
