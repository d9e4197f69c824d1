/*
 * Builds the form for a download over an area, checks what was entered and hands out one set of
 * job parameters. Construction runs in a fixed order: catalogue, shared zoom range, widgets, then
 * signal connections, so the first values are set without any handler running. A tile count takes
 * a snapshot of the form to a worker; its result or error comes back as a signal and frees the
 * button again. Confirming goes from the form through build_download_params and a question to the
 * create_fetch_job signal and accept(). Accepting and cancelling both end in done(), which stops a
 * running count first.
 */
#include "ui/download/download_settings_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/catalog/tile_service_manager.h"
#include "ui/common/program_icon.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/common/ui_timings.h"
#include "ui/common/worker_runner.h"
#include "ui/download/tile_estimate_worker.h"

namespace velmar::ui {

namespace {

// Shown until the first count starts; after that the label keeps the last result or the failure
// text.
const QString kIdleEstimate = QStringLiteral("点击'瓦片计算'计算瓦片总数量及瓦片总大小");
const QString kCalcText = QStringLiteral("瓦片计算");

// A read-only field of the area grid with its own copy menu.
QLineEdit* area_field(const QString& key, const QString& text, QWidget* parent) {
  // The caller passes the finished display text. The object name is "area_" plus the key, so
  // min_lon becomes area_min_lon.
  auto* field = new QLineEdit(text, parent);
  field->setObjectName(QStringLiteral("area_") + key);
  field->setProperty("area_field", true);
  field->setReadOnly(true);
  field->setFixedWidth(100);
  field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The field is fixed at 100 pixels; with the cursor at the start, a text too long for it shows
  // its leading digits instead of its end.
  field->setCursorPosition(0);
  // The custom policy replaces the line edit's built-in menu with the two entries below. The field
  // is also the context object of the connection, so the handler goes away with it.
  field->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(field, &QWidget::customContextMenuRequested, field, [field](const QPoint& pos) {
    QMenu menu(field);
    menu.addAction(QStringLiteral("复制"), field, &QLineEdit::copy);
    menu.addAction(QStringLiteral("全选"), field, &QLineEdit::selectAll);
    // exec() blocks until the menu closes, which is why the menu can live on the stack.
    menu.exec(field->mapToGlobal(pos));
  });
  return field;
}

// Fixed notation, not scientific: 116.4 becomes "116.400000°".
QString degrees(double v) { return QString::number(v, 'f', 6) + QStringLiteral("°"); }
QString kilometres(double v) { return QString::number(v, 'f', 2) + QStringLiteral("  公里"); }
// Two decimals as for kilometres, so 12.5 reads "12.50". The unit stands between two zero-width
// characters, which are part of the text and go along when the field is copied.
QString square_km(double v) { return QString::number(v, 'f', 2) + QStringLiteral(" \u200ckm²\u200c"); }

}  // namespace

// Plain pointers into the widget tree. Qt's parent-child ownership deletes the widgets, so this
// struct must not. The pointers are null until init_ui() has run, and combo_hint_label stays null
// when there are fewer than two map sources.
struct DownloadSettingsWindow::Widgets {
  QLineEdit* task_name_edit = nullptr;
  QLineEdit* map_type_edit = nullptr;
  QLineEdit* save_path_edit = nullptr;
  QPushButton* browse_btn = nullptr;
  QComboBox* export_format_combo = nullptr;
  QComboBox* image_format_combo = nullptr;
  QCheckBox* crop_checkbox = nullptr;
  QLabel* crop_warning_label = nullptr;
  QSpinBox* min_zoom_spin = nullptr;
  QSpinBox* max_zoom_spin = nullptr;
  QSpinBox* thread_spin = nullptr;
  QCheckBox* precise_checkbox = nullptr;
  QLabel* estimate_label = nullptr;
  QLabel* combo_hint_label = nullptr;
  QPushButton* calc_btn = nullptr;
  QPushButton* confirm_btn = nullptr;
  QPushButton* cancel_btn = nullptr;
};

DownloadSettingsWindow::DownloadSettingsWindow(QWidget* parent, std::optional<AreaInfo> range_info,
                                               std::vector<MapSourceEntry> map_sources, TileServiceManager* catalog)
    : QDialog(parent),
      range_info_(std::move(range_info)),
      map_sources_(std::move(map_sources)),
      catalog_(catalog),
      w_(std::make_unique<Widgets>()) {
  // own_catalog_ holds the dialog's own catalogue alive; catalog_ is the pointer the code uses in
  // both cases. A catalogue passed in stays the caller's and is not deleted here.
  if (!catalog_) {
    own_catalog_ = std::make_unique<TileServiceManager>();
    catalog_ = own_catalog_.get();
  }
  // Has to be known before init_ui(), which takes the limits and first values of the zoom boxes
  // from it.
  zoom_range_ = shared_zoom_range(*catalog_, map_sources_);
  if (!zoom_range_.compatible)
    prompter().warning(parent, QStringLiteral("警告"),
                       QStringLiteral("所选地图源的缩放级别范围不兼容，无法组合下载。请重新选择。"));
  // A child of the dialog, so it is deleted with it after the destructor's body has run.
  runner_ = new WorkerRunner(this);
  init_ui();
  connect_signals();
  // Sized before the move below, because rect().center() needs the final size. A parent covering
  // 1000 x 800 at the origin has its centre at (499, 399) and this dialog's is (219, 309), so the
  // dialog goes to (280, 90).
  setFixedSize(440, 620);
  if (parent) move(parent->geometry().center() - rect().center());
}

// Defined here, where Widgets and TileServiceManager are complete types, as their unique_ptr
// members require.
DownloadSettingsWindow::~DownloadSettingsWindow() {
  // A count still running goes on alone: the runner hands its thread over and it deletes
  // itself; nothing of the dialog is reached any more.
  if (runner_) runner_->request_stop();
}

// Creates the widgets and their first values but connects only the copy menus of the area fields.
// What a form signal would have triggered must therefore be done by hand at the end.
void DownloadSettingsWindow::init_ui() {
  setObjectName(QStringLiteral("download_settings_window"));
  setWindowTitle(QStringLiteral("下载设置"));
  set_program_icon(this);
  setStyleSheet(style::download_settings_dialog());
  auto* layout = new QVBoxLayout(this);

  // Without an area the whole group is left out. The dialog still opens, but
  // calculate_tiles_count() then answers with a warning.
  if (range_info_) {
    auto* group = new QGroupBox(QStringLiteral("绘制区域信息统计"), this);
    group->setObjectName(QStringLiteral("area_group"));
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(6);
    std::vector<std::tuple<QString, QString, QString>> items = {
        {QStringLiteral("min_lon"), QStringLiteral("最小经度:"), degrees(range_info_->min_lon)},
        {QStringLiteral("min_lat"), QStringLiteral("最小纬度:"), degrees(range_info_->min_lat)},
        {QStringLiteral("max_lon"), QStringLiteral("最大经度:"), degrees(range_info_->max_lon)},
        {QStringLiteral("max_lat"), QStringLiteral("最大纬度:"), degrees(range_info_->max_lat)},
    };
    // Adds an entry for a measure that has a value; a missing one leaves no gap, since positions
    // follow from the list index. Labels are Chinese and so read as UTF-8, while keys are plain
    // ASCII.
    const auto metric = [&items](const char* key, const char* label, const std::optional<double>& v,
                                 QString (*text)(double)) {
      if (v) items.emplace_back(QString::fromLatin1(key), QString::fromUtf8(label), text(*v));
    };
    metric("width_km", "宽      度:", range_info_->width_km, kilometres);
    metric("height_km", "高      度:", range_info_->height_km, kilometres);
    metric("perimeter_km", "周      长:", range_info_->perimeter_km, kilometres);
    metric("area_km2", "面      积:", range_info_->area_km2, square_km);
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& [key, label_text, value] = items[i];
      auto* label = new QLabel(label_text, group);
      label->setFixedWidth(70);
      label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      // Two label and field pairs to a row, four columns in all. With all measures present the
      // height is entry 5: row 5 / 2 = 2, label column (5 % 2) * 2 = 2, field column 3.
      const int row = int(i / 2);
      const int col = int(i % 2) * 2;
      grid->addWidget(label, row, col);
      grid->addWidget(area_field(key, value, group), row, col + 1);
    }
    layout->addWidget(group);
  }

