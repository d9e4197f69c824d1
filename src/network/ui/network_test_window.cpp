/*
 * Collects proxy settings, remembers them and runs one connection test at a time on a worker. A
 * click on the test button checks the input, saves it and starts a NetworkTester through a
 * WorkerRunner; the result comes back by signal and opens a result dialog. Each test gets a number
 * from generation_, and signals whose number is no longer current are ignored. The testing_ flag
 * drives the button and blocks a second start.
 */
#include "network/ui/network_test_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QVBoxLayout>

#include "network/network_tester.h"
#include "network/secret_store.h"
#include "network/ui/result_dialog.h"
#include "ui/common/prompter.h"
#include "ui/common/style_sheets.h"
#include "ui/common/worker_runner.h"
#include "utils/folders.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& log() { return get_logger(QStringLiteral("proxy_probe")); }

const QString TEST_TEXT = QStringLiteral("测试");
const QString SECRET_SERVICE = QStringLiteral("VelmarMap/NetworkTest");
const QString PASS_KEY = QStringLiteral("last_pass");

// QSettings cannot be copied; returning it directly from the expression works because C++17 builds
// it in the caller's variable.
QSettings test_settings() { return QSettings(QStringLiteral("VelmarMap"), QStringLiteral("NetworkTest")); }

QLineEdit* field(const char* name, const QString& placeholder) {
  // Created without a parent; the form layout hands it to the group box, which then owns it.
  auto* e = new QLineEdit;
  e->setObjectName(QLatin1String(name));
  e->setPlaceholderText(placeholder);
  return e;
}

QPushButton* coloured_button(const QString& text, const char* name, const char* colour) {
  auto* b = new QPushButton(text);
  b->setObjectName(QLatin1String(name));
  b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 4px;"
                                  " padding: 6px 16px; }"
                                  "QPushButton:disabled { background-color: #a5d6a7; }")
                       .arg(QLatin1String(colour)));
  return b;
}

}  // namespace

NetworkTestWindow::NetworkTestWindow(QWidget* parent) : QDialog(parent) {
  init_ui();
  setup_connections();
  restore_last_input();
}

// A test still running is handed over by its runner and ends on its own.
NetworkTestWindow::~NetworkTestWindow() = default;

void NetworkTestWindow::init_ui() {
  setWindowTitle(QStringLiteral("网络代理测试"));
  setModal(false);
  setFixedSize(400, 280);
  setFont(QFont(style::ui_font_family(), 9));
  const QString icon = QDir(get_base_path()).filePath(QStringLiteral("resources/icons/Program_icon/MainIcon.ico"));
  if (QFileInfo::exists(icon)) setWindowIcon(QIcon(icon));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->setSpacing(12);
  auto* group = new QGroupBox(QStringLiteral("代理参数"));
  auto* form = new QFormLayout(group);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  type_combo_ = new QComboBox;
  type_combo_->setObjectName(QStringLiteral("type_combo"));
  // start_test compares the chosen text with the same proxy_types constants, so the items must not
  // be reworded here alone.
  type_combo_->addItems(net::proxy_type_names());
  host_edit_ = field("host_edit", QStringLiteral("代理地址"));
  port_edit_ = field("port_edit", QStringLiteral("端口"));
  port_edit_->setFixedWidth(60);
  user_edit_ = field("user_edit", QStringLiteral("用户名"));
  pass_edit_ = field("pass_edit", QStringLiteral("密码"));
  pass_edit_->setEchoMode(QLineEdit::Password);
  auto* address = new QHBoxLayout;
  address->addWidget(host_edit_, 1);
  address->addWidget(new QLabel(QStringLiteral("端口:")));
  address->addWidget(port_edit_);
  auto* password = new QHBoxLayout;
  password->addWidget(pass_edit_, 1);
  auto* note = new QLabel(QStringLiteral("选填"));
  note->setStyleSheet(QStringLiteral("color: gray; font-style: italic; font-size: 10px;"));
  password->addWidget(note);
  form->addRow(QStringLiteral("类型:"), type_combo_);
  form->addRow(QStringLiteral("地址:"), address);
  form->addRow(QStringLiteral("用户:"), user_edit_);
  form->addRow(QStringLiteral("密码:"), password);
  layout->addWidget(group);

  auto* buttons = new QHBoxLayout;
  test_btn_ = coloured_button(TEST_TEXT, "test_btn", "#4CAF50");
  close_btn_ = coloured_button(QStringLiteral("关闭"), "close_btn", "#95a5a6");
  buttons->addWidget(test_btn_);
  buttons->addStretch();
  buttons->addWidget(close_btn_);
  layout->addLayout(buttons);
}

void NetworkTestWindow::setup_connections() {
  connect(test_btn_, &QPushButton::clicked, this, &NetworkTestWindow::start_test);
  // Using close sends the button through closeEvent, which stops a running test.
  connect(close_btn_, &QPushButton::clicked, this, &QDialog::close);
}

void NetworkTestWindow::restore_last_input() {
  QSettings s = test_settings();
  const int index = s.value(QStringLiteral("last_type_index"), 0).toInt();
  // A stored index outside the list, such as -1 or 7 with four types, selects the first entry.
  type_combo_->setCurrentIndex(index >= 0 && index < type_combo_->count() ? index : 0);
  host_edit_->setText(s.value(QStringLiteral("last_host")).toString());
  port_edit_->setText(s.value(QStringLiteral("last_port")).toString());
  user_edit_->setText(s.value(QStringLiteral("last_user")).toString());
  // The password arrives later than the other fields. Passing this window as context keeps the
  // callback from running after it is destroyed.
  net::secret_store().read(SECRET_SERVICE, PASS_KEY, this, [this](std::optional<QString> pass) {
    // Typing may have begun meanwhile: a field already filled is kept.
    if (pass && pass_edit_->text().isEmpty()) pass_edit_->setText(*pass);
    // Sent whether or not a password was found, so it marks the end of restoring in both cases.
    emit input_restored();
  });
}

