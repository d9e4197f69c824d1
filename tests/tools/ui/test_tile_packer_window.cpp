// The MBTiles packer window: its form, the metadata fields as parsed, the refusals before a
// start, a finished run with the completion dialog, pause and stop, and a confirmed close.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUrl>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <thread>

#include "../tile_fixtures.h"
#include "platform/platform.h"
#include "support/ui/recording_prompter.h"
#include "support/wait_for.h"
#include "tool_window_testing.h"
#include "tools/pack_job.h"
#include "tools/ui/tile_packer_window.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::find;

namespace {

// Exercises the MBTiles packer window in two ways: its static field parsers directly, and whole
// runs through the form with a recording prompter standing in for the user. The fixture writes
// three tiles of level 3, so a plain run ends with three rows and a bar at 3 of 3. Tests that need
// a job caught in the middle put a gate where a fourth tile would be, wait until the job is
// reading it, act on the window, and then release it. Ends are judged by the prompter's records,
// the button states and the files left on disk.
class PackerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_desktop_opener([this](const QUrl& url) {
      opened << url.toLocalFile();
      return true;
    });
    w = TilePackerWindow::get_instance();
    tiles = dir.filePath("tiles");
    write_tile(tiles, 3, 2, 1, solid_tile(Qt::red));
    write_tile(tiles, 3, 2, 2, solid_tile(Qt::green));
    write_tile(tiles, 3, 3, 1, solid_tile(Qt::blue));
  }
  void TearDown() override {
    platform::set_desktop_opener({});
    // Asks for the current instance instead of using w, because the closing test lets the window
    // delete itself and w then dangles. The instance is null in that case, and deleting null does
    // nothing.
    delete TilePackerWindow::existing_instance();
  }
  QPushButton* button(const char* name) { return find<QPushButton>(w, name); }
  void choose(const QString& input, const QString& output) {
    // setText works although the input field is read-only; that flag blocks typing, not code.
    find<QLineEdit>(w, "input_edit")->setText(input);
    find<QLineEdit>(w, "output_edit")->setText(output);
  }
  bool wait_idle() {
    return test::wait_for([&] { return !w->worker() && !w->job_running(); });
  }
  // Buttons as (start, pause, stop, browse) enabled.
  std::vector<bool> buttons() {
    // The last value joins both browse buttons: true means both are enabled, false that at least
    // one is not.
    return {button("start_btn")->isEnabled(), button("pause_btn")->isEnabled(), button("stop_btn")->isEnabled(),
            button("input_btn")->isEnabled() && button("output_btn")->isEnabled()};
  }
  QStringList leftovers() const {
    // Looks in the top of the temporary folder, hidden names included, but not in subfolders. A
    // test that writes its output deeper has to check that folder itself.
    return QDir(dir.path()).entryList({"*.part*", "*.probe"}, QDir::Files | QDir::Hidden);
  }

  test::RecordingPrompter prompter;
  test::ScopedPrompter scope{prompter};
  QTemporaryDir dir;
  QString tiles;
  QStringList opened;
  TilePackerWindow* w = nullptr;
};

qint64 tile_rows(const QString& path) {
  // Opening read-only cannot create the file, so a missing output throws instead of counting as an
  // empty database.
  SQLite::Database db(QFile::encodeName(path).toStdString(), SQLite::OPEN_READONLY);
  return db.execAndGet("SELECT count(*) FROM tiles").getInt64();
}

}  // namespace

