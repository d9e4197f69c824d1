/*
 * Builds the dialog once in the constructor and leaves just two actions: closing it and following
 * a link. The link's address comes from the settings through site_url, is placed in the text by
 * disclaimer_html and returns through linkActivated to _open_url, which hands it to the desktop.
 */
#include "ui/shell/about_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/platform.h"
#include "ui/common/style_sheets.h"
#include "ui/shell/app_info.h"
#include "utils/folders.h"
#include "utils/logging.h"
#include "utils/settings.h"

namespace velmar::ui {

namespace {

Logger& lg() { return get_logger(QStringLiteral("main_window")); }

// Plain text keeps any markup characters in the text visible as typed. The parent owns the label.
QLabel* centred(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

// Only web addresses become a link; anything else in the setting is ignored.
QString AboutDialog::site_url() {
  const QUrl url(settings::text(QStringLiteral("about/site_url"), QString()).trimmed(), QUrl::StrictMode);
  // Strict parsing rejects malformed addresses, and the host test drops those that name a scheme
  // but no server. An unset or blank setting also ends here.
  if (!url.isValid() || url.host().isEmpty()) return {};
  const QString scheme = url.scheme().toLower();
  // Full encoding leaves no spaces or non-ASCII characters in the address that goes into the link.
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ? url.toString(QUrl::FullyEncoded)
                                                                             : QString();
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("关于"));
  setFixedSize(400, 300);
  const QString icon = QDir(get_base_path()).filePath(QStringLiteral("resources/icons/Program_icon/MainIcon.ico"));
  if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));
  init_ui();
}

QString AboutDialog::disclaimer_html() {
  // The line feeds of rich text are blanks: the three pieces flow as one paragraph.
  QString html = QStringLiteral(
      "免责申明：\n本软件所提供的下载数据仅供个人研究学习之用，不能用于商业用途。\n"
      "其数据版权归原提供商所有，请合法使用,如因使用不当引起任何知识产权纠纷，本软件开发商不承担任何连带责任!。");
  const QString site = site_url();
  // Escaping is still needed after encoding: an "&" between query parameters has to be written as
  // an entity inside the attribute, and the rich text reader turns it back.
  if (!site.isEmpty()) html += QStringLiteral("\n<a href=\"%1\">访问官网</a>").arg(site.toHtmlEscaped());
  return html;
}

void AboutDialog::init_ui() {
  auto* layout = new QVBoxLayout(this);

  QLabel* title = centred(QString::fromUtf8(APP_NAME), "title_label", this);
  title->setStyleSheet(style::about_title());
  layout->addWidget(title);
  layout->addWidget(centred(QStringLiteral("版本 %1").arg(QLatin1String(CURRENT_VERSION)), "version_label", this));
  layout->addWidget(centred(QStringLiteral("开发者：%1").arg(QString::fromUtf8(APP_NAME)), "developer_label", this));

  auto* disclaimer = new QLabel(disclaimer_html(), this);
  disclaimer->setObjectName(QStringLiteral("disclaimer_label"));
  disclaimer->setTextFormat(Qt::RichText);
  disclaimer->setWordWrap(true);
  disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  disclaimer->setStyleSheet(style::about_disclaimer());
  // If the label opened links itself, it would not emit linkActivated, and _open_url with its log
  // entry would be bypassed.
  disclaimer->setOpenExternalLinks(false);
  disclaimer->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  connect(disclaimer, &QLabel::linkActivated, this, &AboutDialog::_open_url);
  layout->addWidget(disclaimer);

  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("close_btn"));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close);
}

void AboutDialog::_open_url(const QString& address) {
  // A failure is only logged; the dialog stays open and shows no message.
  if (!platform::open_with_desktop(QUrl(address))) LOG_WARNING(lg(), QStringLiteral("无法打开链接: %1").arg(address));
}

}  // namespace velmar::ui
