/*
 * Shows the stored token and replaces it with a newly typed one. init_ui builds the widgets, fills
 * the field from the catalogue and wires the reveal box; show_current redraws the current-token
 * label; on_save validates the field, writes through the catalogue and closes the dialog. The
 * catalogue may be null: the label then reads as not set, and saving ends in the failure message.
 */
#include "ui/download/token_change_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/catalog/tile_service_manager.h"
#include "ui/common/program_icon.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/download/token_text.h"

namespace velmar::ui {

TokenChangeDialog::TokenChangeDialog(TileServiceManager* catalog, QWidget* parent)
    : QDialog(parent), catalog_(catalog) {
  init_ui();
}

void TokenChangeDialog::init_ui() {
  setObjectName(QStringLiteral("token_change_dialog"));
  setWindowTitle(QStringLiteral("更换天地图token"));
  setMinimumWidth(500);
  set_program_icon(this);
  setStyleSheet(style::token_change_dialog());
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(15);

  auto* info = new QLabel(
      QStringLiteral("天地图token用于下载天地图相关影像和标注图层。\n请输入您在天地图官网申请的token"), this);
  info->setObjectName(QStringLiteral("info_label"));
  info->setWordWrap(true);
  layout->addWidget(info);

  auto* current_row = new QHBoxLayout();
  current_row->addWidget(new QLabel(QStringLiteral("当前token:"), this));
  current_token_label_ = new QLabel(this);
  current_token_label_->setObjectName(QStringLiteral("current_token_label"));
  current_token_label_->setTextFormat(Qt::PlainText);
  current_token_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  current_row->addWidget(current_token_label_, 1);
  layout->addLayout(current_row);

  layout->addWidget(new QLabel(QStringLiteral("新Token:"), this));
  QCheckBox* reveal = nullptr;
  // The helper returns the field and passes its check box out through the pointer. Neither is in a
  // layout yet, so both are added to the row below.
  token_edit_ = masked_token_edit(this, &reveal);
  token_edit_->setPlaceholderText(QStringLiteral("请输入新的天地图token"));
  if (catalog_) token_edit_->setText(catalog_->get_user_tianditu_token());
  auto* edit_row = new QHBoxLayout();
  edit_row->addWidget(token_edit_, 1);
  edit_row->addWidget(reveal);
  layout->addLayout(edit_row);
  // One check box drives two displays: the helper has already tied it to the field's echo mode,
  // and this connection makes the label follow.
  connect(reveal, &QCheckBox::toggled, this, &TokenChangeDialog::show_current);
  // Gives the label its first text, masked to match the unchecked box. It needs
  // current_token_label_ to exist already.
  show_current(false);

  auto* link = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color: #1890ff;\">点击这里获取天地图token</a>"
                                         " - 访问天地图开放平台，注册后申请Web服务API Key")
                              .arg(token_home_url().toHtmlEscaped()),
                          this);
  link->setObjectName(QStringLiteral("link_label"));
  link->setTextFormat(Qt::RichText);
  link->setWordWrap(true);
  // QLabel emits linkActivated only while it does not open links itself, so this must stay false
  // for open_token_link to be called.
  link->setOpenExternalLinks(false);
  connect(link, &QLabel::linkActivated, this, &open_token_link);
  layout->addWidget(link);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("ok_btn"));
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("cancel_btn"));
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &TokenChangeDialog::on_save);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The state is remembered so that on_save can redraw the label without changing what the user
// chose to see. A token made only of blanks counts as not set; trimming serves that test alone,
// and the text shown is the stored one.
void TokenChangeDialog::show_current(bool revealed) {
  revealed_ = revealed;
  const QString token = catalog_ ? catalog_->get_user_tianditu_token() : QString();
  current_token_label_->setText(token.trimmed().isEmpty() ? QStringLiteral("(未设置)")
                                                          : (revealed ? token : masked_token(token)));
}

void TokenChangeDialog::on_save() {
  const QString token = token_edit_->text().trimmed();
  // Emptiness needs its own check, because is_url_safe_token accepts an empty string. Trimming
  // came first, so blanks around a pasted token do no harm, while a blank inside it is refused
  // below.
  if (token.isEmpty()) {
    prompter().warning(this, QStringLiteral("警告"), QStringLiteral("token不能为空！"));
    return;
  }
  if (!is_url_safe_token(token)) {
    prompter().warning(this, QStringLiteral("警告"), token_refusal_text());
    return;
  }
  // Fetched before saving because both the failure and the success message name the file.
  const QString path = catalog_ ? QDir::toNativeSeparators(catalog_->_get_token_config_path()) : QString();
  // A null catalogue takes the same branch as a failed write. The dialog stays open with the typed
  // text intact, so the user can try again.
  if (!catalog_ || !catalog_->save_user_tianditu_token(token)) {
    prompter().critical(this, QStringLiteral("保存失败"), QStringLiteral("token保存失败，无法写入:\n%1").arg(path));
    return;
  }
  show_current(revealed_);
  prompter().information(this, QStringLiteral("成功"),
                         QStringLiteral("token已保存到:\n%1\n\n请重新下载天地图以使新Token生效。").arg(path));
  accept();
}

}  // namespace velmar::ui
