/*
 * Shows one job's log, status and progress, and writes the messages it receives into the job's
 * progress record. The constructor builds the widgets, fills the log from the record and then
 * connects to the job's signals. From then on a message goes both to the record and to the text
 * view, while the bar is redrawn from the record's counters. Because the record holds the log, the
 * view can be cleared and rebuilt from it on refresh.
 */
#include "task_log_dialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTime>
#include <QVBoxLayout>

#include "utils/folders.h"

namespace velmar::job_log_view {
namespace {

// The match is exact and case-sensitive; other levels come out black.
QString level_colour(const QString& level) {
  if (level == QLatin1String("ERROR")) return QStringLiteral("red");
  if (level == QLatin1String("WARNING")) return QStringLiteral("orange");
  return QStringLiteral("black");
}

}  // namespace

TaskLogDialog::TaskLogDialog(BaseTask& t, QWidget* parent) : QDialog(parent), task(t) {
  setWindowTitle(QStringLiteral("任务日志 - ") + task.task_name());
  setMinimumSize(700, 500);
  resize(700, 500);
  const QString icon = QDir(get_base_path()).filePath(QStringLiteral("resources/icons/Program_icon/MainIcon.ico"));
  if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));
  // The order matters: load_logs writes into log_text, which init_ui creates, and the slots
  // connected last use the labels and the bar.
  init_ui();
  load_logs();
  connect_signals();
}

void TaskLogDialog::init_ui() {
  auto* layout = new QVBoxLayout(this);
  auto* info = new QHBoxLayout;
  name_label = new QLabel(QStringLiteral("任务名称: ") + task.task_name(), this);
  name_label->setObjectName(QStringLiteral("name_label"));
  status_label = new QLabel(QStringLiteral("状态: ") + task_status_text(task.status()), this);
  status_label->setObjectName(QStringLiteral("status_label"));
  // A job without a type is labelled as an export, like one whose type text is not "download".
  const bool download = task.task_type() && task_type_text(*task.task_type()) == QLatin1String("download");
  type_label =
      new QLabel(QStringLiteral("类型: ") + (download ? QStringLiteral("下载") : QStringLiteral("导出")), this);
  type_label->setObjectName(QStringLiteral("type_label"));
  for (QLabel* l : {name_label, status_label, type_label}) {
    l->setTextFormat(Qt::PlainText);  // job names come from the user
    info->addWidget(l);
  }
  info->addStretch();
  layout->addLayout(info);

  progress_bar = new QProgressBar(this);
  progress_bar->setObjectName(QStringLiteral("progress_bar"));
  layout->addWidget(progress_bar);
  // Shows the recorded progress at once, without waiting for the first signal; progress_bar must
  // already exist.
  update_progress();

  log_text = new QTextEdit(this);
  log_text->setObjectName(QStringLiteral("log_text"));
  log_text->setReadOnly(true);
  QFont mono(QStringLiteral("Consolas"));
  mono.setStyleHint(QFont::TypeWriter);  // the system monospace font where Consolas is missing
  log_text->setFont(mono);
  layout->addWidget(log_text);

  auto* buttons = new QHBoxLayout;
  refresh_btn = new QPushButton(QStringLiteral("刷新"), this);
  refresh_btn->setObjectName(QStringLiteral("refresh_btn"));
  clear_btn = new QPushButton(QStringLiteral("清空日志"), this);
  clear_btn->setObjectName(QStringLiteral("clear_btn"));
  close_btn = new QPushButton(QStringLiteral("关闭"), this);
  close_btn->setObjectName(QStringLiteral("close_btn"));
  buttons->addWidget(refresh_btn);
  buttons->addWidget(clear_btn);
  buttons->addStretch();
  buttons->addWidget(close_btn);
  layout->addLayout(buttons);

  connect(refresh_btn, &QPushButton::clicked, this, &TaskLogDialog::load_logs);
  connect(clear_btn, &QPushButton::clicked, this, &TaskLogDialog::clear_logs);
  connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
}

void TaskLogDialog::connect_signals() {
  connect(&task, &BaseTask::log_message, this, &TaskLogDialog::on_log_message);
  connect(&task, &BaseTask::progress_updated, this, &TaskLogDialog::on_progress_updated);
  connect(&task, &BaseTask::status_changed, this, &TaskLogDialog::on_status_changed);
}

