/*
 * Shows an update's progress in a small fixed-size window and keeps it painted while the caller's
 * work holds the thread. The constructor builds the widgets, shows the window and starts a refresh
 * timer; from then on the caller drives it through the setters. Text, progress and result setters
 * end in _force_refresh, which processes events on the spot unless a subclass has turned that off,
 * so input and timer handlers can run before they return. Version, file count and directly set
 * remaining-time texts wait for the next round of event processing.
 */
#include "progress_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace velmar::updater {

namespace {

const char kBlue[] = "#1A73E8";
const char kGreen[] = "#34A853";
const char kRed[] = "#EA4335";

QString bar_style(const QString& chunk) {
  return QStringLiteral(
             "QProgressBar { background: #E9ECEF; border: none; border-radius: 5px; }"
             "QProgressBar::chunk { background: %1; border-radius: 5px; }")
      .arg(chunk);
}

QString percent_style(const QString& colour) {
  return QStringLiteral("color: %1; font-size: 22px; font-weight: 500; background: transparent;").arg(colour);
}

}  // namespace

// Commas go in from the right, so an insertion never shifts the positions still to come. The sign
// is taken off first so that it does not count as a digit: -45000 becomes "45000", gets its comma
// at index 2 and returns as "-45,000".
QString group_thousands(qint64 n) {
  const bool negative = n < 0;
  QString digits = QString::number(negative ? -n : n);
  for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, ',');
  return negative ? "-" + digits : digits;
}

UpdateProgressDialog::UpdateProgressDialog(const QString& title, QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("墨舟地图助手 - ") + title);
  setFixedSize(440, 200);
  // The order matters here: the start time is read from the clock, and _build_ui needs the icon
  // path to fill the icon box.
  _clock = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; };
  _start_time = _clock();
  _icon_path = _find_icon_path();
  _build_ui();
  _set_window_icon();
  show();
  refresh_timer = new QTimer(this);
  connect(refresh_timer, &QTimer::timeout, this, &UpdateProgressDialog::_force_refresh);
  refresh_timer->start(300);
}

// The start time is taken again because a reading of the previous clock cannot be compared with
// the new one. The clock is called at once, so it must not be empty.
void UpdateProgressDialog::set_clock(std::function<double()> clock) {
  _clock = std::move(clock);
  _start_time = _clock();
}

// The current directory is tried before the program's own folder, and the first regular file wins.
// An empty result is no error: the window icon is left alone and the header shows a glyph instead.
QString UpdateProgressDialog::_find_icon_path() const {
  const QString rel = QStringLiteral("resources/icons/Program_icon/MainIcon.ico");
  for (const QString& base : {QDir::currentPath(), QCoreApplication::applicationDirPath()}) {
    const QString path = QDir(base).filePath(rel);
    if (QFileInfo(path).isFile()) return path;
  }
  return {};
}

void UpdateProgressDialog::_set_window_icon() {
  if (_icon_path.isEmpty()) return;
  const QIcon icon(_icon_path);
  if (!icon.isNull()) setWindowIcon(icon);
}

// The root layout has no spacing of its own, so the gaps between rows are the explicit addSpacing
// calls. Widgets are created without a parent; the layouts make them children of the window or the
// icon box, which then delete them.
void UpdateProgressDialog::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 16);
  root->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* icon_box = new QFrame;
  icon_box->setFixedSize(44, 44);
  icon_box->setObjectName(QStringLiteral("iconBox"));
  // The id selector keeps the background and border on the box itself; a rule without a selector
  // would also apply to the label inside it.
  icon_box->setStyleSheet(QStringLiteral("#iconBox { background: #E8F0FE; border: 1px solid #C5D9F0; border-radius: 10px; }"));
  auto* icon_layout = new QHBoxLayout(icon_box);
  icon_layout->setContentsMargins(0, 0, 0, 0);
  icon_label = new QLabel;
  icon_label->setAlignment(Qt::AlignCenter);
  icon_label->setStyleSheet(QStringLiteral("background: transparent;"));
  QPixmap pix;
  if (!_icon_path.isEmpty()) pix = QIcon(_icon_path).pixmap(32, 32);
  // An icon file that exists but cannot be decoded also gives a null pixmap, so it ends in the
  // same fallback as no file.
  if (!pix.isNull()) {
    icon_label->setPixmap(pix);
  } else {
    icon_label->setText(QStringLiteral("🗺"));
  }
  icon_layout->addWidget(icon_label);
  header->addWidget(icon_box);

  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  name_label = new QLabel(QStringLiteral("墨舟地图助手"));
  name_label->setStyleSheet(QStringLiteral("color: #2C2C2A; font-size: 15px; font-weight: 500; background: transparent;"));
  version_label = new QLabel(QStringLiteral("正在更新到新版本"));
  version_label->setStyleSheet(QStringLiteral("color: #888780; font-size: 12px; background: transparent;"));
  names->addWidget(name_label);
  names->addWidget(version_label);
  header->addLayout(names);
  header->addStretch();
  percent_label = new QLabel(QStringLiteral("0%"));
  percent_label->setStyleSheet(percent_style(kBlue));
  header->addWidget(percent_label);
  root->addLayout(header);

  root->addSpacing(12);
  progress = new QProgressBar;
  progress->setRange(0, 100);
  progress->setValue(0);
  progress->setTextVisible(false);
  progress->setFixedHeight(10);
  progress->setStyleSheet(bar_style(kBlue));
  root->addWidget(progress);

  root->addSpacing(6);
  auto* info = new QHBoxLayout;
  file_count_label = new QLabel;
  eta_label = new QLabel;
  for (QLabel* l : {file_count_label, eta_label})
    l->setStyleSheet(QStringLiteral("color: #888780; font-size: 11px; background: transparent;"));
  info->addWidget(file_count_label);
  info->addStretch();
  info->addWidget(eta_label);
  root->addLayout(info);

  root->addSpacing(12);
  auto* rule = new QFrame;
  rule->setFixedHeight(1);
  rule->setStyleSheet(QStringLiteral("background: #E9ECEF; border: none;"));
  root->addWidget(rule);
  root->addSpacing(12);

  auto* tip_row = new QHBoxLayout;
  tip_row->setSpacing(8);
  auto* badge = new QLabel(QStringLiteral("ℹ"));
  badge->setFixedSize(20, 20);
  badge->setAlignment(Qt::AlignCenter);
  badge->setStyleSheet(QStringLiteral(
      "background: #E8F0FE; color: #1A73E8; font-size: 13px; font-weight: bold; border-radius: 10px;"));
  tip_text = new QLabel(QStringLiteral("正在准备更新..."));
  tip_text->setStyleSheet(QStringLiteral("color: #5F5E5A; font-size: 12px; background: transparent;"));
  // Tips may carry file names from the archive.
  for (QLabel* l : {tip_text, file_count_label, eta_label, version_label}) l->setTextFormat(Qt::PlainText);
  tip_row->addWidget(badge);
  tip_row->addWidget(tip_text);
  tip_row->addStretch();
  root->addLayout(tip_row);
  // Takes up the spare height, so the rows stay together at the top of the fixed-size window.
  root->addStretch();
}