TEST(PackerWindowFields, BoundsAreTakenOnlyWhenCompleteAndOrdered) {
  struct Case {
    const char *lon, *lat;
    bool valid;
  };
  // Each field needs exactly two numbers, the first strictly below the second, so 116,116 is
  // refused. "-inf,inf" is in order and parses as numbers, so order alone is not enough to accept
  // a pair.
  const Case cases[] = {
      {"116.0,117.0", "39.0,40.0", true}, {" 116 , 117 ", "39,40", true}, {"117,116", "39,40", false},  // reversed
      {"116,117", "40,39", false},        {"116", "39,40", false},                                      // one number
      {"116,117,118", "39,40", false},    {"", "39,40", false},           {"116,117", "", false},
      {"a,117", "39,40", false},          {"116,116", "39,40", false},  // empty range
      {"-inf,inf", "39,40", false},
  };
  for (const Case& c : cases) {
    const auto b = TilePackerWindow::parse_user_bounds(c.lon, c.lat);
    EXPECT_EQ(b.has_value(), c.valid) << c.lon << " / " << c.lat;
  }
  // The longitude pair gives west and east, the latitude pair south and north.
  const auto b = TilePackerWindow::parse_user_bounds("116,117", "39,40");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->west, 116.0);
  EXPECT_EQ(b->south, 39.0);
  EXPECT_EQ(b->east, 117.0);
  EXPECT_EQ(b->north, 40.0);
}

TEST(PackerWindowFields, CentreNeedsBothFieldsInRange) {
  struct Case {
    const char *lonlat, *zoom;
    bool valid;
  };
  // The limits themselves are valid: -180,-90 at zoom 0 and 180,90 at zoom 22. Zoom has to be a
  // whole number, so 1.5 is refused, and an empty zoom is not taken as 0.
  const Case cases[] = {
      {"116.5,39.5", "10", true},    {"116.5,39.5", "", false},  // empty zoom
      {"116.5,39.5", "-1", false},   {"116.5,95", "10", false},  // zoom -1, latitude 95
      {"181,39.5", "10", false},     {"-180,-90", "0", true},      {"180,90", "22", true},  {"116.5", "10", false},
      {"116.5,39.5,1", "10", false}, {"116.5,39.5", "1.5", false}, {"x,39.5", "10", false}, {"", "10", false},
  };
  for (const Case& c : cases) {
    const auto m = TilePackerWindow::parse_user_center(c.lonlat, c.zoom);
    EXPECT_EQ(m.has_value(), c.valid) << c.lonlat << " / " << c.zoom;
  }
  // Spaces around the numbers and the comma are ignored.
  const auto m = TilePackerWindow::parse_user_center(" 116.5, 39.5 ", " 10 ");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->lon, 116.5);
  EXPECT_EQ(m->lat, 39.5);
  EXPECT_EQ(m->zoom, 10);
}

TEST_F(PackerWindowTest, FormAndIdleState) {
  EXPECT_EQ(w->windowTitle(), "瓦片转MBTiles");
  // Equal minimum and maximum sizes make the window fixed.
  EXPECT_EQ(w->minimumSize(), QSize(400, 480));
  EXPECT_EQ(w->maximumSize(), QSize(400, 480));
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(w->statusBar()->currentMessage(), "就绪");
  EXPECT_EQ(find<QLineEdit>(w, "bounds_lon_edit")->placeholderText(), "如: 116.0,117.0");
  EXPECT_EQ(find<QLineEdit>(w, "center_zoom_edit")->placeholderText(), "如: 10");
  EXPECT_TRUE(find<QLineEdit>(w, "input_edit")->isReadOnly());
  EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(button("pause_btn")->text(), "暂停转换");
}

TEST_F(PackerWindowTest, TheSaveDialogAddsTheExtension) {
  // The extension is compared without regard to case, so out.MBTILES stays as typed. Another
  // suffix is not replaced: out.db becomes out.db.mbtiles.
  const std::pair<QString, QString> cases[] = {
      {dir.filePath("out"), dir.filePath("out.mbtiles")},
      {dir.filePath("out.MBTILES"), dir.filePath("out.MBTILES")},
      {dir.filePath("out.db"), dir.filePath("out.db.mbtiles")},
  };
  for (const auto& [typed, expect] : cases) {
    prompter.answer_file(typed);
    w->browse_output();
    EXPECT_EQ(find<QLineEdit>(w, "output_edit")->text(), expect);
  }
  // value(0) gives a default record when nothing was asked, so a missing dialog fails the
  // comparison instead of reading out of range.
  EXPECT_EQ(prompter.of_kind("save_file").value(0).title, "保存 MBTiles 文件");
  EXPECT_EQ(prompter.of_kind("save_file").value(0).text, "MBTiles 文件 (*.mbtiles);;所有文件 (*)");
}

