/*
 * Lets the user pick a folder of tiles, tick zoom levels and have them stitched into one image per
 * level on a worker thread, while the window shows progress. Choosing a folder starts a background
 * scan whose result becomes the level table, and starting a job reads the ticked levels back out
 * of that table. The job reports through signals; its end leads, after a short delay, to
 * finish_step, which unlocks the controls, deletes unwanted outputs and reports. The flags, error
 * list and finished levels are per-job state, reset at each start and read at the end. Widgets
 * must be built before signals are connected.
 */
#include "tools/ui/tile_mosaic_window.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "tools/ui/completion_dialog.h"
#include "tools/ui/projection_params.h"
#include "ui/common/background_call.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/common/ui_timings.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& log() { return get_logger(QStringLiteral("ui.mosaic")); }

// These two labels double as the pause state: toggle_pause compares the button's text with
// PAUSE_TEXT to decide between pausing and resuming. The button must therefore carry exactly one
// of them, and it is put back to PAUSE_TEXT when a job starts and when it ends.
const QString PAUSE_TEXT = QStringLiteral("暂停转换");
const QString RESUME_TEXT = QStringLiteral("继续转换");
constexpr int EMPTY_ROWS = 18;
constexpr int REPORTED_ERRORS = 10;  // lines of the end report; the rest go to the log
// Errors past this count are still collected but not logged one by one. With 25 errors the log
// gets 20 single lines, then one line from report_errors saying that 5 more were left out.
constexpr int LOGGED_ERRORS = 20;
// Side files that share an image's base name. delete_unfinished_outputs tries each of them
// whatever the output format, since a missing file is simply skipped.
const char* const SIDE_EXTENSIONS[] = {".pgw", ".jgw", ".bpw", ".prj"};

// The rules with a role are more specific than the plain disabled rule, so browse, start, pause
// and stop buttons keep their own colour when disabled, while other disabled buttons turn grey.
QString mosaic_style() {
  return style::combo_drop_down() +
         QStringLiteral(
             "QPushButton { color: white; border: none; border-radius: 4px; padding: 6px 12px; font-size: 12px; }"
             "QPushButton:disabled { background-color: #cccccc; color: #888888; }"
             "QPushButton[role=\"browse\"]:disabled { background-color: #4a86e8; }"
             "QPushButton[role=\"start\"]:disabled { background-color: #4CAF50; }"
             "QPushButton[role=\"pause\"]:disabled { background-color: #ff9800; }"
             "QPushButton[role=\"stop\"]:disabled { background-color: #f44336; }"
             "QPushButton#color_btn { background-color: #e0e0e0; color: #333333; border: 1px solid #cccccc; }"
             "QPushButton#color_preview_btn { background-color: white; border: 1px solid #cccccc; padding: 0; }"
             "QTableWidget { background-color: white; border: 1px solid #cccccc; border-radius: 4px; font-size: 12px;"
             " color: #333333; }"
             "QTableWidget::item { padding: 4px; }"
             "QHeaderView::section { background-color: #f0f0f0; padding: 4px; border: 1px solid #cccccc; }"
             "QSlider::groove:horizontal { height: 6px; background: #cccccc; border-radius: 3px; }"
             "QSlider::handle:horizontal { width: 14px; height: 14px; background: #4a86e8; border: 1px solid #3a76d8;"
             " border-radius: 7px; margin: -5px 0; }");
}

// The item gets no check state, so it reads as unchecked; fill_levels adds a check box to the
// level column itself. The table takes ownership once the item is passed to setItem.
QTableWidgetItem* centred(const QString& text = {}) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(Qt::AlignCenter);
  return item;
}

}  // namespace

// One scanned zoom level. The background step of scan_levels builds a vector of these and
// fill_levels turns each into a table row.
struct TileMosaicWindow::LevelRow {
  int z = 0;
  mosaic::TileSetInfo info;
};

