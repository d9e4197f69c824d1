#pragma once
// What both access-token dialogs share: the rule for an acceptable token, the masked form shown
// on screen, the sample text, the addresses of the state map service's pages they link to
// (settings with the service's public pages as built-in values), and the masked token field
// with its reveal control.
#include <QString>

class QCheckBox;
class QLineEdit;
class QWidget;

namespace velmar::ui {

// Letters, digits and - . _ ~ only (the URL-safe set): a token goes into tile addresses as is.
bool is_url_safe_token(const QString& token);
// The token's last four characters behind eight dots ("●●●●●●●●abcd"); a token of eight
// characters or fewer is eight dots.
QString masked_token(const QString& token);
// A sample that is obviously not a token of anybody's.
QString sample_token();
// Said when a token has characters outside the URL-safe set.
QString token_refusal_text();

// Settings token/portal_url, token/register_url and token/home_url.
QString token_portal_url();
QString token_register_url();
QString token_home_url();

// Opens a link of a token dialog in the desktop's browser (the platform's desktop opener).
void open_token_link(const QString& url);

// A line edit that hides what it holds, and a "显示" check box beside it that reveals it.
QLineEdit* masked_token_edit(QWidget* parent, QCheckBox** reveal);

}  // namespace velmar::ui