  auto* params_group = new QGroupBox(QStringLiteral("参数设置"), this);
  params_group->setObjectName(QStringLiteral("params_group"));
  auto* form = new QFormLayout(params_group);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

  w_->task_name_edit = new QLineEdit(params_group);
  w_->task_name_edit->setObjectName(QStringLiteral("task_name_edit"));
  w_->task_name_edit->setPlaceholderText(QStringLiteral("请输入任务名称（必填）"));
  form->addRow(QStringLiteral("任务名称:"), w_->task_name_edit);

  QStringList names;
  for (const MapSourceEntry& s : map_sources_) names << s.name;
  w_->map_type_edit = new QLineEdit(map_type_text(names), params_group);
  w_->map_type_edit->setObjectName(QStringLiteral("map_type_edit"));
  w_->map_type_edit->setReadOnly(true);
  form->addRow(QStringLiteral("地图类型:"), w_->map_type_edit);

  auto* path_row = new QHBoxLayout();
  // A default text only; the folder is not created here. The field is read-only, so the path
  // changes through the browse button.
  w_->save_path_edit = new QLineEdit(
      QDir::toNativeSeparators(QDir::home().filePath(QStringLiteral("Downloads/map_tiles"))), params_group);
  w_->save_path_edit->setObjectName(QStringLiteral("save_path_edit"));
  w_->save_path_edit->setReadOnly(true);
  w_->browse_btn = new QPushButton(QStringLiteral("浏览"), params_group);
  w_->browse_btn->setObjectName(QStringLiteral("browse_btn"));
  w_->browse_btn->setMaximumWidth(60);
  path_row->addWidget(w_->save_path_edit);
  path_row->addWidget(w_->browse_btn);
  form->addRow(QStringLiteral("保存路径:"), path_row);

