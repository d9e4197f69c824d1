// The vector converter window: its form, the projection check's debounce and advice, the start
// checks in order, a finished run, failing files, and a stopped run that can never report over
// the run started after it.
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

#include "../tile_fixtures.h"
#include "platform/platform.h"
#include "support/ui/recording_prompter.h"
#include "support/wait_for.h"
#include "tool_window_testing.h"
#include "tools/ui/vector_converter.h"
#include "tools/vector_convert.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::find;

namespace {

// One valid point in degrees. The debounce test relies on it being read as geographic data, which
// conflicts with the Web Mercator source chosen by default.
const QByteArray POINT_GEOJSON =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"a"},)"
    R"("geometry":{"type":"Point","coordinates":[116.39,39.9]}}]})";

class VectorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short enough for tests that wait for a check. Tests that want none raise it to 600000 ms,
    // ten minutes, so the timer does not fire during their run.
    settings::set_override("ui/vector_check_debounce_ms", 30);
    // The lambda holds this fixture's address, so TearDown has to take it out again before the
    // fixture dies.
    platform::set_desktop_opener([this](const QUrl& url) {
      opened << url.toLocalFile();
      return true;
    });
    w = VectorConverter::get_instance();
    out = dir.filePath("out");
    QDir().mkpath(out);
  }
  // existing_instance is deleted here so that the next test's get_instance builds a new window;
  // deleting null does nothing. The overrides go last, so the window keeps its settings until it
  // is gone.
  void TearDown() override {
    platform::set_desktop_opener({});
    delete VectorConverter::existing_instance();
    settings::clear_overrides();
  }
  QString geojson(const QString& name, const QByteArray& text = POINT_GEOJSON) {
    write_bytes(dir.filePath(name), text);
    return dir.filePath(name);
  }
  // The answer is queued first because add_files asks the prompter for the files while it runs.
  void add(const QStringList& files) {
    prompter.answer_files(files);
    w->add_files();
  }
  void set_folder(const QString& folder) { find<QLineEdit>(w, "save_edit")->setText(folder); }
  QPushButton* convert_btn() { return find<QPushButton>(w, "convert_btn"); }
  // Records pile up over a whole test, so texts are picked by title; their order of appearance is
  // kept.
  QStringList texts_titled(const QString& title) const {
    QStringList out;
    for (const auto& r : prompter.of_kind("message"))
      if (r.title == title) out << r.text;
    return out;
  }

  test::RecordingPrompter prompter;
  // Declared after the recorder, so it is destroyed first and the installed prompter never
  // outlives its object.
  test::ScopedPrompter scope{prompter};
  QTemporaryDir dir;
  QString out;
  QStringList opened;
  VectorConverter* w = nullptr;
};

}  // namespace

