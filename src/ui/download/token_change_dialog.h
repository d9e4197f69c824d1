#pragma once
// The token dialog of the toolbar's "天地图token" button: shows the stored access token of the
// state map service (masked, with a reveal control) and replaces it. "确定" refuses an empty
// token or one outside the URL-safe set, reports a token that could not be saved and stays
// open in those cases; after a save it shows where the token went and closes as accepted.
// The catalogue announces the change (tianditu_token_changed). Run modally through the
// prompter. GUI thread only.
#include <QDialog>

class QLabel;
class QLineEdit;

namespace velmar {
class TileServiceManager;
}

namespace velmar::ui {

class TokenChangeDialog : public QDialog {
  Q_OBJECT
 public:
  TokenChangeDialog(TileServiceManager* catalog, QWidget* parent = nullptr);

  // The "确定" handler.
  void on_save();

 private:
  void init_ui();
  void show_current(bool revealed);

  TileServiceManager* catalog_;
  QLabel* current_token_label_ = nullptr;
  QLineEdit* token_edit_ = nullptr;
  bool revealed_ = false;
};

}  // namespace velmar::ui
