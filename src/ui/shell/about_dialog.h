#pragma once
// The modal "关于" dialog: product name, version, developer, the disclaimer and "关闭". Links in
// the disclaimer open with the desktop's handler (`platform::open_with_desktop`). The disclaimer
// ends with a link to the maker's site only when the setting `about/site_url` names an http(s)
// address (none is built in).
//
// Object names: title_label, version_label, developer_label, disclaimer_label, close_btn.
// GUI thread only.
#include <QDialog>
#include <QString>

namespace velmar::ui {

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent = nullptr);

  // The disclaimer's rich text, with the site link when one is configured.
  static QString disclaimer_html();
  // The maker's site from `about/site_url` when it is an http(s) address, else empty.
  static QString site_url();

 public slots:
  void _open_url(const QString& address);

 private:
  void init_ui();
};

}  // namespace velmar::ui