// Plain pointers to widgets that Qt's parent-child tree owns, null until init_ui has run. The type
// is complete only in this source file, so the window's destructor has to stay here, after this
// definition, for the unique_ptr to be able to delete it.
struct TileMosaicWindow::Widgets {
  QLineEdit* input_edit = nullptr;
  QPushButton* input_btn = nullptr;
  QLineEdit* output_edit = nullptr;
  QPushButton* output_btn = nullptr;
  QTableWidget* level_table = nullptr;
  QComboBox* format_combo = nullptr;
  QSpinBox* threads_spin = nullptr;
  QPushButton* color_preview_btn = nullptr;
  QPushButton* color_btn = nullptr;
  QSlider* alpha_slider = nullptr;
  QLabel* alpha_label = nullptr;
  QProgressBar* progress_bar = nullptr;
  QPushButton* start_btn = nullptr;
  QPushButton* pause_btn = nullptr;
  QPushButton* stop_btn = nullptr;
};

TileMosaicWindow::TileMosaicWindow()
    : ToolWindowFrame(FrameSpec{QStringLiteral("大图拼接"), QSize(520, 700), false, QStringLiteral("mosaic"), 5000,
                                QStringLiteral("拼接任务正在进行中，确定要停止并关闭窗口吗？"), mosaic_style(),
                                QStringLiteral("#616161"), false}),
      w_(std::make_unique<Widgets>()) {
  // A null icon is not passed on, as it would replace the application's icon with nothing.
  if (!windowIcon().isNull()) QApplication::setWindowIcon(windowIcon());
  // Building comes first because connect_signals needs the widget pointers, and because the
  // initial values set while building then trigger no slot, such as the format warning.
  init_ui();
  connect_signals();
}

// A running worker is not ours to end: it was told to stop and deletes itself once it has.
TileMosaicWindow::~TileMosaicWindow() = default;

// The pointer is a QPointer and turns null when the worker deletes itself, so a job that is gone
// reads as not running.
bool TileMosaicWindow::job_running() const { return worker_ && worker_->isRunning(); }

// Returns true when there is no job or its thread ended in time, and false when the wait ran out.
// A negative ms becomes ULONG_MAX, which QThread::wait takes as no time limit.
bool TileMosaicWindow::stop_job_and_wait(int ms) {
  if (!worker_) return true;
  worker_->stop();
  return worker_->wait(ms < 0 ? ULONG_MAX : static_cast<unsigned long>(ms));
}

