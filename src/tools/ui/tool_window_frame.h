#pragma once
// The frame of the single-instance tool windows (batch coordinate converter, vector converter,
// MBTiles packer, ArcGIS cache converter, tile mosaic): one top-level QMainWindow per tool that
// lives at most once, runs one job at a time on a worker thread, hides itself when minimised,
// asks before closing while its job runs and ends a successful job with the completion dialog.
//
// Building a tool window on it
//   class FooWindow : public ToolWindowFrame, public SingleInstance<FooWindow> {
//    public:
//     FooWindow() : ToolWindowFrame(FrameSpec{...}) { init_ui(); connect_signals(); }
//   };
// - `FooWindow::get_instance()` returns the live window, constructing it (no parent, hidden) when
//   there is none or the last one has been closed. It never shows the window: the tool launcher
//   calls `show_tool_window(w)`, which restores a minimised or hidden window, raises and activates
//   it. Construction sets the title, the fixed size (and removes the maximise button when the
//   frame spec asks for it), the program icon when resources/icons/Program_icon/MainIcon.ico exists, the
//   whole application's font ("Microsoft YaHei" 9 pt) and the shared style plus the frame spec's own.
//   Delete-on-close is off (the launcher turns it on); an accepted close deletes the window anyway.
// - The job: start the worker with `runner()->start(worker, stop)` (ui::WorkerRunner: a QObject
//   worker with a blocking `run` slot, moved to a thread the runner owns). The frame counts the
//   job as running while that thread runs. A window whose job has another shape overrides
//   `job_running()` and `stop_job_and_wait(ms)`.
// - Closing: an idle window closes and deletes itself, asking nothing. While the job runs the
//   prompter asks "确认退出" / spec.confirm_text with "确定" (default) and "取消"; "取消" (or closing
//   the box) refuses the close and the job goes on. "确定" sets `user_aborted()`, tells the job to
//   stop and waits for its thread at most `close_wait_ms` (setting ui/<timing_name>_close_wait_ms;
//   negative: until it ends), then accepts the close and schedules the deletion. A worker still
//   running then is handed over and released when its thread ends (a thread is never terminated
//   and never destroyed while it runs); its late signals reach nothing.
// - Job end: the window's handler runs on the GUI thread. A success shows its completion dialog
//   through `run_completion_dialog`, which shows nothing once the user aborted (a confirmed close),
//   runs the dialog through the prompter and on "确定"/"确认" opens the offered folder when it
//   exists. Other end notices are the tool's own.
// GUI thread only.
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>

class QGridLayout;
class QLineEdit;
class QPushButton;

namespace velmar {
class CompletionDialog;
}

namespace velmar::ui {

class WorkerRunner;

// The frame values of one tool window.
struct FrameSpec {
  QString title;
  QSize size;
  bool maximize_button = true;
  // Name of the close wait's timing (ui/<name>_close_wait_ms) and its built-in value; negative
  // waits until the job has ended.
  QString timing_name;
  int close_wait_ms = 2000;
  QString confirm_text = QStringLiteral("转换任务正在进行中，确定要停止并关闭窗口吗？");
  QString extra_style;  // the tool's own additions to the shared style
  QString group_border = QStringLiteral("#cccccc");
  bool focus_highlight = true;
};

class ToolWindowFrame : public QMainWindow {
  Q_OBJECT
 public:
  explicit ToolWindowFrame(const FrameSpec& spec);
  ~ToolWindowFrame() override;

  const FrameSpec& spec() const { return spec_; }
  // True once the user confirmed closing the window while its job ran.
  bool user_aborted() const { return user_aborted_; }
  // True once a close has been accepted (the window is about to be deleted).
  bool is_closing() const { return closing_; }
  // True while the window hides because it was minimised.
  bool hidden_by_minimize() const { return hidden_by_minimize_; }

  virtual bool job_running() const;

  // Sets the program icon when the icon file exists.
  void setup_window_icon();

 protected:
  WorkerRunner* runner() const { return runner_; }
  // Tells the job to stop and waits up to `ms` (negative: without limit); true when it ended.
  virtual bool stop_job_and_wait(int ms);
  // Runs a completion dialog (taking it) unless the user aborted; opens `folder` on acceptance.
  void run_completion_dialog(CompletionDialog* dialog, const QString& folder);

  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  FrameSpec spec_;
  WorkerRunner* runner_ = nullptr;
  bool user_aborted_ = false;
  bool closing_ = false;
  bool hidden_by_minimize_ = false;
};

// The class-wide single window of a tool window class T (T derives from ToolWindowFrame).
template <class T>
class SingleInstance {
 public:
  // The live window, constructed hidden when there is none (or the last one is closing).
  static T* get_instance() {
    QPointer<T>& slot = instance_slot();
    if (!slot || slot->is_closing()) slot = new T();
    return slot.data();
  }
  // The live window, or null; never constructs one.
  static T* existing_instance() {
    QPointer<T>& slot = instance_slot();
    return slot && !slot->is_closing() ? slot.data() : nullptr;
  }

 private:
  // Empties itself when the window is destroyed.
  static QPointer<T>& instance_slot() {
    static QPointer<T> slot;
    return slot;
  }
};

// Names a widget (tests find widgets by these names) and returns it.
template <class W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QLatin1String(name));
  return widget;
}

// A named push button whose colour comes from its "role" ("browse", "start", "pause", "stop";
// see style::tool_window); `width` > 0 fixes its width.
QPushButton* role_button(const QString& text, const char* name, const char* role, int width = 0);

// A labelled path field and its browse button on one row of `grid` (label, field, button).
struct PathRow {
  QLineEdit* edit = nullptr;
  QPushButton* button = nullptr;
};
PathRow add_path_row(QGridLayout* grid, int row, const QString& label, const char* edit_name, const char* button_name,
                     const QString& button_text, bool read_only, const QString& placeholder = {}, int button_width = 0);

// Asks for a folder titled `title`, starting at the field's folder, through the prompter; a
// chosen folder goes into `edit` and is returned (empty when cancelled).
QString choose_folder_into(QWidget* parent, const QString& title, QLineEdit* edit);

// What the tool launcher does to bring a tool window up: restores it when minimised or hidden by
// minimising, otherwise shows it; then raises and activates it.
void show_tool_window(QWidget* window);

// The application font of the tool windows: "Microsoft YaHei" 9 pt, for the whole application.
void set_tool_application_font();

// The program icon (resources/icons/Program_icon/MainIcon.ico below the install folder) on
// `window` when the file exists; false when it does not.
bool set_program_icon(QWidget* window);

// Hands a folder to the desktop's file browser; failures are ignored (false).
bool open_directory(const QString& path);

}  // namespace velmar::ui
