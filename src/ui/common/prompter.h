#pragma once
// The one way windows ask the user something: message boxes, questions, input boxes, file and
// folder choosers, and modal custom dialogs. The real prompter shows Qt's modal dialogs; tests
// install a recording prompter (tests/support/ui) that answers from a script and records every
// title and text, so no test hunts for a modal window.
//
// GUI thread only. `prompter()` is the prompter in force: the Qt one unless a test installed
// another with `set_prompter` (or the ScopedPrompter of tests/support/ui).
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <optional>

class QDialog;
class QWidget;

namespace velmar::ui {

enum class PromptIcon { None, Information, Warning, Critical, Question };

// A message box. With `buttons` given, those labels are shown left to right and the answer is the
// index of the pressed one; without them `standard` buttons are shown (Qt's own labels) and the
// answer is the QMessageBox::StandardButton value. Closing the box (Escape, close box) answers
// `escape_index` (or QMessageBox::NoButton / the standard escape button).
struct MessagePrompt {
  QWidget* parent = nullptr;
  PromptIcon icon = PromptIcon::Information;
  QString title;
  QString text;
  QStringList buttons;    // e.g. {"确定", "取消"}
  int default_index = 0;  // button with the focus
  int escape_index = -1;  // answer when the box is closed; -1: none
  QMessageBox::StandardButtons standard = QMessageBox::Ok;
  QMessageBox::StandardButton standard_default = QMessageBox::NoButton;
  Qt::TextFormat text_format = Qt::PlainText;  // outside text is never markup
};

struct InputPrompt {
  QWidget* parent = nullptr;
  QString title;
  QString label;
  QString initial;
  QStringList items;      // non-empty: a choice among these (the answer is the chosen text)
  bool editable = false;  // for items: may the user type another text
  QString ok_text = QStringLiteral("确定");
  QString cancel_text = QStringLiteral("取消");
};

struct FilePrompt {
  QWidget* parent = nullptr;
  QString title;
  QString dir;              // start folder or suggested path
  QString filter;           // Qt filter text, ";;"-separated
  QString selected_filter;  // in: preselected filter; out (through the answer): the chosen one
};

struct FileAnswer {
  QString path;             // empty when cancelled
  QString selected_filter;  // the filter the user chose
};

class Prompter {
 public:
  virtual ~Prompter() = default;

  virtual int message(const MessagePrompt& prompt) = 0;
  // nullopt when cancelled.
  virtual std::optional<QString> input(const InputPrompt& prompt) = 0;
  virtual FileAnswer open_file(const FilePrompt& prompt) = 0;
  virtual QStringList open_files(const FilePrompt& prompt) = 0;
  virtual FileAnswer save_file(const FilePrompt& prompt) = 0;
  // Empty when cancelled.
  virtual QString existing_directory(const FilePrompt& prompt) = 0;
  // Runs a modal custom dialog (exec()); returns its result code (QDialog::Accepted / Rejected).
  virtual int exec_dialog(QDialog& dialog) = 0;

  // Conveniences over message(): one "确定" button.
  void information(QWidget* parent, const QString& title, const QString& text);
  void warning(QWidget* parent, const QString& title, const QString& text);
  void critical(QWidget* parent, const QString& title, const QString& text);
  // "确定" / "取消" question, "取消" the escape answer; true when "确定" was pressed.
  bool confirm(QWidget* parent, const QString& title, const QString& text, PromptIcon icon = PromptIcon::Question,
               bool default_ok = true, const QString& ok_text = QStringLiteral("确定"),
               const QString& cancel_text = QStringLiteral("取消"));
};

// Shows real Qt dialogs.
class QtPrompter : public Prompter {
 public:
  int message(const MessagePrompt& prompt) override;
  std::optional<QString> input(const InputPrompt& prompt) override;
  FileAnswer open_file(const FilePrompt& prompt) override;
  QStringList open_files(const FilePrompt& prompt) override;
  FileAnswer save_file(const FilePrompt& prompt) override;
  QString existing_directory(const FilePrompt& prompt) override;
  int exec_dialog(QDialog& dialog) override;
};

// The prompter in force (never null).
Prompter& prompter();
// Installs `p` (not owned) as the prompter in force; nullptr restores the Qt prompter.
void set_prompter(Prompter* p);

}  // namespace velmar::ui
