#pragma once
// The task list window ("任务列表"): every job of the job manager in a table (TaskTableModel),
// five toolbar buttons (pause, resume, stop, restart, delete) acting on every selected job, a
// per-job context menu (details, the same actions, manual export into the four layouts, opening
// the store's folder), and a status line counting the jobs or warning of missing stores.
//
// The table is updated in place, so a selection survives every refresh; the toolbar and the
// delete question act on the jobs selected when the button was pressed. "重新下载" deletes a job's
// tile store: it asks first when a completed job is among those restarted, and is refused while
// an export may read that store. A manual MBTiles export is written to a new file beside the
// chosen one and renamed over it when it succeeds, so an existing file is replaced, never added
// to or left half written.
//
// Manual exports run on worker threads (WorkerRunner); closing the window asks them to stop
// without waiting (each then ends with "用户取消"). The window is modeless, made once by the
// main window and hidden on close. GUI thread only; boxes and choosers go through the prompter.
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QTableView;
class QToolButton;

namespace velmar {
class BaseTask;
class DownloadTask;
class ExportWorker;
class TaskManager;
}  // namespace velmar

namespace velmar::ui {

class TaskLauncher;
class TaskTableModel;
class WorkerRunner;

class TaskManagerDialog : public QDialog {
  Q_OBJECT
 public:
  TaskManagerDialog(TaskManager* job_hub, QWidget* parent = nullptr);
  ~TaskManagerDialog() override;

  // The download launcher (restart with automatic export, running automatic exports); absent:
  // restarts go straight to the job manager. Not owned.
  void set_launcher(TaskLauncher* launcher) { launcher_ = launcher; }

  TaskTableModel* model() const { return model_; }
  QTableView* task_table() const { return task_table_; }
  // Job ids of the selected rows, in table order.
  QStringList selected_task_ids() const;

  // The menu of a job's row as show_context_menu shows it; null when the job is gone.
  std::unique_ptr<QMenu> context_menu_for(const QString& task_id);

  bool _is_exporting(const QString& task_id) const;
  bool is_manual_export_running(const QString& task_id) const;

 public slots:
  void refresh_task_list();
  void on_job_progress_updated(const QString& task_id, qint64 current, qint64 total);
  // The launcher's automatic export progress.
  void on_export_progress_updated(const QString& task_id, qint64 current, qint64 total);
  void on_selection_changed();
  void batch_operation(const QString& operation);
  void delete_selected_tasks();
  void show_context_menu(const QPoint& pos);
  // The job's detail dialog, modal (through the prompter).
  void show_task_detail(const QString& task_id);
  void open_directory(const QString& folder);
  void start_export(const QString& task_id, const QString& export_code);
  void delete_task(const QString& task_id);
  void update_status_label();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Shown again after a close: the periodic refresh resumes.
  void showEvent(QShowEvent* event) override;

 private:
  // One manual export, from its start until its end has been handled.
  struct ManualExport {
    WorkerRunner* runner = nullptr;  // child of the window; deleted once its thread has ended
    QString output_dir;              // opened after success
    QString final_path;              // MBTiles: the chosen file
    QString temp_path;               // MBTiles: written here, renamed over final_path on success
  };

  QIcon _load_icon(const QString& file_name) const;
  QToolButton* _create_tool_button(const QString& text, const QString& icon_file, const QStringList& alternatives);
  void init_ui();
  void setup_connections();
  void set_buttons_enabled(bool enabled);
  // Restarts the jobs, asking first when a completed one is among them; refuses exporting ones.
  void restart_jobs(const QStringList& ids);
  void update_export_progress(const QString& task_id, qint64 current, qint64 total);
  void on_export_finished(const QString& task_id, bool success, const QString& message);
  DownloadTask* download_task(const QString& task_id) const;
  void save_job(BaseTask* task);

  TaskManager* job_hub_;
  TaskLauncher* launcher_ = nullptr;

  TaskTableModel* model_ = nullptr;
  QTableView* task_table_ = nullptr;
  QLabel* status_label_ = nullptr;
  QToolButton* pause_btn_ = nullptr;
  QToolButton* resume_btn_ = nullptr;
  QToolButton* stop_btn_ = nullptr;
  QToolButton* restart_btn_ = nullptr;
  QToolButton* delete_btn_ = nullptr;
  QTimer refresh_timer_;

  QHash<QString, std::shared_ptr<ManualExport>> _manual_output_workers;
};

}  // namespace velmar::ui