void TaskLogDialog::load_logs() {
  // Works on a local copy, so the record is not held while the view is being filled.
  const ordered_json logs = task.progress_data().value("logs");
  // Cleared before the check, so a record without a log list leaves an empty view and a refresh
  // does not repeat lines.
  log_text->clear();
  if (!logs.is_array()) return;
  for (const ordered_json& entry : logs) {
    // An entry that is not three texts ends the list; what came before stays shown.
    if (!entry.is_array() || entry.size() != 3 || !entry[0].is_string() || !entry[1].is_string() ||
        !entry[2].is_string())
      break;
    // Entries are stored as level, message, time, the order on_log_message writes and append_log
    // takes.
    append_log(QString::fromStdString(entry[0].get<std::string>()), QString::fromStdString(entry[1].get<std::string>()),
               QString::fromStdString(entry[2].get<std::string>()));
  }
}

void TaskLogDialog::on_log_message(const QString&, const QString& level, const QString& message) {
  // Taken once, so the record and the view show the same time. It is the time of receipt in this
  // slot, not one sent by the job.
  const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
  // Appending and trimming share one edit, so the list is stored already cut to its limit.
  task.progress_data().edit("logs", [&](ordered_json& logs) {
    // Replaces a missing or foreign value, since push_back on a JSON text or number would throw.
    if (!logs.is_array()) logs = ordered_json::array();
    logs.push_back(ordered_json::array({level.toStdString(), message.toStdString(), time.toStdString()}));
    // Drops the oldest entries from the front: with 501 entries one goes, with 601 the first 101.
    // The view is not trimmed and keeps its older lines until the next load_logs.
    if (logs.size() > MAX_LOGS) logs.erase(logs.begin(), logs.begin() + (logs.size() - MAX_LOGS));
  });
  append_log(level, message, time);
}

void TaskLogDialog::append_log(const QString& level, const QString& message, const QString& timestamp) {
  // Escaping makes markup in a message appear as plain characters. The four values go into one arg
  // call, which fills them in a single pass, so a "%1" inside a message is not taken for a
  // placeholder.
  const QString line =
      QStringLiteral("<span style=\"color:%1\">[%2] [%3] %4</span><br>")
          .arg(level_colour(level), timestamp.toHtmlEscaped(), level.toHtmlEscaped(), message.toHtmlEscaped());
  log_text->textCursor().insertHtml(line);
  log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

// Empties the record as well as the view; otherwise the next refresh would bring the old lines
// back.
void TaskLogDialog::clear_logs() {
  task.progress_data().set("logs", ordered_json::array());
  log_text->clear();
}

void TaskLogDialog::update_progress() {
  const long long current = task.progress_data().get_int("current");
  const long long total = task.progress_data().get_int("total");
  // Guards the division below; a job whose total is not yet known shows the waiting text with an
  // empty bar.
  if (total > 0) {
    // Multiplied before dividing, or integer division would give 0 until the end. The result is
    // cut, not rounded: 1999 of 2000 gives 99, so 100 appears only once current reaches total.
    const long long percent = current * 100 / total;
    progress_bar->setValue(static_cast<int>(percent));
    // Only digits come before the "%", so the bar reads no placeholder into the text.
    progress_bar->setFormat(QStringLiteral("%1/%2 (%3%)").arg(current).arg(total).arg(percent));
  } else {
    progress_bar->setValue(0);
    progress_bar->setFormat(QStringLiteral("等待中"));
  }
}

// The signal serves only as a trigger. Its numbers are ignored and the record is read again, so
// late signals still show the latest counts.
void TaskLogDialog::on_progress_updated(const QString&, qint64, qint64) { update_progress(); }

void TaskLogDialog::on_status_changed(const QString&, TaskStatus status) {
  // Uses the status carried by the signal, so the label follows each reported change in turn.
  status_label->setText(QStringLiteral("状态: ") + task_status_text(status));
  update_progress();
}

// Ends the three connections made in connect_signals, so after a close event this dialog no longer
// adds messages to the record. A signal added there needs its counterpart here.
void TaskLogDialog::closeEvent(QCloseEvent* event) {
  disconnect(&task, &BaseTask::log_message, this, &TaskLogDialog::on_log_message);
  disconnect(&task, &BaseTask::progress_updated, this, &TaskLogDialog::on_progress_updated);
  disconnect(&task, &BaseTask::status_changed, this, &TaskLogDialog::on_status_changed);
  event->accept();
}

}  // namespace velmar::job_log_view
