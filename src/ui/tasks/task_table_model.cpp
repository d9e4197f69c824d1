/*
 * Keeps a snapshot of each job's texts in rows_, so that painting a cell reads the snapshot and
 * not the job. index_ maps a job id to its row and marked_ holds the ids waiting to be read again;
 * both must follow each change of rows_. Jobs that come or go change the rows at once through
 * insert_job and remove_job. Other changes pass through mark_changed and schedule to the timer,
 * whose flush reads the marked jobs and sends one notice.
 */
#include "ui/tasks/task_table_model.h"

#include <QBrush>
#include <QColor>
#include <QStringList>

#include <algorithm>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/task_manager.h"
#include "ui/common/ui_timings.h"
#include "utils/json_read.h"

namespace velmar::ui {

namespace {

bool is_failed(TaskStatus s) { return s == TaskStatus::FAILED || s == TaskStatus::CANCELLED; }

}  // namespace

TaskTableModel::TaskTableModel(TaskManager* job_hub, QObject* parent) : QAbstractTableModel(parent), job_hub_(job_hub) {
  // Single shot, because schedule starts the timer only when something is marked; an idle table
  // has no ticking timer.
  update_timer_.setSingleShot(true);
  connect(&update_timer_, &QTimer::timeout, this, &TaskTableModel::flush);
  if (job_hub_) {
    connect(job_hub_, &TaskManager::task_added, this, &TaskTableModel::insert_job);
    connect(job_hub_, &TaskManager::task_removed, this, &TaskTableModel::remove_job);
    connect(job_hub_, &TaskManager::task_status_changed, this,
            [this](const QString& id, const QString&) { mark_changed(id); });
    connect(job_hub_, &TaskManager::job_progress_updated, this,
            [this](const QString& id, qint64, qint64) { mark_changed(id); });
  }
  // The export probe is not set yet while these rows are read, so a running export still at zero
  // percent reads "未导出" until its row is read again.
  refresh();
  flush();
}

TaskTableModel::~TaskTableModel() = default;

// A valid parent asks for the children of a cell, and a flat table has none.
int TaskTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.size(); }

int TaskTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TaskTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& r = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case NameColumn:
          return r.name;
        case TypeColumn:
          return r.type_text;
        case DownloadColumn:
          return r.download_text;
        case ExportColumn:
          return r.export_text;
        default:
          return {};
      }
    case Qt::TextAlignmentRole:
      return int(Qt::AlignCenter);
    case Qt::ForegroundRole:
      if (r.status == TaskStatus::COMPLETED) return QBrush(QColor(0, 0, 255));
      if (is_failed(r.status)) return QBrush(QColor(255, 0, 0));
      return QBrush(QColor(0, 0, 0));
    case JobIdRole:
      // The id is given for the name column only, so a lookup from another column has to go to
      // column 0 of the same row.
      return index.column() == NameColumn ? QVariant(r.id) : QVariant();
    default:
      return {};
  }
}

QVariant TaskTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical) {
    if (role == Qt::DisplayRole) return section + 1;
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    return {};
  }
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  if (role != Qt::DisplayRole) return {};
  static const QStringList kHeaders = {QStringLiteral("任务名称"), QStringLiteral("地图类型"),
                                       QStringLiteral("下载进度"), QStringLiteral("导出进度")};
  return section >= 0 && section < kHeaders.size() ? QVariant(kHeaders[section]) : QVariant();
}

Qt::ItemFlags TaskTableModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QString TaskTableModel::task_id_at(int row) const { return row >= 0 && row < rows_.size() ? rows_[row].id : QString(); }

int TaskTableModel::row_of(const QString& task_id) const { return index_.value(task_id, -1); }

QStringList TaskTableModel::task_ids() const {
  QStringList ids;
  for (const Row& r : rows_) ids << r.id;
  return ids;
}

// Joins the source names with "+" and adds the layout after "_". Sources "A" and one without a
// name, with layout "mbtiles", give "A+未知地图_mbtiles"; a missing or empty list gives a single
// "未知地图".
QString TaskTableModel::map_type_text(const BaseTask& task) {
  QStringList names;
  if (const auto* sources = json_read::array_member(task.params(), "map_sources")) {
    for (const auto& entry : *sources) {
      const QString name = entry.is_object() ? json_read::text_or(entry, "name") : QString();
      names << (name.isEmpty() ? QStringLiteral("未知地图") : name);
    }
  }
  const QString maps = names.isEmpty() ? QStringLiteral("未知地图") : names.join(QLatin1Char('+'));
  const QString layout = json_read::text(task.params(), "export_format").value_or(QStringLiteral("未知格式"));
  return maps + QLatin1Char('_') + layout;
}

// Status goes before the stored number: a completed job shows 100% even if its last saved progress
// was lower, and a cancelled job reads the same as a failed one.
QString TaskTableModel::download_text(const BaseTask& task) {
  if (task.status() == TaskStatus::COMPLETED) return QStringLiteral("100%");
  if (is_failed(task.status())) return QStringLiteral("失败");
  return QStringLiteral("%1%").arg(task.progress_data().get_int("download_progress", 0));
}

