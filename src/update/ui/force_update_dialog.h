#pragma once
// The announcement of a forced security update. Accepted: "立即升级"; rejected: "退出程序",
// the close box or Escape, after which the caller ends the program. Stays on top, without
// minimise and maximise buttons. GUI thread only.
#include <QDialog>
#include <QVariantMap>

namespace velmar::ui {

class ForceUpdateDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ForceUpdateDialog(const QVariantMap& version_info, QWidget* parent = nullptr);

  const QVariantMap& version_info() const { return version_info_; }
  // resources/icons/Program_icon/MainIcon.ico in the install folder.
  static QString program_icon_path();

 private:
  void init_ui();
  void apply_style();

  QVariantMap version_info_;
};

}  // namespace velmar::ui