// Builds the path, level table and output groups, then the progress bar and buttons, and stores
// the pointers in w_. The closing helper calls use those pointers, so they have to stay after the
// widgets they touch.
void TileMosaicWindow::init_ui() {
  Widgets& w = *w_;
  QVBoxLayout* layout = central_layout(this);

  auto* paths = new QGroupBox(QStringLiteral("文件路径"));
  auto* paths_grid = new QGridLayout(paths);
  paths_grid->setSpacing(10);
  const PathRow input_row = add_path_row(paths_grid, 0, QStringLiteral("瓦片根目录:"), "input_edit", "input_btn",
                                         QStringLiteral("浏览"), true);
  const PathRow output_row = add_path_row(paths_grid, 1, QStringLiteral("输出目录:"), "output_edit", "output_btn",
                                          QStringLiteral("浏览"), true);
  w.input_edit = input_row.edit;
  w.input_btn = input_row.button;
  w.output_edit = output_row.edit;
  w.output_btn = output_row.button;
  layout->addWidget(paths);

  auto* tiles = new QGroupBox(QStringLiteral("瓦片参数"));
  auto* tiles_layout = new QVBoxLayout(tiles);
  w.level_table = named(new QTableWidget(0, 5), "level_table");
  w.level_table->setHorizontalHeaderLabels({QStringLiteral("级别"), QStringLiteral("瓦片总数"),
                                            QStringLiteral("图像尺寸(像素)"), QStringLiteral("分辨率(米)"),
                                            QStringLiteral("预估文件大小")});
  // One width per column, 450 pixels together; the array must keep as many entries as the table
  // has columns, since the loop below reads five.
  const int widths[] = {60, 90, 100, 100, 100};
  for (int c = 0; c < 5; ++c) w.level_table->setColumnWidth(c, widths[c]);
  w.level_table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  w.level_table->horizontalHeader()->setStretchLastSection(false);
  w.level_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  w.level_table->verticalHeader()->setVisible(false);
  w.level_table->verticalHeader()->setDefaultSectionSize(24);
  w.level_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tiles_layout->addWidget(w.level_table);
  layout->addWidget(tiles, 1);

  auto* output = new QGroupBox(QStringLiteral("输出参数"));
  auto* grid = new QGridLayout(output);
  grid->setSpacing(10);
  w.format_combo = named(new QComboBox, "format_combo");
  w.format_combo->addItems({QStringLiteral("GeoTIFF(*.tif)"), QStringLiteral("PNG(*.png)"),
                            QStringLiteral("JPEG(*.jpg)"), QStringLiteral("BMP(*.bmp)")});
  w.threads_spin = named(new QSpinBox, "threads_spin");
  w.threads_spin->setRange(1, 64);
  // The default follows the machine within 1 to 8: 4 cores give 4, 16 cores give 8. The user may
  // still go up to 64.
  w.threads_spin->setValue(std::min(8, std::max(1, QThread::idealThreadCount())));
  w.color_preview_btn = named(new QPushButton, "color_preview_btn");
  w.color_preview_btn->setFixedSize(40, 24);
  w.color_preview_btn->setIconSize(QSize(40, 24));
  w.color_btn = named(new QPushButton(QStringLiteral("背景颜色")), "color_btn");
  w.alpha_slider = named(new QSlider(Qt::Horizontal), "alpha_slider");
  w.alpha_slider->setRange(0, 255);
  w.alpha_slider->setValue(0);
  w.alpha_slider->setToolTip(QStringLiteral("0=透明, 255=不透明"));
  w.alpha_label = named(new QLabel(QStringLiteral("0 (透明)")), "alpha_label");
  grid->addWidget(new QLabel(QStringLiteral("输出格式:")), 0, 0);
  grid->addWidget(w.format_combo, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("线程数:")), 0, 2);
  grid->addWidget(w.threads_spin, 0, 3);
  auto* colour_row = new QHBoxLayout;
  colour_row->addWidget(w.color_preview_btn);
  colour_row->addWidget(w.color_btn);
  colour_row->addStretch();
  grid->addWidget(new QLabel(QStringLiteral("背景颜色:")), 1, 0);
  grid->addLayout(colour_row, 1, 1, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("透明度:")), 2, 0);
  grid->addWidget(w.alpha_slider, 2, 1, 1, 2);
  grid->addWidget(w.alpha_label, 2, 3);
  grid->setColumnStretch(1, 1);
  layout->addWidget(output);

  w.progress_bar = named(new QProgressBar, "progress_bar");
  w.progress_bar->setRange(0, 100);
  w.progress_bar->setValue(0);
  w.progress_bar->setFormat(QStringLiteral("%p%"));
  w.progress_bar->setAlignment(Qt::AlignCenter);
  layout->addWidget(w.progress_bar);

  auto* buttons = new QHBoxLayout;
  w.start_btn = role_button(QStringLiteral("开始转换"), "start_btn", "start");
  w.pause_btn = role_button(PAUSE_TEXT, "pause_btn", "pause");
  w.stop_btn = role_button(QStringLiteral("停止转换"), "stop_btn", "stop");
  buttons->addWidget(w.start_btn);
  buttons->addWidget(w.pause_btn);
  buttons->addWidget(w.stop_btn);
  layout->addLayout(buttons);

  show_empty_rows();
  update_color_display();
  // Puts the buttons in their idle state: start and browse usable, pause and stop not.
  set_running(false);
  statusBar()->showMessage(QStringLiteral("就绪"));
}

void TileMosaicWindow::connect_signals() {
  Widgets& w = *w_;
  connect(w.input_btn, &QPushButton::clicked, this, &TileMosaicWindow::browse_input);
  connect(w.output_btn, &QPushButton::clicked, this, &TileMosaicWindow::browse_output);
  connect(w.color_preview_btn, &QPushButton::clicked, this, &TileMosaicWindow::choose_bg_color);
  connect(w.color_btn, &QPushButton::clicked, this, &TileMosaicWindow::choose_bg_color);
  connect(w.alpha_slider, &QSlider::valueChanged, this, &TileMosaicWindow::on_alpha_changed);
  connect(w.format_combo, &QComboBox::currentTextChanged, this, &TileMosaicWindow::on_format_changed);
  connect(w.start_btn, &QPushButton::clicked, this, &TileMosaicWindow::start_convert);
  connect(w.pause_btn, &QPushButton::clicked, this, &TileMosaicWindow::toggle_pause);
  connect(w.stop_btn, &QPushButton::clicked, this, &TileMosaicWindow::stop_convert);
}

