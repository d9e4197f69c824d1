/*
 * Builds a scrollable, read-only form from a job's fields and its JSON parameters. init_ui does
 * the work once, from the constructor: group opens a titled box and hands back its form, row adds
 * a label and value to that form, and the small text helpers turn raw values into display strings
 * with fallbacks for absent ones. A null task is accepted and gives blank or fallback texts. Rows
 * for the area and the error box appear only when there is data for them.
 */
#include "ui/download/task_detail_dialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/jobs/task_model.h"
#include "ui/common/program_icon.h"
#include "ui/common/style_sheets.h"
#include "utils/json_read.h"

namespace velmar::ui {

// Matching is exact and case-sensitive. An unlisted status comes back as it is, so a new status
// value still shows something until it gets a row in the table.
QString status_cn(const QString& status) {
  static const std::pair<const char*, const char*> table[] = {
      {"pending", "等待中"},   {"running", "运行中"}, {"paused", "已暂停"},    {"completed", "已完成"},
      {"cancelled", "已取消"}, {"failed", "失败"},    {"interrupted", "中断"},
  };
  for (const auto& [value, text] : table)
    if (status == QLatin1String(value)) return QString::fromUtf8(text);
  return status;
}

namespace {

using json_read::value_t;

QString time_text(const QDateTime& t) {
  // An invalid time, such as one that was not set, gives an empty string.
  return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// A whole number as its digits, a real as its shortest text; `fallback` when absent.
QString number_text(const value_t& params, const char* key, const QString& fallback) {
  // The integer reading comes first so that a zoom of 12 shows as 12; the real reading only serves
  // values it turns down. 17 significant digits are enough to tell any two doubles apart.
  if (const auto i = json_read::integer(params, key)) return QString::number(*i);
  if (const auto r = json_read::real(params, key)) return QString::number(*r, 'g', 17);
  return fallback;
}

// An absent or empty source list gives the unknown text, one source gives its bare name, and
// sources A and B give "A + B (组合下载)".
QString map_type(const value_t& params) {
  QStringList names;
  if (const value_t* list = json_read::array_member(params, "map_sources"))
    for (const value_t& e : *list) names << json_read::text_or(e, "name");
  if (names.isEmpty()) return QStringLiteral("未知");
  if (names.size() == 1) return names.first();
  return names.join(QStringLiteral(" + ")) + QStringLiteral(" (组合下载)");
}

// Bounds of 39.5 and 40.25 give "39.500000° - 40.250000°". A missing bound would read as 0, which
// looks like a real coordinate, so callers check that both exist before calling.
QString range_text(const value_t& params, const char* low, const char* high) {
  return QStringLiteral("%1° - %2°")
      .arg(json_read::real(params, low).value_or(0.0), 0, 'f', 6)
      .arg(json_read::real(params, high).value_or(0.0), 0, 'f', 6);
}

// The new form layout is returned through `form`, which must not be null. init_ui passes the same
// variable for each group, so the rows that follow a call land in the group opened last; moving a
// row past a group call moves it to another box.
QGroupBox* group(const QString& title, const char* name, QWidget* parent, QFormLayout** form) {
  auto* box = new QGroupBox(title, parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setStyleSheet(style::task_detail_group());
  *form = new QFormLayout(box);
  (*form)->setVerticalSpacing(8);
  (*form)->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return box;
}

void row(QFormLayout* form, const QString& label, const char* name, const QString& value) {
  auto* v = new QLabel(value);
  v->setObjectName(QString::fromLatin1(name));
  // By default a QLabel guesses whether its text is markup. Job names and paths are free text, so
  // plain format is forced to show characters such as < literally.
  v->setTextFormat(Qt::PlainText);
  form->addRow(label, v);
}

}  // namespace

// The task is held in a QPointer, so task() turns null once the job object is deleted, while the
// texts already built stay on screen.
TaskDetailDialog::TaskDetailDialog(BaseTask* task, QWidget* parent) : QDialog(parent), task_(task) { init_ui(); }

void TaskDetailDialog::init_ui() {
  setObjectName(QStringLiteral("task_detail_dialog"));
  const QString name = task_ ? task_->task_name() : QString();
  setWindowTitle(QStringLiteral("任务详情 - ") + name);
  setMinimumSize(550, 500);
  resize(450, 580);
  set_program_icon(this);
  setStyleSheet(style::task_detail_dialog());

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(15, 15, 15, 15);
  outer->setSpacing(12);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("detail_scroll"));
  scroll->setWidgetResizable(true);
  // The content takes the view's width, so long texts wrap instead of scrolling sideways.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(style::task_detail_scroll_area());
  auto* content = new QWidget(scroll);
  auto* stack = new QVBoxLayout(content);
  stack->setSpacing(12);
  stack->setContentsMargins(10, 10, 10, 10);

  // A local copy, so all the rows below read the same parameters. Without a task an empty object
  // stands in, and each lookup then takes its fallback.
  const value_t params = task_ ? task_->params() : value_t::object();
  QFormLayout* form = nullptr;

  stack->addWidget(group(QStringLiteral("任务信息"), "info_group", content, &form));
  row(form, QStringLiteral("任务名称:"), "task_name_value", name);
  row(form, QStringLiteral("任务状态:"), "status_value",
      task_ ? status_cn(task_status_text(task_->status())) : QString());
  row(form, QStringLiteral("创建时间:"), "created_value", task_ ? time_text(task_->created_time()) : QString());
  row(form, QStringLiteral("更新时间:"), "updated_value", task_ ? time_text(task_->updated_time()) : QString());

  stack->addWidget(group(QStringLiteral("下载参数"), "params_group", content, &form));
  const QString save_path = json_read::text_or(params, "save_path");
  row(form, QStringLiteral("保存路径:"), "save_path_value", save_path.isEmpty() ? QStringLiteral("未设置") : save_path);
  // The two ends fall back separately: a job with only min_zoom 3 shows "3 - ?".
  row(form, QStringLiteral("缩放级别:"), "zoom_value",
      QStringLiteral("%1 - %2").arg(number_text(params, "min_zoom", QStringLiteral("?")),
                                    number_text(params, "max_zoom", QStringLiteral("?"))));
  // The 8 here is only the text shown when the job records no thread count; it does not set
  // anything on the job.
  row(form, QStringLiteral("下载线程:"), "threads_value", number_text(params, "threads", QStringLiteral("8")));
  const QString layout_text = json_read::text_or(params, "export_format");
  row(form, QStringLiteral("导出格式:"), "export_format_value",
      layout_text.isEmpty() ? QStringLiteral("未设置") : layout_text);
  row(form, QStringLiteral("图片格式:"), "image_format_value",
      json_read::text_or(params, "image_format", QStringLiteral("png")).toUpper());
  row(form, QStringLiteral("边界裁剪:"), "crop_value",
      json_read::boolean_or(params, "enable_crop", false) ? QStringLiteral("启用") : QStringLiteral("禁用"));
  row(form, QStringLiteral("地图类型:"), "map_type_value", map_type(params));

  stack->addWidget(group(QStringLiteral("下载区域信息"), "area_group", content, &form));
  // The test is for presence, not for value, so a bound of 0 on the equator or the prime meridian
  // still gets its row. If either bound is missing the whole row is left out.
  if (json_read::real(params, "min_lat") && json_read::real(params, "max_lat"))
    row(form, QStringLiteral("纬度范围:"), "lat_range_value", range_text(params, "min_lat", "max_lat"));
  if (json_read::real(params, "min_lon") && json_read::real(params, "max_lon"))
    row(form, QStringLiteral("经度范围:"), "lon_range_value", range_text(params, "min_lon", "max_lon"));
  if (const value_t* rings = json_read::array_member(params, "polygons"); rings && !rings->empty())
    row(form, QStringLiteral("多边形数:"), "polygon_count_value", QString::number(rings->size()));

  const QString error = task_ ? task_->error_message() : QString();
  // The box exists only for a job with an error text, so code looking up error_group or
  // error_label must expect to find nothing.
  if (!error.isEmpty()) {
    auto* box = new QGroupBox(QStringLiteral("错误信息"), content);
    box->setObjectName(QStringLiteral("error_group"));
    box->setStyleSheet(style::task_detail_group());
    auto* v = new QVBoxLayout(box);
    auto* label = new QLabel(error, box);
    label->setObjectName(QStringLiteral("error_label"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style::task_detail_error());
    v->addWidget(label);
    stack->addWidget(box);
  }
  // The stretch takes the spare height, which keeps the groups packed at the top when the dialog
  // is taller than its content.
  stack->addStretch();
  // The scroll area takes ownership of the content here. Qt wants the content's layout in place
  // before this call, otherwise the widget may not become visible.
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("close_btn"));
  close->setFixedWidth(80);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(close);
  outer->addLayout(buttons);
}

}  // namespace velmar::ui