  w_->export_format_combo = new QComboBox(params_group);
  w_->export_format_combo->setObjectName(QStringLiteral("export_format_combo"));
  // The first layout is preselected, as a combo box does when items are added to an empty one.
  // form() reads the choice back as text, not as an index.
  w_->export_format_combo->addItems(export_layout_texts());
  form->addRow(QStringLiteral("导出格式:"), w_->export_format_combo);

  auto* format_row = new QHBoxLayout();
  w_->image_format_combo = new QComboBox(params_group);
  w_->image_format_combo->setObjectName(QStringLiteral("image_format_combo"));
  w_->image_format_combo->addItems(image_format_texts());
  w_->image_format_combo->setFixedWidth(100);
  w_->crop_checkbox = new QCheckBox(QStringLiteral("启用边界裁剪(非PNG按相交瓦片下载)"), params_group);
  w_->crop_checkbox->setObjectName(QStringLiteral("crop_checkbox"));
  w_->crop_checkbox->setChecked(true);
  format_row->addWidget(w_->image_format_combo);
  format_row->addSpacing(10);
  format_row->addWidget(w_->crop_checkbox);
  format_row->addStretch();
  form->addRow(QStringLiteral("图片格式:"), format_row);

  w_->crop_warning_label = new QLabel(
      QStringLiteral("⚠警告:非PNG格式不能做到精确裁剪，按相交瓦片下载、地图边缘会有齿状，需要精确裁剪请选择PNG格式。"),
      params_group);
  w_->crop_warning_label->setObjectName(QStringLiteral("crop_warning_label"));
  w_->crop_warning_label->setWordWrap(true);
  form->addRow(w_->crop_warning_label);

