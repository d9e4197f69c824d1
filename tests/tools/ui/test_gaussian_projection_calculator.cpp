// The Gauss zone calculator: the rounding and boundary cases, the input warnings, and every
// Chinese zone against the EPSG registry's CGCS2000 Gauss-Krueger systems.
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include "support/ui/recording_prompter.h"
#include "tools/proj_transform.h"
#include "tools/ui/gaussian_projection_calculator.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

// Each helper types into one field, clicks the button beside it and returns the output text. After
// a refused input that text is the earlier result, which the warning test depends on.
class GaussTest : public ::testing::Test {
 protected:
  QLineEdit* edit(const char* name) { return calc.findChild<QLineEdit*>(QLatin1String(name)); }
  void click(const char* name) { calc.findChild<QPushButton*>(QLatin1String(name))->click(); }
  // A width other than 3 selects the 6-degree button.
  void bands(int width) {
    calc.findChild<QRadioButton*>(QLatin1String(width == 3 ? "band3_radio" : "band6_radio"))->setChecked(true);
  }
  // Zone and meridian of a longitude, as shown.
  std::pair<QString, QString> of_longitude(const QString& text) {
    // One click fills both outputs, zone and meridian.
    edit("longitude_input")->setText(text);
    click("band_meridian_btn");
    return {edit("band_output")->text(), edit("meridian_output")->text()};
  }
  QString meridian_of_zone(const QString& text) {
    edit("band_input")->setText(text);
    click("meridian_from_band_btn");
    return edit("meridian_from_band_output")->text();
  }
  QString zone_of_meridian(const QString& text) {
    edit("meridian_input")->setText(text);
    click("band_from_meridian_btn");
    return edit("band_from_meridian_output")->text();
  }

  test::RecordingPrompter prompter;
  test::ScopedPrompter scope{prompter};
  GaussianProjectionCalculator calc;
};

}  // namespace

TEST_F(GaussTest, WindowAndDefaults) {
  EXPECT_EQ(calc.windowTitle(), "高斯投影分带计算");
  // Equal maximum and minimum sizes mean that the window cannot be resized.
  EXPECT_EQ(calc.maximumSize(), QSize(450, 350));
  EXPECT_EQ(calc.minimumSize(), QSize(450, 350));
  EXPECT_EQ(calc.get_band_system(), 3);
  bands(6);
  EXPECT_EQ(calc.get_band_system(), 6);
}

// The 3-degree values follow zone = longitude / 3, rounded with halves going to the even number,
// and meridian = 3 * zone: 116.4 / 3 = 38.8 gives 39 and 117. The 6-degree values follow zone =
// floor(longitude / 6) + 1 and meridian = 6 * zone - 3: 116.4 / 6 = 19.4 gives 20 and 117, and
// -0.0001 gives floor -1, zone 0, meridian -3.
TEST_F(GaussTest, ZonesAndMeridians) {
  struct Case {
    int width;
    QString longitude, zone, meridian;
  };
  const Case from_longitude[] = {
      {3, "116.4", "39", "117.000000"},  {6, "116.4", "20", "117.000000"},
      {3, "7.5", "2", "6.000000"},     // 2.5 goes to the even zone
      {3, "4.5", "2", "6.000000"},     // 1.5 goes to the even zone
      {3, "-1.5", "0", "0.000000"},    // -0.5 goes to 0, shown without a sign
      {6, "120", "21", "123.000000"},  // a boundary belongs to the zone east of it
      {6, "-0.0001", "0", "-3.000000"},  {3, " 1e2 ", "33", "99.000000"},
      {6, "-200", "-33", "-201.000000"},  // no range checks
  };
  for (const Case& c : from_longitude) {
    bands(c.width);
    EXPECT_EQ(of_longitude(c.longitude), std::make_pair(c.zone, c.meridian))
        << c.width << " " << c.longitude.toStdString();
  }
  bands(3);
  EXPECT_EQ(zone_of_meridian("117"), "39");
  // 4.5 / 3 = 1.5 goes to the even zone, the same rounding as for a longitude.
  EXPECT_EQ(zone_of_meridian("4.5"), "2");
  EXPECT_EQ(meridian_of_zone("39"), "117.000000");
  EXPECT_EQ(meridian_of_zone(" -2 "), "-6.000000");
  bands(6);
  // Inverse of the 6-degree rule: (117 + 3) / 6 = 20.
  EXPECT_EQ(zone_of_meridian("117"), "20");
  EXPECT_EQ(meridian_of_zone("20"), "117.000000");
  EXPECT_TRUE(prompter.records.isEmpty());
}

