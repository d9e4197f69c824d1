#pragma once
// The offer of an ordinary update: version, change log, date and size of the manifest.
// Accepted: "立即更新"; rejected: "稍后提醒", the close box or Escape. The caller runs it
// modally and starts the download on acceptance. GUI thread only.
#include <QDialog>
#include <QVariantMap>

namespace velmar::ui {

class UpdateDialog : public QDialog {
  Q_OBJECT
 public:
  explicit UpdateDialog(const QVariantMap& version_info, QWidget* parent = nullptr);

  const QVariantMap& version_info() const { return version_info_; }

 private:
  void init_ui();

  QVariantMap version_info_;
};

// Bytes as megabytes of 1048576 bytes with `decimals` digits ("12.30").
QString megabytes_text(double bytes, int decimals);

}  // namespace velmar::ui