void UpdateProgressDialog::set_text(const QString& text) {
  tip_text->setText(text);
  _force_refresh();
}

// A maximum of 0 makes the bar a busy indicator. The start time and the remaining-time text are
// not reset here.
void UpdateProgressDialog::set_progress_range(int maximum) {
  progress->setRange(0, maximum);
  progress->setValue(0);
  percent_label->setText(QStringLiteral("0%"));
  _force_refresh();
}

void UpdateProgressDialog::set_progress_value(int value) {
  progress->setValue(value);
  const int maximum = progress->maximum();
  // A busy bar has maximum 0: there is nothing to divide by, so the percentage and the estimate
  // keep their text.
  if (maximum > 0) {
    // Widened before multiplying, since value * 100 overflows an int from about 21.5 million on.
    // The division drops the fraction: 2 of 3 shows 66%.
    percent_label->setText(QStringLiteral("%1%").arg(static_cast<qint64>(value) * 100 / maximum));
    if (value > 0 && value < maximum) {
      // Average time per unit so far, times the units left: 10 s spent on 25 of 100 gives 10 / 25
      // * 75 = 30 s. Time counts from construction or the last set_clock.
      const double remaining = (_clock() - _start_time) / value * (maximum - value);
      if (remaining > 1) eta_label->setText(QStringLiteral("剩余约 %1 秒").arg(static_cast<qint64>(remaining)));
    }
  }
  _force_refresh();
}

void UpdateProgressDialog::set_version_info(const QString& old_ver, const QString& new_ver) {
  version_label->setText(QStringLiteral("版本 %1 → %2").arg(old_ver, new_ver));
}

void UpdateProgressDialog::set_file_count(qint64 current, qint64 total) {
  file_count_label->setText(QStringLiteral("已处理 %1 / %2 个文件").arg(group_thousands(current), group_thousands(total)));
}

// Shares its label with set_progress_value, so this text lasts only until the next estimate is
// written.
void UpdateProgressDialog::set_eta(const QString& text) { eta_label->setText(text); }

// Nothing switches back to blue afterwards, so a later set_text keeps the result's colour.
void UpdateProgressDialog::_set_accent(const QString& colour) {
  progress->setStyleSheet(bar_style(colour));
  percent_label->setStyleSheet(percent_style(colour));
  tip_text->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px; font-weight: 500; background: transparent;").arg(colour));
}

void UpdateProgressDialog::show_success(const QString& message) {
  percent_label->setText(QStringLiteral("100%"));
  // A busy bar (range 0 to 0) cannot show a value; it becomes a full bar of 100.
  if (progress->maximum() <= 0) progress->setRange(0, 100);
  progress->setValue(progress->maximum());
  tip_text->setText(message);
  _set_accent(QString::fromLatin1(kGreen));
  _force_refresh();
}

// The bar's value and the percentage stay as they were, so the point reached remains visible.
void UpdateProgressDialog::show_error(const QString& message) {
  tip_text->setText(message);
  _set_accent(QString::fromLatin1(kRed));
  _force_refresh();
}

// Any pending handler may run in here, closeEvent included. The setters therefore call this last,
// once their own changes are complete.
void UpdateProgressDialog::_force_refresh() {
  if (_pumps_events) QApplication::processEvents();
}

// The widgets outlive the close, so setters can still be called after the user has shut the
// window.
void UpdateProgressDialog::closeEvent(QCloseEvent* event) {
  refresh_timer->stop();
  QDialog::closeEvent(event);
}

}  // namespace velmar::updater
