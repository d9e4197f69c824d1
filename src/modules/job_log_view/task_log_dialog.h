#pragma once
// A live log window for one download job: name, status and type, a bar from the job's
// progress record, and the job's messages coloured by level. Every message received is also
// kept in the record under "logs" (the newest 500), so it travels with the job list.
//
// GUI thread only. The job lives on its own thread and reports queued; the record is read
// and written only through its own lock.
#include <QDialog>
#include <QString>

#include "core/jobs/task_model.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace velmar::job_log_view {

class Q_DECL_EXPORT TaskLogDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int MAX_LOGS = 500;

  // `task` is not owned and must outlive the dialog's connections (closing the window ends them).
  explicit TaskLogDialog(BaseTask& task, QWidget* parent = nullptr);

  BaseTask& task;

 public slots:
  void load_logs();
  void on_log_message(const QString& task_id, const QString& level, const QString& message);
  void append_log(const QString& level, const QString& message, const QString& timestamp);
  void clear_logs();
  void update_progress();
  void on_progress_updated(const QString& task_id, qint64 current, qint64 total);
  void on_status_changed(const QString& task_id, velmar::TaskStatus status);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void init_ui();
  void connect_signals();

  QLabel* name_label = nullptr;
  QLabel* status_label = nullptr;
  QLabel* type_label = nullptr;
  QProgressBar* progress_bar = nullptr;
  QTextEdit* log_text = nullptr;
  QPushButton* refresh_btn = nullptr;
  QPushButton* clear_btn = nullptr;
  QPushButton* close_btn = nullptr;
};

}  // namespace velmar::job_log_view
