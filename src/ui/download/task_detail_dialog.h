#pragma once
// A read-only view of one download job: name, state and times, its download parameters, the
// area it covers and its error message. The job is read once, when the dialog is built; later
// changes of the job are not followed. Every value is shown as plain text.
// GUI thread only.
#include <QDialog>
#include <QPointer>
#include <QString>

#include "core/jobs/task_model.h"

namespace velmar::ui {

// The display text of a job status value ("completed" -> "已完成"); other values unchanged.
QString status_cn(const QString& status);

class TaskDetailDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TaskDetailDialog(BaseTask* task, QWidget* parent = nullptr);

  BaseTask* task() const { return task_; }

 private:
  void init_ui();

  QPointer<BaseTask> task_;
};

}  // namespace velmar::ui
