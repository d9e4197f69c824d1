#pragma once
// Unattended runs of the real program (smoke and end-to-end tests, demonstrations): when
// VELMAR_PROMPT_SCRIPT names a file, every box and dialog is answered from it instead of
// waiting for a person, and VELMAR_PROMPT_LOG (when set) gets one line per prompt.
//
// Script: one answer a line, "<title>\t<answer>", used once each in order for prompts of that
// title. For a message box the answer is a button label (or a standard button's Qt name such
// as "Ok", "Yes", "No"); for a dialog "accept", "reject" or "exec" (shown and run for real,
// e.g. a progress dialog that closes itself). A prompt without an answer takes its cancelling
// answer, as if the person had closed it. Log lines: "<kind>\t<title>\t<text>", line breaks in
// the text written as "\n". The log is created 0600 and never through a link; a log path that
// is a link, not a plain file or not ours is refused (a warning, and no log lines).
//
// Whoever can set the program's environment can answer its questions: the seam is for tests
// and demonstrations, and the program's log says so (one WARNING line) whenever it is active.
//
// GUI thread only.
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

#include "ui/common/prompter.h"

namespace velmar::app {

class ScriptedPrompter : public ui::Prompter {
 public:
  ScriptedPrompter(const QString& script_path, const QString& log_path);
  ~ScriptedPrompter() override;
  ScriptedPrompter(const ScriptedPrompter&) = delete;
  ScriptedPrompter& operator=(const ScriptedPrompter&) = delete;

  // Whether prompts are being recorded (a log path was given and accepted).
  bool logging() const { return log_fd_ >= 0; }

  int message(const ui::MessagePrompt& prompt) override;
  std::optional<QString> input(const ui::InputPrompt& prompt) override;
  ui::FileAnswer open_file(const ui::FilePrompt& prompt) override;
  QStringList open_files(const ui::FilePrompt& prompt) override;
  ui::FileAnswer save_file(const ui::FilePrompt& prompt) override;
  QString existing_directory(const ui::FilePrompt& prompt) override;
  int exec_dialog(QDialog& dialog) override;

 private:
  // The next unused answer for `title`, or none.
  std::optional<QString> take(const QString& title);
  void record(const QString& kind, const QString& title, const QString& text);

  QList<QPair<QString, QString>> answers_;  // title, answer; used ones are removed
  int log_fd_ = -1;
};

// Installs a ScriptedPrompter when VELMAR_PROMPT_SCRIPT is set, and says so in the log; it
// lives until the process ends. False when the variable is not set.
bool install_scripted_prompter_from_environment();

}  // namespace velmar::app
