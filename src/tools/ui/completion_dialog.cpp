/*
 * Builds the modal question that follows a finished conversion or mosaic, with a text naming the
 * output folder, a confirm button and a cancel button. The static factories pick title, size,
 * wording and confirm label for one tool each and pass them to the shared constructor. Nothing
 * here shows the dialog or opens the folder; the caller runs it and acts on accept or reject. The
 * dialog is created on the heap, so a caller that passes no parent has to delete it.
 */
#include "tools/ui/completion_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/style_sheets.h"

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
  // The size is fixed, so long text has to wrap instead of widening the dialog.
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  layout->addWidget(label_);

  auto* row = new QHBoxLayout;
  row->addStretch();
  confirm_ = new QPushButton(confirm_text, this);
  confirm_->setObjectName(QStringLiteral("confirm_btn"));
  confirm_->setStyleSheet(ui::style::completion_confirm_button());
  cancel_ = new QPushButton(QStringLiteral("取消"), this);
  cancel_->setObjectName(QStringLiteral("cancel_btn"));
  cancel_->setStyleSheet(ui::style::completion_cancel_button());
  row->addWidget(confirm_);
  row->addWidget(cancel_);
  layout->addLayout(row);

  connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

CompletionDialog* CompletionDialog::for_vector_converter(int success_count, int total_count, const QString& output_dir,
                                                         QWidget* parent) {
  // The folder is filled in last: each arg() call replaces the lowest place marker left, so a "%1"
  // inside a folder name put in earlier would be replaced by the next value. Counts 3 and 5 give
  // "成功转换 3/5 个文件。".
  return new CompletionDialog(QStringLiteral("转换完成"), QSize(400, 130),
                              QStringLiteral("成功转换 %1/%2 个文件。\n输出目录: %3\n是否打开该目录?")
                                  .arg(success_count)
                                  .arg(total_count)
                                  .arg(output_dir),
                              QStringLiteral("确定"), parent);
}

namespace {

// arg() belongs to the second literal and runs before the join, so a percent sign in done stays as
// it is.
QString finished_text(const char* done, const QString& output_dir) {
  return QString::fromUtf8(done) + QStringLiteral("\n输出目录: %1\n是否打开该目录?").arg(output_dir);
}

}  // namespace

CompletionDialog* CompletionDialog::for_batch_converter(const QString& output_dir, QWidget* parent) {
  return new CompletionDialog(QStringLiteral("转换完成"), QSize(480, 140), finished_text("转换已完成!", output_dir),
                              QStringLiteral("确定"), parent);
}

CompletionDialog* CompletionDialog::for_packer(const QString& output_dir, QWidget* parent) {
  return new CompletionDialog(QStringLiteral("转换完成"), QSize(400, 130), finished_text("转换已完成!", output_dir),
                              QStringLiteral("确认"), parent);
}

CompletionDialog* CompletionDialog::for_cache_converter(const QString& output_dir, QWidget* parent) {
  return new CompletionDialog(QStringLiteral("转换完成"), QSize(480, 140), finished_text("转换已完成!", output_dir),
                              QStringLiteral("确定"), parent);
}

CompletionDialog* CompletionDialog::for_mosaic(const QString& output_dir, QWidget* parent) {
  return new CompletionDialog(QStringLiteral("拼接完成"), QSize(400, 150), finished_text("拼接已完成!", output_dir),
                              QStringLiteral("确认"), parent);
}

}  // namespace velmar
