// The manual update check of the about panel: check, offer, then the download with progress
// and the hand-off to the updater through the update flow that start-up uses too. One check
// (or offer, or download) at a time.
#include "ui/common/prompter.h"
#include "ui/shell/app_info.h"
#include "ui/shell/main_window.h"
#include "ui/shell/main_window_helpers.h"
#include "update/ui/update_dialog.h"
#include "update/ui/update_flow.h"
#include "update/update_client.h"
#include "utils/logging.h"

namespace velmar::ui {
namespace {

Logger& lg() { return get_logger(QStringLiteral("shell_handlers")); }

void box(QWidget* parent, PromptIcon icon, const QString& title, const QString& text) {
  MessagePrompt p;
  p.parent = parent;
  p.icon = icon;
  p.title = title;
  p.text = text;  // manifest and error texts stay plain text
  p.buttons = QStringList{QStringLiteral("确定")};
  prompter().message(p);
}

}  // namespace

void TileMapDownloader::on_check_update_clicked() {
  if ((release_probe_ && release_probe_->isRunning()) || update_in_progress_ || update_flow_->busy()) {
    helpers_->update_status(QStringLiteral("正在检查更新，请稍候..."));
    return;
  }
  auto* checker = new update::UpdateChecker(QString::fromUtf8(CURRENT_VERSION), this);
  release_probe_ = checker;
  connect(checker, &update::UpdateChecker::update_available, this, [this](const QVariantMap& info) {
    // An offer of the start-up checks is open (or its download runs): one at a time.
    if (update_flow_->busy()) {
      LOG_INFO(lg(), QStringLiteral("已有更新在进行中，忽略本次检查结果"));
      return;
    }
    update_in_progress_ = true;
    UpdateDialog dialog(info, this);
    const bool accepted = prompter().exec_dialog(dialog) == QDialog::Accepted;
    update_in_progress_ = false;
    if (accepted) start_download_update(info);
  });
  connect(checker, &update::UpdateChecker::no_update, this, [this] {
    box(this, PromptIcon::Information, QStringLiteral("检查更新"), QStringLiteral("当前已是最新版本。"));
  });
  connect(checker, &update::UpdateChecker::error, this, [this](const QString& err) {
    box(this, PromptIcon::Warning, QStringLiteral("检查更新失败"), QStringLiteral("检查更新时出错：%1").arg(err));
  });
  connect(checker, &QThread::finished, checker, &QObject::deleteLater);
  checker->start();
}

void TileMapDownloader::start_download_update(const QVariantMap& info) { update_flow_->start_download_update(info); }

}  // namespace velmar::ui