  auto* zoom_row = new QHBoxLayout();
  w_->min_zoom_spin = new QSpinBox(params_group);
  w_->min_zoom_spin->setObjectName(QStringLiteral("min_zoom_spin"));
  w_->max_zoom_spin = new QSpinBox(params_group);
  w_->max_zoom_spin->setObjectName(QStringLiteral("max_zoom_spin"));
  for (QSpinBox* spin : {w_->min_zoom_spin, w_->max_zoom_spin}) {
    // The limits go in before the values, because a spin box clamps a value to its current range
    // and starts with 0 to 99.
    spin->setRange(zoom_range_.min_zoom, zoom_range_.max_zoom);
    spin->setSingleStep(1);
  }
  // Both boxes keep the full range of the sources at first; the mutual limits from
  // connect_signals() apply from the first change on.
  const auto [first_min, first_max] = initial_zoom_values(zoom_range_);
  w_->min_zoom_spin->setValue(first_min);
  w_->max_zoom_spin->setValue(first_max);
  zoom_row->addWidget(w_->min_zoom_spin);
  zoom_row->addWidget(new QLabel(QStringLiteral("到"), params_group));
  zoom_row->addWidget(w_->max_zoom_spin);
  zoom_row->addStretch();
  form->addRow(QStringLiteral("下载级别:"), zoom_row);

  w_->thread_spin = new QSpinBox(params_group);
  w_->thread_spin->setObjectName(QStringLiteral("thread_spin"));
  // The spin box enforces 1 to 16, so form() cannot return a thread count outside it.
  w_->thread_spin->setRange(1, 16);
  w_->thread_spin->setValue(DownloadParams::DEFAULT_THREADS);
  form->addRow(QStringLiteral("下载线程:"), w_->thread_spin);

  w_->precise_checkbox = new QCheckBox(QStringLiteral("使用精确计算（较慢）"), params_group);
  w_->precise_checkbox->setObjectName(QStringLiteral("precise_checkbox"));
  w_->precise_checkbox->setToolTip(
      QStringLiteral("勾选后将对每个瓦片进行精确相交判断，适合小范围精确统计；大范围建议不勾选以快速估算"));
  form->addRow(QStringLiteral("瓦片估算:"), w_->precise_checkbox);

  w_->estimate_label = new QLabel(kIdleEstimate, params_group);
  w_->estimate_label->setObjectName(QStringLiteral("estimate_label"));
  w_->estimate_label->setWordWrap(true);
  form->addRow(QStringLiteral("瓦片预估:"), w_->estimate_label);

  if (map_sources_.size() > 1) {
    w_->combo_hint_label = new QLabel(
        QStringLiteral("⚠ 当前为组合下载模式，将同时下载并合成所选地图源的瓦片。图片格式自动设为PNG。"), params_group);
    w_->combo_hint_label->setObjectName(QStringLiteral("combo_hint_label"));
    w_->combo_hint_label->setWordWrap(true);
    form->addRow(w_->combo_hint_label);
  }

  auto* buttons = new QHBoxLayout();
  w_->calc_btn = new QPushButton(kCalcText, params_group);
  w_->calc_btn->setObjectName(QStringLiteral("calc_btn"));
  w_->confirm_btn = new QPushButton(QStringLiteral("确认"), params_group);
  w_->confirm_btn->setObjectName(QStringLiteral("confirm_btn"));
  w_->cancel_btn = new QPushButton(QStringLiteral("取消"), params_group);
  w_->cancel_btn->setObjectName(QStringLiteral("cancel_btn"));
  buttons->addWidget(w_->calc_btn);
  buttons->addStretch();
  buttons->addWidget(w_->confirm_btn);
  buttons->addWidget(w_->cancel_btn);
  form->addRow(buttons);

  layout->addWidget(params_group, 1);

  // Must come after the format list is filled, since setCurrentText() on a non-editable box
  // selects an existing entry. A disabled box still reports its text, so form() reads the format
  // as usual.
  if (map_sources_.size() > 1) {
    // Several layers are composited into one PNG; cropping stays the user's choice.
    w_->image_format_combo->setCurrentText(QStringLiteral("PNG"));
    w_->image_format_combo->setEnabled(false);
    w_->crop_checkbox->setChecked(true);
  }
  // The format and crop signals are not connected yet, so the first state of the warning is set
  // here, after the format for combined sources has been chosen.
  update_crop_warning();
}

