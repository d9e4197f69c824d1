/*
 * Supplies the token rules, texts, page addresses and input field that the token dialogs build on.
 * The functions keep no state of their own: addresses are read from the settings at each call, and
 * the widgets made by masked_token_edit belong to the parent passed in.
 */
#include "ui/download/token_text.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QUrl>

#include "platform/platform.h"
#include "utils/logging.h"
#include "utils/settings.h"

namespace velmar::ui {

bool is_url_safe_token(const QString& token) {
  // Explicit ASCII ranges are used because QChar::isLetter would also accept letters such as é. An
  // empty token passes, so callers that need one must check for that themselves.
  for (const QChar c : token) {
    const ushort u = c.unicode();
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                    u == '.' || u == '_' || u == '~';
    if (!ok) return false;
  }
  return true;
}

QString masked_token(const QString& token) {
  // A fixed run of dots: the length of the token is not shown either.
  const QString dots(8, QChar(0x25CF));
  if (token.isEmpty()) return QString();
  // At nine characters the last four appear and five stay hidden; with eight or fewer, four
  // visible ones would give away half or more.
  return token.size() <= 8 ? dots : dots + token.right(4);
}

QString sample_token() { return QStringLiteral("0123456789abcdef0123456789abcdef"); }

QString token_refusal_text() { return QStringLiteral("Token 只能包含字母、数字和 - . _ ~，请检查后重新输入。"); }

QString token_portal_url() {
  return settings::text(QStringLiteral("token/portal_url"), QStringLiteral("https://console.tianditu.gov.cn"));
}

QString token_register_url() {
  return settings::text(QStringLiteral("token/register_url"),
                        QStringLiteral("https://console.tianditu.gov.cn/api/register"));
}

QString token_home_url() {
  return settings::text(QStringLiteral("token/home_url"), QStringLiteral("https://www.tianditu.gov.cn/"));
}

void open_token_link(const QString& url) {
  // A link that cannot be opened is only logged; the dialog gets no notice.
  if (!platform::open_with_desktop(QUrl(url)))
    LOG_WARNING(get_logger(QStringLiteral("ui.token")), QStringLiteral("打开链接失败: %1").arg(url));
}

QLineEdit* masked_token_edit(QWidget* parent, QCheckBox** reveal) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QStringLiteral("token_edit"));
  edit->setEchoMode(QLineEdit::Password);
  auto* box = new QCheckBox(QStringLiteral("显示"), parent);
  box->setObjectName(QStringLiteral("reveal_checkbox"));
  // The field is the connection's context object, so the lambda is disconnected when the field is
  // destroyed and cannot use a dead pointer.
  QObject::connect(box, &QCheckBox::toggled, edit,
                   [edit](bool on) { edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
  // The check box is created even when the caller passes null; it is then reachable only as a
  // child of the parent.
  if (reveal) *reveal = box;
  return edit;
}

}  // namespace velmar::ui
