#pragma once
// Progress of the archive download: percent, speed and megabytes received on three cards, a
// bar, and "取消下载", which rejects the dialog (the caller cancels the download on rejection).
// The speed is measured over windows of at least one second of the injected clock.
// GUI thread only.
#include <QDialog>
#include <functional>
#include <memory>

namespace velmar::ui {

class DownloadProgressDialog : public QDialog {
  Q_OBJECT
 public:
  // Seconds of a monotonic clock.
  using Clock = std::function<double()>;

  explicit DownloadProgressDialog(QWidget* parent = nullptr, Clock clock = {});
  ~DownloadProgressDialog() override;

 public slots:
  // Bytes received and announced; nothing happens while the total is unknown (0).
  void update_progress(qint64 current, qint64 total);

 private:
  void init_ui();

  Clock clock_;
  double _last_time = 0;
  qint64 _last_current = 0;
  struct Widgets;
  std::unique_ptr<Widgets> w_;
};

}  // namespace velmar::ui
