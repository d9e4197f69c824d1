// The tile mosaic window: levels scanned off the GUI thread, the background and format rules,
// the refusals before a start, a finished job, errors gathered into one report, and a stop that
// deletes only the outputs of the level that did not finish.
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "../tile_fixtures.h"
#include "platform/platform.h"
#include "support/ui/recording_prompter.h"
#include "support/wait_for.h"
#include "tool_window_testing.h"
#include "tools/ui/tile_mosaic_window.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::find;

namespace {

// Drives the tile mosaic window through its public methods and named child widgets, while a
// recording prompter answers its message boxes, folder pickers and dialogs. A fixture test gets
// its own window and temporary folder, and the usual path is to write tiles, scan the root, choose
// the output, start, then wait for the worker to go. Answers are queued before the call that asks
// for them, because that call does not return to the test in between. The prompter's records and
// the list of opened folders are the evidence checked at the end.
class MosaicWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the window is built, so the short delay is in force whenever the window reads it.
    settings::set_override("ui/mosaic_finish_delay_ms", 1);
    // Records the folder instead of opening a file manager. The lambda holds this fixture's
    // pointer, so TearDown has to replace it before the fixture goes.
    platform::set_desktop_opener([this](const QUrl& url) {
      opened << url.toLocalFile();
      return true;
    });
    w = TileMosaicWindow::get_instance();
    root = dir.filePath("tiles");
    out = dir.filePath("out");
    QDir().mkpath(out);
  }
  void TearDown() override {
    platform::set_desktop_opener({});
    // The window is deleted while the prompter is still installed, since members are destroyed
    // after TearDown. The next get_instance then builds a new window and no form state carries
    // over.
    delete TileMosaicWindow::existing_instance();
    settings::clear_overrides();
  }
  QTableWidget* table() { return find<QTableWidget>(w, "level_table"); }
  QPushButton* button(const char* name) { return find<QPushButton>(w, name); }
  // Chooses the tile root and waits for its levels.
  int scan(const QString& folder) {
    // The spy has to exist before browse_input, or a quick scan could report before anyone
    // listens. If the wait runs out, value(0) on the empty spy gives an empty list and the result
    // is 0, so the caller fails on the count instead of reading out of range.
    QSignalSpy scanned(w, &TileMosaicWindow::levels_scanned);
    prompter.answer_directory(folder);
    w->browse_input();
    EXPECT_TRUE(test::wait_for([&] { return scanned.count() == 1; }));
    return scanned.value(0).value(0).toInt();
  }
  void choose_output(const QString& folder) {
    prompter.answer_directory(folder);
    w->browse_output();
  }
  bool wait_idle() {
    // Waits for both signs of idle, so that checks made afterwards see the form restored as well
    // as the worker gone.
    return test::wait_for([&] { return !w->worker() && button("start_btn")->isEnabled(); });
  }
  QStringList row(int r) {
    QStringList cells;
    for (int c = 0; c < 5; ++c) cells << (table()->item(r, c) ? table()->item(r, c)->text() : "<none>");
    return cells;
  }
  void set_format(const QString& text) { find<QComboBox>(w, "format_combo")->setCurrentText(text); }

  test::RecordingPrompter prompter;
  // Built from prompter, so it must be declared after it; destruction runs in reverse and takes
  // the scope down first.
  test::ScopedPrompter scope{prompter};
  QTemporaryDir dir;
  QString root, out;
  QStringList opened;
  TileMosaicWindow* w = nullptr;
};

}  // namespace

TEST(MosaicWindowLook, CheckerPreview) {
  // Squares are 8 pixels wide, grey where column plus row is even. Pixel (39, 23) is in column 39
  // / 8 = 4 and row 23 / 8 = 2, sum 6, grey; (39, 15) is in row 1, sum 5, white.
  const QImage img = TileMosaicWindow::create_checker_preview().toImage();
  EXPECT_EQ(img.size(), QSize(40, 24));
  EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(200, 200, 200));
  EXPECT_EQ(QColor(img.pixel(8, 0)), QColor(Qt::white));
  EXPECT_EQ(QColor(img.pixel(8, 8)), QColor(200, 200, 200));
  EXPECT_EQ(QColor(img.pixel(39, 23)), QColor(200, 200, 200));  // square (4, 2)
  EXPECT_EQ(QColor(img.pixel(39, 15)), QColor(Qt::white));      // square (4, 1)
}

