// The download settings dialog offscreen: its zoom boxes and their coupling, the format and
// crop warnings, the combined mode, the estimate on its worker (approximate, precise with its
// level steps, stopped by closing), the confirmation with its refusals and question, and the
// parameters it emits. A picture of it is kept for a look.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "core/tiles/tile_estimate.h"
#include "download_fixture.h"
#include "support/wait_for.h"
#include "ui/download/download_settings_window.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::find;
using velmar::test::wait_for;

namespace {

// The notch is open to the east, between latitudes 39.75 and 40.05. It lies in the bounding box
// but not in the polygon, so a count of the box and a count of the polygon differ, and a test can
// tell which one the dialog asked for.
AreaInfo concave_area() {
  // A "C" around a notch, latitude first.
  const PolygonList rings = {{{39.6, 116.0},
                              {39.6, 116.8},
                              {39.75, 116.8},
                              {39.75, 116.25},
                              {40.05, 116.25},
                              {40.05, 116.8},
                              {40.2, 116.8},
                              {40.2, 116.0}}};
  return *area_info_from_rings(rings);
}

// What the dialog asks its worker to count for the area with cropping on.
TileEstimateRequest request_of(const AreaInfo& a, int min_zoom, int max_zoom) {
  // Filled by position, with latitudes before longitudes; swapped ones would compile and count
  // another area.
  return {min_zoom, max_zoom, a.min_lat, a.max_lat, a.min_lon, a.max_lon, a.polygons};
}

class SettingsWindow : public velmar::test::DownloadTest {
 protected:
  // Sources must be in the catalog before this is called, since each name is turned into its entry
  // here. The dialog has no parent, so the returned pointer is its only owner, and as a local of
  // the test it is gone before the fixture's catalog.
  std::unique_ptr<DownloadSettingsWindow> open(std::optional<AreaInfo> area, const QStringList& names) {
    std::vector<MapSourceEntry> entries;
    for (const QString& n : names) entries.push_back(entry(n));
    return std::make_unique<DownloadSettingsWindow>(nullptr, std::move(area), entries, catalog.get());
  }
};

TEST_F(SettingsWindow, ZoomBoxesAndTheirCoupling) {
  add_source("A", 3, 18);
  add_source("B", 1, 19);
  auto d = open(concave_area(), {"A", "B"});
  auto* lo = find<QSpinBox>(d.get(), "min_zoom_spin");
  auto* hi = find<QSpinBox>(d.get(), "max_zoom_spin");
  EXPECT_EQ(lo->minimum(), 3);
  EXPECT_EQ(hi->maximum(), 18);
  EXPECT_EQ(lo->value(), 8);
  EXPECT_EQ(hi->value(), 16);
  // Raising the lower box past the upper one pulls the upper along, from 16 to 17, and the new
  // lower value becomes the upper box's minimum.
  lo->setValue(17);
  EXPECT_EQ(hi->value(), 17);
  EXPECT_EQ(hi->minimum(), 17);
  hi->setValue(18);
  // The lower box has to come down first: while it is at 17 the upper box has minimum 17, and Qt
  // would turn the 12 below into 17.
  lo->setValue(10);
  hi->setValue(12);
  EXPECT_EQ(lo->maximum(), 12);
  EXPECT_TRUE(prompts.records.isEmpty());
}

// The warning comes while the dialog is being built, before it is shown or anything is clicked.
// The boxes then fall back to 0 to 22, as shared_zoom_range does for ranges without a common
// level.
TEST_F(SettingsWindow, DisjointSourcesWarnAndOfferEveryLevel) {
  add_source("A", 3, 10);
  add_source("B", 14, 18);
  auto d = open(concave_area(), {"A", "B"});
  ASSERT_EQ(prompts.records.size(), 1);
  EXPECT_EQ(prompts.records[0].title, "警告");
  EXPECT_EQ(prompts.records[0].text, "所选地图源的缩放级别范围不兼容，无法组合下载。请重新选择。");
  EXPECT_EQ(find<QSpinBox>(d.get(), "min_zoom_spin")->minimum(), 0);
  EXPECT_EQ(find<QSpinBox>(d.get(), "max_zoom_spin")->maximum(), 22);
}

TEST_F(SettingsWindow, CropWarningFollowsFormatAndCrop) {
  add_source("A", 0, 18);
  auto d = open(concave_area(), {"A"});
  // isVisible is false for a child as long as its window is hidden, so without show the check for
  // a visible warning could not pass.
  d->show();
  auto* warning = find<QLabel>(d.get(), "crop_warning_label");
  auto* format = find<QComboBox>(d.get(), "image_format_combo");
  auto* crop = find<QCheckBox>(d.get(), "crop_checkbox");
  EXPECT_TRUE(crop->isChecked());
  EXPECT_FALSE(warning->isVisible());
  // JPG cannot store the parts cut away as transparent. With cropping off nothing is cut away, so
  // the warning goes again although the format stays JPG.
  format->setCurrentText("JPG");
  EXPECT_TRUE(warning->isVisible());
  crop->setChecked(false);
  EXPECT_FALSE(warning->isVisible());
  EXPECT_TRUE(format->isEnabled());
  EXPECT_EQ(d->findChild<QLabel*>("combo_hint_label"), nullptr);
}

// The disabled format box matches build_download_params, which gives png for two sources whatever
// was chosen. Cropping stays open to choice.
TEST_F(SettingsWindow, CombinedModeFixesPng) {
  add_source("A", 0, 18);
  add_source("B", 0, 18);
  auto d = open(concave_area(), {"A", "B"});
  EXPECT_EQ(find<QLineEdit>(d.get(), "map_type_edit")->text(), "A + B (组合下载)");
  auto* format = find<QComboBox>(d.get(), "image_format_combo");
  EXPECT_EQ(format->currentText(), "PNG");
  EXPECT_FALSE(format->isEnabled());
  EXPECT_TRUE(find<QCheckBox>(d.get(), "crop_checkbox")->isEnabled());
  EXPECT_NE(find<QLabel>(d.get(), "combo_hint_label"), nullptr);
}

TEST_F(SettingsWindow, AreaGridShowsTheRecordsValues) {
  add_source("A", 0, 18);
  AreaInfo a = concave_area();
  a.perimeter_km.reset();  // a value the producer left out is not shown
  auto d = open(a, {"A"});
  EXPECT_EQ(find<QLineEdit>(d.get(), "area_min_lon")->text(), "116.000000°");
  EXPECT_EQ(find<QLineEdit>(d.get(), "area_max_lat")->text(), "40.200000°");
  EXPECT_EQ(find<QLineEdit>(d.get(), "area_width_km")->text(), QString::number(*a.width_km, 'f', 2) + "  公里");
  // The zero-width characters around the unit are part of the dialog's text, so the expected one
  // needs them too, though they do not show.
  EXPECT_EQ(find<QLineEdit>(d.get(), "area_area_km2")->text(),
            QString::number(*a.area_km2, 'f', 2) + " \u200ckm²\u200c");
  EXPECT_EQ(d->findChild<QLineEdit*>("area_perimeter_km"), nullptr);
  // Without a record there is no grid, and the estimate asks for one.
  auto bare = open(std::nullopt, {"A"});
  EXPECT_EQ(bare->findChild<QWidget*>("area_group"), nullptr);
  find<QPushButton>(bare.get(), "calc_btn")->click();
  EXPECT_EQ(prompts.message_texts().value(0), "没有可用的范围信息");
}

TEST_F(SettingsWindow, ApproximateEstimate) {
  add_source("A", 0, 18);
  auto d = open(concave_area(), {"A"});
  auto* label = find<QLabel>(d.get(), "estimate_label");
  auto* calc = find<QPushButton>(d.get(), "calc_btn");
  EXPECT_EQ(label->text(), "点击'瓦片计算'计算瓦片总数量及瓦片总大小");
  // The button is disabled from the click until the result is in, so its state tells the waits
  // below when the worker has finished. The count is for zooms 8 to 16, the values the boxes start
  // with for a source of 0 to 18.
  calc->click();
  EXPECT_FALSE(calc->isEnabled());
  EXPECT_EQ(calc->text(), "计算中...");
  ASSERT_TRUE(wait_for([&] { return calc->isEnabled(); }));
  const TileEstimateRequest r = request_of(concave_area(), 8, 16);
  EXPECT_EQ(label->text(), format_estimate(approximate_tile_count(r), 1));
  EXPECT_EQ(calc->text(), "瓦片计算");
  // With cropping off the polygons play no part.
  find<QCheckBox>(d.get(), "crop_checkbox")->setChecked(false);
  calc->click();
  ASSERT_TRUE(wait_for([&] { return calc->isEnabled(); }));
  // The concave area makes this differ from the polygon's count, so a dialog that kept using the
  // polygons would fail.
  EXPECT_EQ(label->text(), format_estimate(box_tile_count(r), 1));
}

TEST_F(SettingsWindow, PreciseEstimateReportsLevelsAndEqualsTheJobsCount) {
  add_source("A", 0, 18);
  add_source("B", 0, 18);
  auto d = open(concave_area(), {"A", "B"});
  find<QCheckBox>(d.get(), "precise_checkbox")->setChecked(true);
  find<QSpinBox>(d.get(), "max_zoom_spin")->setValue(13);
  find<QSpinBox>(d.get(), "min_zoom_spin")->setValue(10);
  auto* label = find<QLabel>(d.get(), "estimate_label");
  QStringList texts;
  auto* calc = find<QPushButton>(d.get(), "calc_btn");
  calc->click();
  // The wait also samples the label each time it polls. Which steps are caught depends on timing,
  // so none is required, but those caught must have the right form. Zooms 10 to 13 are four
  // levels, hence [1-4]/4.
  ASSERT_TRUE(wait_for([&] {
    if (!texts.contains(label->text())) texts << label->text();
    return calc->isEnabled();
  }));
  const TileEstimateRequest r = request_of(concave_area(), 10, 13);
  std::atomic<bool> stop{false};
  EXPECT_EQ(label->text(), format_estimate(*precise_tile_count(r, stop), 2));
  for (const QString& t : texts)
    if (t.startsWith("计算中: 级别 "))
      EXPECT_TRUE(QRegularExpression("^计算中: 级别 [1-4]/4\\.\\.\\.$").match(t).hasMatch());
}

// Deep zooms over a country or the world pass 2^31 tiles: the dialog shows the whole count, as
// its own request, worker and label carry it.
TEST_F(SettingsWindow, EstimatesBeyondTwoToTheThirtyFirstTiles) {
  add_source("A", 0, 22);
  // A coarse outline of China, latitude first.
  const PolygonList china = {{{53.5, 121.0}, {53.0, 125.0}, {48.0, 135.0}, {42.5, 131.0}, {39.8, 124.3}, {37.0, 122.5},
                              {31.0, 122.0}, {25.0, 119.5}, {22.0, 114.0}, {21.5, 108.0}, {23.0, 101.0}, {28.0, 97.0},
                              {28.0, 86.0},  {30.0, 81.0},  {35.5, 74.0},  {40.0, 73.5},  {45.0, 80.0},  {49.0, 87.5},
                              {42.5, 96.0},  {42.5, 105.0}, {45.5, 112.0}, {49.5, 117.0}}};
  AreaInfo world;
  world.min_lat = -85.0;
  world.max_lat = 85.0;
  world.min_lon = -180.0;
  // Longitude 180 itself would fall on column 65,536 at zoom 16, one past the last; 179.999 is
  // still in column 65,535, so the box spans the full width.
  world.max_lon = 179.999;
  const struct {
    AreaInfo area;
    bool crop;
    int min_zoom, max_zoom;
    QString expect;  // empty: the approximate count of the request
  } cases[] = {
      {*area_info_from_rings(china), true, 8, 20, {}},
      // 65,536 columns by the 65,322 rows between latitudes 85 and -85.
      {world, false, 16, 16, "4,280,942,592 张  (约 221.28 TB)"},
  };
  for (const auto& c : cases) {
    auto d = open(c.area, {"A"});
    find<QCheckBox>(d.get(), "crop_checkbox")->setChecked(c.crop);
    // The upper box is set first, so the lower box's maximum has followed it before the lower
    // value is entered.
    find<QSpinBox>(d.get(), "max_zoom_spin")->setValue(c.max_zoom);
    find<QSpinBox>(d.get(), "min_zoom_spin")->setValue(c.min_zoom);
    auto* calc = find<QPushButton>(d.get(), "calc_btn");
    calc->click();
    ASSERT_TRUE(wait_for([&] { return calc->isEnabled(); }));
    TileEstimateRequest r = request_of(c.area, c.min_zoom, c.max_zoom);
    if (!c.crop) r.polygons.reset();
    const std::int64_t tiles = approximate_tile_count(r);
    // Guards the table itself: a row with no more than 2,147,483,648 tiles would not test the
    // large range.
    EXPECT_GT(tiles, std::int64_t(1) << 31);
    const QString label = find<QLabel>(d.get(), "estimate_label")->text();
    EXPECT_EQ(label.toStdString(), (c.expect.isEmpty() ? format_estimate(tiles, 1) : c.expect).toStdString());
    // Checks the digits without format_estimate, which supplies the expected text of the first
    // row. The world's count cut to a signed 32-bit number would read -14,024,704.
    EXPECT_TRUE(label.startsWith(QLocale(QLocale::English).toString(qlonglong(tiles)) + " 张")) << label.toStdString();
  }
}

// A precise count at zoom 22 over such an area outlasts the clicks, and the ASSERT makes sure of
// it: with the count already over, the rest would prove nothing. After the cancel click
// estimate_running must be false with no wait in between, so closing has to end the estimate
// before the click returns.
TEST_F(SettingsWindow, ClosingStopsARunningEstimate) {
  add_source("A", 0, 22);
  AreaInfo a = *area_info_from_rings({{{20.0, 75.0}, {20.0, 130.0}, {50.0, 129.0}, {49.0, 76.0}, {30.0, 100.0}}});
  auto d = open(a, {"A"});
  find<QCheckBox>(d.get(), "precise_checkbox")->setChecked(true);
  find<QSpinBox>(d.get(), "max_zoom_spin")->setValue(22);
  find<QSpinBox>(d.get(), "min_zoom_spin")->setValue(22);
  find<QPushButton>(d.get(), "calc_btn")->click();
  ASSERT_TRUE(d->estimate_running());
  find<QPushButton>(d.get(), "cancel_btn")->click();
  EXPECT_FALSE(d->estimate_running());
  EXPECT_EQ(d->result(), QDialog::Rejected);
  EXPECT_FALSE(d->params());
}

TEST_F(SettingsWindow, ConfirmationChecksAskAndEmit) {
  add_source("A", 0, 18);
  auto d = open(concave_area(), {"A"});
  std::vector<DownloadParams> emitted;
  QObject::connect(d.get(), &DownloadSettingsWindow::create_fetch_job,
                   [&](const DownloadParams& p) { emitted.push_back(p); });
  auto* confirm = find<QPushButton>(d.get(), "confirm_btn");
  find<QLineEdit>(d.get(), "task_name_edit")->setText("   ");
  confirm->click();
  EXPECT_EQ(prompts.message_texts().value(0), "请输入任务名称");
  find<QLineEdit>(d.get(), "task_name_edit")->setText(" 北京 ");
  // The answer is queued before the click, because the directory is asked for inside it.
  prompts.answer_directory(scratch("tiles"));
  find<QPushButton>(d.get(), "browse_btn")->click();
  EXPECT_EQ(prompts.of_kind("directory").value(0).title, "选择保存目录");
  EXPECT_EQ(find<QLineEdit>(d.get(), "save_path_edit")->text(), scratch("tiles"));
  find<QComboBox>(d.get(), "export_format_combo")->setCurrentText("TMS_标准瓦片");
  find<QComboBox>(d.get(), "image_format_combo")->setCurrentText("JPEG");
  // "取消" at the question returns to the dialog.
  prompts.answer_button("取消");
  confirm->click();
  EXPECT_TRUE(emitted.empty());
  // Rejected is also the result a QDialog starts with, so this shows that the dialog was not
  // accepted, not that it was closed.
  EXPECT_EQ(d->result(), QDialog::Rejected);
  // A copy, since the next question adds a record and could move the list's elements.
  const velmar::test::PromptRecord question = prompts.records.last();
  EXPECT_EQ(question.title, "确认创建任务");
  // The question shows the trimmed name but the format as chosen, JPEG, where the parameters have
  // jpeg. Zooms, threads and cropping were not touched, so these are the values the dialog opens
  // with.
  EXPECT_EQ(question.text, "任务名称: 北京\n地图类型: A\n保存路径: " + scratch("tiles") +
                               "\n缩放级别: 8 - 16\n线程数: 8\n导出格式: TMS_标准瓦片\n图片格式: JPEG\n"
                               "边界裁剪: 启用\n\n是否创建该下载任务？");
  EXPECT_EQ(question.buttons, QStringList({"确定", "取消"}));
  prompts.answer_button("确定");
  confirm->click();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(emitted[0].task_name, "北京");
  EXPECT_EQ(emitted[0].image_format, "jpeg");
  EXPECT_EQ(emitted[0].export_format, QString("TMS_标准瓦片"));
  EXPECT_TRUE(emitted[0].has_polygons());
  // The dialog also keeps the parameters it emitted; comparing the JSON covers every value that is
  // written there.
  EXPECT_EQ(d->params()->to_json(), emitted[0].to_json());
}

// Two sources put the dialog in combined mode, so the picture is taken with the hint present. The
// image is measured in device pixels: 440 by 620 at ratio 1, 880 by 1240 at ratio 2.
TEST_F(SettingsWindow, Picture) {
  add_source("影像底图", 0, 18);
  add_source("注记", 0, 18);
  auto d = open(concave_area(), {"影像底图", "注记"});
  d->setFont(QFont("Microsoft YaHei", 9));
  find<QLineEdit>(d.get(), "task_name_edit")->setText("北京市区");
  const QImage image = velmar::test::shot(*d, "download_settings",
                                          "绘制区域信息统计最小经度纬宽高周长面积参数设置任务名称地图类型保存路径浏览"
                                          "导出格式图片启用边界裁剪下载级别到线程瓦片估算使用精确计算较慢预估点击"
                                          "当前为组合模式将同时并合成所选源的确认取消");
  EXPECT_EQ(image.size(), QSize(440, 620) * d->devicePixelRatioF());
}

}  // namespace
