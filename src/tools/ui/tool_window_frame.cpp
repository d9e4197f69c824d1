/*
 * Carries a tool window from construction to deletion and supplies the helpers that build and show
 * such windows. A close request passes at once when idle; with a job running it goes through
 * confirmation, a stop request and a bounded wait before deletion is scheduled. closing_ and
 * user_aborted_ hold that decision for code that runs later. Job state is read through the virtual
 * job_running() and stop_job_and_wait(), so a subclass with its own runner gets the same close
 * sequence. Minimising turns into hiding, and hidden_by_minimize_ tells show_tool_window() to
 * restore the window.
 */
#include "tools/ui/tool_window_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QIcon>
#include <QMetaObject>
#include <QPushButton>
#include <QUrl>

#include <climits>
#include <memory>

#include "platform/platform.h"
#include "tools/ui/completion_dialog.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/common/ui_timings.h"
#include "ui/common/worker_runner.h"
#include "utils/folders.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& log() { return get_logger(QStringLiteral("ui.tool_window")); }

}  // namespace

ToolWindowFrame::ToolWindowFrame(const FrameSpec& spec) : QMainWindow(nullptr), spec_(spec) {
  setWindowTitle(spec_.title);
  setFixedSize(spec_.size);
  if (!spec_.maximize_button) setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  setup_window_icon();
  // The launcher turns delete-on-close on; an accepted close deletes the window either way.
  setAttribute(Qt::WA_DeleteOnClose, false);
  set_tool_application_font();
  // The tool's own rules come last, so on equal specificity they win over the shared style.
  setStyleSheet(style::tool_window(spec_.group_border, spec_.focus_highlight) + spec_.extra_style);
  runner_ = new WorkerRunner(this);
}

// The runner is a child: destroyed with the window, it hands a still-running thread over.
ToolWindowFrame::~ToolWindowFrame() = default;

void ToolWindowFrame::setup_window_icon() { set_program_icon(this); }

bool ToolWindowFrame::job_running() const { return runner_->is_running(); }

// A negative wait becomes INT_MAX milliseconds, about 24 days, which serves as no limit.
bool ToolWindowFrame::stop_job_and_wait(int ms) { return runner_->stop_and_wait(ms < 0 ? INT_MAX : ms); }

void ToolWindowFrame::run_completion_dialog(CompletionDialog* dialog, const QString& folder) {
  // Ownership is taken before the abort check, so a dialog that is not shown is deleted as well.
  std::unique_ptr<CompletionDialog> owned(dialog);
  if (user_aborted_ || !owned) return;
  if (prompter().exec_dialog(*owned) == QDialog::Accepted && QFileInfo(folder).isDir()) open_directory(folder);
}

void ToolWindowFrame::closeEvent(QCloseEvent* event) {
  // A further close event after an accepted one must not ask again or wait a second time.
  if (closing_) {
    event->accept();
    return;
  }
  if (job_running()) {
    if (!prompter().confirm(this, QStringLiteral("确认退出"), spec_.confirm_text)) {
      event->ignore();
      return;
    }
    // Set before the wait, so a success handler that runs afterwards already finds it and shows no
    // completion dialog.
    user_aborted_ = true;
    // A negative spec value skips the setting; otherwise timing_name "vector" with 2000 reads
    // vector_close_wait_ms and falls back to 2000.
    const int wait =
        spec_.close_wait_ms < 0 ? -1 : ui_timing_ms(spec_.timing_name + "_close_wait_ms", spec_.close_wait_ms);
    // A timeout is only logged; the close goes ahead regardless.
    if (!stop_job_and_wait(wait))
      LOG_WARNING(log(), QStringLiteral("[%1] 任务未在 %2 ms 内结束，将在后台结束").arg(spec_.title).arg(wait));
  }
  closing_ = true;
  event->accept();
  // Deletion is deferred to the event loop because this handler still runs on the window.
  deleteLater();
}

void ToolWindowFrame::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    if (windowState() & Qt::WindowMinimized) {
      hidden_by_minimize_ = true;
      // After the event: showMinimized() shows the window again once the state has changed.
      QMetaObject::invokeMethod(
          this,
          [this] {
            // The state is tested again because the window may have been restored before this
            // queued call runs.
            if (windowState() & Qt::WindowMinimized) hide();
          },
          Qt::QueuedConnection);
    } else {
      hidden_by_minimize_ = false;
    }
  }
  QMainWindow::changeEvent(event);
}

QPushButton* role_button(const QString& text, const char* name, const char* role, int width) {
  // The button has no parent yet; adding it to a layout that belongs to a widget gives it one.
  auto* b = named(new QPushButton(text), name);
  b->setProperty("role", QLatin1String(role));
  if (width > 0) b->setFixedWidth(width);
  return b;
}

PathRow add_path_row(QGridLayout* grid, int row, const QString& label, const char* edit_name, const char* button_name,
                     const QString& button_text, bool read_only, const QString& placeholder, int button_width) {
  PathRow r;
  r.edit = named(new QLineEdit, edit_name);
  r.edit->setReadOnly(read_only);
  r.edit->setPlaceholderText(placeholder);
  r.button = role_button(button_text, button_name, "browse", button_width);
  grid->addWidget(new QLabel(label), row, 0);
  grid->addWidget(r.edit, row, 1);
  grid->addWidget(r.button, row, 2);
  return r;
}

QString choose_folder_into(QWidget* parent, const QString& title, QLineEdit* edit) {
  FilePrompt p;
  p.parent = parent;
  p.title = title;
  p.dir = edit->text().trimmed();
  const QString dir = prompter().existing_directory(p);
  if (!dir.isEmpty()) edit->setText(dir);
  return dir;
}

void show_tool_window(QWidget* window) {
  if (!window) return;
  const auto* frame = qobject_cast<ToolWindowFrame*>(window);
  // show() alone would keep the minimised state. For a widget that is not a ToolWindowFrame the
  // cast gives null and only isMinimized() counts.
  if (window->isMinimized() || (frame && frame->hidden_by_minimize())) {
    window->showNormal();
  } else {
    window->show();
  }
  window->raise();
  window->activateWindow();
}

void set_tool_application_font() { QApplication::setFont(QFont(style::ui_font_family(), 9)); }

bool set_program_icon(QWidget* window) {
  const QString icon = QDir(get_base_path()).filePath(QStringLiteral("resources/icons/Program_icon/MainIcon.ico"));
  if (!QFileInfo::exists(icon)) return false;
  window->setWindowIcon(QIcon(icon));
  return true;
}

bool open_directory(const QString& path) {
  const bool ok = platform::open_with_desktop(QUrl::fromLocalFile(path));
  if (!ok) LOG_WARNING(log(), QStringLiteral("打开目录失败: %1").arg(path));
  return ok;
}

}  // namespace velmar::ui
