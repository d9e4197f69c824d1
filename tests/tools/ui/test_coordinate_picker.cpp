// The map point picker: three rows from one pick, the map's own system highlighted, copying,
// an unknown system, and pick mode ended on both pages however the dialog closes.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "core/geo/datum_shift.h"
#include "support/ui/recording_prompter.h"
#include "support/ui/recording_script_sink.h"
#include "support/wait_for.h"
#include "tools/ui/coordinate_picker.h"
#include "ui/map/map_bridge.h"
#include "ui/map/map_host.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

// Keeps the last status text and hands out whatever bridges the fixture set. A null bridge_3d
// stands for a map without a globe.
struct FakeHost : MapHost {
  void set_status_label(const QString& text) override { status = text; }
  MapBridge* page_bridge() const override { return bridge_2d; }
  MapBridge* page_bridge_3d() const override { return bridge_3d; }
  QString status;
  MapBridge* bridge_2d = nullptr;
  MapBridge* bridge_3d = nullptr;
};

// Longitude first, eight decimals, and a comma with a space, where the single-point converter uses
// a bare comma.
QString pair_text(LngLat p) { return QString::number(p.lng, 'f', 8) + ", " + QString::number(p.lat, 'f', 8); }

// The highlight is recognised by its colour in the style sheet, so changing that colour in the
// dialog means changing it here.
bool highlighted(QWidget* w) { return w->styleSheet().contains("#1890ff"); }

// What one dialog showed.
struct Shown {
  QString title, system;
  QStringList texts;        // field texts, in row order
  QList<bool> highlighted;  // row name highlighted
};

// Both bridges write to recording sinks, so a test can read which scripts each page was sent.
// pick() runs one whole dialog and returns what it showed, while the sinks and `host` keep the
// side effects for later checks.
class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b2.set_script_sink(sink2.sink());
    b3.set_script_sink(sink3.sink());
    host.bridge_2d = &b2;
    host.bridge_3d = &b3;
  }
  // Drops the shortened copy delay set by one of the tests, so it does not reach the next one.
  void TearDown() override { settings::clear_overrides(); }

  // Picks, records what the dialog shows, then closes it with `close`.
  Shown pick(double lng, double lat, const QString& sys, const std::function<void(QDialog&)>& close) {
    Shown shown;
    // Registered before the pick because the dialog is answered while on_coordinate_picked() runs;
    // `shown` is filled by the time that call returns.
    prompter.answer_dialog([&](QDialog& d) {
      shown.title = d.windowTitle();
      shown.system = d.findChild<QLabel*>("current_system_label")->text();
      // The keys are the prefixes of the object names, and their order gives the indices in
      // `texts` and `highlighted`: 0 is WGS84, 1 GCJ02, 2 BD09.
      for (const char* key : {"wgs84", "gcj02", "bd09"}) {
        shown.texts << d.findChild<QLineEdit*>(QString(key) + "_edit")->text();
        shown.highlighted << highlighted(d.findChild<QLabel*>(QString(key) + "_label"));
      }
      close(d);
      return d.result();
    });
    picker.on_coordinate_picked(lng, lat, sys);
    return shown;
  }

  test::RecordingPrompter prompter;
  test::ScopedPrompter scope{prompter};
  test::RecordingScriptSink sink2, sink3;
  MapBridge b2, b3;
  FakeHost host;
  CoordinatePicker picker{host};
};

void press_close(QDialog& d) { d.findChild<QPushButton*>("close_btn")->click(); }

}  // namespace

TEST_F(PickerTest, AWgs84PickShowsThreeRowsWithTheWgs84RowHighlighted) {
  const Shown s = pick(116.397428, 39.909187, "WGS84", press_close);
  EXPECT_EQ(s.title, "坐标拾取成功");
  EXPECT_EQ(s.system, "WGS84(GPS)");
  // The pick's own row must repeat it unchanged, and each other row is shifted straight from the
  // pick.
  EXPECT_EQ(s.texts, QStringList({pair_text({116.397428, 39.909187}), pair_text(wgs84_to_gcj02(116.397428, 39.909187)),
                                  pair_text(wgs84_to_bd09(116.397428, 39.909187))}));
  EXPECT_EQ(s.highlighted, (QList<bool>{true, false, false}));
  // A literal fixes the format on its own, independently of pair_text().
  EXPECT_EQ(s.texts[0], "116.39742800, 39.90918700");
  // "关闭" ended pick mode on both pages.
  EXPECT_EQ(sink2.scripts, QStringList{END_PICK_SCRIPT});
  EXPECT_EQ(sink3.scripts, QStringList{END_PICK_SCRIPT});
}