// The loops run while a square's top left corner lies inside the pixmap, and squares that reach
// past the edge are clipped. With the defaults this is 5 columns by 3 rows, of which 8 squares are
// grey and 7 stay white. The square size must be positive, because a step of 0 would never end the
// loops.
QPixmap TileMosaicWindow::create_checker_preview(int width, int height, int square) {
  QPixmap pix(width, height);
  pix.fill(Qt::white);
  QPainter p(&pix);
  for (int row = 0; row * square < height; ++row)
    for (int col = 0; col * square < width; ++col)
      if ((row + col) % 2 == 0) p.fillRect(col * square, row * square, square, square, QColor(200, 200, 200));
  return pix;
}

// Restyles the dialog by searching its child widgets, so it has an effect only on a dialog drawn
// by Qt whose children already exist. A button the box does not have comes back as null and is
// skipped.
void TileMosaicWindow::localize_color_dialog(QColorDialog* dialog) {
  const QString button_style =
      QStringLiteral("background-color: #4a86e8; color: white; border: none; border-radius: 4px; padding: 6px 12px;");
  for (QLabel* label : dialog->findChildren<QLabel*>()) label->setStyleSheet(QStringLiteral("color: black;"));
  for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
    if (QPushButton* ok = box->button(QDialogButtonBox::Ok)) {
      ok->setText(QStringLiteral("确定"));
      ok->setStyleSheet(button_style);
    }
    if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel)) {
      cancel->setText(QStringLiteral("取消"));
      cancel->setStyleSheet(button_style);
    }
  }
}

// Fills the table with blank placeholder rows. They have no check box and no text, so
// start_convert finds no level in them.
void TileMosaicWindow::show_empty_rows() {
  QTableWidget* t = w_->level_table;
  t->clearContents();
  t->setRowCount(EMPTY_ROWS);
  for (int r = 0; r < EMPTY_ROWS; ++r)
    for (int c = 0; c < 5; ++c) t->setItem(r, c, centred());
}

// A cancelled folder choice gives an empty string, and the table and any scan under way are then
// left alone.
void TileMosaicWindow::browse_input() {
  const QString dir = choose_folder_into(this, QStringLiteral("选择瓦片根目录"), w_->input_edit);
  if (!dir.isEmpty()) scan_levels(dir);
}

void TileMosaicWindow::browse_output() { choose_folder_into(this, QStringLiteral("选择输出目录"), w_->output_edit); }

// Runs in two steps: the first lambda walks the folder and uses nothing but its own copy of the
// path, the second puts the rows into the table. Each call takes a new generation number, and a
// result is dropped if the number has moved on. If folder A is scan 1 and B is chosen as scan 2,
// A's late rows arrive with 1 and are ignored, without a levels_scanned signal.
void TileMosaicWindow::scan_levels(const QString& root) {
  // A large folder takes a while to walk: the table fills when the walk is done.
  const int generation = ++scan_generation_;
  show_empty_rows();
  statusBar()->showMessage(QStringLiteral("正在扫描瓦片目录..."));
  run_in_background<std::vector<LevelRow>>(
      this,
      [root](const StopToken& stop) {
        std::vector<LevelRow> rows;
        for (int z : mosaic::get_available_zoom_levels(root)) {
          // A stop request is noticed between levels, so a level being measured is finished first.
          // The token itself may be null, hence the first test.
          if (stop && stop->load()) break;
          rows.push_back({z, mosaic::get_tile_info(root, z)});
        }
        return rows;
      },
      [this, generation](std::vector<LevelRow> rows) {
        if (generation != scan_generation_) return;  // another folder was chosen meanwhile
        fill_levels(rows);
        emit levels_scanned(int(rows.size()));
      });
}

