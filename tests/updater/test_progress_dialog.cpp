// The updater's progress window, offscreen.
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include "ui/progress_dialog.h"

using velmar::updater::UpdateProgressDialog;

TEST(ProgressDialog, StartsShownWithItsLook) {
  // The constructor shows the window itself; no show() call is needed before the checks.
  UpdateProgressDialog d;
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.windowTitle(), "墨舟地图助手 - 正在更新...");
  EXPECT_EQ(d.size(), QSize(440, 200));
  EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(d.percent_label->text(), "0%");
  EXPECT_EQ(d.tip_text->text(), "正在准备更新...");
  EXPECT_EQ(d.progress->maximum(), 100);
  EXPECT_EQ(d.name_label->text(), "墨舟地图助手");
  EXPECT_EQ(d.version_label->text(), "正在更新到新版本");
  EXPECT_EQ(d.icon_label->text(), "🗺");  // no program icon in the test's working folder
  EXPECT_TRUE(d.refresh_timer->isActive());
  EXPECT_EQ(d.refresh_timer->interval(), 300);
  EXPECT_EQ(UpdateProgressDialog(QStringLiteral("安装")).windowTitle(), "墨舟地图助手 - 安装");
}

TEST(ProgressDialog, RangeZeroIsABusyBarAndValuesChangeNoText) {
  UpdateProgressDialog d;
  d.set_progress_range(0);
  EXPECT_EQ(d.progress->minimum(), 0);
  EXPECT_EQ(d.progress->maximum(), 0);
  // With a maximum of 0 there is nothing to divide by, so values are ignored for the percentage
  // and for the remaining time.
  d.set_progress_value(0);
  d.set_progress_value(3);
  EXPECT_EQ(d.percent_label->text(), "0%");
  EXPECT_TRUE(d.eta_label->text().isEmpty());
}

TEST(ProgressDialog, PercentagesAndTheRemainingTime) {
  UpdateProgressDialog d;
  double now = 100.0;
  // Replaces the clock, which counts in seconds, so the estimate does not depend on how fast the
  // test runs.
  d.set_clock([&] { return now; });
  d.set_progress_range(3);
  // Percentages are cut, not rounded: 2 of 3 is 66.7 and shows as 66%.
  const char* expected[] = {"33%", "66%", "100%"};
  for (int v = 1; v <= 3; ++v) {
    d.set_progress_value(v);
    EXPECT_EQ(d.percent_label->text(), expected[v - 1]);
  }
  // No time has passed on this clock: an estimate of 0 s is not shown.
  EXPECT_TRUE(d.eta_label->text().isEmpty());

  // A new range sets the percentage back to 0% but leaves the starting time alone.
  d.set_progress_range(250);
  EXPECT_EQ(d.percent_label->text(), "0%");
  now = 110.5;  // 10.5 s after the window was built
  // 125 of 250 took 10.5 s, so the other 125 need about 10.5 s more, shown as 10 whole seconds. At
  // 250 nothing remains, and an estimate of 0 does not overwrite the label.
  d.set_progress_value(125);
  EXPECT_EQ(d.percent_label->text(), "50%");
  EXPECT_EQ(d.eta_label->text(), "剩余约 10 秒");
  d.set_progress_value(250);
  EXPECT_EQ(d.percent_label->text(), "100%");
  EXPECT_EQ(d.eta_label->text(), "剩余约 10 秒");  // the last estimate stays
}

TEST(ProgressDialog, FileCountsHaveThousandsSeparators) {
  UpdateProgressDialog d;
  d.set_file_count(1234, 5678);
  EXPECT_EQ(d.file_count_label->text(), "已处理 1,234 / 5,678 个文件");
  const struct {
    qint64 n;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {-98765, "-98,765"}};
  // The minus sign is not counted as a digit: -98765 groups as "-98,765".
  for (const auto& c : cases) EXPECT_EQ(velmar::updater::group_thousands(c.n), c.text);
  d.set_version_info("1.0.0", "1.1.0");
  EXPECT_EQ(d.version_label->text(), "版本 1.0.0 → 1.1.0");
  d.set_eta("剩余约 3 秒");
  EXPECT_EQ(d.eta_label->text(), "剩余约 3 秒");
}

TEST(ProgressDialog, SuccessAndErrorLooks) {
  UpdateProgressDialog ok;
  ok.set_progress_range(8);
  // Stops at 2 of 8 so that the checks show show_success filling the bar to its own maximum, 8,
  // and the label to 100%.
  ok.set_progress_value(2);
  ok.show_success();
  EXPECT_EQ(ok.percent_label->text(), "100%");
  EXPECT_EQ(ok.progress->value(), 8);
  EXPECT_EQ(ok.tip_text->text(), "更新成功！正在重启程序...");
  for (QWidget* w : {static_cast<QWidget*>(ok.percent_label), static_cast<QWidget*>(ok.progress),
                     static_cast<QWidget*>(ok.tip_text)})
    EXPECT_TRUE(w->styleSheet().contains("#34A853")) << w->styleSheet().toStdString();
  EXPECT_TRUE(ok.percent_label->styleSheet().contains("22px"));

  UpdateProgressDialog busy;
  busy.set_progress_range(0);
  // A busy bar has the range 0 to 0 and cannot look full, so success first gives it a maximum of
  // 100.
  busy.show_success("好了");
  EXPECT_EQ(busy.progress->value(), busy.progress->maximum());
  EXPECT_EQ(busy.progress->maximum(), 100);

  UpdateProgressDialog bad;
  bad.set_progress_range(10);
  bad.set_progress_value(4);
  // An error keeps the progress where it stopped, 4 of 10, and changes the text and the colours.
  bad.show_error("文件覆盖失败");
  EXPECT_EQ(bad.percent_label->text(), "40%");
  EXPECT_EQ(bad.progress->value(), 4);
  EXPECT_EQ(bad.tip_text->text(), "文件覆盖失败");
  for (QWidget* w : {static_cast<QWidget*>(bad.percent_label), static_cast<QWidget*>(bad.progress),
                     static_cast<QWidget*>(bad.tip_text)})
    EXPECT_TRUE(w->styleSheet().contains("#EA4335")) << w->styleSheet().toStdString();
}

TEST(ProgressDialog, ClosingHidesAndStopsTheTimer) {
  UpdateProgressDialog d;
  // Closing hides the window but the object and its labels live on, so an install that is still
  // running can keep calling it.
  d.close();
  EXPECT_FALSE(d.isVisible());
  EXPECT_FALSE(d.refresh_timer->isActive());
  d.set_text("仍在更新");  // the steps go on with the hidden window
  EXPECT_EQ(d.tip_text->text(), "仍在更新");
  // Plain text keeps a message that contains markup characters from being rendered as rich text.
  EXPECT_EQ(d.tip_text->textFormat(), Qt::PlainText);
}
