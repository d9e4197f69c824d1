/*
 * Window that converts one typed coordinate pair between two chosen systems and shows the result
 * in a label. convert parses both fields, gets the UTM zone and central meridian from
 * ProjectionParams, calls convert_xy and writes the answer into the label; a failure shows a
 * message and leaves the label as it was. A press on the label reaches copy_result through an
 * event filter. The result is kept nowhere but in the label, so copying reads it back from there.
 */
#include "tools/ui/coordinate_converter_window.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "tools/coord_systems.h"
#include "tools/coord_table.h"
#include "tools/ui/projection_params.h"
#include "tools/ui/tool_window_frame.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"

namespace velmar::ui {

namespace {}  // namespace

struct CoordinateConverterWindow::Widgets {
  QLineEdit* x_input = nullptr;
  QLineEdit* y_input = nullptr;
  QComboBox* src_combo = nullptr;
  QComboBox* dst_combo = nullptr;
  ProjectionParams params;
  QPushButton* convert_btn = nullptr;
  QLabel* result_label = nullptr;
};

// The text must keep the words "转换结果": copy_result recognises the hint by them, and without them a
// click would put the hint on the clipboard.
QString CoordinateConverterWindow::initial_hint() {
  return QStringLiteral(
      "本程序不支持批量坐标转换，如需批量转换请使用工具菜单下\n“坐标转换”工具进行批量转换。&点击复制转换结果&");
}

CoordinateConverterWindow::CoordinateConverterWindow(QWidget* parent)
    : QMainWindow(parent), w_(std::make_unique<Widgets>()) {
  setWindowTitle(QStringLiteral("坐标投影转换"));
  setFixedSize(400, 450);
  set_program_icon(this);
  set_tool_application_font();
  // compact_fields comes second so that its rules win where both sheets set the same property
  // through equally specific selectors.
  setStyleSheet(style::tool_window() + style::compact_fields());
  init_ui();
  connect_signals();
}

// Widgets is complete in this source file and not in the header, and unique_ptr needs the complete
// type to delete it.
CoordinateConverterWindow::~CoordinateConverterWindow() = default;

void CoordinateConverterWindow::init_ui() {
  Widgets& w = *w_;
  QVBoxLayout* layout = central_layout(this);

  auto* input = new QGroupBox(QStringLiteral("输入坐标"));
  auto* input_grid = new QGridLayout(input);
  input_grid->setSpacing(10);
  input_grid->setContentsMargins(10, 4, 10, 8);
  w.x_input = named(new QLineEdit, "x_input");
  w.x_input->setPlaceholderText(QStringLiteral("例如: 116.397428"));
  w.y_input = named(new QLineEdit, "y_input");
  w.y_input->setPlaceholderText(QStringLiteral("例如: 39.909187"));
  input_grid->addWidget(new QLabel(QStringLiteral("X/经度/东坐标:")), 0, 0);
  input_grid->addWidget(w.x_input, 0, 1);
  input_grid->addWidget(new QLabel(QStringLiteral("Y/纬度/北坐标:")), 1, 0);
  input_grid->addWidget(w.y_input, 1, 1);
  layout->addWidget(input);

  auto* systems = new QGroupBox(QStringLiteral("坐标系设置"));
  auto* systems_grid = new QGridLayout(systems);
  systems_grid->setSpacing(15);
  systems_grid->setContentsMargins(10, 4, 10, 8);
  w.src_combo = named(new QComboBox, "src_combo");
  w.dst_combo = named(new QComboBox, "dst_combo");
  w.src_combo->addItems(single_point_formats());
  w.dst_combo->addItems(single_point_formats());
  w.src_combo->setCurrentText(coord_names::GCJ02_LONLAT);
  w.dst_combo->setCurrentText(coord_names::WGS84_LONLAT);
  systems_grid->addWidget(new QLabel(QStringLiteral("原始坐标系:")), 0, 0);
  systems_grid->addWidget(w.src_combo, 0, 1);
  systems_grid->addWidget(new QLabel(QStringLiteral("目标坐标系:")), 1, 0);
  systems_grid->addWidget(w.dst_combo, 1, 1);
  systems_grid->setColumnStretch(1, 1);
  layout->addWidget(systems);

  auto* params = new QGroupBox(QStringLiteral("投影参数"));
  auto* params_grid = new QGridLayout(params);
  params_grid->setContentsMargins(10, 4, 10, 8);
  w.params = ProjectionParams::make();
  params_grid->addWidget(w.params.utm_label, 0, 0);
  params_grid->addWidget(w.params.utm_spin, 0, 1);
  params_grid->addWidget(w.params.meridian_label, 1, 0);
  params_grid->addWidget(w.params.meridian_spin, 1, 1);
  params_grid->setColumnStretch(1, 1);
  layout->addWidget(params);

  w.convert_btn = named(new QPushButton(QStringLiteral("转换坐标")), "convert_btn");
  // A style sheet can select on this dynamic property. It is set before the window is shown; a
  // change after that would need the button to be polished again.
  w.convert_btn->setProperty("role", QStringLiteral("start"));
  layout->addWidget(w.convert_btn);

  w.result_label = named(new QLabel, "result_label");
  w.result_label->setTextFormat(Qt::PlainText);
  w.result_label->setText(initial_hint());
  w.result_label->setAlignment(Qt::AlignCenter);
  w.result_label->setWordWrap(true);
  w.result_label->setCursor(Qt::PointingHandCursor);
  w.result_label->setStyleSheet(style::coordinate_result_label());
  // QLabel has no clicked signal, so the window watches the label's events itself in eventFilter.
  w.result_label->installEventFilter(this);
  layout->addWidget(w.result_label);
  layout->addStretch();
  // The combo boxes were set before connect_signals runs, so no slot has seen the chosen pair yet.
  on_format_changed();
}

void CoordinateConverterWindow::connect_signals() {
  connect(w_->src_combo, &QComboBox::currentTextChanged, this, &CoordinateConverterWindow::on_format_changed);
  connect(w_->dst_combo, &QComboBox::currentTextChanged, this, &CoordinateConverterWindow::on_format_changed);
  connect(w_->convert_btn, &QPushButton::clicked, this, &CoordinateConverterWindow::convert);
}

// A press of any mouse button on the label copies the result and ends there, because returning
// true keeps the event from the label. Other events go on to the base class.
bool CoordinateConverterWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == w_->result_label && event->type() == QEvent::MouseButtonPress) {
    copy_result();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void CoordinateConverterWindow::on_format_changed() {
  w_->params.show_for(w_->src_combo->currentText(), w_->dst_combo->currentText());
}

void CoordinateConverterWindow::convert() {
  Widgets& w = *w_;
  double x = 0, y = 0;
  // Spaces around a number are dropped before parsing. If X does not parse, Y is not tried; one
  // message covers both fields.
  if (!table::parse_number(w.x_input->text().trimmed().toStdString(), &x) ||
      !table::parse_number(w.y_input->text().trimmed().toStdString(), &y)) {
    prompter().warning(this, QStringLiteral("输入错误"), QStringLiteral("请确保X和Y坐标为有效数字"));
    return;
  }
  const QString src = w.src_combo->currentText(), dst = w.dst_combo->currentText();
  const std::optional<int> zone = w.params.zone_for(src, dst);
  const std::optional<double> meridian = w.params.meridian_for(src, dst);
  // convert_xy reports failure by throwing. The label is written after it returns, so an earlier
  // result survives a failed conversion and can still be copied.
  try {
    const XY r = convert_xy(src, dst, x, y, zone, meridian, PointEngine::SinglePoint);
    // Fixed notation with eight decimals, no exponent and no space after the comma: 116.4 and 39.9
    // give "116.40000000,39.90000000".
    w.result_label->setText(QString::number(r.x, 'f', 8) + QLatin1Char(',') + QString::number(r.y, 'f', 8));
  } catch (const CoordError& e) {
    prompter().critical(this, QStringLiteral("转换错误"), QStringLiteral("转换失败:\n%1").arg(e.message()));
  } catch (const std::exception& e) {
    prompter().critical(this, QStringLiteral("转换错误"),
                        QStringLiteral("转换失败:\n%1").arg(QString::fromUtf8(e.what())));
  }
}

void CoordinateConverterWindow::copy_result() {
  const QString text = w_->result_label->text();
  // The hint holds "转换结果": only a result is ever copied.
  if (text.isEmpty() || text.contains(QStringLiteral("转换结果"))) return;
  QApplication::clipboard()->setText(text);
  prompter().information(this, QStringLiteral("复制成功"), QStringLiteral("已复制坐标到剪贴板:\n%1").arg(text));
}

}  // namespace velmar::ui