TEST_F(PackerWindowTest, RefusalsBeforeAnythingStarts) {
  // Both fields are still empty here.
  w->start_convert();
  EXPECT_EQ(prompter.message_titles(), QStringList{"警告"});
  EXPECT_EQ(prompter.message_texts(), QStringList{"请选择瓦片目录和输出文件"});

  // A folder that cannot hold files: a regular file stands where the folder should be.
  write_bytes(dir.filePath("plain"), "x");
  choose(tiles, dir.filePath("plain/out.mbtiles"));
  w->start_convert();
  // The records were not cleared, so the first warning is still in the list and the new error is
  // the second.
  ASSERT_EQ(prompter.message_texts().size(), 2);
  EXPECT_EQ(prompter.message_titles().last(), "错误");
  EXPECT_TRUE(prompter.message_texts().last().startsWith("无法创建输出文件: "))
      << prompter.message_texts().last().toStdString();
  // Longer than the bare prefix means that some reason follows, without tying the test to the
  // system's wording.
  EXPECT_GT(prompter.message_texts().last().size(), QString("无法创建输出文件: ").size());
  EXPECT_FALSE(w->job_running());
  EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false, true}));
}

TEST_F(PackerWindowTest, AFinishedRunOffersTheFolderAndDropsItsJob) {
  const QString out = dir.filePath("out/packed.mbtiles");
  QDir().mkpath(dir.filePath("out"));
  choose(tiles, out);
  // Unusable bounds do not refuse the start; the run goes on and message_texts stays empty.
  find<QLineEdit>(w, "bounds_lon_edit")->setText("117,116");  // reversed: computed instead
  prompter.answer_dialog([](QDialog&) { return QDialog::Accepted; });
  w->start_convert();
  // A QPointer turns null when the job is deleted, which a plain pointer could not show.
  QPointer<packer::PackJob> job = w->worker();
  ASSERT_TRUE(job);
  EXPECT_EQ(buttons(), (std::vector<bool>{false, true, true, false}));
  ASSERT_TRUE(wait_idle());
  // The window can let go of the job before the job object is deleted, so this needs a wait of its
  // own.
  EXPECT_TRUE(test::wait_for([&] { return job.isNull(); }));  // deleted after the run

  ASSERT_EQ(prompter.of_kind("dialog").size(), 1);
  EXPECT_EQ(prompter.of_kind("dialog")[0].title, "转换完成");
  EXPECT_EQ(opened, QStringList{dir.filePath("out")});
  EXPECT_TRUE(prompter.message_texts().isEmpty());
  EXPECT_EQ(tile_rows(out), 3);
  auto* bar = find<QProgressBar>(w, "progress_bar");
  EXPECT_EQ(bar->maximum(), 3);
  EXPECT_EQ(bar->value(), 3);
  EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false, true}));
  EXPECT_TRUE(leftovers().isEmpty());
  // The output is in out/, where leftovers() does not look, so this folder is listed separately.
  EXPECT_TRUE(QDir(dir.filePath("out")).entryList(QDir::Files) == QStringList{"packed.mbtiles"});
}

TEST_F(PackerWindowTest, AFailedRunLeavesAnExistingOutputAsItWas) {
  const QString out = dir.filePath("keep.mbtiles");
  // The content is not a database, so the byte comparison at the end would show any write to the
  // file.
  write_bytes(out, "the user's earlier file");
  QDir().mkpath(dir.filePath("empty"));
  // The folder exists but has no tiles, so the start is accepted and the run itself fails.
  choose(dir.filePath("empty"), out);
  w->start_convert();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(prompter.message_titles(), QStringList{"错误"});
  EXPECT_EQ(prompter.message_texts(), QStringList{"未找到任何瓦片文件"});
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "the user's earlier file");
  EXPECT_TRUE(leftovers().isEmpty());
  EXPECT_TRUE(prompter.of_kind("dialog").isEmpty());
}