void NetworkTestWindow::save_current_input() {
  QSettings s = test_settings();
  s.setValue(QStringLiteral("last_type_index"), type_combo_->currentIndex());
  s.setValue(QStringLiteral("last_host"), host_edit_->text().trimmed());
  s.setValue(QStringLiteral("last_port"), port_edit_->text().trimmed());
  s.setValue(QStringLiteral("last_user"), user_edit_->text().trimmed());
  s.remove(PASS_KEY);  // never in the settings file
  // The password is not trimmed, since spaces may belong to it. An empty field removes the stored
  // entry.
  net::secret_store().write(SECRET_SERVICE, PASS_KEY, pass_edit_->text());
}

void NetworkTestWindow::set_testing(bool testing) {
  testing_ = testing;
  test_btn_->setEnabled(!testing);
  test_btn_->setText(testing ? QStringLiteral("测试中...") : TEST_TEXT);
}

void NetworkTestWindow::start_test() {
  // The disabled button already prevents a second click; this check also covers other callers of
  // the slot.
  if (testing_)
    return prompter().warning(this, QStringLiteral("警告"), QStringLiteral("当前正在测试中，请等待测试完成"));
  const QString type = type_combo_->currentText();
  const QString host = host_edit_->text().trimmed(), port = port_edit_->text().trimmed();
  // The other two types need no address, so whatever the fields hold is not checked for them.
  if (type == net::proxy_types::HTTP || type == net::proxy_types::SOCKS5) {
    const QString title = QStringLiteral("输入错误");
    if (host.isEmpty()) return prompter().warning(this, title, QStringLiteral("请输入代理地址"));
    if (port.isEmpty()) return prompter().warning(this, title, QStringLiteral("请输入代理端口"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // Signs, letters and inner spaces stop here. The range is checked later: "70000" passes this
    // test and is rejected by proxy_config.
    if (!digits.match(port).hasMatch()) return prompter().warning(this, title, QStringLiteral("端口号必须为数字"));
  }
  // Saved after validation and before the test, so rejected input does not replace the last
  // accepted one, while a failed test still leaves its input remembered.
  save_current_input();
  set_testing(true);
  // An earlier test still running is dropped: it was told to stop and reports nothing.
  delete runner_.data();
  // The lambdas below keep this number by value. If test 1 still has a signal waiting when test 2
  // starts, it compares 1 with 2 and does nothing.
  const int generation = ++generation_;
  auto* tester = new net::NetworkTester(type, host, port, user_edit_->text().trimmed(), pass_edit_->text());
  connect(tester, &net::NetworkTester::test_started, this, &NetworkTestWindow::on_test_started);
  // With this window as receiver, a signal sent from the worker's thread is queued and handled on
  // the GUI thread, where widgets may be touched.
  connect(tester, &net::NetworkTester::test_finished, this,
          [this, generation](bool foreign_ok, bool domestic_ok, const QString& errors) {
            if (generation == generation_) on_test_finished(foreign_ok, domestic_ok, errors);
          });
  runner_ = new WorkerRunner(this);
  connect(runner_, &WorkerRunner::finished, this, [this, generation] {
    if (generation == generation_) on_thread_finished();
  });
  // Started only after all connections are made, so no early signal is lost. The stop function may
  // be called from the GUI thread because it only sets atomic flags.
  runner_->start(tester, [tester] { tester->stop(); });
}

// The runner is absent until the first test, which counts as not running.
bool NetworkTestWindow::test_running() const { return runner_ && runner_->is_running(); }

void NetworkTestWindow::on_test_started() {}

void NetworkTestWindow::on_test_finished(bool foreign_ok, bool domestic_ok, const QString& errors) {
  // Reset before the dialog opens, so the button does not stay in its testing state while the
  // result is on screen.
  set_testing(false);
  show_result_dialog(foreign_ok, domestic_ok, errors);
}

void NetworkTestWindow::on_thread_finished() {
  // A stopped tester sends no test_finished, so the end of the thread restores the button instead.
  // After a normal result the flag is already false.
  if (testing_) set_testing(false);
}

void NetworkTestWindow::show_result_dialog(bool foreign_ok, bool domestic_ok, const QString& errors) {
  // An exception must not escape into Qt's event loop, which called this handler; it becomes a log
  // entry and an error box.
  try {
    ResultDialog dialog(this, foreign_ok, domestic_ok, errors);
    prompter().exec_dialog(dialog);
  } catch (const std::exception& e) {
    LOG_ERROR(log(), QStringLiteral("显示测试结果对话框失败: %1").arg(QString::fromUtf8(e.what())));
    prompter().critical(this, QStringLiteral("错误"),
                        QStringLiteral("显示测试结果时发生错误: %1").arg(QString::fromUtf8(e.what())));
  }
  // Sent after the dialog has returned, and also after a failure to show it.
  emit result_shown();
}

void NetworkTestWindow::closeEvent(QCloseEvent* event) {
  if (runner_ && runner_->is_running()) {
    // Signals already queued for this test then no longer match, even if the worker finished
    // before it noticed the stop request.
    ++generation_;  // no result is shown for this test
    runner_->request_stop();
  }
  // The window closes without waiting for the transfer to end.
  event->accept();
}

}  // namespace velmar::ui