void DownloadSettingsWindow::connect_signals() {
  connect(w_->browse_btn, &QPushButton::clicked, this, &DownloadSettingsWindow::browse_save_path);
  connect(w_->image_format_combo, &QComboBox::currentTextChanged, this, &DownloadSettingsWindow::update_crop_warning);
  connect(w_->crop_checkbox, &QCheckBox::toggled, this, &DownloadSettingsWindow::update_crop_warning);
  // Coupled only now, after the first values are in.
  connect(w_->min_zoom_spin, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) {
    if (w_->max_zoom_spin->value() < v) w_->max_zoom_spin->setValue(v);
    w_->max_zoom_spin->setMinimum(v);
  });
  // The mirror case: a maximum set below the minimum pulls the minimum down with it, then becomes
  // its upper limit. Raising the maximum later widens the minimum's range again.
  connect(w_->max_zoom_spin, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) {
    if (w_->min_zoom_spin->value() > v) w_->min_zoom_spin->setValue(v);
    w_->min_zoom_spin->setMaximum(v);
  });
  connect(w_->calc_btn, &QPushButton::clicked, this, &DownloadSettingsWindow::calculate_tiles_count);
  connect(w_->confirm_btn, &QPushButton::clicked, this, &DownloadSettingsWindow::create_task);
  connect(w_->cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
}

// The warning shows for any format text other than exactly "PNG" while cropping is ticked; either
// change alone hides it. Runs on each change of the two controls.
void DownloadSettingsWindow::update_crop_warning() {
  w_->crop_warning_label->setVisible(w_->image_format_combo->currentText() != QLatin1String("PNG") &&
                                     w_->crop_checkbox->isChecked());
}

void DownloadSettingsWindow::browse_save_path() {
  FilePrompt prompt;
  prompt.parent = this;
  prompt.title = QStringLiteral("选择保存目录");
  prompt.dir = w_->save_path_edit->text();
  const QString dir = prompter().existing_directory(prompt);
  // An empty answer means no folder was chosen, and the earlier path stays.
  if (!dir.isEmpty()) w_->save_path_edit->setText(QDir::toNativeSeparators(dir));
}

// Copies the raw control values without trimming or checking; build_download_params() decides in
// create_task() whether they will do.
DownloadForm DownloadSettingsWindow::form() const {
  DownloadForm f;
  f.task_name = w_->task_name_edit->text();
  f.save_path = w_->save_path_edit->text();
  f.export_format = w_->export_format_combo->currentText();
  f.image_format = w_->image_format_combo->currentText();
  f.min_zoom = w_->min_zoom_spin->value();
  f.max_zoom = w_->max_zoom_spin->value();
  f.threads = w_->thread_spin->value();
  f.enable_crop = w_->crop_checkbox->isChecked();
  return f;
}

bool DownloadSettingsWindow::estimate_running() const { return runner_ && runner_->is_running(); }

void DownloadSettingsWindow::calculate_tiles_count() {
  if (!range_info_) {
    prompter().warning(this, QStringLiteral("警告"), QStringLiteral("没有可用的范围信息"));
    return;
  }
  // One count at a time. The button is disabled during a count, but this method is public and can
  // be called without it.
  if (estimate_running()) return;
  // The request is a copy of the form's values, so edits made during the count do not affect it.
  TileEstimateRequest request;
  request.min_zoom = w_->min_zoom_spin->value();
  request.max_zoom = w_->max_zoom_spin->value();
  request.min_lat = range_info_->min_lat;
  request.max_lat = range_info_->max_lat;
  request.min_lon = range_info_->min_lon;
  request.max_lon = range_info_->max_lon;
  // With cropping off the polygons stay out and the request carries just the bounding box.
  if (w_->crop_checkbox->isChecked()) request.polygons = range_info_->polygons;
  const bool approximate = !w_->precise_checkbox->isChecked();
  // Created without a parent, because Qt cannot move an object that has one to another thread. The
  // signals are connected before the start so that no early result is missed.
  auto* worker = new TileEstimateWorker(request, int(map_sources_.size()), approximate);
  connect(worker, &TileEstimateWorker::result, this, &DownloadSettingsWindow::on_estimate_result);
  connect(worker, &TileEstimateWorker::error, this, &DownloadSettingsWindow::on_estimate_error);
  // Progress is wired up for the precise count alone; an approximate one keeps the waiting text
  // until its result arrives.
  if (!approximate) connect(worker, &TileEstimateWorker::progress, this, &DownloadSettingsWindow::on_estimate_progress);

  w_->calc_btn->setEnabled(false);
  w_->calc_btn->setText(QStringLiteral("计算中..."));
  w_->estimate_label->setStyleSheet(QStringLiteral("color: #1890ff;"));
  w_->estimate_label->setText(QStringLiteral("正在计算瓦片数量，请稍候..."));
  // The stop function captures the flag, not the worker, so asking for a stop does not go through
  // the worker object.
  runner_->start(worker, [flag = worker->stop_flag()] { flag->store(true); });
}

