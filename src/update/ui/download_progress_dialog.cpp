/*
 * Builds the dialog's widgets once in the constructor, then rewrites their texts whenever
 * update_progress() receives byte counts. Widgets keeps the labels and the bar that change, while
 * the injected clock and the last sample (_last_time, _last_current) carry the speed measurement
 * from one call to the next. The dialog does no download work itself: its cancel button just
 * rejects it, and the code that ran it acts on that.
 */
#include "update/ui/download_progress_dialog.h"

#include <QElapsedTimer>
#include <memory>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/style_sheets.h"
#include "update/ui/update_dialog.h"

namespace velmar::ui {

// Plain pointers: the widgets belong to the dialog through Qt's parent tree, and w_ owns just this
// struct.
struct DownloadProgressDialog::Widgets {
  QLabel* progress_val = nullptr;
  QLabel* speed_val = nullptr;
  QLabel* downloaded_val = nullptr;
  QProgressBar* progress = nullptr;
};

namespace {

DownloadProgressDialog::Clock steady_clock() {
  // Copies of the returned function share this one timer, so they all count from the same start.
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  return [timer] { return timer->nsecsElapsed() / 1e9; };
}

}  // namespace

DownloadProgressDialog::DownloadProgressDialog(QWidget* parent, Clock clock)
    : QDialog(parent), clock_(clock ? std::move(clock) : steady_clock()), w_(new Widgets) {
  init_ui();
  // The first speed window opens here with zero bytes, so time spent before the first block counts
  // towards the first speed shown.
  _last_time = clock_();
}

// Defined here because unique_ptr needs the complete Widgets type to delete it, and the header
// only declares it.
DownloadProgressDialog::~DownloadProgressDialog() = default;

void DownloadProgressDialog::init_ui() {
  setWindowTitle(QStringLiteral("正在下载更新"));
  setFixedSize(470, 250);
  setModal(true);
  setStyleSheet(style::download_progress_dialog());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(16);

  auto* title = new QLabel(QStringLiteral("正在下载更新包"), this);
  title->setObjectName(QStringLiteral("title_label"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);

  auto* cards = new QHBoxLayout;
  cards->setSpacing(16);
  // Returns the value label so that update_progress() can rewrite it. The name gives the object
  // names: "speed" becomes "speed_card" and "speed_val".
  const auto card = [&](const char* name, const QString& value, const QString& caption) {
    auto* frame = new QFrame(this);
    frame->setObjectName(QString::fromLatin1(name) + QStringLiteral("_card"));
    frame->setProperty("styleName", QStringLiteral("card"));
    auto* row = new QHBoxLayout(frame);
    row->setSpacing(4);
    row->addStretch();
    auto* v = new QLabel(value, frame);
    v->setObjectName(QString::fromLatin1(name) + QStringLiteral("_val"));
    v->setProperty("styleName", QStringLiteral("cardValue"));
    auto* c = new QLabel(caption, frame);
    c->setProperty("styleName", QStringLiteral("cardCaption"));
    row->addWidget(v);
    row->addWidget(c);
    row->addStretch();
    cards->addWidget(frame);
    return v;
  };
  w_->progress_val = card("progress", QStringLiteral("0%"), QStringLiteral("进度"));
  w_->speed_val = card("speed", QStringLiteral("-- MB/s"), QStringLiteral("速度"));
  w_->downloaded_val = card("downloaded", QStringLiteral("0 MB"), QStringLiteral("已下载"));
  layout->addLayout(cards);

  w_->progress = new QProgressBar(this);
  w_->progress->setObjectName(QStringLiteral("progress"));
  w_->progress->setRange(0, 100);
  w_->progress->setValue(0);
  w_->progress->setTextVisible(false);
  w_->progress->setFixedHeight(8);
  layout->addWidget(w_->progress);

  auto* cancel = new QPushButton(QStringLiteral("取消下载"), this);
  cancel->setObjectName(QStringLiteral("cancel_btn"));
  cancel->setFixedSize(88, 30);
  // Push buttons in a dialog are auto-default, so without this Enter could cancel the download.
  cancel->setAutoDefault(false);
  layout->addWidget(cancel, 0, Qt::AlignHCenter);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void DownloadProgressDialog::update_progress(qint64 current, qint64 total) {
  // Also keeps the division below from dividing by zero.
  if (total <= 0) return;
  // Integer division rounds down: 1999 of 2000 bytes gives 99, so 100 appears only once current
  // reaches total.
  const int percent = static_cast<int>(current * 100 / total);
  w_->progress->setValue(percent);
  w_->progress_val->setText(QString::number(percent) + QStringLiteral("%"));
  w_->downloaded_val->setText(megabytes_text(double(current), 1) + QStringLiteral(" MB"));
  const double now = clock_();
  const double passed = now - _last_time;
  if (passed >= 1.0) {
    const double speed = double(current - _last_current) / passed;
    // 3145728 bytes in 1.5 s give 2097152 bytes per second, shown as "2.00 MB/s". A window without
    // new bytes keeps the previous text but still starts a new window.
    if (speed > 0) w_->speed_val->setText(megabytes_text(speed, 2) + QStringLiteral(" MB/s"));
    _last_time = now;
    _last_current = current;
  }
}

}  // namespace velmar::ui
