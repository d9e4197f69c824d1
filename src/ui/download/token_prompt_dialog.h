#pragma once
// The token prompt before a first state-map download: a link to the service's developer
// portal, the masked token field with its reveal control, "确定" and "取消". "确定" with a
// token outside the URL-safe set is refused with a box and the prompt stays open.
// Run modally through the prompter. GUI thread only.
#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;

namespace velmar::ui {

class TokenPromptDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TokenPromptDialog(QWidget* parent = nullptr);

  // The trimmed token once accepted; nothing when it is empty.
  std::optional<QString> token() const;

 private:
  void init_ui();
  void on_ok();

  QLineEdit* token_edit_ = nullptr;
};

}  // namespace velmar::ui
