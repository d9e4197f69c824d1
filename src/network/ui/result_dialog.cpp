/*
 * Builds a fixed-size dialog that shows two probe outcomes as coloured rows and, when there is
 * message text, that text in red below them. Everything is laid out once from the constructor's
 * arguments, so one dialog shows one result; the button does no more than accept and close it.
 */
#include "network/ui/result_dialog.h"

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/style_sheets.h"

namespace velmar::ui {

namespace {

// The row and its labels have no parent yet; the caller's addLayout hands them to the group box,
// which then owns them.
QHBoxLayout* outcome_row(const QString& title, bool ok, const char* name) {
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(title));
  auto* value = new QLabel(ok ? QStringLiteral("成功") : QStringLiteral("失败"));
  value->setObjectName(QLatin1String(name));
  value->setStyleSheet(ok ? QStringLiteral("color: #2ecc71; font-weight: bold;")
                          : QStringLiteral("color: #e74c3c; font-weight: bold;"));
  row->addWidget(value);
  row->addStretch();
  return row;
}

}  // namespace

ResultDialog::ResultDialog(QWidget* parent, bool foreign_ok, bool domestic_ok, const QString& errors)
    : QDialog(parent) {
  init_ui(foreign_ok, domestic_ok, errors);
}

void ResultDialog::init_ui(bool foreign_ok, bool domestic_ok, const QString& errors) {
  setWindowTitle(QStringLiteral("测试结果"));
  setModal(true);
  setFixedSize(300, 200);
  setFont(QFont(style::ui_font_family(), 9));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("测试结果"));
  auto* inner = new QVBoxLayout(group);
  inner->addLayout(outcome_row(QStringLiteral("国外节点:"), foreign_ok, "foreign_result"));
  inner->addLayout(outcome_row(QStringLiteral("国内节点:"), domestic_ok, "domestic_result"));
  if (!errors.isEmpty()) {
    auto* error = new QLabel;
    error->setObjectName(QStringLiteral("error_label"));
    error->setTextFormat(Qt::PlainText);  // messages may quote outside text
    // This is the only arg() call on the string, so a "%1" inside the message is shown as it
    // stands.
    error->setText(QStringLiteral("错误: %1").arg(errors));
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: #e74c3c; font-size: 11px;"));
    inner->addWidget(error);
  }
  // Takes up the spare height, so the rows stay at the top with or without the error label.
  inner->addStretch();
  layout->addWidget(group);
  auto* ok = new QPushButton(QStringLiteral("确定"));
  ok->setObjectName(QStringLiteral("ok_btn"));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  layout->addLayout(row);
}

}  // namespace velmar::ui
