// Coordinate locator: the ten systems against PROJ's cs2cs, the datum adaptation table, the
// boxes, the stored input, and the marker script on a page stub.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>

#include "core/catalog/tile_service_manager.h"
#include "regions_fixture.h"
#include "ui/map/node_support.h"
#include "ui/regions/coordinate_locator.h"
#include "tools/proj_transform.h"
#include "ui/regions/coordinate_locator_dialog.h"
#include "utils/json_text.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

// cs2cs from `src` to WGS84 longitude/latitude (lon lat out).
LngLat cs2cs(const QString& src, double x, double y) {
  // Runs PROJ's command-line program, which gives reference values that do not pass through the
  // locator's code.
  QProcess p;
  // Twelve decimals, well below the 1e-9 degrees the comparison allows; a coarser format would
  // make rounding look like an error.
  QStringList args = {"-f", "%.12f"};
  // Each "+key=value" has to reach the program as an argument of its own.
  args += src.split(' ', Qt::SkipEmptyParts);
  args += {"+to", "+proj=longlat", "+datum=WGS84", "+no_defs"};
  p.start("cs2cs", args);
  p.write(QString("%1 %2\n").arg(x, 0, 'f', 6).arg(y, 0, 'f', 6).toLatin1());
  // cs2cs reads points until its input ends. Without closing the channel it would keep waiting and
  // the call below would run into its timeout.
  p.closeWriteChannel();
  p.waitForFinished(30000);
  const QStringList out =
      QString::fromLatin1(p.readAllStandardOutput()).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
  // NaN is near no number, so a missing program or an error makes the comparison fail and cannot
  // pass unnoticed.
  if (out.size() < 2) return {NAN, NAN};
  return {out[0].toDouble(), out[1].toDouble()};
}

