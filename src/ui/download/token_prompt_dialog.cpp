/*
 * Asks the user for a token and hands it back to the caller without storing it. init_ui lays out
 * the link, the masked field and the buttons; on_ok closes the dialog as accepted only when the
 * text passes the URL-safe rule; after the dialog has closed, the caller reads the outcome from
 * token(). An empty optional covers both a cancelled prompt and an empty field.
 */
#include "ui/download/token_prompt_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/program_icon.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/download/token_text.h"

namespace velmar::ui {

TokenPromptDialog::TokenPromptDialog(QWidget* parent) : QDialog(parent) { init_ui(); }

void TokenPromptDialog::init_ui() {
  setObjectName(QStringLiteral("token_prompt_dialog"));
  setWindowTitle(QStringLiteral("天地图 Token 验证"));
  set_program_icon(this);
  setFixedSize(480, 200);
  setStyleSheet(style::token_prompt_dialog());
  auto* layout = new QVBoxLayout(this);

  auto* intro =
      new QLabel(QStringLiteral("下载天地图瓦片需要您自己的天地图 Token。\n请访问以下网址注册并申请 Token："), this);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  // Our own addresses, escaped into the link's markup; the click goes to the desktop opener.
  auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(token_register_url().toHtmlEscaped(), token_portal_url().toHtmlEscaped()),
                          this);
  link->setObjectName(QStringLiteral("portal_link"));
  link->setAlignment(Qt::AlignCenter);
  link->setTextFormat(Qt::RichText);
  // These flags replace the label's default interaction, so the link can be reached with the
  // keyboard as well as clicked.
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  link->setOpenExternalLinks(false);
  connect(link, &QLabel::linkActivated, this, &open_token_link);
  layout->addWidget(link);

  layout->addWidget(new QLabel(QStringLiteral("请输入您的 Token："), this));
  QCheckBox* reveal = nullptr;
  token_edit_ = masked_token_edit(this, &reveal);
  token_edit_->setPlaceholderText(QStringLiteral("例如：") + sample_token());
  auto* row = new QHBoxLayout();
  row->addWidget(token_edit_, 1);
  row->addWidget(reveal);
  layout->addLayout(row);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("ok_btn"));
  // As the default button, it is pressed by Enter while the cursor is in the token field.
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("cancel_btn"));
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  connect(ok, &QPushButton::clicked, this, &TokenPromptDialog::on_ok);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Lets the user type or paste at once, although the keyboard-reachable link was created before
  // the field.
  token_edit_->setFocus();
}

void TokenPromptDialog::on_ok() {
  const QString text = token_edit_->text().trimmed();
  // An empty field passes this test, since it has no character to refuse, so the dialog closes as
  // accepted and token() then yields nothing.
  if (!is_url_safe_token(text)) {
    prompter().warning(this, QStringLiteral("提示"), token_refusal_text());
    return;
  }
  accept();
}

std::optional<QString> TokenPromptDialog::token() const {
  const QString text = token_edit_->text().trimmed();
  // A QDialog's result starts as Rejected, so this gives nothing before the dialog has been
  // accepted. The text is trimmed again because on_ok checks a trimmed copy and leaves the field
  // as typed.
  if (result() != QDialog::Accepted || text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace velmar::ui