// Replaces the table's content with the scanned levels, each ticked. An empty scan brings back the
// placeholder rows and a warning instead.
void TileMosaicWindow::fill_levels(const std::vector<LevelRow>& rows) {
  if (rows.empty()) {
    show_empty_rows();
    statusBar()->clearMessage();
    prompter().warning(this, QStringLiteral("警告"), QStringLiteral("所选目录中没有有效的缩放级别（0~22）子目录"));
    return;
  }
  QTableWidget* t = w_->level_table;
  t->clearContents();
  t->setRowCount(int(rows.size()));
  for (int r = 0; r < int(rows.size()); ++r) {
    const LevelRow& row = rows[size_t(r)];
    // start_convert reads the level number back from this text, taking what stands before the
    // first space, so the number must stay first and be followed by a space.
    auto* level = centred(QStringLiteral("%1 级").arg(row.z));
    level->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    level->setCheckState(Qt::Checked);
    t->setItem(r, 0, level);
    t->setItem(r, 1, centred(QStringLiteral("%1 张").arg(row.info.count)));
    // The size covers the bounding range of the tiles, both ends included: columns 5 to 8 give 8 -
    // 5 + 1 = 4 tiles, times TILE_PIXELS. Without tiles the range means nothing, so a text is
    // shown instead.
    const QString size = row.info.count == 0
                             ? QStringLiteral("无数据")
                             : QStringLiteral("%1 x %2")
                                   .arg(qint64(row.info.col_max - row.info.col_min + 1) * mosaic::TILE_PIXELS)
                                   .arg(qint64(row.info.row_max - row.info.row_min + 1) * mosaic::TILE_PIXELS);
    t->setItem(r, 2, centred(size));
    // The mosaic's metres per pixel: 156543.0339296875 / 2^z.
    t->setItem(r, 3, centred(QStringLiteral("%1 米").arg(156543.0339296875 / double(qint64(1) << row.z), 0, 'f', 3)));
    t->setItem(
        r, 4,
        centred(row.info.est_bytes == 0 ? QStringLiteral("未知") : mosaic::format_size(double(row.info.est_bytes))));
  }
  statusBar()->showMessage(QStringLiteral("找到 %1 个级别，全部已勾选，可以直接开始转换").arg(rows.size()));
}

// Takes the extension out of the combo text: in "GeoTIFF(*.tif)" the "*." is at index 8, so the
// text from index 10 is "tif)" and without the bracket "tif". Every entry of the combo must keep
// this "(*.ext)" form.
QString TileMosaicWindow::format_extension() const {
  const QString text = w_->format_combo->currentText();
  const int star = text.indexOf(QLatin1String("*."));
  return text.mid(star + 2).remove(QLatin1Char(')')).toLower();
}

// Keeps bg_rgba_.a equal to the slider. Code that moves the slider to a new value runs through
// here at once, so the preview is also redrawn during such a call.
void TileMosaicWindow::on_alpha_changed(int value) {
  bg_rgba_.a = value;
  w_->alpha_label->setText(
      QStringLiteral("%1 %2").arg(value).arg(value == 0 ? QStringLiteral("(透明)") : QStringLiteral("(不透明)")));
  update_color_display();
}

// Alpha 0 is shown as a checkerboard, whatever the stored colour is. For other alpha values the
// plain colour is drawn, without showing how transparent it is.
void TileMosaicWindow::update_color_display() {
  QPushButton* preview = w_->color_preview_btn;
  if (bg_rgba_.a == 0) {
    preview->setIcon(QIcon(create_checker_preview()));
    preview->setToolTip(QStringLiteral("透明背景（点击选择颜色）"));
    return;
  }
  QPixmap pix(40, 24);
  pix.fill(QColor(bg_rgba_.r, bg_rgba_.g, bg_rgba_.b));
  preview->setIcon(QIcon(pix));
  preview->setToolTip(QStringLiteral("背景颜色: RGB(%1,%2,%3)").arg(bg_rgba_.r).arg(bg_rgba_.g).arg(bg_rgba_.b));
}

// The dialog sets red, green and blue, while alpha comes from the slider. Cancelling leaves the
// background as it was.
void TileMosaicWindow::choose_bg_color() {
  QColorDialog dialog(QColor(bg_rgba_.r, bg_rgba_.g, bg_rgba_.b), this);
  // The dialog has to be Qt's own, because localize_color_dialog works on its child labels and
  // button boxes.
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  dialog.setOption(QColorDialog::ShowAlphaChannel, false);
  dialog.setWindowTitle(QStringLiteral("选择背景颜色"));
  dialog.setWindowIcon(windowIcon());
  // The dialog is the timer's context object, so if it is closed before the delay is over the call
  // is dropped and never reaches a destroyed dialog.
  QTimer::singleShot(ui_timing_ms(QStringLiteral("mosaic_color_localize_ms"), 200), &dialog,
                     [&dialog] { localize_color_dialog(&dialog); });
  if (prompter().exec_dialog(dialog) != QDialog::Accepted) return;
  // selectedColor is what was accepted; if it is not valid, the colour currently shown in the
  // dialog is used.
  const QColor chosen = dialog.selectedColor().isValid() ? dialog.selectedColor() : dialog.currentColor();
  // With alpha 0 the new colour would have no visible effect, so the slider goes to fully opaque
  // and the user is told.
  if (w_->alpha_slider->value() == 0) {
    w_->alpha_slider->setValue(255);
    prompter().information(
        this, QStringLiteral("提示"),
        QStringLiteral("背景透明度已自动设为不透明（255），以使颜色生效。\n如需透明背景，请手动调整透明度滑块。"));
  }
  // Alpha is read after the possible change above: a slider at 0 now gives 255, one at 128 stays
  // 128.
  bg_rgba_ = {chosen.red(), chosen.green(), chosen.blue(), w_->alpha_slider->value()};
  update_color_display();
}

