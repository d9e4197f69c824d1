/*
 * Window that converts the two coordinate columns of a CSV or XLSX table in a background job.
 * Choosing a file clears the old column lists, reads the header in the background, fills the
 * lists, guesses the X and Y columns and enables the start button. Starting checks the inputs,
 * copies them into the job's parameters and connects its signals. Pause and stop reach the job
 * through convert_thread_, and on_conversion_finished sets the buttons for the next run. The pause
 * button's label doubles as the paused state, so code that starts or ends a job has to reset it.
 */
#include "tools/ui/coord_batch_window.h"

#include <QComboBox>
#include <QDoubleSpinBox>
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

#include "tools/convert_thread.h"
#include "tools/coord_systems.h"
#include "tools/coord_table.h"
#include "tools/ui/completion_dialog.h"
#include "tools/ui/projection_params.h"
#include "ui/common/background_call.h"
#include "ui/common/prompter.h"
#include "ui/common/worker_runner.h"

namespace velmar::ui {

namespace {

const QString PAUSE_TEXT = QStringLiteral("暂停");
const QString RESUME_TEXT = QStringLiteral("继续");
const QString BAR_FORMAT = QStringLiteral("%p%");

// Carries the result of the background read to the GUI thread. A filled error means the read
// failed; both fields empty means it gave no column names.
struct HeaderRead {
  QStringList header;
  QString error;
};

}  // namespace

// Quick access to the controls. Qt's parent-child tree owns them, so these are plain pointers and
// nothing here deletes them.
struct CoordBatchWindow::Widgets {
  QLineEdit* input_edit = nullptr;
  QPushButton* input_btn = nullptr;
  QLineEdit* output_edit = nullptr;
  QPushButton* output_btn = nullptr;
  QComboBox* x_combo = nullptr;
  QComboBox* y_combo = nullptr;
  QComboBox* src_combo = nullptr;
  QComboBox* dst_combo = nullptr;
  ProjectionParams params;
  QProgressBar* progress_bar = nullptr;
  QPushButton* start_btn = nullptr;
  QPushButton* pause_btn = nullptr;
  QPushButton* stop_btn = nullptr;
};

CoordBatchWindow::CoordBatchWindow()
    : ToolWindowFrame(
          FrameSpec{QStringLiteral("坐标投影转换"), QSize(400, 400), true, QStringLiteral("coord_batch"), 2000}),
      w_(std::make_unique<Widgets>()) {
  init_ui();
  connect_signals();
}

// Defaulted here and not in the header because unique_ptr needs the complete Widgets type to
// delete it.
CoordBatchWindow::~CoordBatchWindow() = default;

void CoordBatchWindow::init_ui() {
  Widgets& w = *w_;
  QVBoxLayout* layout = central_layout(this);

  auto* files = new QGroupBox(QStringLiteral("文件设置"));
  auto* files_layout = new QGridLayout(files);
  w.input_edit = named(new QLineEdit, "input_edit");
  // Read-only, so that a new path comes in through load_input, which also reads the header; a
  // typed path would leave the column lists on the old file.
  w.input_edit->setReadOnly(true);
  w.input_edit->setPlaceholderText(QStringLiteral("选择输入文件"));
  w.input_btn = role_button(QStringLiteral("浏览"), "input_btn", "browse");
  w.output_edit = named(new QLineEdit, "output_edit");
  w.output_edit->setPlaceholderText(QStringLiteral("选择输出文件"));
  w.output_btn = role_button(QStringLiteral("浏览"), "output_btn", "browse");
  files_layout->addWidget(new QLabel(QStringLiteral("输入:")), 0, 0);
  files_layout->addWidget(w.input_edit, 0, 1);
  files_layout->addWidget(w.input_btn, 0, 2);
  files_layout->addWidget(new QLabel(QStringLiteral("输出:")), 1, 0);
  files_layout->addWidget(w.output_edit, 1, 1);
  files_layout->addWidget(w.output_btn, 1, 2);
  layout->addWidget(files);

  auto* params = new QGroupBox(QStringLiteral("转换参数"));
  auto* grid = new QGridLayout(params);
  grid->setSpacing(10);
  w.x_combo = named(new QComboBox, "x_combo");
  w.y_combo = named(new QComboBox, "y_combo");
  w.src_combo = named(new QComboBox, "src_combo");
  w.dst_combo = named(new QComboBox, "dst_combo");
  w.src_combo->addItems(batch_formats());
  w.dst_combo->addItems(batch_formats());
  w.src_combo->setCurrentText(coord_names::GCJ02_LONLAT);
  w.dst_combo->setCurrentIndex(0);
  w.params = ProjectionParams::make();
  grid->addWidget(new QLabel(QStringLiteral("X坐标列:")), 0, 0);
  grid->addWidget(w.x_combo, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Y坐标列:")), 0, 2);
  grid->addWidget(w.y_combo, 0, 3);
  grid->addWidget(new QLabel(QStringLiteral("源坐标系:")), 1, 0);
  grid->addWidget(w.src_combo, 1, 1, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("目标坐标:")), 2, 0);
  grid->addWidget(w.dst_combo, 2, 1, 1, 3);
  grid->addWidget(w.params.utm_label, 3, 0);
  grid->addWidget(w.params.utm_spin, 3, 1);
  grid->addWidget(w.params.meridian_label, 3, 2);
  grid->addWidget(w.params.meridian_spin, 3, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  layout->addWidget(params);

  w.progress_bar = named(new QProgressBar, "progress_bar");
  // The job's progress goes straight to setValue, so it has to be a percentage in this range;
  // QProgressBar ignores values outside it.
  w.progress_bar->setRange(0, 100);
  w.progress_bar->setValue(0);
  w.progress_bar->setFormat(BAR_FORMAT);
  w.progress_bar->setAlignment(Qt::AlignCenter);
  layout->addWidget(w.progress_bar);

  auto* buttons = new QHBoxLayout;
  w.start_btn = role_button(QStringLiteral("开始转换"), "start_btn", "start", 100);
  w.pause_btn = role_button(PAUSE_TEXT, "pause_btn", "pause", 100);
  w.stop_btn = role_button(QStringLiteral("停止转换"), "stop_btn", "stop", 100);
  buttons->addStretch();
  buttons->addWidget(w.start_btn);
  buttons->addStretch();
  buttons->addWidget(w.pause_btn);
  buttons->addStretch();
  buttons->addWidget(w.stop_btn);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addStretch();

  w.start_btn->setEnabled(false);
  w.pause_btn->setEnabled(false);
  w.stop_btn->setEnabled(false);
  // The signals are not connected yet, so the first pair of systems is passed on by hand;
  // otherwise the projection fields would not be matched to it.
  on_format_changed();
}

void CoordBatchWindow::connect_signals() {
  Widgets& w = *w_;
  connect(w.input_btn, &QPushButton::clicked, this, &CoordBatchWindow::select_input_file);
  connect(w.output_btn, &QPushButton::clicked, this, [this] { select_output_file(); });
  connect(w.src_combo, &QComboBox::currentTextChanged, this, &CoordBatchWindow::on_format_changed);
  connect(w.dst_combo, &QComboBox::currentTextChanged, this, &CoordBatchWindow::on_format_changed);
  connect(w.start_btn, &QPushButton::clicked, this, &CoordBatchWindow::start_conversion);
  connect(w.pause_btn, &QPushButton::clicked, this, &CoordBatchWindow::toggle_pause);
  connect(w.stop_btn, &QPushButton::clicked, this, &CoordBatchWindow::stop_conversion);
}

void CoordBatchWindow::select_input_file() {
  FilePrompt p;
  p.parent = this;
  p.title = QStringLiteral("选择输入文件");
  p.filter = QStringLiteral("数据文件 (*.csv *.xlsx);;CSV文件 (*.csv);;Excel文件 (*.xlsx)");
  const FileAnswer a = prompter().open_file(p);
  if (!a.path.isEmpty()) load_input(a.path);
}

// The path is stored first because auto_load_data takes it from input_path_. The reset must come
// before the load, otherwise the new column names would be added after the old ones.
void CoordBatchWindow::load_input(const QString& path) {
  input_path_ = path;
  w_->input_edit->setText(path);
  w_->input_edit->setToolTip(path);
  reset_after_file_change();
  auto_load_data();
}

QString CoordBatchWindow::select_output_file() {
  FilePrompt p;
  p.parent = this;
  p.title = QStringLiteral("选择输出文件");
  p.dir = w_->output_edit->text().trimmed();
  p.filter = QStringLiteral("Excel文件 (*.xlsx);;CSV文件 (*.csv)");
  const FileAnswer a = prompter().save_file(p);
  if (a.path.isEmpty()) return {};
  QString path = a.path;
  const QString ext = table::extension_of(path);
  // A name with another ending or none gets one from the chosen filter: "points" with the CSV
  // filter becomes points.csv, and "points.txt" with the Excel filter becomes points.txt.xlsx.
  // With an empty filter text the ending is .csv.
  if (ext != QLatin1String(".xlsx") && ext != QLatin1String(".csv"))
    path += a.selected_filter.contains(QLatin1String("xlsx")) ? QStringLiteral(".xlsx") : QStringLiteral(".csv");
  output_path_ = path;
  w_->output_edit->setText(path);
  return path;
}

void CoordBatchWindow::reset_after_file_change() {
  Widgets& w = *w_;
  w.start_btn->setEnabled(false);
  w.pause_btn->setEnabled(false);
  w.stop_btn->setEnabled(false);
  w.pause_btn->setText(PAUSE_TEXT);
  w.progress_bar->setValue(0);
  w.x_combo->clear();
  w.y_combo->clear();
}

void CoordBatchWindow::auto_load_data() {
  const QString path = input_path_;
  if (table::format_of(path) == table::Format::Unknown) {
    prompter().critical(this, QStringLiteral("错误"),
                        QStringLiteral("不支持的文件格式: %1，仅支持 CSV 和 XLSX").arg(table::extension_of(path)));
    emit data_loaded(false);
    return;
  }
  w_->progress_bar->setFormat(QStringLiteral("正在读取文件..."));
  // A workbook is loaded whole by GDAL: never on the GUI thread.
  const int generation = ++load_generation_;
  // The worker gets its own copy of the path and touches no member or widget; the second callback
  // applies the result to the window.
  run_in_background<HeaderRead>(
      this,
      [path](const StopToken&) {
        HeaderRead r;
        r.header = table::read_header(path, &r.error);
        return r;
      },
      [this, generation](HeaderRead r) {
        // Two quick choices take, say, numbers 4 and 5. When read 4 comes back the counter is 5,
        // so its result is dropped before it can reset the bar text or fill the lists, and
        // data_loaded is not emitted for it.
        if (generation != load_generation_) return;  // another file was chosen meanwhile
        w_->progress_bar->setFormat(BAR_FORMAT);
        if (!r.error.isEmpty()) {
          prompter().critical(this, QStringLiteral("错误"), QStringLiteral("读取文件失败: %1").arg(r.error));
        } else if (r.header.isEmpty()) {
          prompter().critical(this, QStringLiteral("错误"), QStringLiteral("无法读取列名"));
        } else {
          w_->x_combo->addItems(r.header);
          w_->y_combo->addItems(r.header);
          auto_identify_xy(r.header);
          // A job may still be running on the previous file; on_conversion_finished then turns the
          // button on.
          w_->start_btn->setEnabled(!convert_thread_);
          emit data_loaded(true);
          return;
        }
        emit data_loaded(false);
      });
}

// Walks the columns from left to right and takes the first whose lower-cased name contains one of
// the words, so column order counts and word order does not. {"id", "Longitude", "Latitude"} gives
// Longitude through "lon" and Latitude through "lat". X and Y are searched separately, so one
// column can be returned for both.
std::pair<QString, QString> CoordBatchWindow::identify_xy(const QStringList& headers) {
  static const QStringList x_words{"x", "经度", "lon", "lng", "easting", "x坐标"};
  static const QStringList y_words{"y", "纬度", "lat", "northing", "y坐标"};
  const auto first = [&headers](const QStringList& words) {
    for (const QString& h : headers) {
      const QString lower = h.toLower();
      for (const QString& word : words)
        if (lower.contains(word)) return h;
    }
    return QString();
  };
  return {first(x_words), first(y_words)};
}

void CoordBatchWindow::auto_identify_xy(const QStringList& headers) {
  const auto [x, y] = identify_xy(headers);
  // The lists were filled from the same headers in the same order, so the index fits both. Without
  // a match the list stays on its first column.
  if (!x.isEmpty()) w_->x_combo->setCurrentIndex(headers.indexOf(x));
  if (!y.isEmpty()) w_->y_combo->setCurrentIndex(headers.indexOf(y));
}

void CoordBatchWindow::on_format_changed() {
  w_->params.show_for(w_->src_combo->currentText(), w_->dst_combo->currentText());
}

void CoordBatchWindow::start_conversion() {
  Widgets& w = *w_;
  const QString warn = QStringLiteral("警告");
  if (input_path_.isEmpty()) return prompter().warning(this, warn, QStringLiteral("请先选择输入文件"));
  const QString x_col = w.x_combo->currentText(), y_col = w.y_combo->currentText();
  // Also catches a start while the header read has failed or is not finished, when the lists are
  // empty.
  if (x_col.isEmpty() || y_col.isEmpty())
    return prompter().warning(this, warn, QStringLiteral("请选择X坐标列和Y坐标列"));
  const QString src = w.src_combo->currentText(), dst = w.dst_combo->currentText();
  if (src == dst) return prompter().warning(this, warn, QStringLiteral("源格式和目标格式相同，无需转换"));
  QString output = w.output_edit->text().trimmed();
  if (output.isEmpty()) {
    prompter().warning(this, warn, QStringLiteral("请先选择输出文件路径"));
    output = select_output_file();
    if (output.isEmpty()) return;
  }
  // Writing over the table being read would destroy it.
  if (table::same_file(input_path_, output))
    return prompter().warning(this, warn, QStringLiteral("输出文件不能与输入文件相同"));

  // The values are gathered here on the GUI thread, so the job does not have to read the widgets.
  ConvertThread::Params p;
  p.input_path = input_path_;
  p.output_path = output;
  p.x_column = x_col;
  p.y_column = y_col;
  p.src_format = src;
  p.dst_format = dst;
  p.utm_zone = w.params.zone_for(src, dst);
  p.central_meridian = w.params.meridian_for(src, dst);

  auto* job = new ConvertThread(p);
  // Connected before the start so that no early signal is missed.
  connect(job, &ConvertThread::progress, w.progress_bar, &QProgressBar::setValue);
  connect(job, &ConvertThread::finished, this, &CoordBatchWindow::on_conversion_finished);
  // A job the runner refuses is still ours: it is deleted, and the buttons and convert_thread_
  // stay as they were. The lambda gives the runner a way to stop the job.
  if (!runner()->start(job, [job] { job->stop(); })) {
    delete job;
    return;
  }
  convert_thread_ = job;
  w.start_btn->setEnabled(false);
  w.pause_btn->setEnabled(true);
  w.stop_btn->setEnabled(true);
  w.pause_btn->setText(PAUSE_TEXT);
  w.progress_bar->setValue(0);
  w.progress_bar->setFormat(BAR_FORMAT);
}

void CoordBatchWindow::toggle_pause() {
  if (!convert_thread_) return;
  // The label tells the state: "暂停" means the job is running and a click pauses it, otherwise the
  // click resumes it.
  if (w_->pause_btn->text() == PAUSE_TEXT) {
    convert_thread_->pause();
    w_->pause_btn->setText(RESUME_TEXT);
  } else {
    convert_thread_->resume();
    w_->pause_btn->setText(PAUSE_TEXT);
  }
}

// Asks the job to stop and does not wait for it. convert_thread_ stays set and start stays
// disabled until the job reports through on_conversion_finished.
void CoordBatchWindow::stop_conversion() {
  if (convert_thread_) convert_thread_->stop();
  w_->pause_btn->setEnabled(false);
  w_->stop_btn->setEnabled(false);
}

// The meaning of info depends on the outcome: the output file's path on success, USER_STOPPED
// after a stop, otherwise an error message. The buttons and the bar are reset before a message is
// shown, so the window already matches the ended job while that message is open.
void CoordBatchWindow::on_conversion_finished(bool success, const QString& info) {
  Widgets& w = *w_;
  convert_thread_ = nullptr;
  w.start_btn->setEnabled(true);
  w.pause_btn->setEnabled(false);
  w.stop_btn->setEnabled(false);
  w.pause_btn->setText(PAUSE_TEXT);
  w.progress_bar->setValue(0);
  if (!success) {
    if (info == ConvertThread::USER_STOPPED) {
      prompter().information(this, QStringLiteral("已停止"), QStringLiteral("转换已停止。"));
    } else {
      prompter().critical(this, QStringLiteral("错误"), QStringLiteral("转换失败: %1").arg(info));
    }
    return;
  }
  const QString dir = QFileInfo(info).absolutePath();
  run_completion_dialog(CompletionDialog::for_batch_converter(dir, this), dir);
}

}  // namespace velmar::ui