TEST_F(MosaicWindowTest, FormAndEmptyTable) {
  EXPECT_EQ(w->windowTitle(), "大图拼接");
  EXPECT_EQ(w->maximumSize(), QSize(520, 700));
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(table()->rowCount(), 18);
  EXPECT_EQ(table()->columnCount(), 5);
  EXPECT_EQ(table()->horizontalHeaderItem(4)->text(), "预估文件大小");
  EXPECT_EQ(find<QComboBox>(w, "format_combo")->currentText(), "GeoTIFF(*.tif)");
  EXPECT_EQ(find<QSlider>(w, "alpha_slider")->value(), 0);
  EXPECT_EQ(find<QLabel>(w, "alpha_label")->text(), "0 (透明)");
  EXPECT_EQ(button("color_preview_btn")->toolTip(), "透明背景（点击选择颜色）");
  EXPECT_EQ(w->statusBar()->currentMessage(), "就绪");
  EXPECT_TRUE(button("start_btn")->isEnabled());
  EXPECT_FALSE(button("pause_btn")->isEnabled());
  EXPECT_FALSE(button("stop_btn")->isEnabled());
}

TEST_F(MosaicWindowTest, LevelsAreScannedIntoTheTable) {
  // The two tiles are at opposite corners of a 3 by 3 block (2 to 4 and 1 to 3). The size comes
  // from that range, 3 x 256 = 768 pixels each way, while the count stays at the 2 tiles present.
  write_tile(root, 3, 2, 1, solid_tile(Qt::red));
  write_tile(root, 3, 4, 3, solid_tile(Qt::red));
  QDir().mkpath(root + "/5");   // no tiles
  QDir().mkpath(root + "/23");  // beyond the levels looked for
  QDir().mkpath(root + "/abc");
  ASSERT_EQ(scan(root), 2);
  ASSERT_EQ(table()->rowCount(), 2);
  // The resolution is the Web Mercator one at the equator, about 156543.034 / 2^z metres per
  // pixel: divided by 8 for level 3 and by 32 for level 5. The size estimate depends on the tile
  // bytes, so just its unit is checked.
  EXPECT_EQ(row(0).mid(0, 4), QStringList({"3 级", "2 张", "768 x 768", "19567.879 米"}));
  EXPECT_TRUE(row(0)[4].endsWith(" KB")) << row(0)[4].toStdString();
  EXPECT_EQ(row(1), QStringList({"5 级", "0 张", "无数据", "4891.970 米", "未知"}));
  // A level without tiles is still listed and ticked.
  EXPECT_EQ(table()->item(1, 0)->checkState(), Qt::Checked);
  EXPECT_FALSE(table()->item(0, 0)->flags() & Qt::ItemIsEditable);
  EXPECT_EQ(w->statusBar()->currentMessage(), "找到 2 个级别，全部已勾选，可以直接开始转换");

  // A folder without levels: the warning, and 18 empty rows again.
  QDir().mkpath(dir.filePath("none/x"));
  EXPECT_EQ(scan(dir.filePath("none")), 0);
  // The list holds exactly one text, so the successful scan before it raised no message.
  EXPECT_EQ(prompter.message_texts(), QStringList{"所选目录中没有有效的缩放级别（0~22）子目录"});
  EXPECT_EQ(table()->rowCount(), 18);
  EXPECT_EQ(row(0), QStringList({"", "", "", "", ""}));
}

