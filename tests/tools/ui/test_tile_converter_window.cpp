// The ArcGIS cache converter window: its form, the refusals before a start, a finished run
// (with and without failed tiles), pause and a confirmed stop.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "../tile_fixtures.h"
#include "platform/platform.h"
#include "support/ui/recording_prompter.h"
#include "support/wait_for.h"
#include "tool_window_testing.h"
#include "tools/arcgis_cache_convert.h"
#include "tools/ui/tile_converter_window.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::find;

namespace {

// Starts each test with a source folder of two good tiles and the window from get_instance(),
// which TearDown deletes again. choose() sets the two paths, and wait_idle() must succeed before
// results, dialogs or opened folders are checked, since the conversion runs on its own thread.
class ConverterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_desktop_opener([this](const QUrl& url) {
      opened << url.toLocalFile();
      return true;
    });
    w = TileConverterWindow::get_instance();
    src = dir.filePath("src");
    // Zoom 3, column 2, rows 1 and 2. The totals expected below count these two tiles.
    write_tile(src, 3, 2, 1, solid_tile(Qt::red));
    write_tile(src, 3, 2, 2, solid_tile(Qt::green));
  }
  void TearDown() override {
    // Drops the opener that captured `this` before the fixture goes away.
    platform::set_desktop_opener({});
    delete TileConverterWindow::existing_instance();
  }
  QPushButton* button(const char* name) { return find<QPushButton>(w, name); }
  void choose(const QString& source, const QString& dest) {
    find<QLineEdit>(w, "source_edit")->setText(source);
    find<QLineEdit>(w, "dest_edit")->setText(dest);
  }
  // Returns the outcome instead of asserting, so that ASSERT_TRUE in the caller ends the test
  // itself on a timeout.
  bool wait_idle() {
    return test::wait_for([&] { return !w->conversion_thread() && !w->job_running(); });
  }
  // In the order start, pause, stop, as the expected lists below assume.
  std::vector<bool> buttons() {
    return {button("start_btn")->isEnabled(), button("pause_btn")->isEnabled(), button("stop_btn")->isEnabled()};
  }
  static int files_in(const QString& root) {
    int n = 0;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++n;
    return n;
  }

  test::RecordingPrompter prompter;
  test::ScopedPrompter scope{prompter};
  QTemporaryDir dir;
  QString src;
  QStringList opened;
  TileConverterWindow* w = nullptr;
};

}  // namespace

TEST_F(ConverterWindowTest, FormAndIdleState) {
  EXPECT_EQ(w->windowTitle(), "XYZ瓦片转ArcGIS Server缓存");
  EXPECT_EQ(w->maximumSize(), QSize(400, 470));
  auto* format = find<QComboBox>(w, "format_combo");
  EXPECT_EQ(format->count(), 2);
  EXPECT_EQ(format->itemText(0), "TMS");
  EXPECT_EQ(format->itemText(1), "Google");
  auto* min = find<QSpinBox>(w, "min_zoom_spin");
  auto* max = find<QSpinBox>(w, "max_zoom_spin");
  // -1 means no lower limit, and the spin box shows a text in its place.
  EXPECT_EQ(min->value(), -1);
  EXPECT_EQ(min->text(), "不限");
  EXPECT_EQ(max->value(), 30);
  EXPECT_EQ(max->minimum(), -1);
  EXPECT_EQ(find<QSpinBox>(w, "threads_spin")->value(), 8);
  EXPECT_EQ(find<QSpinBox>(w, "threads_spin")->maximum(), 32);
  EXPECT_TRUE(find<QCheckBox>(w, "conf_check")->isChecked());
  EXPECT_EQ(find<QLineEdit>(w, "source_edit")->placeholderText(), "选择源瓦片目录");
  EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(button("pause_btn")->text(), "暂停");
}

TEST_F(ConverterWindowTest, RefusalsInOrder) {
  struct Case {
    QString source, dest, text;
  };
  // A plain file in the place of a folder: creating "plain/out" beneath it must fail, whatever
  // rights the user has.
  write_bytes(dir.filePath("plain"), "x");
  // The first case lacks both paths and reports the source alone, so the source is checked first.
  // Blank text counts as empty for either path.
  const Case cases[] = {
      {"", "", "请选择源路径！"},
      {"  ", dir.filePath("out"), "请选择源路径！"},
      {src, " ", "请选择目标路径！"},
      {dir.filePath("missing"), dir.filePath("out"), "源路径不存在！"},
      {src, dir.filePath("plain/out"), QString("无法创建目标目录: %1").arg(dir.filePath("plain/out"))},
  };
  for (const Case& c : cases) {
    // Each case must see its own message and nothing left from the case before.
    prompter.records.clear();
    choose(c.source, c.dest);
    w->start_conversion();
    EXPECT_EQ(prompter.message_titles(), QStringList{"警告"});
    EXPECT_EQ(prompter.message_texts(), QStringList{c.text});
    EXPECT_FALSE(w->job_running());
  }
}

