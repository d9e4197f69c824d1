/*
 * Records an asked prompt first, then takes the front entry of the matching queue, so a test must
 * queue its answers before the code under test asks, in the order the prompts will come. Open and
 * save choosers draw from one shared queue; the other prompt kinds have queues of their own. The
 * query methods filter the same record list that the overrides append to, so they see unanswered
 * prompts too.
 */
#include "support/ui/recording_prompter.h"

namespace velmar::test {

QList<PromptRecord> RecordingPrompter::of_kind(const QString& kind) const {
  QList<PromptRecord> out;
  for (const auto& r : records)
    if (r.kind == kind) out.append(r);
  return out;
}

QStringList RecordingPrompter::message_texts() const {
  QStringList out;
  for (const auto& r : of_kind(QStringLiteral("message"))) out << r.text;
  return out;
}

QStringList RecordingPrompter::message_titles() const {
  QStringList out;
  for (const auto& r : of_kind(QStringLiteral("message"))) out << r.title;
  return out;
}

int RecordingPrompter::message(const ui::MessagePrompt& prompt) {
  PromptRecord rec{QStringLiteral("message"), prompt.icon, prompt.title, prompt.text, prompt.buttons, {}};
  if (prompt.buttons.isEmpty()) {
    // Standard buttons: record Qt's values as text, answer by value.
    for (auto b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel, QMessageBox::Close})
      if (prompt.standard.testFlag(b)) rec.buttons << QString::number(int(b));
  }
  records.append(rec);
  if (!messages_.empty()) {
    MessageAnswer a = messages_.front();
    messages_.pop_front();
    // An index of -2 marks an answer queued by label. Other values go back unchanged, so for a box
    // with standard buttons the queued index has to be Qt's button value, not a position.
    if (a.index != -2) return a.index;
    const int i = prompt.buttons.indexOf(a.label);
    return i >= 0 ? i : prompt.escape_index;
  }
  if (!prompt.buttons.isEmpty()) return prompt.escape_index;
  // With standard buttons the cancelling choice is searched in this order: a Yes/No box gives No,
  // a Yes/No/Cancel box gives Cancel.
  if (prompt.standard.testFlag(QMessageBox::Cancel)) return QMessageBox::Cancel;
  if (prompt.standard.testFlag(QMessageBox::No)) return QMessageBox::No;
  if (prompt.standard.testFlag(QMessageBox::Close)) return QMessageBox::Close;
  return QMessageBox::Ok;
}

std::optional<QString> RecordingPrompter::input(const ui::InputPrompt& prompt) {
  records.append({QStringLiteral("input"), ui::PromptIcon::None, prompt.title, prompt.label, prompt.items, prompt.initial});
  // A queued nullopt gives the same result as an empty queue, which lets a test script a cancelled
  // input between two answered ones.
  if (inputs_.empty()) return std::nullopt;
  auto a = inputs_.front();
  inputs_.pop_front();
  return a;
}

ui::FileAnswer RecordingPrompter::open_file(const ui::FilePrompt& prompt) {
  records.append({QStringLiteral("open_file"), ui::PromptIcon::None, prompt.title, prompt.filter, {}, prompt.dir});
  if (files_.empty()) return {};
  auto a = files_.front();
  files_.pop_front();
  return a;
}

QStringList RecordingPrompter::open_files(const ui::FilePrompt& prompt) {
  records.append({QStringLiteral("open_files"), ui::PromptIcon::None, prompt.title, prompt.filter, {}, prompt.dir});
  if (multi_.empty()) return {};
  auto a = multi_.front();
  multi_.pop_front();
  return a;
}

ui::FileAnswer RecordingPrompter::save_file(const ui::FilePrompt& prompt) {
  records.append({QStringLiteral("save_file"), ui::PromptIcon::None, prompt.title, prompt.filter, {}, prompt.dir});
  if (files_.empty()) return {};
  auto a = files_.front();
  files_.pop_front();
  return a;
}

QString RecordingPrompter::existing_directory(const ui::FilePrompt& prompt) {
  records.append({QStringLiteral("directory"), ui::PromptIcon::None, prompt.title, {}, {}, prompt.dir});
  if (dirs_.empty()) return {};
  auto a = dirs_.front();
  dirs_.pop_front();
  return a;
}

int RecordingPrompter::exec_dialog(QDialog& dialog) {
  records.append({QStringLiteral("dialog"), ui::PromptIcon::None, dialog.windowTitle(), {}, {}, {}});
  if (dialogs_.empty()) return QDialog::Rejected;
  // Moved out and popped before the call, so a prompt raised inside the function can use the
  // queues normally. The dialog is not executed here; the function's return value stands for its
  // result code.
  auto fn = std::move(dialogs_.front());
  dialogs_.pop_front();
  return fn(dialog);
}

}  // namespace velmar::test
