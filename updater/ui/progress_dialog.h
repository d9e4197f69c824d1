#pragma once
// The updater's only window: product name, percentage, bar, file count, remaining time and a
// one-line tip. The updater runs no event loop of its own, so every setter processes pending
// events, and a 300 ms timer does the same whenever events are processed.
#include <QDialog>
#include <functional>

class QLabel;
class QProgressBar;
class QTimer;

namespace velmar::updater {

// "1234567" -> "1,234,567".
QString group_thousands(qint64 n);

class UpdateProgressDialog : public QDialog {
  Q_OBJECT
 public:
  explicit UpdateProgressDialog(const QString& title = QStringLiteral("正在更新..."), QWidget* parent = nullptr);

  void set_text(const QString& text);
  void set_progress_range(int maximum);
  void set_progress_value(int value);
  void set_version_info(const QString& old_ver, const QString& new_ver);
  void set_file_count(qint64 current, qint64 total);
  void set_eta(const QString& text);
  void show_success(const QString& message = QStringLiteral("更新成功！正在重启程序..."));
  void show_error(const QString& message);

  // Clock in seconds behind the remaining-time estimate (tests set a fixed one).
  void set_clock(std::function<double()> clock);

  QLabel* icon_label = nullptr;
  QLabel* name_label = nullptr;
  QLabel* version_label = nullptr;
  QLabel* percent_label = nullptr;
  QProgressBar* progress = nullptr;
  QLabel* file_count_label = nullptr;
  QLabel* eta_label = nullptr;
  QLabel* tip_text = nullptr;
  QTimer* refresh_timer = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A window fed by queued signals from another thread runs its own event loop: processing
  // events inside a setter would run later reports before this one ends and undo them.
  void set_pumps_events(bool pumps) { _pumps_events = pumps; }

 private:
  QString _find_icon_path() const;
  void _set_window_icon();
  void _build_ui();
  void _force_refresh();
  void _set_accent(const QString& colour);

  std::function<double()> _clock;
  double _start_time = 0;
  QString _icon_path;
  bool _pumps_events = true;
};

}  // namespace velmar::updater
