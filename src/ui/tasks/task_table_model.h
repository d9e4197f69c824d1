#pragma once
// The task list's table: one row per job of the job manager, newest first, with four columns
// (name, sources and export layout, download progress, export progress), coloured by status.
//
// Rows are updated in place: a new job inserts its row, a removed job removes its row, and every
// other change (status, download or export progress) only marks the row; marked rows are read
// again from the job and announced with one `dataChanged` at most every `ui/task_list_update_ms`
// (250 ms). Jobs report progress per tile; the table stays at a few updates a second whatever
// the rate, and a selection (kept by the view over row identity) survives every update.
//
// Cells read the job record (status, params, progress data); nothing else is kept between
// updates. The job id of a row is the `Qt::UserRole` value of its column 0. GUI thread only.
#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>

#include "core/jobs/task_model.h"

namespace velmar {
class TaskManager;
}

namespace velmar::ui {

class TaskTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { NameColumn = 0, TypeColumn, DownloadColumn, ExportColumn, ColumnCount };
  static constexpr int JobIdRole = Qt::UserRole;

  explicit TaskTableModel(TaskManager* job_hub, QObject* parent = nullptr);
  ~TaskTableModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  QString task_id_at(int row) const;
  // -1 when no row holds the job.
  int row_of(const QString& task_id) const;
  QStringList task_ids() const;

  // Brings the row set in line with the job manager (rows of new jobs inserted, rows of gone
  // jobs removed, in place) and marks every row for the next update.
  void refresh();
  // Marks the job's row (ignored without a row).
  void mark_changed(const QString& task_id);
  // Announces every marked row now.
  void flush();
  // `dataChanged` notices sent so far (tests and the benchmark count them).
  int updates_sent() const { return updates_sent_; }

  // Tells whether a manual export of the job runs (the export column shows "导出中...").
  void set_export_running_probe(std::function<bool(const QString&)> probe) { export_running_ = std::move(probe); }

  // The texts of the columns, from the job record.
  static QString map_type_text(const BaseTask& task);
  static QString download_text(const BaseTask& task);
  QString export_text(const BaseTask& task) const;

 private:
  struct Row {
    QString id;
    QDateTime created;
    QString name;
    QString type_text;
    QString download_text;
    QString export_text;
    TaskStatus status = TaskStatus::PENDING;
  };
  Row read_row(const BaseTask& task) const;
  int insert_position(const QDateTime& created) const;
  void insert_job(const QString& task_id);
  void remove_job(const QString& task_id);
  void reindex();
  void schedule();

  TaskManager* job_hub_;
  QVector<Row> rows_;
  QHash<QString, int> index_;
  QSet<QString> marked_;
  QTimer update_timer_;
  int updates_sent_ = 0;
  std::function<bool(const QString&)> export_running_;
};

}  // namespace velmar::ui
