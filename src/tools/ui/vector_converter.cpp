/*
 * Runs the vector conversion window: a file list, two coordinate systems, a folder and a format
 * feed one conversion at a time, while edits to the list or source system trigger a debounced
 * projection check in the background. Each run and each check gets its own WorkerRunner and a
 * generation number; results with an older number are dropped, so a worker can be abandoned
 * without waiting for it. A run goes from start_conversion() through worker signals to
 * conversion_finished(), or leaves early through stop_conversion(); both exits use forget_run()
 * and set_idle(). The check only warns: start_conversion() does not consult its result.
 */
#include "tools/ui/vector_converter.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>

#include "tools/proj_transform.h"
#include "tools/ui/completion_dialog.h"
#include "tools/ui/projection_params.h"
#include "tools/vector_convert.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/common/ui_timings.h"
#include "ui/common/worker_runner.h"

namespace velmar::ui {

namespace {

const QString START_TEXT = QStringLiteral("开始转换");
const QString STOP_TEXT = QStringLiteral("停止转换");
// handle_status_message() compares this for exact equality, down to the ellipsis character; any
// other status text leaves the bar's format alone.
const QString SAVING = QStringLiteral("正在保存文件…");
// Each file gets an equal slice of the bar whatever its feature count, so 3 files give a range of
// 0 to 3000.
constexpr int FILE_STEPS = 1000;  // progress bar steps per file

QString converter_style() {
  return style::combo_drop_down() +
         QStringLiteral(
             "QGroupBox { font-size: 12px; color: #333333; }"
             "QListWidget { background-color: white; border: 1px solid #cccccc; border-radius: 4px;"
             " font-size: 12px; color: #333333; }"
             "QPushButton[role=\"add\"] { background-color: #ff9800; }"
             "QPushButton[role=\"delete\"] { background-color: #f44336; }"
             "QPushButton[role=\"clear\"] { background-color: #6c757d; }"
             "QPushButton[role=\"add\"], QPushButton[role=\"delete\"], QPushButton[role=\"clear\"] { color: white;"
             " border: none; border-radius: 4px; padding: 6px 12px; font-size: 12px; }"
             "QPushButton[role=\"param\"] { background-color: #e0e0e0; color: #888888; border: 1px solid #cccccc;"
             " border-radius: 4px; padding: 6px 6px; font-size: 12px; }");
}

// The item text doubles as the key: it is passed unchanged to the projection checker and to the
// transform lookup. If `current` matches no item, the selection stays where it was.
QComboBox* system_combo(const char* name, const QString& current) {
  auto* c = named(new QComboBox, name);
  for (const vector::ProjDef& d : vector::proj_defs()) c->addItem(d.name);
  c->setCurrentText(current);
  return c;
}

QPushButton* disabled_button(const QString& text, const char* name) {
  QPushButton* b = role_button(text, name, "param", 60);
  b->setEnabled(false);
  return b;
}

}  // namespace

struct VectorConverter::Widgets {
  QComboBox* src_combo = nullptr;
  QComboBox* dst_combo = nullptr;
  QPushButton* src_param_btn = nullptr;
  QPushButton* dst_param_btn = nullptr;
  QLineEdit* save_edit = nullptr;
  QPushButton* browse_btn = nullptr;
  QComboBox* format_combo = nullptr;
  QPushButton* format_btn = nullptr;
  QListWidget* file_list = nullptr;
  QProgressBar* progress_bar = nullptr;
  QPushButton* add_btn = nullptr;
  QPushButton* del_btn = nullptr;
  QPushButton* clear_btn = nullptr;
  QPushButton* convert_btn = nullptr;
};

VectorConverter::VectorConverter()
    : ToolWindowFrame(FrameSpec{QStringLiteral("矢量转换"), QSize(400, 500), true, QStringLiteral("vector"), 2000,
                                QStringLiteral("转换任务正在进行中，确定要停止并关闭窗口吗？"), converter_style()}),
      w_(std::make_unique<Widgets>()) {
  debounce_ = named(new QTimer(this), "debounce_timer");
  debounce_->setSingleShot(true);
  // The widgets must exist before connect_signals() dereferences them. The source system is also
  // preselected while nothing is connected, so building the window schedules no check.
  init_ui();
  connect_signals();
}

// Runs and checks still going are handed over by their runners and end on their own.
VectorConverter::~VectorConverter() = default;

void VectorConverter::init_ui() {
  Widgets& w = *w_;
  QVBoxLayout* layout = central_layout(this);

  auto* settings = new QGroupBox(QStringLiteral("转换设置"));
  auto* grid = new QGridLayout(settings);
  grid->setSpacing(10);
  w.src_combo = system_combo("src_combo", vector::names::GCJ02_MERCATOR);
  w.dst_combo = system_combo("dst_combo", vector::names::WGS84_MERCATOR);
  w.src_param_btn = disabled_button(QStringLiteral("参数"), "src_param_btn");
  w.dst_param_btn = disabled_button(QStringLiteral("参数"), "dst_param_btn");
  w.save_edit = named(new QLineEdit, "save_edit");
  w.save_edit->setReadOnly(true);
  w.save_edit->setPlaceholderText(QStringLiteral("选择保存目录"));
  w.browse_btn = role_button(QStringLiteral("浏览"), "browse_btn", "browse", 60);
  w.format_combo = named(new QComboBox, "format_combo");
  // start_conversion() looks the format up again by combo index, so the items must stay in the
  // order of format_driver().
  for (const vector::OutputFormat& f : vector::format_driver()) w.format_combo->addItem(f.label);
  w.format_btn = disabled_button(QStringLiteral("格式"), "format_btn");
  const std::tuple<const char*, QWidget*, QPushButton*> rows[] = {
      {"源坐标系:", w.src_combo, w.src_param_btn},
      {"目标坐标系:", w.dst_combo, w.dst_param_btn},
      {"保存位置:", w.save_edit, w.browse_btn},
      {"保存格式:", w.format_combo, w.format_btn},
  };
  int row = 0;
  for (const auto& [label, field, btn] : rows) {
    grid->addWidget(new QLabel(QString::fromUtf8(label)), row, 0);
    grid->addWidget(field, row, 1);
    // The row advances only here, after label, field and button have all been placed on it.
    grid->addWidget(btn, row++, 2);
  }
  grid->setColumnStretch(1, 1);
  layout->addWidget(settings);

  layout->addWidget(new QLabel(QStringLiteral("文件列表:")));
  w.file_list = named(new QListWidget, "file_list");
  w.file_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  layout->addWidget(w.file_list, 1);

  w.progress_bar = named(new QProgressBar, "progress_bar");
  w.progress_bar->setAlignment(Qt::AlignCenter);
  w.progress_bar->setVisible(false);
  layout->addWidget(w.progress_bar);

  auto* buttons = new QHBoxLayout;
  w.add_btn = role_button(QStringLiteral("添加"), "add_btn", "add");
  w.del_btn = role_button(QStringLiteral("删除"), "del_btn", "delete");
  w.clear_btn = role_button(QStringLiteral("清空"), "clear_btn", "clear");
  w.convert_btn = role_button(START_TEXT, "convert_btn", "start");
  buttons->addWidget(w.add_btn);
  buttons->addWidget(w.del_btn);
  buttons->addWidget(w.clear_btn);
  buttons->addStretch();
  buttons->addWidget(w.convert_btn);
  layout->addLayout(buttons);
  // The first call creates the status bar, so it takes its space now and later messages do not
  // shift the layout.
  statusBar();
}

void VectorConverter::connect_signals() {
  Widgets& w = *w_;
  connect(w.browse_btn, &QPushButton::clicked, this, &VectorConverter::browse_save_dir);
  connect(w.add_btn, &QPushButton::clicked, this, &VectorConverter::add_files);
  connect(w.del_btn, &QPushButton::clicked, this, &VectorConverter::del_files);
  connect(w.clear_btn, &QPushButton::clicked, this, &VectorConverter::clear_files);
  connect(w.convert_btn, &QPushButton::clicked, this, &VectorConverter::on_convert_click);
  // Only the source system matters to the projection check; changing the target one starts none.
  connect(w.src_combo, &QComboBox::currentTextChanged, this, &VectorConverter::on_src_crs_changed);
  connect(debounce_, &QTimer::timeout, this, &VectorConverter::_start_projection_check);
}

// Looks at this class's own per-run runner instead of the frame's. A stopped run has already left
// run_runner_, so it no longer counts even while its thread winds down, and closing the window
// then asks nothing.
bool VectorConverter::job_running() const { return run_runner_ && run_runner_->is_running(); }

// Kept apart from job_running(), so a check in progress does not bring up the close confirmation.
bool VectorConverter::check_running() const { return check_runner_ && check_runner_->is_running(); }

bool VectorConverter::stop_job_and_wait(int ms) {
  // Without a current run there is nothing to wait for, which counts as ended.
  if (!run_runner_) return true;
  return run_runner_->stop_and_wait(ms < 0 ? INT_MAX : ms);
}

void VectorConverter::browse_save_dir() { choose_folder_into(this, QStringLiteral("选择保存目录"), w_->save_edit); }

void VectorConverter::add_files() {
  FilePrompt p;
  p.parent = this;
  p.title = QStringLiteral("添加矢量文件");
  p.filter = QStringLiteral("矢量文件 (*.shp *.kml *.kmz *.dxf *.geojson);;所有文件 (*)");
  const QStringList files = prompter().open_files(p);
  if (files.isEmpty()) return;
  // Files are appended to what is already listed without a duplicate test; a path added twice is
  // handed to the worker twice.
  w_->file_list->addItems(files);
  debounce_check();
}

void VectorConverter::del_files() {
  // selectedItems() returns a separate list, so the loop is not disturbed when a deleted item
  // removes itself from the widget.
  for (QListWidgetItem* item : w_->file_list->selectedItems()) delete item;
  debounce_check();
}

void VectorConverter::clear_files() {
  w_->file_list->clear();
  debounce_check();
}

void VectorConverter::on_src_crs_changed() { debounce_check(); }

void VectorConverter::debounce_check() {
  // Starting a running timer restarts it, so a burst of edits leads to one check: with 300 ms,
  // edits at 0, 100 and 250 ms give a single check at 550 ms.
  debounce_->start(ui_timing_ms(QStringLiteral("vector_check_debounce_ms"), 300));
}

void VectorConverter::_start_projection_check() {
  QStringList paths;
  for (int i = 0; i < w_->file_list->count(); ++i) paths << w_->file_list->item(i)->text();
  if (paths.isEmpty()) return;
  // A check still running is dropped: told to stop, it ends on its own and its result is ignored.
  delete check_runner_.data();
  // The lambda below keeps this number by value while the member moves on. If check 1 reports
  // after check 2 has started, 1 differs from 2 and the result is dropped.
  const int generation = ++check_generation_;
  ++checks_started_;
  auto* checker = new vector::ProjectionChecker(paths, w_->src_combo->currentText());
  connect(checker, &vector::ProjectionChecker::finished, this,
          [this, generation](const QStringList& mismatched, const QString& detected) {
            if (generation == check_generation_) on_projection_check_finished(mismatched, detected);
          });
  check_runner_ = new WorkerRunner(this);
  check_runner_->start(checker, [checker] { checker->stop(); });
  statusBar()->showMessage(QStringLiteral("正在检测投影类型..."));
}

// Picks the advice by keyword in the detected name, testing Mercator before longitude/latitude; a
// name with neither is shown as it is with general advice. No mismatch means no message, but
// check_done is emitted in both cases.
void VectorConverter::on_projection_check_finished(const QStringList& mismatched, const QString& detected) {
  statusBar()->clearMessage();
  if (!mismatched.isEmpty()) {
    QString desc, suggestion;
    if (detected.contains(QStringLiteral("墨卡托"))) {
      desc = QStringLiteral("墨卡托投影");
      suggestion = QStringLiteral(
          "请将源坐标系投影参数修改为正确的墨卡托投影参数（例如：WGS84 Web墨卡托投影 或 GCJ02 Web墨卡托投影）");
    } else if (detected.contains(QStringLiteral("经纬度"))) {
      desc = QStringLiteral("经纬度投影");
      suggestion =
          QStringLiteral("请将源坐标系投影参数修改为正确的经纬度投影参数（例如：WGS84经纬度投影 或 GCJ02经纬度投影）");
    } else {
      desc = detected;
      suggestion = QStringLiteral("请将源坐标系投影参数修改为正确的投影参数");
    }
    prompter().warning(this, QStringLiteral("投影类型不匹配"),
                       QStringLiteral("系统检测到你选择的SHP数据，坐标系投影为: %1\n%2").arg(desc, suggestion));
  }
  emit check_done();
}

void VectorConverter::on_convert_click() {
  if (converting_) {
    stop_conversion();
  } else {
    start_conversion();
  }
}

// Validates everything before touching any state, so each early return leaves the window as it
// was. Only after the last refusal are the counters reset, the worker wired up and the button
// switched to stop.
void VectorConverter::start_conversion() {
  Widgets& w = *w_;
  const QString hint = QStringLiteral("提示");
  const QString folder = w.save_edit->text().trimmed();
  if (folder.isEmpty()) return prompter().warning(this, hint, QStringLiteral("请先选择保存位置。"));
  if (!QFileInfo(folder).isDir()) return prompter().warning(this, hint, QStringLiteral("保存位置目录无效。"));
  const QString src = w.src_combo->currentText(), dst = w.dst_combo->currentText();
  vector::TransformFunc transform;
  // A throwing lookup leaves `transform` empty, so an exception and an empty result end in the
  // same unsupported-pair message.
  try {
    transform = vector::get_vectorized_transform_func(src, dst);
  } catch (const std::exception&) {
  }
  if (!transform)
    return prompter().critical(this, QStringLiteral("错误"),
                               QStringLiteral("不支持的坐标系转换：%1 -> %2").arg(src, dst));
  QStringList paths;
  for (int i = 0; i < w.file_list->count(); ++i) paths << w.file_list->item(i)->text();
  if (paths.isEmpty()) return prompter().information(this, hint, QStringLiteral("没有待转换的文件。"));
  const QString ext = vector::format_driver().value(w.format_combo->currentIndex()).ext;
  // An empty text means the format accepts the target system; otherwise the text itself is shown
  // to the user.
  const QString refusal = vector::output_refusal(ext, dst);
  if (!refusal.isEmpty()) return prompter().warning(this, hint, refusal);

  stopped_by_user_ = false;
  files_ = paths.size();
  file_index_ = 0;
  file_base_ = 0;
  // Stays at 1 until the real total arrives, because update_progress() divides by it.
  file_total_ = 1;
  // A range of 0 to 1 at value 0 shows an empty bar during counting; a range of 0 to 0 would make
  // Qt show a busy animation.
  w.progress_bar->setRange(0, 1);
  w.progress_bar->setValue(0);
  w.progress_bar->setFormat(QStringLiteral("正在统计要素总数…"));
  w.progress_bar->setVisible(true);
  statusBar()->showMessage(QStringLiteral("正在统计要素总数…"));

  // Created without a parent, since a QObject that has one cannot be moved to another thread.
  auto* worker = new vector::ConvertWorker(paths, folder, ext, transform, dst);
  const int generation = ++run_generation_;
  // Only the current run reaches the window.
  const auto current = [this, generation] { return generation == run_generation_; };
  // Each lambda holds its own copy of `current`, because the signals arrive after this function
  // has returned. With the window as context object the handlers run on the GUI thread, and they
  // are disconnected when it is destroyed.
  connect(worker, &vector::ConvertWorker::file_started, this, [this, current](int index, int count) {
    if (current()) on_file_started(index, count);
  });
  connect(worker, &vector::ConvertWorker::total_ready, this, [this, current](int n) {
    if (current()) on_total_ready(n);
  });
  connect(worker, &vector::ConvertWorker::progress, this, [this, current](int v) {
    if (current()) update_progress(v);
  });
  connect(worker, &vector::ConvertWorker::finished, this, [this, current](int ok, int total) {
    if (current()) conversion_finished(ok, total);
  });
  // An error message does not end the run; the window returns to idle only through `finished` or a
  // stop.
  connect(worker, &vector::ConvertWorker::error, this, [this, current](const QString& text) {
    if (current()) prompter().warning(this, QStringLiteral("转换错误"), text);
  });
  connect(worker, &vector::ConvertWorker::notice, this, [this, current](const QString& text) {
    if (current()) prompter().information(this, QStringLiteral("提示"), text);
  });
  connect(worker, &vector::ConvertWorker::status_message, this, [this, current](const QString& text) {
    if (current()) handle_status_message(text);
  });
  // Every run gets a fresh runner, as the one from a stopped run may still be waiting for its
  // thread. Starting comes after the connections so that no early signal is missed.
  run_runner_ = new WorkerRunner(this);
  run_runner_->start(worker, [worker] { worker->stop(); });
  converting_ = true;
  w.convert_btn->setText(STOP_TEXT);
}

void VectorConverter::on_file_started(int index, int count_so_far) {
  // The worker's progress value counts across files, so the count reached so far is kept as the
  // base that update_progress() subtracts.
  file_index_ = index;
  file_base_ = count_so_far;
  file_total_ = 1;
}

void VectorConverter::on_total_ready(int total) {
  // A file with no features gets a total of 1, which keeps the division in update_progress()
  // valid.
  file_total_ = qMax(total, 1);
  w_->progress_bar->setRange(0, qMax(files_, 1) * FILE_STEPS);
  // Jumps to the start of this file's slice, even if the previous file did not fill its own.
  w_->progress_bar->setValue(file_index_ * FILE_STEPS);
  w_->progress_bar->setFormat(QStringLiteral("正在转换... %p%"));
}

void VectorConverter::update_progress(int value) {
  // With file_index_ 1, file_base_ 200, file_total_ 50 and value 225, this gives 25 * 1000 / 50 =
  // 500 and the bar goes to 1500. The product is 64-bit because 32 bits would overflow beyond
  // about 2.1 million features; values outside the file's span are clamped to its slice.
  const qint64 within = qBound<qint64>(0, qint64(value - file_base_) * FILE_STEPS / file_total_, FILE_STEPS);
  w_->progress_bar->setValue(int(qMin<qint64>(file_index_ * FILE_STEPS + within, w_->progress_bar->maximum())));
}

void VectorConverter::handle_status_message(const QString& text) {
  if (text == SAVING) w_->progress_bar->setFormat(QStringLiteral("数据保存中，请稍等…"));
  statusBar()->showMessage(text);
}

void VectorConverter::stop_conversion() {
  // Nothing to stop once the thread has ended; a pending finished signal then resets the window.
  if (!job_running()) return;
  if (!prompter().confirm(this, QStringLiteral("确认停止"), QStringLiteral("正在转换中，确定要停止吗？"),
                          PromptIcon::Question, false, QStringLiteral("是"), QStringLiteral("否")))
    return;
  stopped_by_user_ = true;
  // Runs before the notice below, so signals of the dropped run that arrive while it is open no
  // longer reach the window. If the run ended while the question was open, run_runner_ is already
  // null and only the generation moves.
  forget_run(true);
  set_idle();
  prompter().information(this, QStringLiteral("已停止"), QStringLiteral("转换已停止。"));
}

// The run is dropped (told to stop when `stopped`); its runner goes once its thread has ended.
void VectorConverter::forget_run(bool stopped) {
  // From here on the old run's lambdas fail their generation test, including for signals already
  // queued.
  ++run_generation_;
  WorkerRunner* runner = run_runner_.data();
  run_runner_ = nullptr;
  if (!runner) return;
  // An ended thread allows immediate deletion. A worker can also report its result shortly before
  // its thread ends, so a normal finish may take the deferred path below too.
  if (!runner->is_running()) {
    delete runner;
    return;
  }
  if (stopped) runner->request_stop();
  connect(runner, &WorkerRunner::finished, this, [this, runner, stopped] {
    // The runner is the sender of the signal being handled, so it must not be deleted directly
    // here.
    runner->deleteLater();
    if (stopped) emit retired_run_ended();
  });
}

void VectorConverter::set_idle() {
  // The file list, folder and combo choices are left alone, so the same conversion can be started
  // again.
  converting_ = false;
  w_->convert_btn->setText(START_TEXT);
  w_->progress_bar->setVisible(false);
  statusBar()->clearMessage();
}

void VectorConverter::conversion_finished(int succeeded, int total) {
  // Detaches the run and resets the controls before any dialog opens, so the window is already
  // idle behind it.
  forget_run(false);
  set_idle();
  if (!stopped_by_user_ && !user_aborted() && !is_closing()) {
    const QString folder = w_->save_edit->text().trimmed();
    // Partial success counts as success: 3 of 5 files opens the completion dialog with both
    // numbers. If files succeeded but the folder has since gone, neither dialog appears.
    if (succeeded > 0 && QFileInfo(folder).isDir()) {
      run_completion_dialog(CompletionDialog::for_vector_converter(succeeded, total, folder, this), folder);
    } else if (succeeded == 0) {
      prompter().warning(this, QStringLiteral("转换失败"), QStringLiteral("没有成功转换任何文件。"));
    }
  }
  // Emitted whichever branch was taken, also when the dialogs were suppressed.
  emit conversion_done();
}

}  // namespace velmar::ui