TEST_F(VectorWindowTest, FormDefaults) {
  EXPECT_EQ(w->windowTitle(), "矢量转换");
  EXPECT_EQ(w->maximumSize(), QSize(400, 500));
  auto* src = find<QComboBox>(w, "src_combo");
  auto* dst = find<QComboBox>(w, "dst_combo");
  EXPECT_EQ(src->count(), 9);
  EXPECT_EQ(src->currentText(), "GCJ02 Web墨卡托投影");
  EXPECT_EQ(dst->currentText(), "WGS84 Web墨卡托投影");
  EXPECT_EQ(find<QComboBox>(w, "format_combo")->currentText(), "EsriShape(*.shp)");
  for (const char* b : {"src_param_btn", "dst_param_btn", "format_btn"})
    EXPECT_FALSE(find<QPushButton>(w, b)->isEnabled()) << b;
  // isVisibleTo asks whether the bar would show if the window did. The window is not shown here,
  // so isVisible would be false whatever the bar's own state.
  EXPECT_FALSE(find<QProgressBar>(w, "progress_bar")->isVisibleTo(w));
  EXPECT_EQ(find<QListWidget>(w, "file_list")->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(convert_btn()->text(), "开始转换");
}

TEST_F(VectorWindowTest, ChangesWithinTheDebounceStartOneCheck) {
  // Longer than the fixture's 30 ms, to leave ample room for three changes inside one interval.
  settings::set_override("ui/vector_check_debounce_ms", 200);
  auto* timer = w->findChild<QTimer*>("debounce_timer");
  ASSERT_NE(timer, nullptr);
  const QString a = geojson("a.geojson");
  // Three changes in a row: one check, after the last.
  add({a});
  add({a});
  // Only one of the two additions is taken back: the advice expected below needs a file still
  // listed when the check runs.
  find<QListWidget>(w, "file_list")->setCurrentRow(0);
  w->del_files();
  EXPECT_TRUE(timer->isActive());
  // A timer fires only from the event loop, which has not run since the changes, so no check can
  // have begun yet.
  EXPECT_EQ(w->checks_started(), 0);
  QSignalSpy done(w, &VectorConverter::check_done);
  ASSERT_TRUE(test::wait_for([&] { return done.count() == 1; }));
  EXPECT_EQ(w->checks_started(), 1);
  // Geographic file, Mercator source chosen: the advice box.
  EXPECT_EQ(prompter.message_titles(), QStringList{"投影类型不匹配"});
  EXPECT_EQ(prompter.message_texts().value(0),
            "系统检测到你选择的SHP数据，坐标系投影为: 经纬度投影\n"
            "请将源坐标系投影参数修改为正确的经纬度投影参数（例如：WGS84经纬度投影 或 GCJ02经纬度投影）");

  // The target alone starts nothing; the source does.
  find<QComboBox>(w, "dst_combo")->setCurrentText("GCJ02经纬度投影");
  // The advice concerns only the file and the source projection, so a new target gives no reason
  // to check again.
  EXPECT_FALSE(timer->isActive());
  find<QComboBox>(w, "src_combo")->setCurrentText("WGS84经纬度投影");
  EXPECT_TRUE(timer->isActive());
  ASSERT_TRUE(test::wait_for([&] { return done.count() == 2; }));
  EXPECT_EQ(prompter.message_titles().size(), 1);  // it matches now
}

TEST_F(VectorWindowTest, StartChecksInOrder) {
  struct Case {
    QString folder;
    bool with_file;
    QString format;
    QString title, text;
  };
  // Each row gets one check further than the row before. The first also has no file, yet must
  // report the folder, which fixes the order. The last expects the refusal for the target combo's
  // default, which this test leaves alone.
  const Case cases[] = {
      {"", false, "EsriShape(*.shp)", "提示", "请先选择保存位置。"},
      {dir.filePath("missing"), true, "EsriShape(*.shp)", "提示", "保存位置目录无效。"},
      {out, false, "EsriShape(*.shp)", "提示", "没有待转换的文件。"},
      {out, true, "Kml(*.kml)", "提示", vector::output_refusal(".kml", "WGS84 Web墨卡托投影")},
  };
  // Keeps the projection check from adding its own box to the records, which are compared as whole
  // lists below.
  settings::set_override("ui/vector_check_debounce_ms", 600000);
  for (const Case& c : cases) {
    // One window serves all cases, so records and files of the previous round are cleared before
    // the next is set up.
    prompter.records.clear();
    w->clear_files();
    if (c.with_file) add({geojson("a.geojson")});
    set_folder(c.folder);
    find<QComboBox>(w, "format_combo")->setCurrentText(c.format);
    w->on_convert_click();
    EXPECT_EQ(prompter.message_titles(), QStringList{c.title}) << c.text.toStdString();
    EXPECT_EQ(prompter.message_texts(), QStringList{c.text});
    EXPECT_FALSE(w->is_converting());
  }
}

TEST_F(VectorWindowTest, AFinishedRunAndARunWhereEveryFileFails) {
  settings::set_override("ui/vector_check_debounce_ms", 600000);
  find<QComboBox>(w, "src_combo")->setCurrentText("WGS84经纬度投影");
  find<QComboBox>(w, "dst_combo")->setCurrentText("GCJ02经纬度投影");
  set_folder(out);
  add({geojson("a.geojson"), geojson("b.geojson")});
  QSignalSpy done(w, &VectorConverter::conversion_done);
  auto* bar = find<QProgressBar>(w, "progress_bar");
  QList<int> values;
  // Connected before the click, so the first values of the run are caught too.
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { values << v; });
  // Accepting the completion dialog is what opens the output folder, checked through opened below.
  prompter.answer_dialog([](QDialog&) { return int(QDialog::Accepted); });
  w->on_convert_click();
  // Read straight after the click with no events handled in between: the window must switch to its
  // running state inside on_convert_click itself.
  EXPECT_TRUE(w->is_converting());
  EXPECT_EQ(convert_btn()->text(), "停止转换");
  EXPECT_TRUE(find<QProgressBar>(w, "progress_bar")->isVisibleTo(w));
  ASSERT_TRUE(test::wait_for([&] { return done.count() == 1; }));
  // One bar over both files: it never goes back, and the second file carries it past the first.
  EXPECT_EQ(bar->maximum(), 2000);
  // Protects last() below, which must not be called on an empty list.
  ASSERT_FALSE(values.isEmpty());
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << values.size();
  // Two files end at 2000, so each file accounts for 1000 steps of the bar.
  EXPECT_EQ(values.last(), 2000);
  EXPECT_TRUE(QFile::exists(out + "/a.shp"));
  EXPECT_TRUE(QFile::exists(out + "/b.shp"));
  ASSERT_EQ(prompter.of_kind("dialog").size(), 1);
  EXPECT_EQ(prompter.of_kind("dialog")[0].title, "转换完成");
  EXPECT_EQ(opened, QStringList{out});
  EXPECT_EQ(convert_btn()->text(), "开始转换");
  EXPECT_FALSE(find<QProgressBar>(w, "progress_bar")->isVisibleTo(w));

  w->clear_files();
  add({geojson("bad1.geojson", "not json"), geojson("bad2.geojson", "{")});
  w->on_convert_click();
  // The spy still holds the first run's signal, so the second run's end makes 2.
  ASSERT_TRUE(test::wait_for([&] { return done.count() == 2; }));
  // One error for each bad file plus a single closing message. The dialog count stays at the 1
  // left by the first run, as a run without any success shows no completion dialog.
  EXPECT_EQ(texts_titled("转换错误").size(), 2);
  EXPECT_EQ(texts_titled("转换失败"), QStringList{"没有成功转换任何文件。"});
  EXPECT_EQ(prompter.of_kind("dialog").size(), 1);
}