TEST(LocatorConversion, TheTenSystemsAgainstCs2cs) {
  ASSERT_EQ(
      locator_coord_systems(),
      QStringList({"GCJ02经纬度投影", "GCJ02 Web墨卡托投影", "WGS84经纬度投影", "WGS84 Web墨卡托投影", "WGS84 UTM投影",
                   "CGCS2000高斯投影", "北京54高斯投影", "西安80高斯投影", "BD09经纬度投影", "BD09 Web墨卡托投影"}));
  // One reference serves the GCJ02, WGS84 and BD09 Mercator rows: locator_to_lonlat() undoes the
  // projection only. Any datum shift is left to adapt_to_map_datum().
  const QString merc = "+init=epsg:3857";
  // %1 takes the ellipsoid. The central meridian 117 equals the last argument passed to
  // locator_to_lonlat() below, and the 500000 m false easting puts x = 441000 at 59 km west of it.
  const QString tm = "+proj=tmerc +lat_0=0 +lon_0=117 +k=1 +x_0=500000 +y_0=0 +ellps=%1 +units=m +no_defs";
  const struct {
    int index;
    double x, y;
    int zone;
    QString reference;  // empty: degrees as typed
  } cases[] = {
      {0, 116.397, 39.908, 50, ""},
      {1, 12957000, 4852000, 50, merc},
      {2, -73.98, 40.75, 50, ""},
      {3, -8235000, 4975000, 50, merc},
      {4, 441000, 4418000, 50, "+init=epsg:32650"},
      {4, 441000, 5582000, -50, "+init=epsg:32750"},  // a negative zone is the southern zone
      {5, 441000, 4418000, 50, tm.arg("GRS80")},
      {6, 441000, 4418000, 50, tm.arg("krass")},
      {7, 441000, 4418000, 50, tm.arg("GRS80")},
      {8, 116.404, 39.915, 50, ""},
      {9, 12958000, 4853000, 50, merc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(locator_coord_systems()[c.index].toStdString());
    // Zone and meridian are passed for every row, and systems that need neither ignore them. The
    // UTM code is 32600 or 32700 plus the zone's size: 50 gives 32650 and -50 gives 32750.
    const LngLat got = locator_to_lonlat(c.index, c.x, c.y, c.zone, 117);
    // Degree systems must come back exactly as typed, GCJ02 and BD09 included.
    const LngLat want = c.reference.isEmpty() ? LngLat{c.x, c.y} : cs2cs(c.reference, c.x, c.y);
    EXPECT_NEAR(got.lng, want.lng, 1e-9);
    EXPECT_NEAR(got.lat, want.lat, 1e-9);
  }
  // Reaching ADD_FAILURE means that nothing was thrown. An exception of another type is not caught
  // here and fails the test as well.
  try {
    locator_to_lonlat(4, 441000, 4418000, 0, 117);  // EPSG:32700 does not exist
    ADD_FAILURE() << "zone 0 converted";
  } catch (const CoordError& e) {
    EXPECT_FALSE(e.message().isEmpty());
  }
}

// The wanted points are built from the core conversions and compared with EXPECT_EQ, so a result
// that is merely close, such as one from another inverse, does not pass.
TEST(LocatorConversion, DatumAdaptationTable) {
  const LngLat beijing{116.397, 39.908};
  const LngLat paris{2.35, 48.86};
  // The offset is taken at the GCJ02 point itself and subtracted once. This is the inverse wanted
  // for GCJ02 input, whereas BD09 input goes through gcj02_to_wgs84().
  const LngLat off = gcj02_offset(beijing.lng, beijing.lat);
  const LngLat off_paris = gcj02_offset(paris.lng, paris.lat);
  // First half of the BD09 path: the final answer on a GCJ02 map, and the input of the second step
  // on a WGS84 map.
  const LngLat bd_gcj = bd09_to_gcj02(beijing.lng, beijing.lat);
  const struct {
    const char* what;
    LngLat in;
    LocatorDatum datum;
    const char* map;
    LngLat want;
  } cases[] = {
      {"WGS84 on WGS84", beijing, LocatorDatum::WGS84, "WGS84", beijing},
      {"WGS84 on GCJ02", beijing, LocatorDatum::WGS84, "GCJ02", wgs84_to_gcj02(beijing.lng, beijing.lat)},
      {"WGS84 abroad on GCJ02: core box", paris, LocatorDatum::WGS84, "GCJ02", paris},
      {"GCJ02 on GCJ02", beijing, LocatorDatum::GCJ02, "GCJ02", beijing},
      {"GCJ02 on WGS84: one step",
       beijing,
       LocatorDatum::GCJ02,
       "WGS84",
       {beijing.lng - off.lng, beijing.lat - off.lat}},
      {"GCJ02 abroad on WGS84: no box",
       paris,
       LocatorDatum::GCJ02,
       "WGS84",
       {paris.lng - off_paris.lng, paris.lat - off_paris.lat}},
      {"BD09 on GCJ02", beijing, LocatorDatum::BD09, "GCJ02", bd_gcj},
      {"BD09 on WGS84: core inverse", beijing, LocatorDatum::BD09, "WGS84", gcj02_to_wgs84(bd_gcj.lng, bd_gcj.lat)},
  };
  for (const auto& c : cases) {
    const LngLat got = adapt_to_map_datum(c.in, c.datum, c.map);
    EXPECT_EQ(got.lng, c.want.lng) << c.what;
    EXPECT_EQ(got.lat, c.want.lat) << c.what;
  }
  // Shows that the Paris row means something: with an offset of zero it would pass even if the
  // point were never moved.
  EXPECT_NE(adapt_to_map_datum(paris, LocatorDatum::GCJ02, "WGS84").lng, paris.lng);
  // The datum follows from the system's name. Beijing 54 counts as WGS84, so its points get the
  // same shift on a GCJ02 map as WGS84 ones.
  EXPECT_EQ(locator_input_datum("BD09 Web墨卡托投影"), LocatorDatum::BD09);
  EXPECT_EQ(locator_input_datum("北京54高斯投影"), LocatorDatum::WGS84);
  EXPECT_EQ(locator_input_datum("GCJ02 Web墨卡托投影"), LocatorDatum::GCJ02);
}

// Drives the real dialog through its widgets. Scripts for the 2-D map land in sink and those for
// the globe in globe_sink, so a test can tell which map was addressed.
class Locator : public velmar::test::RegionsTest {
 protected:
  // The settings path is set before any dialog is built, because setPath does not affect QSettings
  // objects that already exist.
  void SetUp() override {
    RegionsTest::SetUp();
    // The settings store of this test only.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch("settings"));
    host.map_name = "影像底图";  // a WGS84 map
    globe.set_script_sink(globe_sink.sink());
  }
  // Keeps the dialog alive after locate() returns, so that its result() can still be asked.
  struct Run {
    std::unique_ptr<CoordinateLocatorDialog> dialog;
    QStringList boxes;  // "title|text"
  };
  // Opens a dialog, types, locates.
  Run locate(int index, const QString& x, const QString& y, bool adapt = false, int zone = 50) {
    Run run;
    run.dialog = std::make_unique<CoordinateLocatorDialog>(&bridge, &catalog, &host);
    auto& d = *run.dialog;
    // Widgets are found by object name. Renaming one in the dialog makes findChild return null
    // here, so the names have to change together.
    d.findChild<QComboBox*>("crs_combo")->setCurrentIndex(index);
    d.findChild<QLineEdit*>("lng_input")->setText(x);
    d.findChild<QLineEdit*>("lat_input")->setText(y);
    d.findChild<QCheckBox*>("auto_adapt_checkbox")->setChecked(adapt);
    d.findChild<QSpinBox*>("utm_zone_spin")->setValue(zone);
    // The prompter is shared by all runs of a test. Counting from here keeps boxes of earlier runs
    // out of this one.
    const int before = prompter.records.size();
    // The dialog is neither shown nor executed. click() runs the connected slot before it returns,
    // so boxes and scripts are complete by the next line.
    d.findChild<QPushButton*>("locate_btn")->click();
    for (int i = before; i < prompter.records.size(); ++i)
      run.boxes << prompter.records[i].title + "|" + prompter.records[i].text;
    return run;
  }
  // The numbers of the set_center script: lng, lat, zoom.
  static std::vector<double> center_of(const QString& script) {
    // The number pattern admits signs and exponents, so a value such as 1e-05 is captured whole.
    const auto m =
        QRegularExpression(R"(fromLonLat\(\[([-\d.e+]+), ([-\d.e+]+)\]\)\);\nmap.getView\(\).setZoom\((\d+)\))")
            .match(script);
    // An empty list differs from any expected triple, so a changed script shows as a failed
    // comparison.
    if (!m.hasMatch()) return {};
    return {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble()};
  }

  TileServiceManager catalog;
  // A second bridge for the globe. The host does not know it until a test sets host.bridge_3d.
  MapBridge globe;
  velmar::test::RecordingScriptSink globe_sink;
};

TEST_F(Locator, TwoDLocateCentresAndPlacesTheMarker) {
  const Run run = locate(4, "441000", "4418000");
  EXPECT_TRUE(run.boxes.isEmpty());
  EXPECT_EQ(run.dialog->result(), QDialog::Accepted);
  // Two scripts in a fixed order, first the centring and then the marker; the indices below depend
  // on it.
  ASSERT_EQ(sink.scripts.size(), 2);
  const LngLat want = locator_to_lonlat(4, 441000, 4418000, 50, 117);
  // The parsed numbers are compared exactly, so the script has to print doubles with enough digits
  // to read back as the same value.
  EXPECT_EQ(center_of(sink.scripts[0]), (std::vector<double>{want.lng, want.lat, 18}));
  EXPECT_EQ(sink.scripts[1], locator_marker_script(want.lng, want.lat, locator_icon_data_url()));
  EXPECT_TRUE(sink.scripts[1].contains(js_string_literal("用户定位点")));

  // On a GCJ-02 map with adaptation on, a WGS84 point is shifted; off, it is placed as typed.
  host.map_name = "高德地图";
  // Emptied so that index 0 is again the centring script of the run that follows.
  sink.scripts.clear();
  locate(2, "116.397", "39.908", true);
  const LngLat shifted = wgs84_to_gcj02(116.397, 39.908);
  EXPECT_EQ(center_of(sink.scripts[0]), (std::vector<double>{shifted.lng, shifted.lat, 18}));
  sink.scripts.clear();
  locate(0, "116.397", "39.908", false);
  EXPECT_EQ(center_of(sink.scripts[0]), (std::vector<double>{116.397, 39.908, 18}));
}

TEST_F(Locator, MarkerScriptReplacesAnyMarkerAndARightClickRemovesIt) {
  if (!velmar::test::have_node()) GTEST_SKIP() << "node is not installed";
  // An empty icon address must still give a script that works.
  const QString script = locator_marker_script(116.39, 39.9, "");
  EXPECT_EQ(velmar::test::node_syntax_error(script), "");
  // Small and negative coordinates and a filled-in icon must also leave the script valid
  // JavaScript.
  EXPECT_EQ(velmar::test::node_syntax_error(locator_marker_script(1e-05, -0.5, "data:image/png;base64,AAAA")), "");
  MapBridge other;
  velmar::test::RecordingScriptSink other_sink;
  other.set_script_sink(other_sink.sink());
  other.add_2d_marker(121.47, 31.23, "窗口标记");
  // The three scripts run on one page, the window's marker first and then the locator's twice. One
  // layer and one overlay at the end mean that each run removed what it found, whoever had placed
  // it.
  const auto page = velmar::test::run_on_stub_page({other_sink.last(), script, script});
  ASSERT_FALSE(page.is_null());
  EXPECT_EQ(page["layers"].size(), 1u);
  ASSERT_EQ(page["overlays"].size(), 1u);
  EXPECT_EQ(page["overlays"][0]["text"], "用户定位点");
  EXPECT_EQ(page["overlays"][0]["positioning"], "bottom-center");
  EXPECT_EQ(page["overlays"][0]["offset"], velmar::test::json::array({0, -25}));
  EXPECT_EQ(page["layers"][0]["features"][0]["at"], velmar::test::json::array({"m", 116.39, 39.9}));
  // Running the script twice must not stack listeners, or one right click would be handled twice.
  EXPECT_EQ(page["contextmenu"], 1);
  // The second click finds nothing left to remove. It must raise no error, and the listener has to
  // be gone along with the marker.
  const auto cleared = velmar::test::run_on_stub_page({script, "rightClick();", "rightClick();"});
  EXPECT_EQ(cleared["layers"].size(), 0u);
  EXPECT_EQ(cleared["overlays"].size(), 0u);
  EXPECT_EQ(cleared["contextmenu"], 0);
  // And the window's own marker replaces the locator's.
  const auto replaced = velmar::test::run_on_stub_page({script, other_sink.last()});
  EXPECT_EQ(replaced["overlays"].size(), 1u);
  EXPECT_EQ(replaced["overlays"][0]["text"], "窗口标记");
  // The replaced marker's listener went with it; only one remains.
  EXPECT_EQ(replaced["contextmenu"], 1);
}

TEST_F(Locator, ThreeDModeFliesTheGlobeOrSaysTheBridgeIsMissing) {
  host.three_d = true;
  // bridge_3d is still unset here, so the run has to stop with a box before any script is sent.
  const Run missing = locate(2, "116.4", "39.9");
  EXPECT_EQ(missing.boxes, QStringList("错误|三维桥接器未初始化"));
  EXPECT_NE(missing.dialog->result(), QDialog::Accepted);
  host.bridge_3d = &globe;
  const Run run = locate(2, "116.4", "39.9");
  EXPECT_TRUE(run.boxes.isEmpty());
  // The flight comes first and the marker second, as on the 2-D map.
  ASSERT_EQ(globe_sink.scripts.size(), 2);
  EXPECT_TRUE(globe_sink.scripts[0].contains("116.4, 39.9, 2000")) << globe_sink.scripts[0].toStdString();
  EXPECT_TRUE(globe_sink.scripts[1].startsWith("add3dMarker(116.4, 39.9, " + js_string_literal("用户定位点")));
  EXPECT_TRUE(sink.scripts.isEmpty());  // the 2-D map is left alone
}

TEST_F(Locator, InputBoxesAndTheStoredInput) {
  // A single blank counts as no input, so this gets the "missing" text and not the "not a number"
  // one.
  EXPECT_EQ(locate(2, " ", "39").boxes, QStringList("输入错误|请输入经度和纬度坐标"));
  EXPECT_EQ(locate(2, "abc", "39").boxes, QStringList("输入错误|请输入有效的数字坐标"));
  // The spin box accepts 0 because its range runs from -60 to 60. The conversion then throws, and
  // the dialog turns the error into a critical box.
  const Run zone0 = locate(4, "441000", "4418000", false, 0);
  ASSERT_EQ(zone0.boxes.size(), 1);
  EXPECT_TRUE(zone0.boxes[0].startsWith("错误|定位失败: ")) << zone0.boxes[0].toStdString();
  EXPECT_EQ(prompter.records.last().icon, PromptIcon::Critical);
  EXPECT_EQ(prompter.records.last().buttons, QStringList(QString::number(QMessageBox::Ok)));
  // The blanks around 200 are dropped before parsing. The number itself is valid, so it is the
  // range check that refuses it, with 200 printed as 200.0.
  const Run far = locate(2, " 200 ", "30");
  EXPECT_EQ(far.boxes, QStringList("坐标超出范围|定位坐标超出合理范围:\n经度 200.0, 纬度 30.0"));
  EXPECT_TRUE(far.dialog->isVisible() || far.dialog->result() != QDialog::Accepted);
  EXPECT_TRUE(sink.scripts.isEmpty());

  // The next opening restores the typed text and system; the adaptation box is off again.
  CoordinateLocatorDialog again(&bridge, &catalog, &host);
  // Saved without the blanks, and saved even though the point was refused.
  EXPECT_EQ(again.findChild<QLineEdit*>("lng_input")->text(), "200");
  EXPECT_EQ(again.findChild<QLineEdit*>("lat_input")->text(), "30");
  EXPECT_EQ(again.findChild<QComboBox*>("crs_combo")->currentIndex(), 2);
  EXPECT_FALSE(again.findChild<QCheckBox*>("auto_adapt_checkbox")->isChecked());
  EXPECT_EQ(again.windowTitle(), "坐标定位");
  EXPECT_EQ(again.size(), QSize(400, 340));
}

TEST_F(Locator, RowsAndTheMapDatumLine) {
  host.map_name = "高德地图";
  CoordinateLocatorDialog d(&bridge, &catalog, &host);
  // Children of a window that is not shown report isVisible() as false, so without this every row
  // below would look hidden.
  d.show();
  EXPECT_EQ(d.findChild<QLabel*>("map_crs_label")->text(), "当前地图坐标系: GCJ02(火星)");
  auto* combo = d.findChild<QComboBox*>("crs_combo");
  auto* zone = d.findChild<QSpinBox*>("utm_zone_spin");
  auto* meridian = d.findChild<QDoubleSpinBox*>("central_meridian_spin");
  EXPECT_EQ(zone->minimum(), -60);
  EXPECT_EQ(zone->maximum(), 60);
  // locate() never sets the meridian, so its dialogs run with this default.
  EXPECT_EQ(meridian->value(), 117);
  // The zone row belongs to UTM (4) alone and the meridian row to the three Gauss systems (5 to
  // 7); degree and Mercator systems show neither. Index 5 directly after 4 checks that one row
  // goes as the other comes.
  const struct {
    int index;
    bool zone, meridian;
  } rows[] = {{0, false, false}, {4, true, false}, {5, false, true},
              {6, false, true},  {7, false, true}, {9, false, false}};
  for (const auto& r : rows) {
    combo->setCurrentIndex(r.index);
    EXPECT_EQ(zone->isVisible(), r.zone) << r.index;
    EXPECT_EQ(meridian->isVisible(), r.meridian) << r.index;
  }
  host.map_name = "影像底图";
  // A new dialog is built after the host's map name has changed, so it describes the new map.
  CoordinateLocatorDialog w(&bridge, &catalog, &host);
  EXPECT_EQ(w.findChild<QLabel*>("map_crs_label")->text(), "当前地图坐标系: WGS84(GPS)");
  // The label carries the wording for the user, while map_datum() gives the plain name that
  // adapt_to_map_datum() takes; the two must agree.
  EXPECT_EQ(w.map_datum(), "WGS84");
}

}  // namespace
