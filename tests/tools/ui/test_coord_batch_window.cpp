// The batch converter window: loading a table, choosing columns and systems, the refusals
// before a start, a finished, a stopped and a failed run as the user sees them.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/ui/recording_prompter.h"
#include "support/wait_for.h"
#include "tools/coord_systems.h"
#include "tools/ui/coord_batch_window.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

// A missing child is recorded as a failure under its name, yet the test goes on with the null
// pointer that is returned.
template <class T>
T* find(QWidget* root, const char* name) {
  T* w = root->findChild<T*>(QLatin1String(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// True when the file took the whole of `bytes`. Callers wrap it in ASSERT_TRUE, so a test does not
// go on with a table that was not fully written.
bool write_text(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Works on the window handed out by get_instance(), which TearDown deletes so that the next test
// starts from default fields. Dialogs are answered by `prompter`, and folders the window wants
// opened end up in `opened`. A run goes load(), set the output field, start_conversion(), then
// wait_idle() before the results are looked at.
class BatchWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reports success without starting a desktop program, so a test can check which folder was to
    // be opened.
    platform::set_desktop_opener([this](const QUrl& url) {
      opened << url.toLocalFile();
      return true;
    });
    w = CoordBatchWindow::get_instance();
  }
  void TearDown() override {
    // The opener set in SetUp captured `this`, so it has to be replaced before the fixture is
    // destroyed.
    platform::set_desktop_opener({});
    // A window left with a job hands its thread over, told to stop.
    delete CoordBatchWindow::existing_instance();
  }
  QString path(const QString& name) const { return dir.filePath(name); }

  // Chooses `file` in the input dialog and waits for its columns.
  bool load(const QString& file) {
    prompter.answer_file(file);
    // The spy is in place before the selection, so a load that ends inside select_input_file() is
    // counted too.
    QSignalSpy loaded(w, &CoordBatchWindow::data_loaded);
    w->select_input_file();
    // False both when no signal came and when its first argument reported a failed read. The &&
    // also keeps loaded[0] from being read on an empty spy.
    return test::wait_for([&] { return loaded.count() == 1; }) && loaded[0][0].toBool();
  }
  // Idle means that the window holds no thread and reports no job. ASSERT_TRUE leaves just this
  // helper, so after a timeout the calling test still runs its remaining checks.
  void wait_idle() {
    ASSERT_TRUE(test::wait_for([&] { return !w->convert_thread() && !w->job_running(); }));
  }

  test::RecordingPrompter prompter;
  // Declared after `prompter`, so it is built on a live object and destroyed before it.
  test::ScopedPrompter scope{prompter};
  QTemporaryDir dir;
  QStringList opened;
  CoordBatchWindow* w = nullptr;
};

}  // namespace

// The expected pairs show that the first matching header wins, even when a better one follows:
// "city" is taken for Y although "lat" comes later. Upper-case LNG and LAT are found as well, and
// headers without a match give empty names instead of a guess.
TEST(CoordBatchColumns, AutoDetectionBySubstringInFileOrder) {
  struct Case {
    QStringList headers;
    QString x, y;
  };
  const Case cases[] = {
      {{"city", "lon", "lat"}, "lon", "city"},  // "city" holds "y": a Y column
      {{"名称", "经度", "纬度"}, "经度", "纬度"},
      {{"X坐标", "Y坐标"}, "X坐标", "Y坐标"},
      {{"id", "Easting", "Northing"}, "Easting", "Northing"},
      {{"LNG", "LAT"}, "LNG", "LAT"},
      {{"a", "b"}, "", ""},
  };
  for (const Case& c : cases) {
    const auto [x, y] = CoordBatchWindow::identify_xy(c.headers);
    EXPECT_EQ(x, c.x) << c.headers.join(',').toStdString();
    EXPECT_EQ(y, c.y) << c.headers.join(',').toStdString();
  }
}

TEST_F(BatchWindowTest, LayoutDefaultsAndTheParametersShownForTheSystems) {
  EXPECT_EQ(w->windowTitle(), "坐标投影转换");
  EXPECT_EQ(w->maximumSize(), QSize(400, 400));
  auto* src = find<QComboBox>(w, "src_combo");
  auto* dst = find<QComboBox>(w, "dst_combo");
  EXPECT_EQ(src->currentText(), coord_names::GCJ02_LONLAT);
  EXPECT_EQ(dst->currentText(), coord_names::WGS84_LONLAT);
  EXPECT_EQ(src->count(), 10);
  for (const char* b : {"start_btn", "pause_btn", "stop_btn"}) EXPECT_FALSE(find<QPushButton>(w, b)->isEnabled()) << b;
  auto* utm = find<QSpinBox>(w, "utm_spin");
  auto* meridian = find<QDoubleSpinBox>(w, "meridian_spin");
  EXPECT_EQ(utm->value(), 50);
  EXPECT_EQ(meridian->value(), 117.0);
  // isVisibleTo() tells whether the widget would appear if the window were shown, so these checks
  // work on a window that has not been shown.
  EXPECT_FALSE(utm->isVisibleTo(w));
  EXPECT_FALSE(meridian->isVisibleTo(w));
  // Either side can call for a parameter: a UTM target brings up the zone, and a Gauss source then
  // adds the meridian while the zone stays.
  dst->setCurrentText(coord_names::WGS84_UTM);
  EXPECT_TRUE(utm->isVisibleTo(w));
  EXPECT_FALSE(meridian->isVisibleTo(w));
  src->setCurrentText(coord_names::XIAN80_GAUSS);
  EXPECT_TRUE(utm->isVisibleTo(w));
  EXPECT_TRUE(meridian->isVisibleTo(w));
}

TEST_F(BatchWindowTest, LoadingATableFillsTheColumnsAndEnablesStart) {
  ASSERT_TRUE(write_text(path("t.csv"), "city,lon,lat\n北京,116.39,39.9\n"));
  ASSERT_TRUE(load(path("t.csv")));
  auto* x = find<QComboBox>(w, "x_combo");
  auto* y = find<QComboBox>(w, "y_combo");
  EXPECT_EQ(x->count(), 3);
  EXPECT_EQ(x->currentText(), "lon");
  // Y falls on "city" by the detection rule tested above; the window takes over the detected pair
  // as it is.
  EXPECT_EQ(y->currentText(), "city");
  EXPECT_TRUE(find<QPushButton>(w, "start_btn")->isEnabled());
  EXPECT_EQ(find<QLineEdit>(w, "input_edit")->toolTip(), path("t.csv"));
  EXPECT_EQ(find<QProgressBar>(w, "progress_bar")->format(), "%p%");

  // An unreadable file: a box, the lists stay empty and start stays off.
  ASSERT_TRUE(write_text(path("bad.xlsx"), "not a workbook"));
  EXPECT_FALSE(load(path("bad.xlsx")));
  // Down from the three columns of t.csv: a failed load also clears what an earlier table left in
  // the lists, so old column names cannot be paired with another file.
  EXPECT_EQ(x->count(), 0);
  EXPECT_FALSE(find<QPushButton>(w, "start_btn")->isEnabled());
  ASSERT_FALSE(prompter.message_texts().isEmpty());
  EXPECT_TRUE(prompter.message_texts().last().startsWith("读取文件失败: "));
}

// The filter's extension is appended unless the typed name already ends in a table extension. So
// c.txt becomes c.txt.csv, while d.XLSX stays as typed, in spite of its capitals and of the CSV
// filter.
TEST_F(BatchWindowTest, TheSaveDialogAddsTheExtensionOfItsFilter) {
  struct Case {
    QString typed, filter, expect;
  };
  const Case cases[] = {
      {path("a"), "Excel文件 (*.xlsx)", path("a.xlsx")},
      {path("b"), "CSV文件 (*.csv)", path("b.csv")},
      {path("c.txt"), "CSV文件 (*.csv)", path("c.txt.csv")},
      {path("d.XLSX"), "CSV文件 (*.csv)", path("d.XLSX")},
  };
  for (const Case& c : cases) {
    prompter.answer_file(c.typed, c.filter);
    EXPECT_EQ(w->select_output_file(), c.expect);
    EXPECT_EQ(find<QLineEdit>(w, "output_edit")->text(), c.expect);
  }
  EXPECT_EQ(prompter.of_kind("save_file").last().title, "选择输出文件");
  EXPECT_EQ(prompter.of_kind("save_file").last().text, "Excel文件 (*.xlsx);;CSV文件 (*.csv)");
}

// Each call removes one obstacle and runs into the next: no input, equal systems, no output,
// output equal to input. The lists compared at the end therefore fix the order of the checks as
// well as their texts.
TEST_F(BatchWindowTest, StartRefusesInOrder) {
  w->start_conversion();
  ASSERT_TRUE(write_text(path("t.csv"), "lon,lat\n116,39\n"));
  ASSERT_TRUE(load(path("t.csv")));
  // The target still has its WGS84 default, so this makes both sides equal.
  find<QComboBox>(w, "src_combo")->setCurrentText(coord_names::WGS84_LONLAT);
  w->start_conversion();
  find<QComboBox>(w, "dst_combo")->setCurrentText(coord_names::GCJ02_LONLAT);
  w->start_conversion();  // no output: a warning, then the save dialog, cancelled
  // The blanks have to be trimmed before the comparison; otherwise the padded path would pass for
  // a different file and the input could be overwritten.
  find<QLineEdit>(w, "output_edit")->setText("  " + path("t.csv") + " ");
  w->start_conversion();  // the input itself, typed
  EXPECT_EQ(prompter.message_texts(), QStringList({"请先选择输入文件", "源格式和目标格式相同，无需转换",
                                                   "请先选择输出文件路径", "输出文件不能与输入文件相同"}));
  EXPECT_EQ(prompter.message_titles(), QStringList({"警告", "警告", "警告", "警告"}));
  EXPECT_EQ(prompter.of_kind("save_file").size(), 1);
  EXPECT_EQ(w->convert_thread(), nullptr);
  EXPECT_FALSE(w->job_running());
}

TEST_F(BatchWindowTest, ATypedOutputIsWrittenAndTheCompletionDialogNamesItsFolder) {
  ASSERT_TRUE(write_text(path("t.csv"), "id,lon,lat\n007,116.397428,39.909187\n"));
  ASSERT_TRUE(load(path("t.csv")));
  // The output gets a folder of its own, so the checks below can tell it from the folder of the
  // input.
  QDir(dir.path()).mkdir("out");
  const QString out = dir.filePath("out/result.xlsx");
  find<QLineEdit>(w, "output_edit")->setText(out);
  QString dialog_text;
  // The label is read inside the handler, where the dialog is at hand. Accepted stands for
  // agreeing to open the folder, which `opened` confirms later.
  prompter.answer_dialog([&](QDialog& d) {
    dialog_text = d.findChild<QLabel*>()->text();
    return int(QDialog::Accepted);
  });
  w->start_conversion();
  // The buttons must have changed by the time start_conversion() returns, not just when the run
  // ends.
  EXPECT_FALSE(find<QPushButton>(w, "start_btn")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(w, "stop_btn")->isEnabled());
  wait_idle();
  EXPECT_TRUE(QFileInfo::exists(out));
  EXPECT_EQ(dialog_text, "转换已完成!\n输出目录: " + dir.filePath("out") + "\n是否打开该目录?");
  EXPECT_EQ(opened, QStringList{dir.filePath("out")});
  EXPECT_TRUE(prompter.message_texts().isEmpty());
  EXPECT_TRUE(find<QPushButton>(w, "start_btn")->isEnabled());
  // The bar is back at 0 once the run is over, unlike the tile converter window, which stays at
  // 100.
  EXPECT_EQ(find<QProgressBar>(w, "progress_bar")->value(), 0);
}

TEST_F(BatchWindowTest, PauseThenStopEndsTheRunWithOnlyTheStopNotice) {
  QByteArray csv = "lon,lat,id\n";
  // The table has to be large: with a few rows the run could end before the pause takes hold, and
  // waiting_paused() would not become true.
  for (int i = 0; i < 300000; ++i) csv += "116.5,39.5," + QByteArray::number(i) + '\n';
  ASSERT_TRUE(write_text(path("big.csv"), csv));
  ASSERT_TRUE(load(path("big.csv")));
  find<QLineEdit>(w, "output_edit")->setText(path("big_out.csv"));
  w->start_conversion();
  auto* pause = find<QPushButton>(w, "pause_btn");
  w->toggle_pause();
  EXPECT_EQ(pause->text(), "继续");
  // The button text changes at once, but the worker may reach its pause point later. The stop is
  // meant to meet a thread that is really held, so wait for that.
  ASSERT_TRUE(test::wait_for([&] { return w->convert_thread() && w->convert_thread()->waiting_paused(); }));
  // Stopping has to wake the held thread; if it stayed paused, wait_idle() would time out.
  w->stop_conversion();
  EXPECT_FALSE(pause->isEnabled());
  EXPECT_FALSE(find<QPushButton>(w, "start_btn")->isEnabled());  // until the job has ended
  wait_idle();
  EXPECT_EQ(prompter.message_titles(), QStringList{"已停止"});
  EXPECT_EQ(prompter.message_texts(), QStringList{"转换已停止。"});
  EXPECT_TRUE(prompter.of_kind("dialog").isEmpty());
  EXPECT_FALSE(QFileInfo::exists(path("big_out.csv")));
  // Hidden files are listed too, so a partial output left in this folder under another name would
  // show up beside big.csv.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.csv"});
  // The run was stopped while paused, so the label must have been reset for the next one.
  EXPECT_EQ(pause->text(), "暂停");
  EXPECT_EQ(find<QProgressBar>(w, "progress_bar")->value(), 0);
}

TEST_F(BatchWindowTest, AFailedRunShowsItsReason) {
  ASSERT_TRUE(write_text(path("t.csv"), "lon,lat\nabc,39\n"));
  ASSERT_TRUE(load(path("t.csv")));
  find<QLineEdit>(w, "output_edit")->setText(path("o.csv"));
  w->start_conversion();
  wait_idle();
  EXPECT_EQ(prompter.message_titles(), QStringList{"错误"});
  // The header counts as row 1, so the first data row is reported as row 2.
  EXPECT_EQ(prompter.message_texts(), QStringList{"转换失败: 第 2 行“lon”列的值不是有效数字: \"abc\""});
}

TEST_F(BatchWindowTest, ClosingWhileConvertingAsksAndAConfirmedCloseStopsTheJob) {
  QByteArray csv = "lon,lat\n";
  for (int i = 0; i < 300000; ++i) csv += "116.5,39.5\n";
  ASSERT_TRUE(write_text(path("big.csv"), csv));
  ASSERT_TRUE(load(path("big.csv")));
  find<QLineEdit>(w, "output_edit")->setText(path("big_out.csv"));
  w->start_conversion();
  w->toggle_pause();  // held, so the job is still running when the window closes
  ASSERT_TRUE(test::wait_for([&] { return w->convert_thread() && w->convert_thread()->waiting_paused(); }));
  // With the cancel answer close() returns false, and the held job must survive the attempt.
  prompter.answer_button("取消");
  EXPECT_FALSE(w->close());
  EXPECT_TRUE(w->job_running());
  // `w` keeps its value after the window is destroyed, whereas the QPointer turns null and so
  // proves the deletion.
  QPointer<CoordBatchWindow> guard = w;
  prompter.answer_button("确定");
  EXPECT_TRUE(w->close());
  EXPECT_FALSE(w->job_running());
  // The job's end was queued before the deletion: its stop notice still shows, nothing else.
  ASSERT_TRUE(test::wait_for([&] { return prompter.records.size() == 3; }));
  // Event processing outside a running loop may leave deferred deletions pending, so they are sent
  // explicitly; a null receiver covers every object waiting for one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
  EXPECT_EQ(prompter.message_titles(), QStringList({"确认退出", "确认退出", "已停止"}));
  EXPECT_TRUE(prompter.of_kind("dialog").isEmpty());
  EXPECT_FALSE(QFileInfo::exists(path("big_out.csv")));
  // The next request builds a fresh window with empty fields.
  w = CoordBatchWindow::get_instance();
  EXPECT_TRUE(find<QLineEdit>(w, "input_edit")->text().isEmpty());
  EXPECT_EQ(find<QComboBox>(w, "x_combo")->count(), 0);
}