// Acts only when jpg or bmp is chosen while the background is fully transparent. After the warning
// the background is made opaque, keeping a colour that is not black and turning black into white:
// (0,0,0,0) becomes (255,255,255,255), and (200,30,30,0) becomes (200,30,30,255).
void TileMosaicWindow::on_format_changed() {
  const QString ext = format_extension();
  if ((ext != QLatin1String("jpg") && ext != QLatin1String("bmp")) || bg_rgba_.a != 0) return;
  const QString upper = ext.toUpper();
  prompter().warning(this, QStringLiteral("%1 格式提示").arg(upper),
                     QStringLiteral("%1 格式不支持透明背景。\n\n请点击下方‘背景颜色’按钮设置背景颜色；\n"
                                    "若未手动设置，程序将默认使用白色背景。")
                         .arg(upper));
  // Checked again after the message box: if alpha is no longer 0, that setting is kept.
  if (bg_rgba_.a != 0) return;
  // Black is the colour bg_rgba_ starts with, so here it stands for a colour that was not set.
  const bool black = bg_rgba_.r == 0 && bg_rgba_.g == 0 && bg_rgba_.b == 0;
  w_->alpha_slider->setValue(255);
  if (black) bg_rgba_ = {255, 255, 255, 255};
  update_color_display();
}

// Switches between the idle and the working state. The level table, format, thread and colour
// controls are not touched and stay usable during a job.
void TileMosaicWindow::set_running(bool running) {
  Widgets& w = *w_;
  w.start_btn->setEnabled(!running);
  w.input_btn->setEnabled(!running);
  w.output_btn->setEnabled(!running);
  w.pause_btn->setEnabled(running);
  w.stop_btn->setEnabled(running);
}

