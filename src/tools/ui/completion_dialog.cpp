#include "tools/ui/completion_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmar {

CompletionDialog::CompletionDialog(const QString& title, const QSize& size, const QString& text,
                                   const QString& confirm_text, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(title);
  setModal(true);
  setFixedSize(size);

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(15);
  label_ = new QLabel(this);
  // The folder comes from the user: never read as markup.
  label_->setTextFormat(Qt::PlainText);
  label_->setText(text);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  layout->addWidget(label_);

  auto* row = new QHBoxLayout;
  row->addStretch();
  confirm_ = new QPushButton(confirm_text, this);
  confirm_->setStyleSheet(QStringLiteral(
      "QPushButton { background-color: #1890ff; color: white; border: none; border-radius: 4px;"
      " padding: 6px 20px; min-width: 30px; }"
      "QPushButton:hover { background-color: #40a9ff; }"));
  cancel_ = new QPushButton(QStringLiteral("取消"), this);
  cancel_->setStyleSheet(QStringLiteral(
      "QPushButton { background-color: #f5f5f5; color: #333; border: 1px solid #ccc; border-radius: 4px;"
      " padding: 6px 20px; min-width: 30px; }"
      "QPushButton:hover { background-color: #e6e6e6; }"));
  row->addWidget(confirm_);
  row->addWidget(cancel_);
  layout->addLayout(row);

  connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

CompletionDialog* CompletionDialog::for_vector_converter(int success_count, int total_count,
                                                         const QString& output_dir, QWidget* parent) {
  return new CompletionDialog(
      QStringLiteral("转换完成"), QSize(400, 130),
      QStringLiteral("成功转换 %1/%2 个文件。\n输出目录: %3\n是否打开该目录?").arg(success_count).arg(total_count).arg(output_dir),
      QStringLiteral("确定"), parent);
}

}  // namespace velmar