TEST_F(VectorWindowTest, AStoppedRunNeverReportsOverTheNextRun) {
  settings::set_override("ui/vector_check_debounce_ms", 600000);  // no check opens the pipes
  find<QComboBox>(w, "src_combo")->setCurrentText("WGS84经纬度投影");
  find<QComboBox>(w, "dst_combo")->setCurrentText("GCJ02经纬度投影");
  set_folder(out);
  // On an early return the gates' destructors let go of the pipes that wait_reader has opened,
  // before TearDown deletes the window.
  test::FifoGate first(dir.filePath("held1.geojson"));
  test::FifoGate second(dir.filePath("held2.geojson"));
  ASSERT_TRUE(first.made() && second.made());

  // Run 1 waits on its pipe; the user stops it.
  add({dir.filePath("held1.geojson")});
  w->on_convert_click();
  // Opening the pipe for writing without blocking succeeds only once a reader has it open, so the
  // stop below hits a run that is already busy with its file.
  ASSERT_TRUE(first.wait_reader());
  prompter.answer_button("是");
  // The same handler both starts and stops: while converting, it asks first, and the queued 是
  // confirms.
  w->on_convert_click();
  EXPECT_EQ(prompter.message_titles(), (QStringList{"确认停止", "已停止"}));
  EXPECT_FALSE(w->is_converting());
  EXPECT_EQ(convert_btn()->text(), "开始转换");

  // Run 2 starts while run 1 is still going, and waits on its own pipe.
  w->clear_files();
  // The first file will receive the bytes "gate", which are not GeoJSON, and the second is valid,
  // hence 1/2 in the dialog.
  add({dir.filePath("held2.geojson"), geojson("good.geojson")});
  QSignalSpy retired(w, &VectorConverter::retired_run_ended);
  QSignalSpy done(w, &VectorConverter::conversion_done);
  prompter.answer_dialog([](QDialog& d) {
    EXPECT_TRUE(d.findChild<QLabel*>()->text().startsWith("成功转换 1/2 个文件。"));
    return int(QDialog::Rejected);
  });
  w->on_convert_click();
  // From here both runs are held at once, so the test alone decides which ends first.
  ASSERT_TRUE(second.wait_reader());

  // Run 1 ends now, failing its file: nothing of it reaches the window.
  first.release();
  // The checks that follow look for things that must not happen. Without waiting for this signal
  // they could pass simply because run 1 had not ended yet.
  ASSERT_TRUE(test::wait_for([&] { return retired.count() == 1; }));
  EXPECT_TRUE(w->is_converting());
  EXPECT_EQ(convert_btn()->text(), "停止转换");
  EXPECT_TRUE(find<QProgressBar>(w, "progress_bar")->isVisibleTo(w));
  EXPECT_TRUE(texts_titled("转换错误").isEmpty());
  EXPECT_TRUE(texts_titled("转换失败").isEmpty());
  EXPECT_EQ(done.count(), 0);

  second.release();
  ASSERT_TRUE(test::wait_for([&] { return done.count() == 1; }));
  const QStringList errors = texts_titled("转换错误");
  ASSERT_EQ(errors.size(), 1);
  // The one error names run 2's file, so it cannot be a late report about held1.geojson.
  EXPECT_TRUE(errors[0].contains("held2.geojson"));
  EXPECT_EQ(prompter.of_kind("dialog").size(), 1);
  EXPECT_TRUE(QFile::exists(out + "/good.shp"));
}

TEST_F(VectorWindowTest, TheEnginesNoticesAreShown) {
  settings::set_override("ui/vector_check_debounce_ms", 600000);
  find<QComboBox>(w, "src_combo")->setCurrentText("WGS84经纬度投影");
  find<QComboBox>(w, "dst_combo")->setCurrentText("GCJ02经纬度投影");
  find<QComboBox>(w, "format_combo")->setCurrentText("AutoCAD(*.dxf)");
  set_folder(out);
  // The second feature has a null geometry, which GeoJSON allows; it is what brings up the notice
  // while the first feature still converts.
  add({geojson("mixed.geojson",
               R"({"type":"FeatureCollection","features":[)"
               R"({"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[116.39,39.9]}},)"
               R"({"type":"Feature","properties":{},"geometry":null}]})")});
  QSignalSpy done(w, &VectorConverter::conversion_done);
  w->on_convert_click();
  ASSERT_TRUE(test::wait_for([&] { return done.count() == 1; }));
  const QStringList notices = texts_titled("提示");
  ASSERT_EQ(notices.size(), 1);
  EXPECT_TRUE(notices[0].contains("没有几何")) << notices[0].toStdString();
  // A notice does not make the run a failure: the completion dialog still comes. No answer is
  // queued for it, so the recorder rejects it.
  EXPECT_EQ(prompter.of_kind("dialog").size(), 1);
}
