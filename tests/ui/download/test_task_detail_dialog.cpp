// The task detail dialog over jobs with chosen records: status texts, the parameters with their
// fallbacks, the area rows shown only for values present, the error group, and a picture.
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "download_fixture.h"
#include "ui/download/task_detail_dialog.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

// A job that is only looked at: never started.
class StillTask : public BaseTask {
 public:
  // Puts TaskDetailDialog over tasks whose record is fixed in advance and reads the result back
  // from its labels by object name. StillTask fills in parameters, status, error and times in its
  // constructor, and its `_run` does nothing, so the dialog sees a record that no work changes.
  // The tests move from an empty record through a full and a partial one to a failed one, which is
  // also drawn and closed.
  StillTask(const QString& name, const ordered_json& params, TaskStatus status, const QString& error = {})
      : BaseTask(QString(), name, TaskType::DOWNLOAD) {
    set_params(params);
    set_status(status);
    set_error_message(error);
    restore(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)), QDateTime(QDate(2024, 5, 6), QTime(10, 11, 12)));
  }
  // Called here, while the `_run` override still exists. Once the base destructor runs, virtual
  // calls no longer reach this class.
  ~StillTask() override { halt_and_wait(); }

 protected:
  void _run() override {}
};

QString value(const QDialog& d, const char* name) {
  const QLabel* l = d.findChild<QLabel*>(QString::fromLatin1(name));
  return l ? l->text() : QStringLiteral("<none>");
}

TEST(StatusCn, Table) {
  // The last pair shows that an unknown status comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"pending", "等待中"},   {"running", "运行中"}, {"paused", "已暂停"},    {"completed", "已完成"},
      {"cancelled", "已取消"}, {"failed", "失败"},    {"interrupted", "中断"}, {"odd", "odd"},
  };
  for (const auto& [v, t] : cases) EXPECT_EQ(status_cn(v), QString::fromUtf8(t));
}

TEST(TaskDetail, EmptyParametersShowTheFallbacks) {
  StillTask job("空任务", ordered_json::object(), TaskStatus::INTERRUPTED);
  TaskDetailDialog d(&job);
  EXPECT_EQ(d.windowTitle(), "任务详情 - 空任务");
  EXPECT_EQ(d.minimumSize(), QSize(550, 500));
  EXPECT_EQ(d.size(), QSize(550, 580));
  EXPECT_EQ(value(d, "status_value"), "中断");
  EXPECT_EQ(value(d, "created_value"), "2024-05-06 07:08:09");
  EXPECT_EQ(value(d, "updated_value"), "2024-05-06 10:11:12");
  EXPECT_EQ(value(d, "save_path_value"), "未设置");
  EXPECT_EQ(value(d, "zoom_value"), "? - ?");
  EXPECT_EQ(value(d, "threads_value"), "8");
  EXPECT_EQ(value(d, "export_format_value"), "未设置");
  EXPECT_EQ(value(d, "image_format_value"), "PNG");
  EXPECT_EQ(value(d, "crop_value"), "禁用");
  EXPECT_EQ(value(d, "map_type_value"), "未知");
  // The area group is there even without rows, whereas the error group is left out altogether when
  // the error text is empty.
  auto* area = d.findChild<QGroupBox*>("area_group");
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(area->findChildren<QLabel*>().isEmpty());
  EXPECT_EQ(d.findChild<QGroupBox*>("error_group"), nullptr);
}

TEST(TaskDetail, AFullRecord) {
  // The longitudes mix an integer and a fraction, and both come out with six decimals: 116 becomes
  // "116.000000°". The path contains "<tiles>", which a label reading its text as markup could
  // swallow, hence the plain-text check at the end of the test.
  const ordered_json params = ordered_json::parse(R"({
    "task_name": "北京", "map_sources": [{"name": "A"}, {"name": "B"}], "save_path": "/data/<tiles>",
    "image_format": "jpeg", "min_zoom": 8, "max_zoom": 16, "threads": 12, "min_lat": 39.5, "max_lat": 40.25,
    "min_lon": 116, "max_lon": 117.125, "export_format": "MBTiles_离线包",
    "polygons": [[[39.5, 116], [40, 117], [40.25, 116.5]], [[39.6, 116.1], [39.7, 116.2], [39.8, 116.1]]],
    "enable_crop": true})");
  StillTask job("北京", params, TaskStatus::COMPLETED);
  TaskDetailDialog d(&job);
  EXPECT_EQ(value(d, "status_value"), "已完成");
  EXPECT_EQ(value(d, "save_path_value"), "/data/<tiles>");
  EXPECT_EQ(value(d, "zoom_value"), "8 - 16");
  EXPECT_EQ(value(d, "threads_value"), "12");
  EXPECT_EQ(value(d, "export_format_value"), "MBTiles_离线包");
  EXPECT_EQ(value(d, "image_format_value"), "JPEG");
  EXPECT_EQ(value(d, "crop_value"), "启用");
  EXPECT_EQ(value(d, "map_type_value"), "A + B (组合下载)");
  EXPECT_EQ(value(d, "lat_range_value"), "39.500000° - 40.250000°");
  EXPECT_EQ(value(d, "lon_range_value"), "116.000000° - 117.125000°");
  EXPECT_EQ(value(d, "polygon_count_value"), "2");
  for (const QLabel* l : d.findChildren<QLabel*>())
    if (l->objectName().endsWith("_value")) EXPECT_EQ(l->textFormat(), Qt::PlainText);
}

TEST(TaskDetail, OnlyTheLatitudesPresent) {
  // `min_lon` has no `max_lon`, so the longitude row is left out instead of being shown half
  // filled. The empty polygon list likewise gives no count row, while the latitude pair is
  // complete and stays.
  StillTask job("半", ordered_json::parse(R"({"min_lat": 1.5, "max_lat": 2, "min_lon": 3, "polygons": []})"),
                TaskStatus::PENDING);
  TaskDetailDialog d(&job);
  EXPECT_EQ(value(d, "lat_range_value"), "1.500000° - 2.000000°");
  EXPECT_EQ(value(d, "lon_range_value"), "<none>");
  EXPECT_EQ(value(d, "polygon_count_value"), "<none>");
  EXPECT_EQ(value(d, "status_value"), "等待中");
}

TEST(TaskDetail, ErrorGroupWrapsItsMessage) {
  // 6 characters plus 40 times 6 make 246, far more than one line of the dialog holds, so the
  // label has to wrap.
  const QString long_error = QString("下载异常: ").repeated(1) + QString("连接被拒绝 ").repeated(40);
  StillTask job("失败任务", ordered_json::parse(R"({"map_sources": [{"name": "单源"}]})"), TaskStatus::FAILED,
                long_error);
  TaskDetailDialog d(&job);
  auto* label = d.findChild<QLabel*>("error_label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), long_error);
  EXPECT_TRUE(label->wordWrap());
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(value(d, "map_type_value"), "单源");
  // Done before the font is chosen and the picture taken, so the substitutions can apply to both.
  platform::install_font_substitutions();
  d.setFont(QFont("Microsoft YaHei", 9));
  const QImage image = velmar::test::shot(d, "task_detail",
                                          "任务详情信息名称状态创建时间更新下载参数保存路径缩放级别"
                                          "线程导出格式图片边界裁剪地图类型区域错误关闭未设置禁用"
                                          "连接被拒绝异常失败单源");
  d.show();
  // Measured after show(), when the layout has given the label its width. An unwrapped message
  // would push it past the dialog's edge.
  EXPECT_LE(label->width(), d.width());
  // "关闭" closes as accepted.
  d.findChild<QPushButton*>("close_btn")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

}  // namespace
