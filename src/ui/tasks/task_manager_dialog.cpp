/*
 * Shows the jobs in a table and turns toolbar and menu choices into calls on the job manager, with
 * a few status predicates deciding what is offered. The constructor builds the widgets, then
 * connects them, then fills the table; the later steps use what the earlier ones made. A timer,
 * the job manager's signals and the progress slots keep the table, buttons and status line
 * current. Menu handlers and questions carry job ids rather than rows, since rows may move while a
 * box is open. Manual exports are kept by job id and are weighed together with the launcher's
 * automatic ones before a restart.
 */
#include "ui/tasks/task_manager_dialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/catalog/tile_service_manager.h"
#include "core/jobs/download_task.h"
#include "core/jobs/task_manager.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/common/ui_timings.h"
#include "ui/common/worker_runner.h"
#include "ui/download/task_detail_dialog.h"
#include "ui/tasks/task_launcher.h"
#include "ui/tasks/task_table_model.h"
#include "utils/folders.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& lg() { return get_logger(QStringLiteral("ui.task_list")); }

bool is_one_of(TaskStatus s, std::initializer_list<TaskStatus> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// These predicates share out the statuses: RUNNING offers pause and stop, PAUSED resume and stop,
// PENDING stop alone, and the three finished statuses restart alone. The toolbar and the context
// menu both use them, so a change here shows in both.
bool can_pause(TaskStatus s) { return s == TaskStatus::RUNNING; }
bool can_resume(TaskStatus s) { return s == TaskStatus::PAUSED; }
bool can_stop(TaskStatus s) { return is_one_of(s, {TaskStatus::RUNNING, TaskStatus::PAUSED, TaskStatus::PENDING}); }
bool can_restart(TaskStatus s) {
  return is_one_of(s, {TaskStatus::COMPLETED, TaskStatus::FAILED, TaskStatus::CANCELLED});
}

}  // namespace

TaskManagerDialog::TaskManagerDialog(TaskManager* job_hub, QWidget* parent) : QDialog(parent), job_hub_(job_hub) {
  setWindowTitle(QStringLiteral("任务列表"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setMinimumSize(800, 500);
  resize(800, 500);
  const QString icon = get_base_path() + QStringLiteral("/resources/icons/Program_icon/icon_16.ico");
  if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));

  refresh_timer_.setObjectName(QStringLiteral("refresh_timer"));
  connect(&refresh_timer_, &QTimer::timeout, this, &TaskManagerDialog::refresh_task_list);
  // The timer may start before the widgets exist, because its timeout arrives through the event
  // loop, which runs again only after the constructor has returned.
  refresh_timer_.start(ui_timing_ms(QStringLiteral("task_list_refresh_ms"), 1000));
  init_ui();
  setup_connections();
  // Fills the table at once instead of after the first timer period.
  refresh_task_list();
}

TaskManagerDialog::~TaskManagerDialog() {
  // Goes only with the main window: exports still running are stopped (each notices it before
  // its next tile) and waited for with a bound; one that outlasts it is left to its runner.
  for (const auto& e : qAsConst(_manual_output_workers))
    if (e->runner) e->runner->request_stop();
  // A second pass, so that all exports have been asked to stop before the first wait begins and
  // wind down side by side. The bound applies to each wait in turn: at 3000 ms, three exports that
  // outlast it hold the destructor for about 9 s.
  const int bound = ui_timing_ms(QStringLiteral("task_export_stop_wait_ms"), 3000);
  for (const auto& e : qAsConst(_manual_output_workers))
    if (e->runner) e->runner->stop_and_wait(bound);
}

// A missing file gives a null icon, which _create_tool_button takes as the cue to try the next
// name.
QIcon TaskManagerDialog::_load_icon(const QString& file_name) const {
  const QString path = get_base_path() + QStringLiteral("/resources/icons/toolbar/") + file_name;
  return QFileInfo::exists(path) ? QIcon(path) : QIcon();
}

