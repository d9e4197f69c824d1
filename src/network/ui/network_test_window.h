#pragma once
// The proxy test window: proxy type, host, port, user and password, remembered between uses
// (the settings store "VelmarMap"/"NetworkTest"; the password only in the platform credential
// store), and one net::NetworkTester run at a time, whose outcome ResultDialog shows.
//
// A new window opens on each request. Closing it during a test stops the test, which then
// reports nothing; its thread ends on its own.
//
// Widgets (object names): type_combo, host_edit, port_edit, user_edit, pass_edit, test_btn,
// close_btn. GUI thread only.
#include <QDialog>
#include <QPointer>

namespace velmar::net {
class NetworkTester;
}

class QComboBox;
class QLineEdit;
class QPushButton;

namespace velmar::ui {

class WorkerRunner;

class NetworkTestWindow : public QDialog {
  Q_OBJECT
 public:
  explicit NetworkTestWindow(QWidget* parent = nullptr);
  ~NetworkTestWindow() override;

  bool is_testing() const { return testing_; }
  // True while a test's thread runs (also one stopped by a close).
  bool test_running() const;

 public slots:
  void start_test();
  void on_test_started();
  void on_test_finished(bool foreign_ok, bool domestic_ok, const QString& errors);
  void on_thread_finished();

 signals:
  // The stored password has been read (or found missing) and is in its field.
  void input_restored();
  // A test's result has been shown.
  void result_shown();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void init_ui();
  void setup_connections();
  void restore_last_input();
  void save_current_input();
  void show_result_dialog(bool foreign_ok, bool domestic_ok, const QString& errors);
  void set_testing(bool testing);

  QComboBox* type_combo_ = nullptr;
  QLineEdit* host_edit_ = nullptr;
  QLineEdit* port_edit_ = nullptr;
  QLineEdit* user_edit_ = nullptr;
  QLineEdit* pass_edit_ = nullptr;
  QPushButton* test_btn_ = nullptr;
  QPushButton* close_btn_ = nullptr;
  QPointer<WorkerRunner> runner_;
  int generation_ = 0;
  bool testing_ = false;
};

}  // namespace velmar::ui