// Checks the input, resets the per-job state, creates the worker, connects it and starts it, in
// this order. A call while a worker exists does nothing.
void TileMosaicWindow::start_convert() {
  Widgets& w = *w_;
  if (worker_) return;
  const QString root = w.input_edit->text().trimmed(), out = w.output_edit->text().trimmed();
  if (root.isEmpty() || out.isEmpty())
    return prompter().warning(this, QStringLiteral("警告"), QStringLiteral("请选择瓦片根目录和输出目录"));
  std::vector<int> levels;
  for (int r = 0; r < w.level_table->rowCount(); ++r) {
    const QTableWidgetItem* item = w.level_table->item(r, 0);
    // Placeholder rows are unchecked and drop out here, as do levels the user has unticked.
    if (!item || item->checkState() != Qt::Checked) continue;
    bool ok = false;
    // "12 级" gives "12"; a text that is not a number is skipped.
    const int z = item->text().section(QLatin1Char(' '), 0, 0).toInt(&ok);
    if (ok) levels.push_back(z);
  }
  std::sort(levels.begin(), levels.end());
  if (levels.empty()) return prompter().warning(this, QStringLiteral("警告"), QStringLiteral("请至少勾选一个级别"));
  const QString ext = format_extension();
  // Still needed after on_format_changed, because the slider can be moved back to 0 once the
  // format is chosen. Here the whole colour becomes white, whatever it was.
  if ((ext == QLatin1String("jpg") || ext == QLatin1String("bmp")) && bg_rgba_.a == 0) {
    // Set before the slider moves, so the redraw that the slider triggers already shows white.
    bg_rgba_ = {255, 255, 255, 255};
    w.alpha_slider->setValue(255);
    update_color_display();
    prompter().information(
        this, QStringLiteral("背景设置"),
        QStringLiteral("%1 格式不支持透明背景，已自动使用白色背景。\n您可以在下次转换前通过‘背景颜色’按钮自定义颜色。")
            .arg(ext.toUpper()));
  }

  // Results of the previous job must be gone before the new one reports, since finish_step decides
  // from these members what to delete and which message to show.
  stopped_by_user_ = false;
  delete_after_stop_ = false;
  job_errors_.clear();
  finished_levels_.clear();
  job_levels_ = levels;
  const QString timestamp = QDateTime::currentDateTime().toString(QStringLiteral("_yyyyMMdd_HHmmss"));
  auto* job = new mosaic::TileMosaicWorker(root, out, levels, ext, w.threads_spin->value(), bg_rgba_, timestamp);
  // The paths are noted before the job starts, in the same order as job_levels_.
  // delete_unfinished_outputs relies on entry i of both lists belonging to the same level.
  current_output_files_.clear();
  for (int z : levels) current_output_files_ << job->output_path(z);
  // The worker is no child of the window: it may outlive it, and goes when its thread ends.
  connect(job, &QThread::finished, job, &QObject::deleteLater);
  // These connections are made before start so that no early signal is lost. They end when the
  // window is destroyed, so a worker that outlives it calls nothing here.
  connect(job, &mosaic::TileMosaicWorker::progress, this, &TileMosaicWindow::update_progress);
  connect(job, &mosaic::TileMosaicWorker::status, statusBar(),
          [this](const QString& s) { statusBar()->showMessage(s); });
  connect(job, &mosaic::TileMosaicWorker::level_info, this, &TileMosaicWindow::update_level_info);
  connect(job, &mosaic::TileMosaicWorker::level_finished, this, &TileMosaicWindow::on_level_finished);
  connect(job, &mosaic::TileMosaicWorker::all_finished, this, &TileMosaicWindow::on_all_finished);
  connect(job, &mosaic::TileMosaicWorker::error, this, &TileMosaicWindow::collect_error);
  // Set before job_created is emitted, so that a receiver of the signal already gets this job from
  // worker().
  worker_ = job;
  emit job_created(job);
  job->start();
  set_running(true);
  w.pause_btn->setText(PAUSE_TEXT);
}

// The multiplication is done in 64 bits so that large tile counts do not overflow. For 1 of 3 this
// gives 33, shown as "33% (1/3)"; a total of 0 gives 0 instead of a division by zero.
void TileMosaicWindow::update_progress(int current, int total) {
  const int percent = total > 0 ? int(qint64(current) * 100 / total) : 0;
  w_->progress_bar->setValue(percent);
  w_->progress_bar->setFormat(QStringLiteral("%1% (%2/%3)").arg(percent).arg(current).arg(total));
}

void TileMosaicWindow::update_level_info(int level, int index, int levels, int count) {
  statusBar()->showMessage(
      QStringLiteral("级别 %1/%2 (级别 %3) 瓦片总数: %4 张").arg(index).arg(levels).arg(level).arg(count));
}

// A level entered here is protected from deletion after a stop. finish_step also needs at least
// one such level before it announces completion.
void TileMosaicWindow::on_level_finished(int level, bool success) {
  if (success) {
    finished_levels_.insert(level);
  } else {
    statusBar()->showMessage(QStringLiteral("级别 %1 拼接失败").arg(level));
  }
}

// The size is tested before the text is added, so exactly the first LOGGED_ERRORS texts are
// logged, while the list keeps them all for the final count.
void TileMosaicWindow::collect_error(const QString& text) {
  if (job_errors_.size() < LOGGED_ERRORS) LOG_WARNING(log(), text);
  job_errors_ << text;
}

void TileMosaicWindow::toggle_pause() {
  if (!worker_) return;
  if (w_->pause_btn->text() == PAUSE_TEXT) {
    worker_->pause();
    w_->pause_btn->setText(RESUME_TEXT);
    statusBar()->showMessage(QStringLiteral("已暂停"));
  } else {
    worker_->resume();
    w_->pause_btn->setText(PAUSE_TEXT);
    statusBar()->showMessage(QStringLiteral("继续转换"));
  }
}