// Tries icon_file, then the alternatives in order, and stops at the first non-null icon: the
// resume button looks for resume.png, then play.png. With none found the button falls back to text
// only. The button is made without a parent and gets one when the toolbar's layout takes it in.
QToolButton* TaskManagerDialog::_create_tool_button(const QString& text, const QString& icon_file,
                                                    const QStringList& alternatives) {
  auto* btn = new QToolButton;
  btn->setText(text);
  btn->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  btn->setFixedSize(70, 50);
  QIcon icon = _load_icon(icon_file);
  for (int i = 0; icon.isNull() && i < alternatives.size(); ++i) icon = _load_icon(alternatives[i]);
  if (!icon.isNull()) {
    btn->setIcon(icon);
    btn->setIconSize(QSize(24, 24));
  } else {
    btn->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
  return btn;
}

void TaskManagerDialog::init_ui() {
  auto* layout = new QVBoxLayout(this);

  auto* bar = new QWidget;
  bar->setStyleSheet(QStringLiteral("background-color: transparent; border: none;"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->setAlignment(Qt::AlignLeft);
  pause_btn_ = _create_tool_button(QStringLiteral("暂停"), QStringLiteral("pause.png"), {});
  resume_btn_ = _create_tool_button(QStringLiteral("恢复"), QStringLiteral("resume.png"), {QStringLiteral("play.png")});
  stop_btn_ = _create_tool_button(QStringLiteral("停止"), QStringLiteral("stop.png"), {});
  restart_btn_ =
      _create_tool_button(QStringLiteral("重新下载"), QStringLiteral("restart.png"), {QStringLiteral("refresh.png")});
  delete_btn_ = _create_tool_button(QStringLiteral("删除"), QStringLiteral("delete.png"), {});
  pause_btn_->setObjectName(QStringLiteral("pause_btn"));
  resume_btn_->setObjectName(QStringLiteral("resume_btn"));
  stop_btn_->setObjectName(QStringLiteral("stop_btn"));
  restart_btn_->setObjectName(QStringLiteral("restart_btn"));
  delete_btn_->setObjectName(QStringLiteral("delete_btn"));
  // Delete is left out of this loop so that the divider lands between it and the four job
  // controls.
  for (QToolButton* b : {pause_btn_, resume_btn_, stop_btn_, restart_btn_}) row->addWidget(b);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::VLine);
  line->setFixedSize(1, 40);
  line->setStyleSheet(QStringLiteral("border: none; background-color: #c8c8c8;"));
  row->addWidget(line);
  row->addWidget(delete_btn_);
  layout->addWidget(bar);

  const QFont font(style::ui_font_family(), 9);
  model_ = new TaskTableModel(job_hub_, this);
  // The exports are recorded in this window, so the model asks here whether one runs. Capturing
  // this is enough, as the model is the window's child.
  model_->set_export_running_probe([this](const QString& id) { return is_manual_export_running(id); });
  task_table_ = new QTableView;
  task_table_->setObjectName(QStringLiteral("task_table"));
  // setModel also creates the selection model that setup_connections connects to. Setting another
  // model later would create a new one and leave those connections on the old.
  task_table_->setModel(model_);
  task_table_->setFont(font);
  // selected_task_ids relies on whole-row selection: selectedRows reports only rows in which every
  // column is selected.
  task_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  task_table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  task_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Without this policy the table would not emit customContextMenuRequested, and show_context_menu
  // would never run.
  task_table_->setContextMenuPolicy(Qt::CustomContextMenu);
  QHeaderView* header = task_table_->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  // The last column takes whatever width the others leave, so it follows the window's size.
  header->setStretchLastSection(true);
  header->setDefaultAlignment(Qt::AlignCenter);
  task_table_->setColumnWidth(TaskTableModel::NameColumn, 230);
  task_table_->setColumnWidth(TaskTableModel::TypeColumn, 350);
  task_table_->setColumnWidth(TaskTableModel::DownloadColumn, 80);
  task_table_->setColumnWidth(TaskTableModel::ExportColumn, 80);
  task_table_->verticalHeader()->setDefaultSectionSize(30);
  task_table_->verticalHeader()->setMinimumWidth(30);
  task_table_->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
  layout->addWidget(task_table_);

  status_label_ = new QLabel(QStringLiteral("就绪"));
  status_label_->setObjectName(QStringLiteral("status_label"));
  status_label_->setFont(font);
  status_label_->setTextFormat(Qt::PlainText);
  layout->addWidget(status_label_);

  // Nothing is selected yet; on_selection_changed enables the buttons once a job is.
  set_buttons_enabled(false);
}

void TaskManagerDialog::setup_connections() {
  // The operation names must match the strings batch_operation compares with; an unknown one
  // changes no job and raises no error.
  connect(pause_btn_, &QToolButton::clicked, this, [this] { batch_operation(QStringLiteral("pause")); });
  connect(resume_btn_, &QToolButton::clicked, this, [this] { batch_operation(QStringLiteral("resume")); });
  connect(stop_btn_, &QToolButton::clicked, this, [this] { batch_operation(QStringLiteral("stop")); });
  connect(restart_btn_, &QToolButton::clicked, this, [this] { batch_operation(QStringLiteral("restart")); });
  connect(delete_btn_, &QToolButton::clicked, this, &TaskManagerDialog::delete_selected_tasks);
  connect(task_table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TaskManagerDialog::on_selection_changed);
  connect(task_table_, &QTableView::customContextMenuRequested, this, &TaskManagerDialog::show_context_menu);
  // A job's status may change under a selection that stays: the buttons follow it.
  connect(model_, &QAbstractItemModel::dataChanged, this, &TaskManagerDialog::on_selection_changed);
  // Comes after the rows are gone, so the first selected id is read from the settled table. The
  // removal may have left another job first, or none.
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &TaskManagerDialog::on_selection_changed);
  if (job_hub_) {
    // These keep the counts current between two timer ticks.
    connect(job_hub_, &TaskManager::task_added, this, &TaskManagerDialog::update_status_label);
    connect(job_hub_, &TaskManager::task_removed, this, &TaskManagerDialog::update_status_label);
    connect(job_hub_, &TaskManager::task_status_changed, this, &TaskManagerDialog::update_status_label);
  }
}

// selectedRows need not follow table order, so the rows are sorted first: clicking rows 5, 2 and 3
// gives the ids of rows 2, 3 and 5. The first id is therefore the topmost selected job, the one
// on_selection_changed judges by.
QStringList TaskManagerDialog::selected_task_ids() const {
  QList<int> rows;
  for (const QModelIndex& i : task_table_->selectionModel()->selectedRows()) rows << i.row();
  std::sort(rows.begin(), rows.end());
  QStringList ids;
  for (int r : rows) ids << model_->task_id_at(r);
  return ids;
}

// The status line is counted from the job manager, not from the model, so it does not depend on
// what the model has taken in.
void TaskManagerDialog::refresh_task_list() {
  model_->refresh();
  update_status_label();
}

// The counts go unused; the slot only tells the model which job changed.
void TaskManagerDialog::on_job_progress_updated(const QString& task_id, qint64, qint64) {
  model_->mark_changed(task_id);
}

void TaskManagerDialog::on_export_progress_updated(const QString& task_id, qint64, qint64) {
  model_->mark_changed(task_id);
}

void TaskManagerDialog::set_buttons_enabled(bool enabled) {
  for (QToolButton* b : {pause_btn_, resume_btn_, stop_btn_, restart_btn_, delete_btn_}) b->setEnabled(enabled);
}

// The topmost selected job alone decides the buttons: with a RUNNING job above a COMPLETED one,
// pause and stop are enabled and restart is not. The slot takes no arguments, so it can also serve
// dataChanged and rowsRemoved.
void TaskManagerDialog::on_selection_changed() {
  const QStringList ids = selected_task_ids();
  const BaseTask* task = ids.isEmpty() || !job_hub_ ? nullptr : job_hub_->get_task(ids.first());
  // No selection, no job manager and a job that has just vanished all end here, with delete
  // disabled too.
  if (!task) {
    set_buttons_enabled(false);
    return;
  }
  const TaskStatus s = task->status();
  pause_btn_->setEnabled(can_pause(s));
  resume_btn_->setEnabled(can_resume(s));
  stop_btn_->setEnabled(can_stop(s));
  restart_btn_->setEnabled(can_restart(s));
  // Deleting has no status condition; an existing job is enough.
  delete_btn_->setEnabled(true);
}

void TaskManagerDialog::batch_operation(const QString& operation) {
  // The ids first: acting on a job changes the table while the loop runs.
  const QStringList ids = selected_task_ids();
  if (ids.isEmpty() || !job_hub_) return;
  // Restart takes its own path because it filters the jobs and may ask a question. It also
  // refreshes the table itself, hence the early return.
  if (operation == QLatin1String("restart")) {
    restart_jobs(ids);
    return;
  }
  for (const QString& id : ids) {
    if (operation == QLatin1String("pause"))
      job_hub_->pause_task(id);
    else if (operation == QLatin1String("resume"))
      job_hub_->resume_task(id);
    else if (operation == QLatin1String("stop"))
      job_hub_->stop_task(id);
  }
  refresh_task_list();
}

// Filters the jobs, asks once for all of them, then restarts. With A COMPLETED, B FAILED and C
// RUNNING, C is dropped without a message, A and B are kept, and the question names 1 job;
// answering no restarts neither, B included. job_hub_ must be set: batch_operation tests it, and
// the menu entry exists only for a job found through it.
void TaskManagerDialog::restart_jobs(const QStringList& ids) {
  QStringList restartable;
  int completed = 0;
  for (const QString& id : ids) {
    const BaseTask* task = job_hub_->get_task(id);
    if (!task || !can_restart(task->status())) continue;
    // The restart deletes the store an export is reading.
    if (_is_exporting(id)) {
      // Each exporting job gets its own box and is left out; the others go on.
      prompter().warning(this, QStringLiteral("提示"),
                         QStringLiteral("任务 \"%1\" 正在导出，导出结束后才能重新下载。").arg(task->task_name()));
      continue;
    }
    if (task->status() == TaskStatus::COMPLETED) ++completed;
    restartable << id;
  }
  if (restartable.isEmpty()) return;
  // With only failed or cancelled jobs in the list the count is 0 and no question appears.
  if (completed > 0 &&
      !prompter().confirm(
          this, QStringLiteral("确认重新下载"),
          QStringLiteral("重新下载将删除已完成任务已下载的瓦片缓存（%1 个任务），确定要重新下载吗？").arg(completed),
          PromptIcon::Question, false))
    return;
  for (const QString& id : restartable) {
    // Both paths return the new job's id, empty when nothing was restarted. A failure is logged
    // and the loop goes on, so one job does not hold back the rest.
    const QString new_id = launcher_ ? launcher_->restart_fetch_job(id) : job_hub_->restart_task(id);
    if (new_id.isEmpty()) LOG_WARNING(lg(), QStringLiteral("重新下载失败: %1").arg(id));
  }
  refresh_task_list();
}

void TaskManagerDialog::delete_selected_tasks() {
  // The jobs selected when the button was pressed, whatever the table does during the question.
  const QStringList ids = selected_task_ids();
  if (ids.isEmpty() || !job_hub_) return;
  // One question covers the whole selection and gives only its size, unlike delete_task, which
  // names its job.
  if (!prompter().confirm(this, QStringLiteral("确认删除"),
                          QStringLiteral("确定要删除选中的 %1 个任务吗？").arg(ids.size()), PromptIcon::Question,
                          false))
    return;
  for (const QString& id : ids) job_hub_->remove_task(id, false);
  refresh_task_list();
}

void TaskManagerDialog::delete_task(const QString& task_id) {
  const BaseTask* task = job_hub_ ? job_hub_->get_task(task_id) : nullptr;
  if (!task) return;
  if (!prompter().confirm(this, QStringLiteral("确认删除"),
                          QStringLiteral("确定要删除任务 \"%1\" 吗？").arg(task->task_name()), PromptIcon::Question,
                          false))
    return;
  // Only the id is used after the question: the job may vanish while the box is open, so the task
  // pointer is not touched again.
  job_hub_->remove_task(task_id, false);
  refresh_task_list();
}

// The entries reflect the job's status and store at the moment the menu is built. The menu has the
// window as its parent but belongs to the returned pointer, which must be released before the
// window is destroyed.
std::unique_ptr<QMenu> TaskManagerDialog::context_menu_for(const QString& task_id) {
  BaseTask* task = job_hub_ ? job_hub_->get_task(task_id) : nullptr;
  if (!task) return nullptr;
  auto menu = std::make_unique<QMenu>(this);
  const TaskStatus s = task->status();
  connect(menu->addAction(QStringLiteral("查看详情")), &QAction::triggered, this,
          [this, task_id] { show_task_detail(task_id); });
  menu->addSeparator();
  // The handlers use job_hub_ without a test, since the menu exists only because a lookup through
  // it succeeded. They capture the id, so they hold no pointer to a job that may go while the menu
  // is open.
  if (can_pause(s))
    connect(menu->addAction(QStringLiteral("暂停")), &QAction::triggered, this,
            [this, task_id] { job_hub_->pause_task(task_id); });
  if (can_resume(s))
    connect(menu->addAction(QStringLiteral("恢复")), &QAction::triggered, this,
            [this, task_id] { job_hub_->resume_task(task_id); });
  if (can_stop(s))
    connect(menu->addAction(QStringLiteral("停止")), &QAction::triggered, this,
            [this, task_id] { job_hub_->stop_task(task_id); });
  if (can_restart(s))
    connect(menu->addAction(QStringLiteral("重新下载")), &QAction::triggered, this,
            [this, task_id] { restart_jobs({task_id}); });
  menu->addSeparator();

  // For a job that is not a DownloadTask this is null, and both the export entries and the folder
  // entry are left out. store_exists needs a recorded path as well as something on disk at that
  // path.
  const auto* job = qobject_cast<const DownloadTask*>(task);
  const std::optional<QString> store = job ? job->get_cache_path() : std::nullopt;
  const bool store_exists = store && QFileInfo::exists(*store);
  if (job && s == TaskStatus::COMPLETED) {
    // A completed download shows one of three things: a note while an export runs, the four export
    // formats, or a note that the store is gone. The notes have no handler, so choosing one does
    // nothing. An automatic export of another job also brings up the first note.
    if (store_exists && _is_exporting(task_id)) {
      menu->addAction(QStringLiteral("导出中... (请稍后)"));
    } else if (store_exists) {
      const std::pair<const char*, const char*> entries[] = {{"导出为 XYZ 瓦片", "xyz"},
                                                             {"导出为 TMS 瓦片", "tms"},
                                                             {"导出为 MBTiles", "mbtiles"},
                                                             {"导出为 ArcGIS 缓存", "arcgis"}};
      for (const auto& [text, code] : entries) {
        // The handler captures this copy, because C++17 does not let a lambda capture a structured
        // binding.
        const QString export_code = QString::fromLatin1(code);
        connect(menu->addAction(QString::fromUtf8(text)), &QAction::triggered, this,
                [this, task_id, export_code] { start_export(task_id, export_code); });
      }
    } else {
      menu->addAction(QStringLiteral("缓存文件不存在，无法导出"));
    }
  }
  // Not tied to COMPLETED: a paused or failed download whose store is already on disk offers its
  // folder too.
  if (job && store_exists) {
    const QString folder = QFileInfo(*store).absolutePath();
    connect(menu->addAction(QStringLiteral("打开目录")), &QAction::triggered, this,
            [this, folder] { open_directory(folder); });
  }
  menu->addSeparator();
  connect(menu->addAction(QStringLiteral("删除任务")), &QAction::triggered, this,
          [this, task_id] { delete_task(task_id); });
  return menu;
}

void TaskManagerDialog::show_context_menu(const QPoint& pos) {
  // For a table view, pos is in viewport coordinates, so indexAt takes it unchanged and the global
  // position must be mapped from the viewport; mapping from the table would be off by its headers.
  const QModelIndex index = task_table_->indexAt(pos);
  // A click below the last row hits no job and opens no menu.
  if (!index.isValid()) return;
  const std::unique_ptr<QMenu> menu = context_menu_for(model_->task_id_at(index.row()));
  // exec blocks until the menu closes, so the menu stays alive while it is shown and is deleted on
  // return.
  if (menu) menu->exec(task_table_->viewport()->mapToGlobal(pos));
}

void TaskManagerDialog::show_task_detail(const QString& task_id) {
  BaseTask* task = job_hub_ ? job_hub_->get_task(task_id) : nullptr;
  if (!task) {
    prompter().warning(this, QStringLiteral("错误"), QStringLiteral("任务不存在"));
    return;
  }
  // The dialog lives on the stack and is given the task pointer, so exec_dialog must not return
  // before it is closed.
  TaskDetailDialog detail(task, this);
  prompter().exec_dialog(detail);
}

// An entry alone does not mean a running export: it stays until the export's end has been handled,
// so the runner itself is asked. An unknown id gives false.
bool TaskManagerDialog::is_manual_export_running(const QString& task_id) const {
  const auto it = _manual_output_workers.find(task_id);
  return it != _manual_output_workers.end() && (*it)->runner && (*it)->runner->is_running();
}

// An automatic export counts for whatever id is passed, because the launcher does not say which
// job it exports. While one runs, every restart is refused; a manual export blocks only its own
// job.
bool TaskManagerDialog::_is_exporting(const QString& task_id) const {
  return (launcher_ && launcher_->is_auto_exporting()) || is_manual_export_running(task_id);
}

// Recounts all jobs on each call. FAILED and CANCELLED jobs show only in the total: 10 jobs with 2
// running, 1 paused, 5 completed and 2 failed read 10, 2, 0, 1, 5. Without a job manager the label
// keeps its initial text.
void TaskManagerDialog::update_status_label() {
  if (!job_hub_) return;
  const QList<BaseTask*> tasks = job_hub_->get_all_tasks();
  int running = 0, pending = 0, paused = 0, completed = 0;
  bool store_missing = false;
  for (const BaseTask* t : tasks) {
    switch (t->status()) {
      case TaskStatus::RUNNING:
        ++running;
        break;
      case TaskStatus::PENDING:
        ++pending;
        break;
      case TaskStatus::PAUSED:
        ++paused;
        break;
      case TaskStatus::COMPLETED: {
        ++completed;
        const auto* job = qobject_cast<const DownloadTask*>(t);
        const std::optional<QString> store = job ? job->get_cache_path() : std::nullopt;
        // A job with no recorded path does not count as missing. One missing store is enough for
        // the warning, but the loop goes on.
        if (store && !QFileInfo::exists(*store)) store_missing = true;
        break;
      }
      default:
        break;
    }
  }
  // The warning takes the place of the counts until no completed job lacks its store.
  if (store_missing) {
    status_label_->setStyleSheet(QStringLiteral("color: red;"));
    status_label_->setText(QStringLiteral("警告：部分任务的缓存文件已被删除，请重新下载。"));
    return;
  }
  // Clears the red that an earlier warning may have left.
  status_label_->setStyleSheet(QString());
  status_label_->setText(QStringLiteral("任务总数: %1  运行中: %2  等待: %3  已暂停: %4  已完成: %5")
                             .arg(tasks.size())
                             .arg(running)
                             .arg(pending)
                             .arg(paused)
                             .arg(completed));
}

void TaskManagerDialog::closeEvent(QCloseEvent* event) {
  // A hidden window needs no periodic refresh; showEvent starts the timer again.
  refresh_timer_.stop();
  // Asked to stop, not waited for: each export ends with "用户取消" on its own thread.
  for (const auto& e : qAsConst(_manual_output_workers))
    if (e->runner) e->runner->request_stop();
  QDialog::closeEvent(event);
}

void TaskManagerDialog::showEvent(QShowEvent* event) {
  // The constructor already started the timer, so the first show skips this, as does a show event
  // for a window that was not closed. After a close the table is refreshed before the window
  // appears, so it does not open with old rows.
  if (!refresh_timer_.isActive()) {
    refresh_timer_.start(ui_timing_ms(QStringLiteral("task_list_refresh_ms"), 1000));
    refresh_task_list();
  }
  QDialog::showEvent(event);
}

// Null for an unknown id and for a job of another kind alike; qobject_cast accepts a null pointer.
DownloadTask* TaskManagerDialog::download_task(const QString& task_id) const {
  return job_hub_ ? qobject_cast<DownloadTask*>(job_hub_->get_task(task_id)) : nullptr;
}

// A failed save is logged and the caller goes on. With no job manager or a null task nothing is
// saved and nothing is logged.
void TaskManagerDialog::save_job(BaseTask* task) {
  if (job_hub_ && task && !job_hub_->save_task(task))
    LOG_WARNING(lg(), QStringLiteral("保存任务失败: %1").arg(task->task_id()));
}

}  // namespace velmar::ui