TEST_F(ConverterWindowTest, AFinishedRunOffersTheFolderItWroteTo) {
  const QString out = dir.filePath("new/cache");  // created with its parents
  choose(src, out);
  find<QComboBox>(w, "format_combo")->setCurrentText("Google");
  prompter.answer_dialog([](QDialog&) { return QDialog::Accepted; });
  w->start_conversion();
  // Start is off while the job runs, and pause and stop are on.
  EXPECT_EQ(buttons(), (std::vector<bool>{false, true, true}));
  find<QLineEdit>(w, "dest_edit")->setText(dir.filePath("elsewhere"));  // changes nothing now
  ASSERT_TRUE(wait_idle());
  // The source path 3/2/1 is zoom/column/row, while the cache puts the row before the column. With
  // the Google layout row 1 keeps its number.
  EXPECT_TRUE(QFile::exists(out + "/L03/R00000001/C00000002.png"));
  // conf_check is ticked by default, so a finished run also leaves the configuration file.
  EXPECT_TRUE(QFile::exists(out + "/conf.txt"));
  ASSERT_EQ(prompter.of_kind("dialog").size(), 1);
  EXPECT_EQ(prompter.of_kind("dialog")[0].title, "转换完成");
  // The folder offered is the one fixed at the start, not the text now in dest_edit.
  EXPECT_EQ(opened, QStringList{out});
  EXPECT_TRUE(prompter.message_texts().isEmpty());
  auto* bar = find<QProgressBar>(w, "progress_bar");
  EXPECT_EQ(bar->value(), 100);
  EXPECT_EQ(bar->format(), "2/2 (100%)");
  EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false}));
}

TEST_F(ConverterWindowTest, FailedTilesAreCountedAndNothingConvertedIsAnError) {
  // A third tile that cannot be decoded. The run goes on past it and counts it, giving 2 + 1 = 3.
  write_bytes(src + "/3/2/3.png", "not an image");
  choose(src, dir.filePath("out"));
  QString shown;
  prompter.answer_dialog([&](QDialog& d) {
    shown = d.findChild<QLabel*>()->text();
    // Declining the dialog must open nothing, as `opened` shows below.
    return QDialog::Rejected;
  });
  w->start_conversion();
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(shown.contains("有 1 个瓦片转换失败")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("成功: 2, 失败: 1, 总计: 3")) << shown.toStdString();
  EXPECT_TRUE(opened.isEmpty());

  // The one tile of this source fails, so nothing is converted and an error box takes the place of
  // the completion dialog.
  write_bytes(dir.filePath("bad/3/2/1.png"), "not an image");
  choose(dir.filePath("bad"), dir.filePath("out2"));
  w->start_conversion();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(prompter.of_kind("dialog").size(), 1);  // no "转换已完成!" for this one
  EXPECT_EQ(prompter.message_titles(), QStringList{"错误"});
  EXPECT_EQ(prompter.message_texts(), QStringList{"没有成功转换任何瓦片！成功: 0, 失败: 1, 总计: 1"});
}

TEST_F(ConverterWindowTest, PauseThenAConfirmedStop) {
  // The gate takes the place of a source tile and holds its reader until release(), so the run
  // cannot finish while the buttons are tried.
  test::FifoGate gate(src + "/3/2/7.png");
  ASSERT_TRUE(gate.made());
  choose(src, dir.filePath("out"));
  // With a single worker, the one held at the gate is the whole run; further threads could go on
  // converting beside it.
  find<QSpinBox>(w, "threads_spin")->setValue(1);
  w->start_conversion();
  ASSERT_TRUE(gate.wait_reader());

  w->pause_conversion();
  EXPECT_EQ(button("pause_btn")->text(), "恢复");
  // Checked without a wait while the worker is still at the gate, so is_paused() has to report the
  // request, not a worker that has come to rest.
  EXPECT_TRUE(w->conversion_thread()->is_paused());
  w->pause_conversion();
  EXPECT_EQ(button("pause_btn")->text(), "暂停");
  EXPECT_FALSE(w->conversion_thread()->is_paused());

  // "否" keeps the job going; "是" stops it.
  prompter.answer_button("否");
  w->stop_conversion();
  EXPECT_EQ(prompter.message_titles(), QStringList{"确认"});
  EXPECT_EQ(prompter.message_texts(), QStringList{"确定要停止转换吗？"});
  // The button order is fixed as well as the texts.
  EXPECT_EQ(prompter.records.last().buttons, (QStringList{"是", "否"}));
  EXPECT_TRUE(w->job_running());
  w->pause_conversion();  // held: nothing more is converted
  prompter.answer_button("是");
  w->stop_conversion();
  // A confirmed stop leaves pause and stop enabled until the job ends, whereas the batch window
  // turns pause off at once.
  EXPECT_EQ(buttons(), (std::vector<bool>{false, true, true}));  // until the job's end
  // Has to come before wait_idle(): the worker cannot notice the stop while it is held at the
  // gate.
  gate.release();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(prompter.message_titles().last(), "已停止");
  EXPECT_EQ(prompter.message_texts().last(), "转换已停止");
  EXPECT_TRUE(prompter.of_kind("dialog").isEmpty());
  // The configuration file belongs to finished runs; a stopped one must not leave it, although
  // conf_check is ticked.
  EXPECT_FALSE(QFile::exists(dir.filePath("out/conf.txt")));
  EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false}));
  // The job was stopped while paused, so the label must have gone back for the next run.
  EXPECT_EQ(button("pause_btn")->text(), "暂停");
}
