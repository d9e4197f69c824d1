/*
 * Runs one tile conversion at a time from a form and keeps the buttons in step with it.
 * start_conversion checks the paths, copies the form's values into a job, connects its signals and
 * gives it to the frame's runner. While it runs, its signals move the progress bar and store the
 * failure count; conversion_finished then waits for the thread, resets the buttons and reports the
 * outcome. conversion_thread_ marks a running job, and pausing or stopping does nothing while it
 * is null.
 */
#include "tools/ui/tile_converter_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <climits>
#include <optional>

#include "tools/arcgis_cache_convert.h"
#include "tools/ui/completion_dialog.h"
#include "tools/ui/projection_params.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/common/worker_runner.h"

namespace velmar::ui {

namespace {

// The two captions of the single pause button; it shows what the next click will do.
const QString PAUSE_TEXT = QStringLiteral("暂停");
const QString RESUME_TEXT = QStringLiteral("恢复");

// The converter's own additions: the format box's drop-down, check boxes, and the job buttons
// keeping their colours when disabled.
QString converter_style() {
  return style::combo_drop_down() +
         QStringLiteral(
             "QCheckBox { color: #333333; font-size: 12px; }"
             "QPushButton[role=\"start\"]:disabled { background-color: #4CAF50; color: #cccccc; }"
             "QPushButton[role=\"pause\"]:disabled { background-color: #ff9800; color: #cccccc; }"
             "QPushButton[role=\"stop\"]:disabled { background-color: #f44336; color: #cccccc; }");
}

// Qt shows the special text in place of the minimum, so -1 reads as "no limit" and 0 remains
// usable as a real zoom level.
QSpinBox* zoom_spin(const char* name, int initial) {
  auto* s = named(new QSpinBox, name);
  s->setRange(-1, 30);
  s->setSpecialValueText(QStringLiteral("不限"));
  s->setValue(initial);
  return s;
}

// Turns the -1 entry into an absent limit: -1 gives nullopt, 0 gives 0.
std::optional<int> zoom_limit(const QSpinBox* spin) {
  return spin->value() < 0 ? std::nullopt : std::optional<int>(spin->value());
}

}  // namespace

// Non-owning pointers, null until init_ui fills them; the window's widget tree owns the objects.
struct TileConverterWindow::Widgets {
  QLineEdit* source_edit = nullptr;
  QPushButton* source_btn = nullptr;
  QLineEdit* dest_edit = nullptr;
  QPushButton* dest_btn = nullptr;
  QComboBox* format_combo = nullptr;
  QSpinBox* min_zoom_spin = nullptr;
  QSpinBox* max_zoom_spin = nullptr;
  QSpinBox* threads_spin = nullptr;
  QCheckBox* conf_check = nullptr;
  QProgressBar* progress_bar = nullptr;
  QPushButton* start_btn = nullptr;
  QPushButton* pause_btn = nullptr;
  QPushButton* stop_btn = nullptr;
};

TileConverterWindow::TileConverterWindow()
    : ToolWindowFrame(FrameSpec{QStringLiteral("XYZ瓦片转ArcGIS Server缓存"), QSize(400, 470), true,
                                QStringLiteral("tile_converter"), 2000,
                                QStringLiteral("转换任务正在进行中，确定要停止并关闭窗口吗？"), converter_style()}),
      w_(std::make_unique<Widgets>()) {
  // The buttons must exist before connect_signals can use them.
  init_ui();
  connect_signals();
}

// A job still running is handed over by the frame's runner and ends on its own.
TileConverterWindow::~TileConverterWindow() = default;

void TileConverterWindow::init_ui() {
  Widgets& w = *w_;
  QVBoxLayout* layout = central_layout(this);

  auto* paths = new QGroupBox(QStringLiteral("路径设置"));
  auto* paths_grid = new QGridLayout(paths);
  paths_grid->setSpacing(10);
  const PathRow source = add_path_row(paths_grid, 0, QStringLiteral("输入路径:"), "source_edit", "source_btn",
                                      QStringLiteral("浏览"), false, QStringLiteral("选择源瓦片目录"), 60);
  const PathRow dest = add_path_row(paths_grid, 1, QStringLiteral("输出路径:"), "dest_edit", "dest_btn",
                                    QStringLiteral("浏览"), false, QStringLiteral("选择目标目录"), 60);
  // Relies on each path row having its label in column 0 of the grid.
  for (int row : {0, 1}) paths_grid->itemAtPosition(row, 0)->widget()->setFixedWidth(70);
  w.source_edit = source.edit;
  w.source_btn = source.button;
  w.dest_edit = dest.edit;
  w.dest_btn = dest.button;
  layout->addWidget(paths);

  auto* settings = new QGroupBox(QStringLiteral("转换设置"));
  auto* grid = new QGridLayout(settings);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  w.format_combo = named(new QComboBox, "format_combo");
  w.format_combo->addItems({QStringLiteral("TMS"), QStringLiteral("Google")});
  // By default there is no lower limit, while the upper one is a real 30, not "no limit".
  w.min_zoom_spin = zoom_spin("min_zoom_spin", -1);
  w.max_zoom_spin = zoom_spin("max_zoom_spin", 30);
  w.threads_spin = named(new QSpinBox, "threads_spin");
  w.threads_spin->setRange(1, 32);
  w.threads_spin->setValue(8);
  w.conf_check = named(new QCheckBox(QStringLiteral("创建配置文件")), "conf_check");
  w.conf_check->setChecked(true);
  const std::pair<const char*, QWidget*> rows[] = {{"源瓦片格式:", w.format_combo},
                                                   {"最小缩放级别:", w.min_zoom_spin},
                                                   {"最大缩放级别:", w.max_zoom_spin},
                                                   {"线程数:", w.threads_spin}};
  int row = 0;
  for (const auto& [label, field] : rows) {
    grid->addWidget(new QLabel(QString::fromUtf8(label)), row, 0);
    grid->addWidget(field, row++, 1);
  }
  // After the loop row is 4, so the check box goes below the four fields and spans both columns.
  grid->addWidget(w.conf_check, row, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  layout->addWidget(settings);

  w.progress_bar = named(new QProgressBar, "progress_bar");
  // The bar counts in percent, matching the value update_progress computes.
  w.progress_bar->setRange(0, 100);
  w.progress_bar->setValue(0);
  w.progress_bar->setAlignment(Qt::AlignCenter);
  layout->addWidget(w.progress_bar);

  auto* buttons = new QHBoxLayout;
  w.start_btn = role_button(QStringLiteral("开始转换"), "start_btn", "start");
  w.pause_btn = role_button(PAUSE_TEXT, "pause_btn", "pause");
  w.stop_btn = role_button(QStringLiteral("停止"), "stop_btn", "stop");
  buttons->addWidget(w.start_btn);
  buttons->addWidget(w.pause_btn);
  buttons->addWidget(w.stop_btn);
  layout->addLayout(buttons);
  layout->addStretch();

  // No job exists yet; start_conversion enables these two and conversion_finished disables them
  // again.
  w.pause_btn->setEnabled(false);
  w.stop_btn->setEnabled(false);
}

void TileConverterWindow::connect_signals() {
  Widgets& w = *w_;
  connect(w.source_btn, &QPushButton::clicked, this, &TileConverterWindow::browse_source_path);
  connect(w.dest_btn, &QPushButton::clicked, this, &TileConverterWindow::browse_dest_path);
  connect(w.start_btn, &QPushButton::clicked, this, &TileConverterWindow::start_conversion);
  connect(w.pause_btn, &QPushButton::clicked, this, &TileConverterWindow::pause_conversion);
  connect(w.stop_btn, &QPushButton::clicked, this, &TileConverterWindow::stop_conversion);
}

void TileConverterWindow::browse_source_path() {
  choose_folder_into(this, QStringLiteral("选择源瓦片目录"), w_->source_edit);
}

void TileConverterWindow::browse_dest_path() {
  choose_folder_into(this, QStringLiteral("选择目标目录"), w_->dest_edit);
}

// The checks run from cheap to lasting: the target folder is created last, so a wrong source path
// leaves nothing behind on disk. mkpath also succeeds when the folder already exists.
void TileConverterWindow::start_conversion() {
  Widgets& w = *w_;
  const QString warn = QStringLiteral("警告");
  const QString source = w.source_edit->text().trimmed(), dest = w.dest_edit->text().trimmed();
  if (source.isEmpty()) return prompter().warning(this, warn, QStringLiteral("请选择源路径！"));
  if (dest.isEmpty()) return prompter().warning(this, warn, QStringLiteral("请选择目标路径！"));
  if (!QFileInfo(source).isDir()) return prompter().warning(this, warn, QStringLiteral("源路径不存在！"));
  if (!QDir().mkpath(dest)) return prompter().warning(this, warn, QStringLiteral("无法创建目标目录: %1").arg(dest));

  // Created without a parent: if the runner does not take the job, it is still ours and is deleted
  // below.
  auto* job = new arcgis::ConversionThread;
  // The format is passed in lower case, "tms" or "google", and the zoom limits as optionals.
  job->set_params(source, dest, w.format_combo->currentText().toLower(), zoom_limit(w.min_zoom_spin),
                  zoom_limit(w.max_zoom_spin), w.threads_spin->value(), w.conf_check->isChecked());
  // All signals are connected before the start, so even a very short job cannot end unheard.
  connect(job, &arcgis::ConversionThread::progress_signal, this, &TileConverterWindow::update_progress);
  // Only the failure count is kept. conversion_finished reads it, so the summary has to arrive
  // before the end signal.
  connect(job, &arcgis::ConversionThread::summary_signal, this, [this](int, int failed, int) { job_failed_ = failed; });
  connect(job, &arcgis::ConversionThread::finished_signal, this, &TileConverterWindow::conversion_finished);
  // The callback gives the runner a way to ask this job to stop.
  if (!runner()->start(job, [job] { job->stop(); })) {
    delete job;
    return;
  }
  // Set only after a successful start, so a refused job leaves the window idle. Signals emitted on
  // the job's thread are queued until this slot returns, so clearing the failure count here cannot
  // wipe out a result.
  conversion_thread_ = job;
  job_dest_ = dest;
  job_failed_ = 0;
  w.start_btn->setEnabled(false);
  w.pause_btn->setEnabled(true);
  w.stop_btn->setEnabled(true);
  w.pause_btn->setText(PAUSE_TEXT);
  w.progress_bar->setValue(0);
  // An empty format hides the bar's text until the first progress report sets one.
  w.progress_bar->setFormat(QString());
}

void TileConverterWindow::pause_conversion() {
  if (!conversion_thread_) return;
  // The job itself is asked for its state, not the button's caption, and the caption then follows.
  if (conversion_thread_->is_paused()) {
    conversion_thread_->resume();
    w_->pause_btn->setText(PAUSE_TEXT);
  } else {
    conversion_thread_->pause();
    w_->pause_btn->setText(RESUME_TEXT);
  }
}

void TileConverterWindow::stop_conversion() {
  if (!conversion_thread_) return;
  // The job may finish while the question is open, so the pointer is tested again after the
  // answer. The buttons are left alone here; conversion_finished resets them once the job has
  // really ended.
  if (prompter().confirm(this, QStringLiteral("确认"), QStringLiteral("确定要停止转换吗？"), PromptIcon::Question,
                         false, QStringLiteral("是"), QStringLiteral("否")) &&
      conversion_thread_)
    conversion_thread_->stop();
}

void TileConverterWindow::update_progress(int current, int total) {
  // Guards the division below; a report without a total leaves the bar as it was.
  if (total <= 0) return;
  // The product is formed in 64 bits: 30,000,000 tiles times 100 is 3,000,000,000, beyond a 32-bit
  // int.
  const int percent = int(qint64(current) * 100 / total);
  // The bar is capped at 100 while the text keeps the computed figure; 300 of 1200 reads "300/1200
  // (25%)".
  w_->progress_bar->setValue(qMin(percent, 100));
  w_->progress_bar->setFormat(QStringLiteral("%1/%2 (%3%)").arg(current).arg(total).arg(percent));
}

void TileConverterWindow::conversion_finished(bool success, const QString& message) {
  Widgets& w = *w_;
  // Copied before the wait and the dialogs, so the report describes this job even if the members
  // change meanwhile.
  const int failed = job_failed_;
  const QString dest = job_dest_;
  // The end is the job's last act: its thread only has to leave.
  runner()->stop_and_wait(INT_MAX);
  // Cleared once the wait is over; from here on pause and stop are ignored and conversion_thread()
  // returns null.
  conversion_thread_ = nullptr;
  // The buttons return to idle before any message opens, so each way out below leaves the window
  // ready for another job.
  w.start_btn->setEnabled(true);
  w.pause_btn->setEnabled(false);
  w.stop_btn->setEnabled(false);
  w.pause_btn->setText(PAUSE_TEXT);
  if (!success) return prompter().critical(this, QStringLiteral("错误"), message);
  // A stopped job is recognised by its message, not by the success flag. Testing it before the
  // failure count keeps a stopped job with failed tiles from being reported as complete.
  if (message == arcgis::ConversionThread::STOPPED_MESSAGE)
    return prompter().information(this, QStringLiteral("已停止"), QStringLiteral("转换已停止"));
  // In the text below, the two-string arg() fills %2 and %3 in one pass, so a percent sequence
  // inside the message is not replaced by the path.
  if (failed > 0) {
    // Some tiles could not be converted: the counts go with the offer to open the folder.
    auto* dialog =
        new CompletionDialog(QStringLiteral("转换完成"), QSize(480, 170),
                             QStringLiteral("转换已完成，但有 %1 个瓦片转换失败。\n%2\n输出目录: %3\n是否打开该目录?")
                                 .arg(failed)
                                 .arg(message, QDir::toNativeSeparators(dest)),
                             QStringLiteral("确定"), this);
    return run_completion_dialog(dialog, dest);
  }
  // Reached only by a job that succeeded, was not stopped and had no failed tiles.
  run_completion_dialog(CompletionDialog::for_cache_converter(dest, this), dest);
}

}  // namespace velmar::ui