// Either answer to the question stops the job; it decides only whether unfinished outputs are
// deleted later, in finish_step. The start button stays disabled until then.
void TileMosaicWindow::stop_convert() {
  if (!worker_) return;
  delete_after_stop_ =
      prompter().confirm(this, QStringLiteral("停止转换"), QStringLiteral("是否删除已生成的不完整文件？"));
  // Keeps finish_step from announcing completion, even if some levels were finished.
  stopped_by_user_ = true;
  // The files go once the job has ended and closed them; the window does not wait for it.
  if (worker_) worker_->stop();
  // The job can no longer be paused or stopped a second time while it winds down.
  w_->pause_btn->setEnabled(false);
  w_->stop_btn->setEnabled(false);
  statusBar()->showMessage(QStringLiteral("已停止"));
}

// The bar waits at 99 until finish_step sets it to 100. The window is the timer's context, so
// nothing runs if it is destroyed in the meantime.
void TileMosaicWindow::on_all_finished() {
  w_->progress_bar->setValue(99);
  QTimer::singleShot(ui_timing_ms(QStringLiteral("mosaic_finish_delay_ms"), 300), this, &TileMosaicWindow::finish_step);
}

// Removes the image and side files of each level that is not in finished_levels_. The loop is
// bounded by both lists, which are matched by index.
void TileMosaicWindow::delete_unfinished_outputs() {
  for (int i = 0; i < current_output_files_.size() && i < int(job_levels_.size()); ++i) {
    if (finished_levels_.contains(job_levels_[size_t(i)])) continue;  // a finished level is kept
    const QString path = current_output_files_[i];
    const QFileInfo info(path);
    QStringList files{path};
    // completeBaseName cuts off just the last suffix, so "a.b.png" leads to "a.b.pgw" and not
    // "a.pgw".
    const QString base = info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
    for (const char* ext : SIDE_EXTENSIONS) files << base + QLatin1String(ext);
    for (const QString& f : files) {
      QFile file(f);
      // A file that does not exist is no error. One that cannot be removed is logged and the loop
      // goes on.
      if (file.exists() && !file.remove())
        LOG_WARNING(log(), QStringLiteral("删除文件失败 %1: %2").arg(f, file.errorString()));
    }
  }
  current_output_files_.clear();
}

// Shows one message for the whole job. With 25 errors the box names 25, lists the first 10 and
// adds a line for the other 15.
void TileMosaicWindow::report_errors() {
  if (job_errors_.isEmpty()) return;
  if (job_errors_.size() > LOGGED_ERRORS)
    LOG_WARNING(log(), QStringLiteral("另有 %1 个错误未逐条记录").arg(job_errors_.size() - LOGGED_ERRORS));
  QStringList lines = job_errors_.mid(0, REPORTED_ERRORS);
  if (job_errors_.size() > REPORTED_ERRORS)
    lines << QStringLiteral("……另有 %1 个错误").arg(job_errors_.size() - REPORTED_ERRORS);
  prompter().critical(this, QStringLiteral("错误"),
                      QStringLiteral("拼接过程中出现 %1 个错误：\n%2").arg(job_errors_.size()).arg(lines.join('\n')));
}

// Ends the job on the window's side: the controls are freed first, then files are deleted, then
// messages appear. A stop by the user suppresses the completion message but not the error report,
// whereas user_aborted() suppresses both.
void TileMosaicWindow::finish_step() {
  Widgets& w = *w_;
  w.progress_bar->setValue(100);
  w.progress_bar->setFormat(QStringLiteral("100% (完成)"));
  worker_ = nullptr;
  set_running(false);
  w.pause_btn->setText(PAUSE_TEXT);
  if (delete_after_stop_) delete_unfinished_outputs();
  if (!user_aborted()) report_errors();
  if (!user_aborted() && !stopped_by_user_ && !finished_levels_.isEmpty()) {
    const QString out = w.output_edit->text().trimmed();
    // The completion dialog is given the output folder, so it is used only if that folder exists;
    // otherwise a plain message appears.
    if (QFileInfo(out).isDir()) {
      run_completion_dialog(CompletionDialog::for_mosaic(out, this), out);
    } else {
      prompter().information(this, QStringLiteral("完成"), QStringLiteral("拼接已完成！"));
    }
  }
  statusBar()->showMessage(QStringLiteral("所有任务完成"));
}

}  // namespace velmar::ui
