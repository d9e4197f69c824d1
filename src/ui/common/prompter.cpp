/*
 * Turns prompt descriptions into modal Qt dialogs and their outcome into plain values. The
 * convenience calls of Prompter fill a MessagePrompt and go through the virtual message(), so an
 * installed replacement sees them as well; QtPrompter builds the actual boxes and choosers and
 * blocks until the user answers. Windows reach either through prompter(), which picks the
 * installed pointer or a built-in QtPrompter on each call.
 */
#include "ui/common/prompter.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>

namespace velmar::ui {

namespace {

Prompter* g_installed = nullptr;

QMessageBox::Icon qt_icon(PromptIcon icon) {
  switch (icon) {
    case PromptIcon::Information:
      return QMessageBox::Information;
    case PromptIcon::Warning:
      return QMessageBox::Warning;
    case PromptIcon::Critical:
      return QMessageBox::Critical;
    case PromptIcon::Question:
      return QMessageBox::Question;
    case PromptIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

// Closing the box answers 0, the same as pressing its only button, so the callers have nothing to
// tell apart and drop the result.
int one_button(Prompter& p, QWidget* parent, PromptIcon icon, const QString& title, const QString& text) {
  MessagePrompt m;
  m.parent = parent;
  m.icon = icon;
  m.title = title;
  m.text = text;
  m.buttons = QStringList{QStringLiteral("确定")};
  m.escape_index = 0;
  return p.message(m);
}

}  // namespace

void Prompter::information(QWidget* parent, const QString& title, const QString& text) {
  one_button(*this, parent, PromptIcon::Information, title, text);
}

void Prompter::warning(QWidget* parent, const QString& title, const QString& text) {
  one_button(*this, parent, PromptIcon::Warning, title, text);
}

void Prompter::critical(QWidget* parent, const QString& title, const QString& text) {
  one_button(*this, parent, PromptIcon::Critical, title, text);
}

// The labels go in as index 0 and 1, so only a press on the first yields true; closing the box
// answers 1 and counts as a refusal. With default_ok false the cancel button is the default one.
bool Prompter::confirm(QWidget* parent, const QString& title, const QString& text, PromptIcon icon, bool default_ok,
                       const QString& ok_text, const QString& cancel_text) {
  MessagePrompt m;
  m.parent = parent;
  m.icon = icon;
  m.title = title;
  m.text = text;
  m.buttons = QStringList{ok_text, cancel_text};
  m.default_index = default_ok ? 0 : 1;
  m.escape_index = 1;
  return message(m) == 0;
}

int QtPrompter::message(const MessagePrompt& prompt) {
  QMessageBox box(qt_icon(prompt.icon), prompt.title, prompt.text, QMessageBox::NoButton, prompt.parent);
  box.setTextFormat(prompt.text_format);
  if (prompt.buttons.isEmpty()) {
    box.setStandardButtons(prompt.standard);
    if (prompt.standard_default != QMessageBox::NoButton) box.setDefaultButton(prompt.standard_default);
    return box.exec();
  }
  // Buttons are kept in label order, so a position in this list is the answer's index.
  QList<QPushButton*> added;
  for (int i = 0; i < prompt.buttons.size(); ++i) {
    // Roles only place the buttons; the answer is the index.
    const auto role = i == prompt.escape_index ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
    added.append(box.addButton(prompt.buttons[i], role));
  }
  if (prompt.default_index >= 0 && prompt.default_index < added.size())
    box.setDefaultButton(added[prompt.default_index]);
  if (prompt.escape_index >= 0 && prompt.escape_index < added.size()) box.setEscapeButton(added[prompt.escape_index]);
  box.exec();
  // The cast only serves a pointer comparison. A null or unlisted button gives -1, which becomes
  // escape_index; with escape_index also -1 the caller gets -1.
  const int index = added.indexOf(static_cast<QPushButton*>(box.clickedButton()));
  return index >= 0 ? index : prompt.escape_index;
}

std::optional<QString> QtPrompter::input(const InputPrompt& prompt) {
  QInputDialog dialog(prompt.parent);
  dialog.setWindowTitle(prompt.title);
  dialog.setLabelText(prompt.label);
  dialog.setOkButtonText(prompt.ok_text);
  dialog.setCancelButtonText(prompt.cancel_text);
  if (!prompt.items.isEmpty()) {
    dialog.setComboBoxItems(prompt.items);
    dialog.setComboBoxEditable(prompt.editable);
    // An empty initial text leaves the combo box on its own first choice instead of overwriting
    // it.
    if (!prompt.initial.isEmpty()) dialog.setTextValue(prompt.initial);
  } else {
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(prompt.initial);
  }
  // Accepting an empty field returns an empty string, which callers can tell from the nullopt of a
  // cancel.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

FileAnswer QtPrompter::open_file(const FilePrompt& prompt) {
  FileAnswer a;
  // Qt reads this as the preselected filter and overwrites it with the user's choice through the
  // pointer.
  a.selected_filter = prompt.selected_filter;
  a.path = QFileDialog::getOpenFileName(prompt.parent, prompt.title, prompt.dir, prompt.filter, &a.selected_filter);
  return a;
}

QStringList QtPrompter::open_files(const FilePrompt& prompt) {
  // The chosen filter lands here and is dropped; only the paths go back.
  QString selected = prompt.selected_filter;
  return QFileDialog::getOpenFileNames(prompt.parent, prompt.title, prompt.dir, prompt.filter, &selected);
}

FileAnswer QtPrompter::save_file(const FilePrompt& prompt) {
  FileAnswer a;
  a.selected_filter = prompt.selected_filter;
  a.path = QFileDialog::getSaveFileName(prompt.parent, prompt.title, prompt.dir, prompt.filter, &a.selected_filter);
  return a;
}

QString QtPrompter::existing_directory(const FilePrompt& prompt) {
  return QFileDialog::getExistingDirectory(prompt.parent, prompt.title, prompt.dir);
}

int QtPrompter::exec_dialog(QDialog& dialog) { return dialog.exec(); }

Prompter& prompter() {
  static QtPrompter qt_prompter;
  return g_installed ? *g_installed : qt_prompter;
}

void set_prompter(Prompter* p) { g_installed = p; }

}  // namespace velmar::ui