TEST_F(MosaicWindowTest, BackgroundAlphaColourAndFormatRules) {
  auto* slider = find<QSlider>(w, "alpha_slider");
  auto* label = find<QLabel>(w, "alpha_label");
  // Values strictly between the ends: 1 is already labelled opaque, and 0 alone has the
  // transparent wording.
  for (int v : {1, 128, 254}) {
    slider->setValue(v);
    EXPECT_EQ(label->text(), QString("%1 (不透明)").arg(v));
  }
  // Back to transparent first, as the JPEG warning depends on it.
  slider->setValue(0);

  // JPEG over a transparent background: the warning, then opaque white.
  set_format("JPEG(*.jpg)");
  EXPECT_EQ(prompter.message_titles(), QStringList{"JPG 格式提示"});
  EXPECT_EQ(label->text(), "255 (不透明)");
  EXPECT_EQ(w->background().r, 255);
  EXPECT_EQ(w->background().a, 255);
  EXPECT_EQ(button("color_preview_btn")->toolTip(), "背景颜色: RGB(255,255,255)");

  // A colour chosen while the slider is at 0 makes it opaque and says so.
  set_format("PNG(*.png)");
  slider->setValue(0);
  // Drops the JPEG warning, so the exact comparison below sees just the hint from the colour
  // choice.
  prompter.records.clear();
  // The callback gets the live dialog and its return value becomes the dialog's result. The cast
  // holds because choose_bg_color is the call that uses this answer. With no alpha channel
  // offered, opacity has to come from the slider, which goes from 0 to 255.
  prompter.answer_dialog([](QDialog& d) {
    auto& cd = static_cast<QColorDialog&>(d);
    EXPECT_EQ(cd.windowTitle(), "选择背景颜色");
    EXPECT_FALSE(cd.testOption(QColorDialog::ShowAlphaChannel));
    cd.setCurrentColor(QColor(10, 20, 30));
    return int(QDialog::Accepted);
  });
  w->choose_bg_color();
  EXPECT_EQ(prompter.message_titles(), QStringList{"提示"});
  EXPECT_EQ(slider->value(), 255);
  EXPECT_EQ(w->background().r, 10);
  EXPECT_EQ(w->background().b, 30);
  EXPECT_EQ(w->background().a, 255);
}

TEST_F(MosaicWindowTest, RefusalsBeforeAStart) {
  w->start_convert();
  EXPECT_EQ(prompter.message_texts(), QStringList{"请选择瓦片根目录和输出目录"});
  write_tile(root, 3, 2, 1, solid_tile(Qt::red));
  ASSERT_EQ(scan(root), 1);
  choose_output(out);
  // Scanning ticks the rows, so the single level is unticked by hand. Both folders are set by now,
  // which leaves the missing tick as the reason to refuse.
  table()->item(0, 0)->setCheckState(Qt::Unchecked);
  w->start_convert();
  EXPECT_EQ(prompter.message_texts().last(), "请至少勾选一个级别");
  EXPECT_EQ(w->worker(), nullptr);
}

TEST_F(MosaicWindowTest, AFinishedJobOffersTheFolder) {
  write_tile(root, 3, 2, 1, solid_tile(Qt::red));
  write_tile(root, 3, 3, 1, solid_tile(Qt::blue));
  ASSERT_EQ(scan(root), 1);
  choose_output(out);
  set_format("PNG(*.png)");
  // Accepting the completion dialog is what opens the output folder; the opener's record is
  // compared below.
  prompter.answer_dialog([](QDialog&) { return int(QDialog::Accepted); });
  w->start_convert();
  // Looked at before wait_idle, while the window still has its worker and the inputs are locked.
  ASSERT_NE(w->worker(), nullptr);
  EXPECT_FALSE(button("start_btn")->isEnabled());
  EXPECT_FALSE(button("input_btn")->isEnabled());
  // Output names are fixed at the start, one per ticked level, and the list can still be read
  // after the job has ended.
  ASSERT_EQ(w->current_output_files().size(), 1);
  EXPECT_TRUE(QFileInfo(w->current_output_files()[0]).fileName().startsWith("3级大图拼接_"));
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(QFile::exists(w->current_output_files()[0]));
  ASSERT_EQ(prompter.of_kind("dialog").size(), 1);
  EXPECT_EQ(prompter.of_kind("dialog")[0].title, "拼接完成");
  EXPECT_EQ(opened, QStringList{out});
  EXPECT_TRUE(prompter.message_texts().isEmpty());
  EXPECT_EQ(find<QProgressBar>(w, "progress_bar")->format(), "100% (完成)");
  EXPECT_EQ(w->statusBar()->currentMessage(), "所有任务完成");
}

TEST_F(MosaicWindowTest, ThousandsOfUnreadableTilesGiveOneReport) {
  // 40 x 50 = 2000 files with a tile's name and no image inside, each giving one error.
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 50; ++y) write_bytes(QString("%1/4/%2/%3.png").arg(root).arg(x).arg(y), "not an image");
  ASSERT_EQ(scan(root), 1);
  choose_output(out);
  w->start_convert();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(w->job_errors().size(), 2000);
  const QStringList boxes = prompter.message_texts();
  // All 2000 errors are kept in job_errors, but the user gets one box. It lists the first 10 and
  // counts the rest: 2000 - 10 = 1990.
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(prompter.message_titles(), QStringList{"错误"});
  EXPECT_TRUE(boxes[0].startsWith("拼接过程中出现 2000 个错误：\n读取瓦片失败: ")) << boxes[0].left(80).toStdString();
  EXPECT_TRUE(boxes[0].endsWith("……另有 1990 个错误"));
}

