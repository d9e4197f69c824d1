/*
 * Builds a fixed-size modal dialog with two answers, and passes the choice on solely through
 * QDialog's result code. The constructor creates the widgets first and then sets the style sheet,
 * which can select them by object name and styleName property. Of the version map it displays just
 * latest_version; the rest is kept for callers of version_info().
 */
#include "update/ui/force_update_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/style_sheets.h"
#include "utils/folders.h"

namespace velmar::ui {

ForceUpdateDialog::ForceUpdateDialog(const QVariantMap& version_info, QWidget* parent)
    : QDialog(parent), version_info_(version_info) {
  init_ui();
  // Runs after init_ui() so that the names and properties are already set when the sheet is
  // applied; Qt does not restyle a widget by itself when a dynamic property changes later.
  apply_style();
}

QString ForceUpdateDialog::program_icon_path() {
  return QDir(get_base_path()).filePath(QStringLiteral("resources/icons/Program_icon/MainIcon.ico"));
}

void ForceUpdateDialog::init_ui() {
  setWindowTitle(QStringLiteral("安全更新"));
  setFixedSize(400, 270);
  setModal(true);
  // CustomizeWindowHint turns off the default title bar hints, so a button appears only if its
  // flag is listed here. The call comes before the dialog is shown, because changing the flags
  // hides a visible window.
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(12);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon_label"));
  icon->setAlignment(Qt::AlignCenter);
  const QString icon_path = program_icon_path();
  // A missing file selects the text symbol in the other branch, so the dialog does not depend on
  // the icon being installed.
  if (QFileInfo::exists(icon_path)) {
    icon->setFixedSize(32, 32);
    // An icon file that yields no picture leaves the place empty.
    icon->setPixmap(QIcon(icon_path).pixmap(32, 32));
  } else {
    icon->setText(QStringLiteral("🔒"));
    // Set on the label itself, so it takes precedence over a conflicting font size in the dialog's
    // sheet.
    icon->setStyleSheet(QStringLiteral("font-size: 48px;"));
  }
  layout->addWidget(icon, 0, Qt::AlignHCenter);

  auto* title = new QLabel(QStringLiteral("发现重要安全更新"), this);
  title->setObjectName(QStringLiteral("title_label"));
  title->setProperty("styleName", QStringLiteral("mainTitle"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);

  auto* badge = new QLabel(this);
  badge->setObjectName(QStringLiteral("version_label"));
  badge->setProperty("styleName", QStringLiteral("versionBadge"));
  // QLabel's default format detects rich text by itself, so markup in the version would otherwise
  // be rendered.
  badge->setTextFormat(Qt::PlainText);  // from the update service
  // "2.4.0" is shown as "v 2.4.0"; a missing key yields an empty string and leaves the bare "v ".
  badge->setText(QStringLiteral("v ") + version_info_.value(QStringLiteral("latest_version")).toString());
  badge->setAlignment(Qt::AlignCenter);
  layout->addWidget(badge);

  auto* desc =
      new QLabel(QStringLiteral("本次更新修复了重大安全漏洞，\n为保证安全漏洞及时修复，本次将采用强制更新。"), this);
  desc->setObjectName(QStringLiteral("desc_label"));
  desc->setProperty("styleName", QStringLiteral("descLabel"));
  desc->setAlignment(Qt::AlignCenter);
  desc->setWordWrap(true);
  layout->addWidget(desc);

  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->addStretch();
  auto* update = new QPushButton(QStringLiteral("立即升级"), this);
  update->setObjectName(QStringLiteral("update_btn"));
  update->setProperty("styleName", QStringLiteral("primaryBtn"));
  // Enter therefore accepts the update.
  update->setDefault(true);
  auto* exit = new QPushButton(QStringLiteral("退出程序"), this);
  exit->setObjectName(QStringLiteral("exit_btn"));
  exit->setProperty("styleName", QStringLiteral("secondaryBtn"));
  // The list order is also the order on screen: update on the left, exit on the right.
  for (QPushButton* b : {update, exit}) {
    b->setFixedHeight(30);
    b->setMinimumWidth(80);
    row->addWidget(b);
  }
  layout->addLayout(row);

  // UpdateFlow reads these two results: accepted starts the download, anything else closes the
  // window and quits.
  connect(update, &QPushButton::clicked, this, &QDialog::accept);
  connect(exit, &QPushButton::clicked, this, &QDialog::reject);
}

void ForceUpdateDialog::apply_style() { setStyleSheet(style::force_update_dialog()); }

}  // namespace velmar::ui
