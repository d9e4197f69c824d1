/*
 * Collects a tile folder, an output file and optional map bounds and centre, and runs one packing
 * job on them through the frame's runner. The metadata texts are turned into optional values that
 * are empty when the text is missing or not valid. start_convert creates the job and locks the
 * controls, progress signals move the bar, and convert_finished waits for the thread, unlocks the
 * controls and shows the result. worker_ and is_paused_ describe the current job and are reset
 * together with the buttons when it ends.
 */
#include "tools/ui/tile_packer_window.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

#include "tools/pack_job.h"
#include "tools/ui/completion_dialog.h"
#include "tools/ui/projection_params.h"
#include "ui/common/prompter.h"
#include "ui/common/worker_runner.h"

namespace velmar::ui {

namespace {

// Labels only: whether the job is paused is held in is_paused_, and each place that changes the
// flag also sets the matching text.
const QString PAUSE_TEXT = QStringLiteral("暂停转换");
const QString RESUME_TEXT = QStringLiteral("继续转换");

// The packer's buttons: white text, darker colours when disabled.
const QString PACKER_STYLE = QStringLiteral(
    "QPushButton { color: white; border: none; border-radius: 4px; padding: 6px 12px; font-size: 12px; }"
    "QPushButton:disabled { background-color: #cccccc; color: #888; }"
    "QPushButton[role=\"start\"]:disabled { background-color: #2d6a2f; color: #ccc; }"
    "QPushButton[role=\"pause\"]:disabled { background-color: #b36b00; color: #ccc; }"
    "QPushButton[role=\"stop\"]:disabled { background-color: #a81208; color: #ccc; }");

// Comma-separated finite numbers; nothing when a piece is not one.
std::optional<QList<double>> parse_numbers(const QString& text) {
  // "116.0,117.0" gives two numbers. Empty pieces are kept by split and then fail to convert, so
  // "116,,117" and a trailing comma give nothing.
  QList<double> out;
  for (const QString& piece : text.split(QLatin1Char(','))) {
    bool ok = false;
    const double v = piece.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    out << v;
  }
  return out;
}

QLineEdit* line_edit(const char* name, const QString& placeholder = {}) {
  auto* e = named(new QLineEdit, name);
  e->setPlaceholderText(placeholder);
  return e;
}

}  // namespace

// Plain pointers to widgets owned by Qt's parent-child tree, null until init_ui has run. The
// destructor must stay in this source file, below this definition, because the unique_ptr needs
// the complete type to delete it.
struct TilePackerWindow::Widgets {
  QLineEdit* input_edit = nullptr;
  QPushButton* input_btn = nullptr;
  QLineEdit* output_edit = nullptr;
  QPushButton* output_btn = nullptr;
  QLineEdit* bounds_lon_edit = nullptr;
  QLineEdit* bounds_lat_edit = nullptr;
  QLineEdit* center_lonlat_edit = nullptr;
  QLineEdit* center_zoom_edit = nullptr;
  QProgressBar* progress_bar = nullptr;
  QPushButton* start_btn = nullptr;
  QPushButton* pause_btn = nullptr;
  QPushButton* stop_btn = nullptr;
};

TilePackerWindow::TilePackerWindow()
    : ToolWindowFrame(FrameSpec{QStringLiteral("瓦片转MBTiles"), QSize(400, 480), false, QStringLiteral("packer"), -1,
                                QStringLiteral("转换任务正在进行中，确定要停止并关闭窗口吗？"), PACKER_STYLE,
                                QStringLiteral("#cccccc"), false}),
      w_(std::make_unique<Widgets>()) {
  // The widgets must exist before connect_signals takes their pointers.
  init_ui();
  connect_signals();
}

// A job still running is handed over by the frame's runner and deletes itself when it ends.
TilePackerWindow::~TilePackerWindow() = default;

void TilePackerWindow::init_ui() {
  Widgets& w = *w_;
  QVBoxLayout* layout = central_layout(this);

  auto* files = new QGroupBox(QStringLiteral("文件设置"));
  auto* files_grid = new QGridLayout(files);
  files_grid->setSpacing(10);
  const PathRow input = add_path_row(files_grid, 0, QStringLiteral("瓦片目录:"), "input_edit", "input_btn",
                                     QStringLiteral("浏览..."), true);
  const PathRow output = add_path_row(files_grid, 1, QStringLiteral("输出文件:"), "output_edit", "output_btn",
                                      QStringLiteral("浏览..."), true);
  w.input_edit = input.edit;
  w.input_btn = input.button;
  w.output_edit = output.edit;
  w.output_btn = output.button;
  layout->addWidget(files);

  auto* meta = new QGroupBox(QStringLiteral("自定义元数据（留空则自动计算）"));
  auto* meta_grid = new QGridLayout(meta);
  meta_grid->setSpacing(10);
  w.bounds_lon_edit = line_edit("bounds_lon_edit", QStringLiteral("如: 116.0,117.0"));
  w.bounds_lat_edit = line_edit("bounds_lat_edit", QStringLiteral("如: 39.0,40.0"));
  w.center_lonlat_edit = line_edit("center_lonlat_edit", QStringLiteral("如: 116.5,39.5"));
  w.center_zoom_edit = line_edit("center_zoom_edit", QStringLiteral("如: 10"));
  // The array copies the pointers, so the four edits have to be created above it. Its order is the
  // order of the rows on screen.
  const std::pair<const char*, QLineEdit*> rows[] = {{"经度范围:", w.bounds_lon_edit},
                                                     {"纬度范围:", w.bounds_lat_edit},
                                                     {"中心点:", w.center_lonlat_edit},
                                                     {"中心缩放级别:", w.center_zoom_edit}};
  int row = 0;
  for (const auto& [label, edit] : rows) {
    meta_grid->addWidget(new QLabel(QString::fromUtf8(label)), row, 0);
    // The row number goes up only after the edit is placed, which keeps a label and its edit on
    // the same row.
    meta_grid->addWidget(edit, row++, 1);
  }
  layout->addWidget(meta);

  w.progress_bar = named(new QProgressBar, "progress_bar");
  w.progress_bar->setRange(0, 100);
  w.progress_bar->setValue(0);
  w.progress_bar->setFormat(QStringLiteral("%p%"));
  w.progress_bar->setAlignment(Qt::AlignCenter);
  layout->addWidget(w.progress_bar);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(15);
  w.start_btn = role_button(QStringLiteral("开始转换"), "start_btn", "start", 100);
  w.pause_btn = role_button(PAUSE_TEXT, "pause_btn", "pause", 100);
  w.stop_btn = role_button(QStringLiteral("停止转换"), "stop_btn", "stop", 100);
  buttons->addWidget(w.start_btn);
  buttons->addStretch();
  buttons->addWidget(w.pause_btn);
  buttons->addStretch();
  buttons->addWidget(w.stop_btn);
  layout->addLayout(buttons);
  layout->addStretch();

  // Pause and stop stay off until start_convert has a job that the runner accepted.
  w.pause_btn->setEnabled(false);
  w.stop_btn->setEnabled(false);
  statusBar()->showMessage(QStringLiteral("就绪"));
}

void TilePackerWindow::connect_signals() {
  Widgets& w = *w_;
  connect(w.input_btn, &QPushButton::clicked, this, &TilePackerWindow::browse_input);
  connect(w.output_btn, &QPushButton::clicked, this, &TilePackerWindow::browse_output);
  connect(w.start_btn, &QPushButton::clicked, this, &TilePackerWindow::start_convert);
  connect(w.pause_btn, &QPushButton::clicked, this, &TilePackerWindow::toggle_pause);
  connect(w.stop_btn, &QPushButton::clicked, this, &TilePackerWindow::stop_convert);
}

void TilePackerWindow::browse_input() { choose_folder_into(this, QStringLiteral("选择瓦片目录"), w_->input_edit); }

// A cancelled dialog gives an empty path and leaves the old text in place.
void TilePackerWindow::browse_output() {
  FilePrompt p;
  p.parent = this;
  p.title = QStringLiteral("保存 MBTiles 文件");
  p.dir = w_->output_edit->text();
  p.filter = QStringLiteral("MBTiles 文件 (*.mbtiles);;所有文件 (*)");
  QString path = prompter().save_file(p).path;
  if (path.isEmpty()) return;
  // The comparison ignores case: "a.MBTILES" is kept as it is, while "a.db" becomes
  // "a.db.mbtiles".
  if (!path.toLower().endsWith(QLatin1String(".mbtiles"))) path += QStringLiteral(".mbtiles");
  w_->output_edit->setText(path);
}

// Needs both texts, each with two numbers in rising order; equal numbers are refused too.
// "116.0,117.0" and "39.0,40.0" give the box {116, 39, 117, 40}, which is lowest longitude, lowest
// latitude, highest longitude, highest latitude. An empty and a malformed input give the same
// empty result, so the caller cannot tell them apart.
std::optional<LonLatBox> TilePackerWindow::parse_user_bounds(const QString& lon_range, const QString& lat_range) {
  const QString lon_text = lon_range.trimmed(), lat_text = lat_range.trimmed();
  if (lon_text.isEmpty() || lat_text.isEmpty()) return std::nullopt;
  const auto lon = parse_numbers(lon_text), lat = parse_numbers(lat_text);
  if (!lon || !lat || lon->size() != 2 || lat->size() != 2) return std::nullopt;
  if (!((*lon)[0] < (*lon)[1]) || !((*lat)[0] < (*lat)[1])) return std::nullopt;
  return LonLatBox{(*lon)[0], (*lat)[0], (*lon)[1], (*lat)[1]};
}

// Needs both texts: "116.5,39.5" with "10" gives {116.5, 39.5, 10}. The zoom must be a whole
// number, so "10.5" gives an empty result, and so does a missing part.
std::optional<MapCenter> TilePackerWindow::parse_user_center(const QString& lonlat, const QString& zoom) {
  const QString center_text = lonlat.trimmed(), zoom_text = zoom.trimmed();
  if (center_text.isEmpty() || zoom_text.isEmpty()) return std::nullopt;
  const auto c = parse_numbers(center_text);
  bool ok = false;
  const int z = zoom_text.toInt(&ok);
  // This test has to come before the values are read, since c may be empty or hold another count
  // of numbers.
  if (!c || c->size() != 2 || !ok) return std::nullopt;
  const double lon = (*c)[0], lat = (*c)[1];
  // The limits themselves are allowed: longitude 180 and latitude -90 pass, as does zoom 0.
  if (lon < -180 || lon > 180 || lat < -90 || lat > 90 || z < 0) return std::nullopt;
  return MapCenter{lon, lat, z};
}

std::optional<LonLatBox> TilePackerWindow::get_user_bounds() const {
  return parse_user_bounds(w_->bounds_lon_edit->text(), w_->bounds_lat_edit->text());
}

std::optional<MapCenter> TilePackerWindow::get_user_center() const {
  return parse_user_center(w_->center_lonlat_edit->text(), w_->center_zoom_edit->text());
}

// Nothing in the window changes until the runner has accepted the job, so each early return leaves
// it idle and ready for another try.
void TilePackerWindow::start_convert() {
  Widgets& w = *w_;
  const QString input = w.input_edit->text().trimmed(), output = w.output_edit->text().trimmed();
  if (input.isEmpty() || output.isEmpty())
    return prompter().warning(this, QStringLiteral("警告"), QStringLiteral("请选择瓦片目录和输出文件"));
  QString why;
  // An output that cannot be written is reported here, with the reason in why, before a job is
  // created.
  if (!packer::PackJob::check_writable(output, &why))
    return prompter().critical(this, QStringLiteral("错误"), QStringLiteral("无法创建输出文件: %1").arg(why));

  auto* job = new packer::PackJob(input, output, get_user_bounds(), get_user_center());
  // Connected before the runner starts the job, so that no early progress or end signal is missed.
  connect(job, &packer::PackJob::progress_signal, this, &TilePackerWindow::update_progress);
  connect(job, &packer::PackJob::finished_signal, this, &TilePackerWindow::convert_finished);
  // If the runner refuses the job, it is still ours and has to be deleted here. The lambda is what
  // the runner calls to stop the job.
  if (!runner()->start(job, [job] { job->stop(); })) {
    delete job;
    return;
  }
  // From here on toggle_pause and stop_convert act; while worker_ is null they return at once.
  worker_ = job;
  is_paused_ = false;
  w.start_btn->setEnabled(false);
  w.input_btn->setEnabled(false);
  w.output_btn->setEnabled(false);
  w.pause_btn->setEnabled(true);
  w.stop_btn->setEnabled(true);
  w.pause_btn->setText(PAUSE_TEXT);
  w.progress_bar->setValue(0);
}

// The call to the job, the button text and the flag must change together, because the next click
// is decided by the flag alone.
void TilePackerWindow::toggle_pause() {
  if (!worker_) return;
  if (is_paused_) {
    worker_->resume();
    w_->pause_btn->setText(PAUSE_TEXT);
  } else {
    worker_->pause();
    w_->pause_btn->setText(RESUME_TEXT);
  }
  is_paused_ = !is_paused_;
}

// Only asks the job to stop. The start button stays disabled until convert_finished calls
// set_idle.
void TilePackerWindow::stop_convert() {
  if (!worker_) return;
  worker_->stop();
  w_->pause_btn->setEnabled(false);
  w_->stop_btn->setEnabled(false);
}

// The bar gets the raw counts and works out the percentage itself: 30 of 120 shows as 25%. With a
// total of 0, Qt shows a busy indicator instead of a percentage.
void TilePackerWindow::update_progress(int current, int total) {
  w_->progress_bar->setMaximum(total);
  w_->progress_bar->setValue(current);
}

// The counterpart of the block at the end of start_convert. A control that is locked there must be
// freed here, or it stays locked after the first job.
void TilePackerWindow::set_idle() {
  Widgets& w = *w_;
  w.start_btn->setEnabled(true);
  w.input_btn->setEnabled(true);
  w.output_btn->setEnabled(true);
  w.pause_btn->setEnabled(false);
  w.stop_btn->setEnabled(false);
  w.pause_btn->setText(PAUSE_TEXT);
  is_paused_ = false;
}

void TilePackerWindow::convert_finished(bool success, const QString& message) {
  // The end is the job's last act: its thread only has to leave.
  runner()->stop_and_wait(INT_MAX);
  // Cleared after the wait and before set_idle enables the start button, so a new job cannot be
  // started from it while the old thread is still leaving.
  worker_ = nullptr;
  set_idle();
  // On failure the job's own message is shown and no completion dialog follows.
  if (!success) return prompter().critical(this, QStringLiteral("错误"), message);
  // The output is a file, so the dialog is given the folder that holds it, as an absolute path.
  const QString dir = QFileInfo(w_->output_edit->text().trimmed()).absolutePath();
  run_completion_dialog(CompletionDialog::for_packer(dir, this), dir);
}

}  // namespace velmar::ui
