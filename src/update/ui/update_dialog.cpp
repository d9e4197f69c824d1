/*
 * Lays out the offer from the version map when the dialog is constructed; nothing is refreshed
 * afterwards. Absent entries are tolerated: the change log section is left out, the date gets a
 * placeholder and the size reads as zero. The answer leaves through QDialog's result code. The
 * megabyte formatter defined here also serves the download progress dialog, so both show sizes in
 * the same unit.
 */
#include "update/ui/update_dialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "ui/common/style_sheets.h"

namespace velmar::ui {

// Format 'f' rounds to a fixed number of digits: 1572864 bytes with 2 decimals give "1.50", and 0
// gives "0.00".
QString megabytes_text(double bytes, int decimals) { return QString::number(bytes / 1048576.0, 'f', decimals); }

UpdateDialog::UpdateDialog(const QVariantMap& version_info, QWidget* parent)
    : QDialog(parent), version_info_(version_info) {
  init_ui();
}

void UpdateDialog::init_ui() {
  setWindowTitle(QStringLiteral("发现新版本"));
  setMinimumWidth(450);
  setStyleSheet(style::update_dialog());
  auto* layout = new QVBoxLayout(this);

  // Every text here comes from the update service: plain text only.
  auto* heading = new QLabel(this);
  heading->setObjectName(QStringLiteral("title_label"));
  heading->setTextFormat(Qt::PlainText);
  heading->setText(QStringLiteral("发现新版本 ") + version_info_.value(QStringLiteral("latest_version")).toString());
  QFont font(style::ui_font_family(), 14);
  font.setBold(true);
  heading->setFont(font);
  layout->addWidget(heading);

  // The test is for the key, not its content: an empty change log still shows the caption and an
  // empty view.
  if (version_info_.contains(QStringLiteral("changelog"))) {
    auto* caption = new QLabel(QStringLiteral("更新内容："), this);
    caption->setObjectName(QStringLiteral("changelog_label"));
    layout->addWidget(caption);
    auto* text = new QTextEdit(this);
    text->setObjectName(QStringLiteral("changelog_view"));
    text->setReadOnly(true);
    text->setAcceptRichText(false);
    // setPlainText() is what keeps markup literal here; setAcceptRichText() governs what a user
    // could paste or type.
    text->setPlainText(version_info_.value(QStringLiteral("changelog")).toString());
    text->setMaximumHeight(150);
    layout->addWidget(text);
  }

  // The placeholder covers an absent key only; a date that is present but empty stays blank.
  const QString date = version_info_.contains(QStringLiteral("release_date"))
                           ? version_info_.value(QStringLiteral("release_date")).toString()
                           : QStringLiteral("未知");
  // A missing or non-numeric size converts to 0 and is shown as "0.00 MB".
  const double size = version_info_.value(QStringLiteral("size")).toDouble();
  auto* info = new QLabel(this);
  info->setObjectName(QStringLiteral("info_label"));
  info->setTextFormat(Qt::PlainText);
  // The two-argument arg() fills both places in one pass, so a "%2" inside the date text is not
  // replaced by the size. Chained calls would replace it.
  info->setText(QStringLiteral("发布日期：%1\n文件大小：%2 MB").arg(date, megabytes_text(size, 2)));
  layout->addWidget(info);

  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* later = new QPushButton(QStringLiteral("稍后提醒"), this);
  later->setObjectName(QStringLiteral("later_btn"));
  later->setProperty("styleName", QStringLiteral("secondaryBtn"));
  auto* update = new QPushButton(QStringLiteral("立即更新"), this);
  update->setObjectName(QStringLiteral("update_btn"));
  update->setProperty("styleName", QStringLiteral("primaryBtn"));
  // Enter accepts the offer, while Escape rejects it as the later button does.
  update->setDefault(true);
  for (QPushButton* b : {later, update}) {
    b->setFixedHeight(30);
    b->setMinimumWidth(80);
    row->addWidget(b);
  }
  layout->addLayout(row);

  connect(later, &QPushButton::clicked, this, &QDialog::reject);
  connect(update, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace velmar::ui