TEST_F(GaussTest, InputWarningsLeaveTheResults) {
  // Fills all four outputs with known values, so the checks at the end can tell whether a refused
  // input cleared or changed one.
  bands(3);
  of_longitude("116.4");
  meridian_of_zone("39");
  zone_of_meridian("117");
  struct Case {
    const char* what;
    QString text, warning;
  };
  const Case cases[] = {
      {"longitude", "", "请输入经度数值！"},
      {"longitude", "  ", "请输入经度数值！"},
      {"longitude", "abc", "经度必须为有效的数字格式！"},
      {"longitude", "inf", "经度必须为有效的数字格式！"},
      {"longitude", "nan", "经度必须为有效的数字格式！"},
      {"zone", "", "请输入投影带号！"},
      {"zone", "20.5", "带号必须为整数！"},
      {"zone", "1e2", "带号必须为整数！"},
      {"meridian", "", "请输入中央子午线数值！"},
      {"meridian", "東", "中央子午线必须为有效的数字格式！"},
  };
  for (const Case& c : cases) {
    const QString what = QString::fromLatin1(c.what);
    if (what == "longitude") of_longitude(c.text);
    if (what == "zone") meridian_of_zone(c.text);
    if (what == "meridian") zone_of_meridian(c.text);
    ASSERT_FALSE(prompter.records.isEmpty());
    EXPECT_EQ(prompter.records.last().title, "输入错误");
    EXPECT_EQ(prompter.records.last().text, c.warning) << c.what << " '" << c.text.toStdString() << "'";
  }
  // Exactly one box per case, so no input is warned about twice.
  EXPECT_EQ(prompter.records.size(), static_cast<int>(std::size(cases)));
  EXPECT_EQ(edit("band_output")->text(), "39");
  EXPECT_EQ(edit("meridian_output")->text(), "117.000000");
  EXPECT_EQ(edit("meridian_from_band_output")->text(), "117.000000");
  EXPECT_EQ(edit("band_from_meridian_output")->text(), "39");
}

// CGCS2000 / 3-degree Gauss-Kruger zones 25-45 are EPSG:4513-4533 and CGCS2000 / Gauss-Kruger
// zones 13-23 (6 degrees) EPSG:4491-4501; each carries its zone in the false easting.
TEST_F(GaussTest, EveryChineseZoneMatchesTheEpsgRegistry) {
  // GDAL is made ready first, because the registry lookups below go through it.
  proj::ensure_gdal();
  struct Family {
    int width, first_zone, last_zone, first_code;
  };
  for (const Family f : {Family{3, 25, 45, 4513}, Family{6, 13, 23, 4491}}) {
    bands(f.width);
    for (int zone = f.first_zone; zone <= f.last_zone; ++zone) {
      // Codes run in step with the zones: 3-degree zone 39 is 4513 + 39 - 25 = 4527, and 6-degree
      // zone 20 is 4491 + 20 - 13 = 4498.
      const int code = f.first_code + zone - f.first_zone;
      OGRSpatialReference srs;
      ASSERT_EQ(srs.importFromEPSG(code), OGRERR_NONE) << code;
      const double meridian = srs.GetProjParm(SRS_PP_CENTRAL_MERIDIAN);
      const double easting = srs.GetProjParm(SRS_PP_FALSE_EASTING);
      // Confirms that the code really belongs to this zone before its meridian is used as the
      // reference; zone 39 has the false easting 39500000.
      ASSERT_EQ(easting, zone * 1e6 + 500000) << code;
      const QString zone_text = QString::number(zone), meridian_text = QString::number(meridian, 'f', 6);
      SCOPED_TRACE(code);
      EXPECT_EQ(meridian_of_zone(zone_text), meridian_text);
      EXPECT_EQ(zone_of_meridian(QString::number(meridian)), zone_text);
      // Stops 0.01 degrees short of the zone's edge, where the tie and boundary rules would
      // decide. For 3-degree zone 39 the probes are 115.51, 117 and 118.49, and divided by 3 they
      // all round to 39.
      const double half = f.width / 2.0 - 0.01;
      for (double lon : {meridian - half, meridian, meridian + half})
        EXPECT_EQ(of_longitude(QString::number(lon, 'f', 4)), std::make_pair(zone_text, meridian_text)) << lon;
    }
  }
  EXPECT_TRUE(prompter.records.isEmpty());
}
