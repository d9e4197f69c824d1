#pragma once
// Test prompter: answers every box, input, chooser and custom dialog from scripted queues and
// records what was asked. Unanswered prompts take the cancelling answer (a message box's escape
// button, no input, no file, a rejected dialog).
#include <QDialog>
#include <QList>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

#include "ui/common/prompter.h"

namespace velmar::test {

struct PromptRecord {
  QString kind;  // "message", "input", "open_file", "open_files", "save_file", "directory", "dialog"
  ui::PromptIcon icon = ui::PromptIcon::None;
  QString title;
  QString text;         // message text, input label, chooser filter
  QStringList buttons;  // message buttons, or input items
  QString dir;          // chooser start folder / suggested path; input initial text
};

class RecordingPrompter : public ui::Prompter {
 public:
  // Message boxes: by index, or by the label of a button.
  void answer_message(int index) { messages_.push_back({index, {}}); }
  void answer_button(const QString& label) { messages_.push_back({-2, label}); }
  void answer_input(std::optional<QString> text) { inputs_.push_back(std::move(text)); }
  void answer_file(const QString& path, const QString& filter = {}) { files_.push_back({path, filter}); }
  void answer_files(const QStringList& paths) { multi_.push_back(paths); }
  void answer_directory(const QString& path) { dirs_.push_back(path); }
  // A custom dialog: the function may fill its fields and returns the result code.
  void answer_dialog(std::function<int(QDialog&)> fn) { dialogs_.push_back(std::move(fn)); }

  QList<PromptRecord> records;
  // Records of one kind, in order.
  QList<PromptRecord> of_kind(const QString& kind) const;
  // Titles (or texts) of every message box, in order.
  QStringList message_texts() const;
  QStringList message_titles() const;

  int message(const ui::MessagePrompt& prompt) override;
  std::optional<QString> input(const ui::InputPrompt& prompt) override;
  ui::FileAnswer open_file(const ui::FilePrompt& prompt) override;
  QStringList open_files(const ui::FilePrompt& prompt) override;
  ui::FileAnswer save_file(const ui::FilePrompt& prompt) override;
  QString existing_directory(const ui::FilePrompt& prompt) override;
  int exec_dialog(QDialog& dialog) override;

 private:
  struct MessageAnswer {
    int index;
    QString label;
  };
  std::deque<MessageAnswer> messages_;
  std::deque<std::optional<QString>> inputs_;
  std::deque<ui::FileAnswer> files_;
  std::deque<QStringList> multi_;
  std::deque<QString> dirs_;
  std::deque<std::function<int(QDialog&)>> dialogs_;
};

// Installs a prompter for the life of the guard.
class ScopedPrompter {
 public:
  explicit ScopedPrompter(ui::Prompter& p) { ui::set_prompter(&p); }
  ~ScopedPrompter() { ui::set_prompter(nullptr); }
  ScopedPrompter(const ScopedPrompter&) = delete;
  ScopedPrompter& operator=(const ScopedPrompter&) = delete;
};

}  // namespace velmar::test