// Holds the job at the start of `level`: paused before any of its tiles is placed.
void hold_at_level(TileMosaicWindow* w, int level) {
  // Hooks in through job_created because a start makes a new worker. Call this before
  // start_convert; the hook stays on the window and holds later jobs too.
  QObject::connect(w, &TileMosaicWindow::job_created, w, [level](mosaic::TileMosaicWorker* job) {
    // The direct connection runs the lambda inside the emit, on the job's own thread, so the pause
    // is set before the job moves on to the level's tiles.
    QObject::connect(
        job, &mosaic::TileMosaicWorker::level_info, job,
        [job, level](int z, int, int, int) {
          if (z == level) job->pause();
        },
        Qt::DirectConnection);
  });
}

TEST_F(MosaicWindowTest, AStopDeletesOnlyWhatDidNotFinishOrNothing) {
  write_tile(root, 3, 2, 1, solid_tile(Qt::red));
  write_tile(root, 4, 5, 3, solid_tile(Qt::red));
  write_tile(root, 4, 5, 4, solid_tile(Qt::red));
  ASSERT_EQ(scan(root), 2);
  choose_output(out);
  hold_at_level(w, 4);
  // The first round agrees to the deletion, the second declines it. Both use the same window,
  // which also shows that a stopped window can start again.
  for (const char* answer : {"确定", "取消"}) {
    SCOPED_TRACE(answer);
    prompter.records.clear();
    w->start_convert();
    ASSERT_NE(w->worker(), nullptr);
    QSignalSpy finished(w->worker(), &mosaic::TileMosaicWorker::level_finished);
    // One name per level in table order: outputs[0] is level 3 and outputs[1] is level 4.
    const QStringList outputs = w->current_output_files();
    ASSERT_EQ(outputs.size(), 2);
    // Level 3 done, level 4's file begun and held.
    ASSERT_TRUE(test::wait_for([&] { return finished.count() == 1 && QFile::exists(outputs[1]); }));
    EXPECT_EQ(finished[0], (QList<QVariant>{3, true}));

    prompter.answer_button(answer);
    w->stop_convert();
    EXPECT_EQ(prompter.message_titles(), QStringList{"停止转换"});
    EXPECT_EQ(prompter.message_texts(), QStringList{"是否删除已生成的不完整文件？"});
    EXPECT_FALSE(button("pause_btn")->isEnabled());
    EXPECT_FALSE(button("stop_btn")->isEnabled());
    EXPECT_EQ(w->statusBar()->currentMessage(), "已停止");
    // The files are checked once the worker has gone, when nothing can still be writing or
    // deleting them.
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(QFile::exists(outputs[0]));  // a finished level is always kept
    EXPECT_EQ(QFile::exists(outputs[1]), QString(answer) == "取消");
    EXPECT_TRUE(prompter.of_kind("dialog").isEmpty());
    EXPECT_TRUE(button("start_btn")->isEnabled());
    // Clears the kept files, so a leftover cannot satisfy the next round's wait for outputs[1].
    for (const QString& f : outputs) QFile::remove(f);
  }
}

TEST_F(MosaicWindowTest, PauseAndResume) {
  write_tile(root, 3, 2, 1, solid_tile(Qt::red));
  ASSERT_EQ(scan(root), 1);
  choose_output(out);
  // Level 3 is the single level here, so the hold keeps the job from finishing before the pause
  // button is tried.
  hold_at_level(w, 3);
  w->start_convert();
  // Held once its file is begun.
  ASSERT_TRUE(test::wait_for([&] { return QFile::exists(w->current_output_files().value(0)); }));
  // The hook paused the job, not the window. This first toggle therefore moves the window to
  // paused, and the second one resumes.
  w->toggle_pause();
  EXPECT_EQ(button("pause_btn")->text(), "继续转换");
  EXPECT_EQ(w->statusBar()->currentMessage(), "已暂停");
  w->toggle_pause();  // resumes the held job too
  EXPECT_EQ(button("pause_btn")->text(), "暂停转换");
  EXPECT_EQ(w->statusBar()->currentMessage(), "继续转换");
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(prompter.of_kind("dialog").size(), 1);
  EXPECT_TRUE(QFile::exists(w->current_output_files().value(0)));
}
