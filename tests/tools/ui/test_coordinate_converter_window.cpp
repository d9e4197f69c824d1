// The single-point converter: a conversion shown with eight decimals, the parameters shown for
// the chosen systems, the failure boxes, and copying only a result.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include "support/ui/recording_prompter.h"
#include "tools/coord_systems.h"
#include "tools/ui/coordinate_converter_window.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

class SinglePointTest : public ::testing::Test {
 protected:
  template <class T>
  T* find(const char* name) {
    return window.findChild<T*>(QLatin1String(name));
  }
  // Goes through the fields and the button as a user would and returns whatever the label shows
  // afterwards. After a failed conversion that is still the previous result, which the failure
  // test relies on.
  QString convert(const QString& x, const QString& y) {
    find<QLineEdit>("x_input")->setText(x);
    find<QLineEdit>("y_input")->setText(y);
    find<QPushButton>("convert_btn")->click();
    return find<QLabel>("result_label")->text();
  }
  void click_result() { QTest::mouseClick(find<QLabel>("result_label"), Qt::LeftButton); }

  test::RecordingPrompter prompter;
  test::ScopedPrompter scope{prompter};
  // Declared last, so the window is built when the prompter is already in place and is destroyed
  // before it.
  CoordinateConverterWindow window;
};

}  // namespace

TEST_F(SinglePointTest, DefaultsConvertGcj02ToWgs84WithEightDecimals) {
  EXPECT_EQ(window.windowTitle(), "坐标投影转换");
  EXPECT_EQ(window.maximumSize(), QSize(400, 450));
  EXPECT_EQ(QApplication::font().family(), "Microsoft YaHei");
  EXPECT_EQ(find<QComboBox>("src_combo")->currentText(), coord_names::GCJ02_LONLAT);
  EXPECT_EQ(find<QComboBox>("dst_combo")->currentText(), coord_names::WGS84_LONLAT);
  EXPECT_EQ(find<QComboBox>("src_combo")->itemText(0), coord_names::GCJ02_LONLAT);
  const QString text = convert("116.397428", "39.909187");
  // The pattern checks the layout alone: an optional sign, exactly eight digits after each point,
  // and a comma without a space.
  EXPECT_TRUE(QRegularExpression("^-?\\d+\\.\\d{8},-?\\d+\\.\\d{8}$").match(text).hasMatch()) << text.toStdString();
  // The reference comes from convert_xy() itself with the same systems, so this shows that the
  // window passes its inputs on and formats the result, not how accurate the shift is.
  const XY expect = convert_xy(coord_names::GCJ02_LONLAT, coord_names::WGS84_LONLAT, 116.397428, 39.909187, {}, {},
                               PointEngine::SinglePoint);
  EXPECT_EQ(text, QString::number(expect.x, 'f', 8) + "," + QString::number(expect.y, 'f', 8));
  EXPECT_TRUE(prompter.records.isEmpty());
}

TEST_F(SinglePointTest, SpacesAndExponentsAreNumbers) {
  find<QComboBox>("src_combo")->setCurrentText(coord_names::WGS84_LONLAT);
  // The target is still WGS84, so both systems are equal; here that is converted, while the batch
  // window refuses it. 1.164e2 is 116.4 and comes back padded to eight decimals.
  EXPECT_EQ(convert(" 1.164e2 ", " 39.9 "), "116.40000000,39.90000000");
}

TEST_F(SinglePointTest, ParametersFollowTheSystemsAndFailuresKeepTheResult) {
  auto* zone = find<QSpinBox>("utm_spin");
  EXPECT_FALSE(zone->isVisibleTo(&window));
  find<QComboBox>("src_combo")->setCurrentText(coord_names::WGS84_LONLAT);
  // Stays on the label as the last good result; both failures below must leave it there.
  const QString before = convert("116.4", "39.9");
  find<QComboBox>("dst_combo")->setCurrentText(coord_names::WGS84_UTM);
  EXPECT_TRUE(zone->isVisibleTo(&window));
  EXPECT_FALSE(find<QWidget>("meridian_spin")->isVisibleTo(&window));
  zone->setValue(0);
  EXPECT_EQ(convert("116.4", "39.9"), before);  // zone 0: PROJ refuses EPSG:32700
  ASSERT_EQ(prompter.records.size(), 1);
  EXPECT_EQ(prompter.records[0].title, "转换错误");
  EXPECT_TRUE(prompter.records[0].text.startsWith("转换失败:\n"));
  // Something must follow the heading, but the wording of the reason is left open.
  EXPECT_GT(prompter.records[0].text.size(), QString("转换失败:\n").size());

  // Zone 0 is still set, yet the box is the one for bad input: the numbers are checked before a
  // conversion is tried.
  EXPECT_EQ(convert("abc", "39.9"), before);
  EXPECT_EQ(prompter.records.last().title, "输入错误");
  EXPECT_EQ(prompter.records.last().text, "请确保X和Y坐标为有效数字");
}

TEST_F(SinglePointTest, OnlyAResultIsCopied) {
  // A known text marks the clipboard, so a click on the label before the first conversion can be
  // seen to copy nothing.
  QApplication::clipboard()->setText("untouched");
  click_result();
  EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
  EXPECT_TRUE(prompter.records.isEmpty());
  const QString result = convert("116.397428", "39.909187");
  click_result();
  EXPECT_EQ(QApplication::clipboard()->text(), result);
  ASSERT_EQ(prompter.records.size(), 1);
  EXPECT_EQ(prompter.records[0].title, "复制成功");
  EXPECT_EQ(prompter.records[0].text, "已复制坐标到剪贴板:\n" + result);
}