TEST_F(PackerWindowTest, PauseResumeAndStopEndWithUserCancelInIdle) {
  // The gate takes the place of a fourth tile, x 3 and y 9. The job blocks when it reads it and
  // stays there until the release.
  test::FifoGate gate(tiles + "/3/3/9.png");
  ASSERT_TRUE(gate.made());
  const QString out = dir.filePath("stopped.mbtiles");
  choose(tiles, out);
  w->start_convert();
  ASSERT_TRUE(gate.wait_reader());
  auto* bar = find<QProgressBar>(w, "progress_bar");
  // Three of four done means that the real tiles are through and the job is held on the gate, so
  // it cannot end during the pause and stop steps.
  ASSERT_TRUE(test::wait_for([&] { return bar->value() == 3 && bar->maximum() == 4; }));

  w->toggle_pause();
  EXPECT_TRUE(w->is_paused());
  EXPECT_EQ(button("pause_btn")->text(), "继续转换");
  w->toggle_pause();
  EXPECT_FALSE(w->is_paused());
  EXPECT_EQ(button("pause_btn")->text(), "暂停转换");

  w->stop_convert();
  // Between the stop and the job's end all the buttons are off: the job is still held in its read,
  // so neither a new start nor a second stop is offered.
  EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false, false}));
  // The held read has to return before the job can act on the stop, so the release comes before
  // the wait.
  gate.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(prompter.message_titles(), QStringList{"错误"});
  // A stop ends like a failed run, with an error box and no completion dialog, and no output file
  // remains.
  EXPECT_EQ(prompter.message_texts(), QStringList{"用户取消"});
  EXPECT_TRUE(prompter.of_kind("dialog").isEmpty());
  EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(button("pause_btn")->text(), "暂停转换");
  EXPECT_FALSE(QFileInfo::exists(out));
  EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(PackerWindowTest, AConfirmedCloseWaitsForTheJobThenShowsItsEnd) {
  test::FifoGate gate(tiles + "/3/3/9.png");
  ASSERT_TRUE(gate.made());
  choose(tiles, dir.filePath("closing.mbtiles"));
  w->start_convert();
  ASSERT_TRUE(gate.wait_reader());
  QPointer<packer::PackJob> job = w->worker();
  ASSERT_TRUE(job);
  // Lets the job go once the close has told it to stop (the close waits without a limit).
  packer::PackJob* running = job.data();
  // close() blocks this thread until the job ends, and the job is held on the gate, so another
  // thread has to release it. The loop gives up after 30000 waits of 1 ms, at least 30 seconds,
  // and releases anyway, so the close is not left waiting on the gate. Put no ASSERT between here
  // and the join: an early return would destroy a joinable thread and end the program.
  std::thread releaser([&gate, running] {
    for (int i = 0; i < 30000 && !running->stop_requested(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate.release();
  });
  // Taken before the close, because the window deletes itself afterwards and w must not be used
  // from then on.
  QPointer<TilePackerWindow> window = w;
  prompter.answer_button("确定");
  w->close();
  releaser.join();
  EXPECT_EQ(prompter.message_titles().value(0), "确认退出");
  EXPECT_EQ(prompter.message_texts().value(0), "转换任务正在进行中，确定要停止并关闭窗口吗？");
  // The deletion happens after close() has returned, so it is waited for.
  ASSERT_TRUE(test::wait_for([&] { return window.isNull(); }));
  EXPECT_TRUE(prompter.of_kind("dialog").isEmpty());
  // The job's end is still reported, as the second message after the close question.
  EXPECT_EQ(prompter.message_texts().value(1), "用户取消");
  EXPECT_EQ(TilePackerWindow::existing_instance(), nullptr);
}