// The order of the tests decides the text. The completed flag or 100 wins, then a percentage such
// as "45%", and the probe matters only at zero, where a run that has just begun would look like no
// export. The probe is tested first because calling an empty std::function throws.
QString TaskTableModel::export_text(const BaseTask& task) const {
  const long long percent = task.progress_data().get_int("export_progress", 0);
  if (percent >= 100 || task.progress_data().get_bool("export_completed")) return QStringLiteral("导出完成");
  if (percent > 0) return QStringLiteral("%1%").arg(percent);
  if (export_running_ && export_running_(task.task_id())) return QStringLiteral("导出中...");
  return QStringLiteral("未导出");
}

TaskTableModel::Row TaskTableModel::read_row(const BaseTask& task) const {
  Row r;
  r.id = task.task_id();
  r.created = task.created_time();
  r.name = task.task_name();
  r.type_text = map_type_text(task);
  r.download_text = download_text(task);
  r.export_text = export_text(task);
  r.status = task.status();
  return r;
}

// Relies on rows_ being sorted already. With rows created at 12:00, 10:00 and 09:00, a new job of
// 10:00 passes the first two and gets position 2. flush rewrites a row where it stands, so the
// order holds only while created times stay fixed.
int TaskTableModel::insert_position(const QDateTime& created) const {
  // Newest first; among equal times the later arrival goes below.
  int pos = 0;
  while (pos < rows_.size() && rows_[pos].created >= created) ++pos;
  return pos;
}

// Reached both from the task_added signal and from refresh, so an id that already has a row is
// ignored. A job the manager no longer returns gets no row.
void TaskTableModel::insert_job(const QString& task_id) {
  if (!job_hub_ || index_.contains(task_id)) return;
  const BaseTask* task = job_hub_->get_task(task_id);
  if (!task) return;
  Row row = read_row(*task);
  const int pos = insert_position(row.created);
  beginInsertRows(QModelIndex(), pos, pos);
  rows_.insert(pos, std::move(row));
  // Rebuilt before endInsertRows, since views may call back into the model as soon as the
  // insertion is announced.
  reindex();
  endInsertRows();
}

void TaskTableModel::remove_job(const QString& task_id) {
  const int row = row_of(task_id);
  marked_.remove(task_id);
  if (row < 0) return;
  beginRemoveRows(QModelIndex(), row, row);
  rows_.remove(row);
  reindex();
  endRemoveRows();
}

// One insertion or removal shifts the rows below it, so the whole map is built again instead of
// being patched.
void TaskTableModel::reindex() {
  index_.clear();
  for (int i = 0; i < rows_.size(); ++i) index_.insert(rows_[i].id, i);
}

void TaskTableModel::refresh() {
  if (!job_hub_) return;
  const QList<BaseTask*> tasks = job_hub_->get_all_tasks();
  QSet<QString> present;
  for (const BaseTask* t : tasks) present.insert(t->task_id());
  // Walks the copy of the ids that task_ids returns, because remove_job changes rows_ during the
  // loop.
  for (const QString& id : task_ids())
    if (!present.contains(id)) remove_job(id);
  for (const BaseTask* t : tasks) {
    // A new row has just been read by insert_job and needs no mark; only rows that were there
    // before are marked.
    if (!index_.contains(t->task_id()))
      insert_job(t->task_id());
    else
      marked_.insert(t->task_id());
  }
  schedule();
}

void TaskTableModel::mark_changed(const QString& task_id) {
  if (!index_.contains(task_id)) return;
  marked_.insert(task_id);
  schedule();
}

// A running timer is not restarted. Marks at 0, 100 and 200 ms share the update at 250 ms;
// restarting on each mark would put the update off for as long as progress kept arriving.
void TaskTableModel::schedule() {
  if (!marked_.isEmpty() && !update_timer_.isActive())
    update_timer_.start(ui_timing_ms(QStringLiteral("task_list_update_ms"), 250));
}

void TaskTableModel::flush() {
  // Also called directly, so a pending timeout is cancelled rather than left to fire after the
  // work is done.
  update_timer_.stop();
  if (marked_.isEmpty() || !job_hub_) {
    marked_.clear();
    return;
  }
  // Spans the marked rows: marks on rows 2 and 7 give one notice for 2 to 7, unchanged rows
  // between them included. last stays -1 if no marked job could be read, and then nothing is sent.
  int first = rows_.size(), last = -1;
  for (const QString& id : qAsConst(marked_)) {
    const int row = row_of(id);
    const BaseTask* task = row >= 0 ? job_hub_->get_task(id) : nullptr;
    if (!task) continue;
    rows_[row] = read_row(*task);
    first = std::min(first, row);
    last = std::max(last, row);
  }
  marked_.clear();
  if (last < 0) return;
  ++updates_sent_;
  emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

}  // namespace velmar::ui
