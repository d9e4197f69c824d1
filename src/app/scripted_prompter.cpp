/*
 * Answers prompts from a list of title and answer pairs loaded once by the constructor. Each
 * prompt method first records the prompt, then takes the first unused answer for its title and
 * turns it into the return value its caller expects. Taking an answer removes it, so the order of
 * prompts with the same title decides which answer each one gets.
 */
#include "app/scripted_prompter.h"

#include <QDialog>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "utils/logging.h"

namespace velmar::app {
namespace {

Logger& lg() { return get_logger(QStringLiteral("app")); }

// The prompt log for appending: created 0600, never through a link (O_NOFOLLOW), never blocking
// on a FIFO; only a plain file of ours is taken (one we made earlier keeps its mode). -1 when
// refused.
int open_prompt_log(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  // Saved at once, because the calls that follow may overwrite errno.
  const int open_error = errno;
  struct stat st {};
  // The open descriptor is examined, not the path, so the file checked is the very one that will
  // be written.
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return fd;
  QString why = QStringLiteral("链接、非普通文件或不属于本用户");
  if (fd >= 0)
    ::close(fd);
  else if (open_error != ELOOP)
    why = QString::fromLocal8Bit(std::strerror(open_error));
  // ELOOP is how O_NOFOLLOW reports a link, so that case keeps the general text; other open errors
  // show the system's message.
  LOG_WARNING(lg(), QStringLiteral("[PROMPT] 拒绝应答记录文件 %1: %2").arg(path, why));
  return -1;
}

}  // namespace

ScriptedPrompter::ScriptedPrompter(const QString& script_path, const QString& log_path) {
  if (!log_path.isEmpty()) log_fd_ = open_prompt_log(log_path);
  QFile script(script_path);
  // Without a readable script the list stays empty, and each prompt falls back to its cancelling
  // answer.
  if (!script.open(QIODevice::ReadOnly)) return;
  for (const QString& line : QString::fromUtf8(script.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const int tab = line.indexOf(QLatin1Char('\t'));
    // Lines with no tab or with an empty title are dropped. Trimming also removes the carriage
    // return of a file with Windows line endings.
    if (tab > 0) answers_.append({line.left(tab), line.mid(tab + 1).trimmed()});
  }
}

ScriptedPrompter::~ScriptedPrompter() {
  if (log_fd_ >= 0) ::close(log_fd_);
}

std::optional<QString> ScriptedPrompter::take(const QString& title) {
  for (int i = 0; i < answers_.size(); ++i) {
    if (answers_[i].first != title) continue;
    const QString answer = answers_[i].second;
    answers_.removeAt(i);
    return answer;
  }
  return std::nullopt;
}

void ScriptedPrompter::record(const QString& kind, const QString& title, const QString& text) {
  if (log_fd_ < 0) return;
  QString flat = text;
  flat.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  // One write per line: a reader never sees half a line.
  const QByteArray line = (kind + QLatin1Char('\t') + title + QLatin1Char('\t') + flat + QLatin1Char('\n')).toUtf8();
  platform::write_all(log_fd_, line.constData(), std::size_t(line.size()));
}

int ScriptedPrompter::message(const ui::MessagePrompt& prompt) {
  record(QStringLiteral("message"), prompt.title, prompt.text);
  const std::optional<QString> answer = take(prompt.title);
  // A box with its own labels returns an index, the others a standard button value. With the
  // labels 确定 and 取消 and escape index 1, the answer 确定 gives 0, while a missing or unknown answer
  // gives 1.
  if (!prompt.buttons.isEmpty()) {
    const int index = answer ? prompt.buttons.indexOf(*answer) : -1;
    return index >= 0 ? index : prompt.escape_index;
  }
  if (answer) {
    static const QList<QPair<QString, QMessageBox::StandardButton>> names{
        {QStringLiteral("Ok"), QMessageBox::Ok},          {QStringLiteral("Yes"), QMessageBox::Yes},
        {QStringLiteral("No"), QMessageBox::No},          {QStringLiteral("Cancel"), QMessageBox::Cancel},
        {QStringLiteral("Close"), QMessageBox::Close},    {QStringLiteral("Save"), QMessageBox::Save},
        {QStringLiteral("Discard"), QMessageBox::Discard}};
    for (const auto& [name, button] : names)
      if (*answer == name && prompt.standard.testFlag(button)) return button;
  }
  // The first of these the box offers is its refusal: a Yes/No box gives No, and a box with only
  // Ok gives Ok. An answer naming a button the box lacks ends here too.
  for (auto b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Close})
    if (prompt.standard.testFlag(b)) return b;
  return QMessageBox::Ok;
}

std::optional<QString> ScriptedPrompter::input(const ui::InputPrompt& prompt) {
  record(QStringLiteral("input"), prompt.title, prompt.label);
  return take(prompt.title);
}

ui::FileAnswer ScriptedPrompter::open_file(const ui::FilePrompt& prompt) {
  record(QStringLiteral("open_file"), prompt.title, prompt.filter);
  return {take(prompt.title).value_or(QString()), prompt.selected_filter};
}

QStringList ScriptedPrompter::open_files(const ui::FilePrompt& prompt) {
  record(QStringLiteral("open_files"), prompt.title, prompt.filter);
  const std::optional<QString> answer = take(prompt.title);
  // The whole answer becomes a single entry, so a script can choose at most one file here.
  return answer ? QStringList{*answer} : QStringList();
}

ui::FileAnswer ScriptedPrompter::save_file(const ui::FilePrompt& prompt) {
  record(QStringLiteral("save_file"), prompt.title, prompt.filter);
  return {take(prompt.title).value_or(QString()), prompt.selected_filter};
}

QString ScriptedPrompter::existing_directory(const ui::FilePrompt& prompt) {
  record(QStringLiteral("directory"), prompt.title, QString());
  return take(prompt.title).value_or(QString());
}

int ScriptedPrompter::exec_dialog(QDialog& dialog) {
  record(QStringLiteral("dialog"), dialog.windowTitle(), QString());
  const std::optional<QString> answer = take(dialog.windowTitle());
  // An empty optional equals neither text, so a dialog without an answer is rejected. With
  // "accept" the dialog is never run, and the code behind its own buttons does not run either.
  if (answer == QLatin1String("accept")) return QDialog::Accepted;
  if (answer == QLatin1String("exec")) return dialog.exec();
  return QDialog::Rejected;
}

bool install_scripted_prompter_from_environment() {
  const QString script = qEnvironmentVariable("VELMAR_PROMPT_SCRIPT");
  if (script.isEmpty()) return false;
  LOG_WARNING(lg(),
              QStringLiteral("[PROMPT] 无人值守应答已启用：所有提示框与对话框按 %1 自动回答，不等待用户").arg(script));
  // A second call installs the same instance again, with the answers it has left.
  static ScriptedPrompter* scripted = new ScriptedPrompter(script, qEnvironmentVariable("VELMAR_PROMPT_LOG"));
  ui::set_prompter(scripted);
  return true;
}

}  // namespace velmar::app