TEST_F(PickerTest, AGcj02PickHighlightsTheGcj02RowAndNeverBd09) {
  const Shown s = pick(116.41, 39.92, "GCJ02", [](QDialog& d) { d.reject(); });  // Escape
  EXPECT_EQ(s.system, "GCJ02(火星)");
  // Here the middle row is the pick, and the WGS84 row comes from the inverse shift.
  EXPECT_EQ(s.texts, QStringList({pair_text(gcj02_to_wgs84(116.41, 39.92)), pair_text({116.41, 39.92}),
                                  pair_text(gcj02_to_bd09(116.41, 39.92))}));
  EXPECT_EQ(s.highlighted, (QList<bool>{false, true, false}));
  // One script per page: the Escape route must end pick mode, but not twice.
  EXPECT_EQ(sink2.scripts.size(), 1);
  EXPECT_EQ(sink3.scripts.size(), 1);
}

TEST_F(PickerTest, OutsideChinaOnlyBd09Moves) {
  // The GCJ02 shift leaves a point outside China alone, so rows 0 and 1 agree. The BD09 step has
  // no such limit, so row 2 still differs.
  const Shown s = pick(2.35, 48.85, "WGS84", [](QDialog& d) {
    // QDialog turns a close into a reject only while it is visible, so without show() the close()
    // below would skip that route.
    d.show();   // as under exec()
    d.close();  // the title bar's close control
  });
  EXPECT_EQ(s.texts[0], s.texts[1]);
  EXPECT_EQ(s.texts[2], pair_text(gcj02_to_bd09(2.35, 48.85)));
  EXPECT_NE(s.texts[2], s.texts[0]);
  EXPECT_EQ(sink2.scripts, QStringList{END_PICK_SCRIPT});
}

TEST_F(PickerTest, WithoutAGlobeOnlyThe2dPageIsTold) {
  // b3 is still wired to sink3, so an empty sink3 shows that nothing reached the globe page by
  // another way.
  host.bridge_3d = nullptr;
  pick(116.4, 39.9, "WGS84", press_close);
  EXPECT_EQ(sink2.scripts, QStringList{END_PICK_SCRIPT});
  EXPECT_TRUE(sink3.scripts.isEmpty());
}

// BD09 is a row of the dialog but is not accepted as the system of a pick. The refusal goes to the
// status label, and pick mode is not ended, as the empty sink shows.
TEST_F(PickerTest, AnUnknownSystemShowsNoDialog) {
  picker.on_coordinate_picked(116.4, 39.9, "BD09");
  EXPECT_EQ(host.status, "无法识别的坐标系 'BD09'，拾取失败");
  EXPECT_TRUE(prompter.records.isEmpty());
  EXPECT_TRUE(sink2.scripts.isEmpty());
}

TEST_F(PickerTest, CopyPutsTheTextOnTheClipboardAndHoldsTheButton) {
  // Makes the wait for the button short. The states read right after the click are still the held
  // ones, since a timer cannot fire until wait_for() lets events run.
  settings::set_override("ui/pick_copy_restore_ms", 1);
  QString after_copy_text, clipboard;
  // enabled_after_copy and `restored` start out opposite to what is expected, so the test fails if
  // the handler does not run.
  bool enabled_after_copy = true, clicked_twice_copied = false;
  bool restored = false;
  prompter.answer_dialog([&](QDialog& d) {
    auto* copy = d.findChild<QPushButton*>("gcj02_copy_btn");
    copy->click();
    clipboard = QApplication::clipboard()->text();
    after_copy_text = copy->text();
    enabled_after_copy = copy->isEnabled();
    // A second copy would replace this text, which makes it visible.
    QApplication::clipboard()->setText("other");
    copy->click();  // disabled: nothing happens
    clicked_twice_copied = QApplication::clipboard()->text() != "other";
    restored = test::wait_for([&] { return copy->isEnabled(); });
    // Being enabled again is not enough: the label and the style must be back as well.
    restored = restored && copy->text() == "复制" && copy->styleSheet().isEmpty();
    press_close(d);
    return d.result();
  });
  picker.on_coordinate_picked(116.397428, 39.909187, "WGS84");
  const QString gcj = pair_text(wgs84_to_gcj02(116.397428, 39.909187));
  EXPECT_EQ(clipboard, gcj);
  EXPECT_EQ(after_copy_text, "已复制");
  EXPECT_FALSE(enabled_after_copy);
  EXPECT_FALSE(clicked_twice_copied);
  EXPECT_TRUE(restored);
  EXPECT_EQ(host.status, "已复制 GCJ02(火星) 坐标: " + gcj);
}