// After three of seven steps the label reads "计算中: 级别 3/7...".
void DownloadSettingsWindow::on_estimate_progress(int done, int total) {
  w_->estimate_label->setText(QStringLiteral("计算中: 级别 %1/%2...").arg(done).arg(total));
}

// Undoes the busy look set in calculate_tiles_count(): label colour, button text, button state.
// Both the result and the error handler call it, as otherwise no further count could be started
// from the button.
void DownloadSettingsWindow::restore_estimate_button() {
  w_->estimate_label->setStyleSheet(QString());
  w_->calc_btn->setText(kCalcText);
  w_->calc_btn->setEnabled(true);
}

// The number of sources goes to the formatter along with the count, as it went to the worker.
void DownloadSettingsWindow::on_estimate_result(qint64 tiles) {
  restore_estimate_button();
  w_->estimate_label->setText(format_estimate(tiles, int(map_sources_.size())));
}

void DownloadSettingsWindow::on_estimate_error(const QString& message) {
  restore_estimate_button();
  // Button and label are set before the box opens, so the dialog behind it no longer looks busy.
  w_->estimate_label->setText(QStringLiteral("计算失败，请重试"));
  prompter().warning(this, QStringLiteral("错误"), QStringLiteral("瓦片计算失败：%1").arg(message));
}

// A refused form or a declined question returns with the dialog still open and its values
// untouched. Only a confirmed one stores the parameters, emits them and closes.
void DownloadSettingsWindow::create_task() {
  QString refusal;
  const std::optional<DownloadParams> params = build_download_params(form(), range_info_, map_sources_, &refusal);
  if (!params) {
    prompter().warning(this, QStringLiteral("警告"), refusal);
    return;
  }
  QStringList names;
  // Names are taken from the built parameters, not from the dialog's own list, so the question
  // describes what will be emitted.
  for (const MapSourceEntry& s : params->map_sources) names << s.name;
  // Each arg() call fills the lowest-numbered markers left: the first takes %1 to %3, the three
  // numbers %4 to %6, the last %7 to %9. A new line in the text needs its argument at the matching
  // place in this chain.
  const QString text = QStringLiteral(
                           "任务名称: %1\n地图类型: %2\n保存路径: %3\n缩放级别: %4 - %5\n线程数: %6\n导出格式: %7\n"
                           "图片格式: %8\n边界裁剪: %9\n\n是否创建该下载任务？")
                           .arg(params->task_name, names.join(QStringLiteral(" + ")), params->save_path)
                           .arg(params->min_zoom)
                           .arg(params->max_zoom)
                           .arg(params->threads)
                           .arg(params->export_format.value_or(QString()), params->image_format.toUpper(),
                                params->enable_crop ? QStringLiteral("启用") : QStringLiteral("禁用"));
  if (!prompter().confirm(this, QStringLiteral("确认创建任务"), text)) return;
  // Stored before the signal, so a directly connected receiver can already read params(). accept()
  // comes last and passes through done().
  params_ = params;
  emit create_fetch_job(*params_);
  accept();
}

// The common end of accept(), reject() and closing the window, which QDialog turns into a reject.
// Stopping the count here covers them all.
void DownloadSettingsWindow::done(int result) {
  // The estimate ends with the dialog; its thread is waited for here, never destroyed running.
  if (runner_ && runner_->is_running())
    runner_->stop_and_wait(ui_timing_ms(QStringLiteral("estimate_stop_wait_ms"), 3000));
  // Comes after the wait, because this call hides the dialog and reports its result, upon which
  // the owner may delete it. The wait blocks the GUI thread, hence its time limit.
  QDialog::done(result);
}

}  // namespace velmar::ui
