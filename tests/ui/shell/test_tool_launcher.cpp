// The tool launcher: one window per single-instance tool, raised or restored when asked again,
// a new Gauss calculator per request, the single-point converter and windows opened elsewhere
// on the same list, and every tracked window closed by terminate_all.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>

#include "support/ui/recording_prompter.h"
#include "support/wait_for.h"
#include "tools/ui/coord_batch_window.h"
#include "tools/ui/coordinate_converter_window.h"
#include "tools/ui/gaussian_projection_calculator.h"
#include "tools/ui/tile_converter_window.h"
#include "tools/ui/tile_mosaic_window.h"
#include "tools/ui/tile_packer_window.h"
#include "tools/ui/vector_converter.h"
#include "ui/shell/tool_launcher.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::wait_for;

namespace {

// A window that refuses to close (as a tool does when its close question is answered 取消).
class StubbornWindow : public QWidget {
 protected:
  // An ignored close event makes close() return false and leaves the window visible; it is not
  // deleted even with WA_DeleteOnClose set.
  void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

// Runs the deletions closed windows asked for (no event loop runs them in a test).
bool gone(const QPointer<QWidget>& w) {
  // A closed window with WA_DeleteOnClose is deleted through a posted event. The null receiver
  // delivers these events for all objects, so one call also finishes every other pending deletion,
  // and the QPointer turns null only then.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return w.isNull();
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override { velmar::ui::set_prompter(&prompter_); }
  void TearDown() override {
    // Nothing outlives a test: each single-instance window is closed and deleted.
    launcher_.terminate_all();
    // Also reaches windows the launcher no longer tracks, such as those left behind by a launcher
    // that was destroyed. Closing only posts the deletion, which runs after the loop.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      w->setAttribute(Qt::WA_DeleteOnClose);
      w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Comes last, since a window may still put a question while it closes; the prompter is a
    // member and must not stay registered beyond the fixture.
    velmar::ui::set_prompter(nullptr);
  }

  velmar::test::RecordingPrompter prompter_;
  ToolLauncher launcher_;
};

struct ToolCase {
  const char* what;
  // Takes a pointer to a member function: std::function calls it on the launcher passed in.
  std::function<void(ToolLauncher&)> launch;
  // Asks the tool's own class for its window, so the check does not rest on the launcher's list.
  std::function<QWidget*()> existing;
  const char* title;
  QSize size;
};

TEST_F(LauncherTest, EachSingleWindowToolOpensOnceAndIsRaisedAgain) {
  const ToolCase cases[] = {
      {"vector",
       &ToolLauncher::launch_vector_recast,
       [] { return VectorConverter::existing_instance(); },
       "矢量转换",
       {400, 500}},
      {"packer",
       &ToolLauncher::launch_tilepacker,
       [] { return TilePackerWindow::existing_instance(); },
       "瓦片转MBTiles",
       {400, 480}},
      {"arcgis",
       &ToolLauncher::launch_tile_recode,
       [] { return TileConverterWindow::existing_instance(); },
       "XYZ瓦片转ArcGIS Server缓存",
       {400, 470}},
      {"mosaic",
       &ToolLauncher::launch_tile_stitch,
       [] { return TileMosaicWindow::existing_instance(); },
       "大图拼接",
       {520, 700}},
      {"batch",
       &ToolLauncher::launch_coord_batch_tool,
       [] { return CoordBatchWindow::existing_instance(); },
       "坐标投影转换",
       {400, 400}},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The instance belongs to the tool's class and not to the fixture, so this holds only if
    // earlier tests have deleted their windows.
    EXPECT_EQ(c.existing(), nullptr);
    c.launch(launcher_);
    QWidget* w = c.existing();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(w->size(), c.size);
    // Without this attribute a closed tool would merely be hidden, and its entry in the launcher's
    // list would stay.
    EXPECT_TRUE(w->testAttribute(Qt::WA_DeleteOnClose));
    // Asking again: the same window, tracked once.
    c.launch(launcher_);
    EXPECT_EQ(c.existing(), w);
    EXPECT_EQ(launcher_.tool_windows().count(w), 1);
  }
  // The windows of all rows stay open side by side, one entry for each tool.
  EXPECT_EQ(launcher_.tool_windows().size(), 5);
}

TEST_F(LauncherTest, AMinimisedToolComesBackInItsNormalState) {
  launcher_.launch_vector_recast();
  QWidget* w = VectorConverter::existing_instance();
  ASSERT_NE(w, nullptr);
  w->showMinimized();
  // The hiding follows the state change through the event loop, so it has to be waited for. Asking
  // again before that would not prove that a hidden window is shown.
  ASSERT_TRUE(wait_for([&] { return w->isHidden(); }, 5000));  // the tool hides when minimised
  launcher_.launch_vector_recast();
  EXPECT_EQ(VectorConverter::existing_instance(), w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isMinimized());
}

TEST_F(LauncherTest, EveryGaussRequestOpensANewWindowAllClosedTogether) {
  launcher_.launch_zone_calc();
  launcher_.launch_zone_calc();
  launcher_.launch_zone_calc();
  // A copy, because terminate_all empties the launcher's own list.
  const QList<QWidget*> windows = launcher_.tool_windows();
  ASSERT_EQ(windows.size(), 3);
  // Plain pointers would dangle after the deletion; a QPointer turns null and can still be asked.
  QList<QPointer<QWidget>> watched;
  for (QWidget* w : windows) {
    EXPECT_NE(qobject_cast<GaussianProjectionCalculator*>(w), nullptr);
    EXPECT_TRUE(w->isVisible());
    watched << w;
  }
  // A set drops duplicates, so a size of 3 means three different windows.
  EXPECT_EQ(QSet<QWidget*>(windows.begin(), windows.end()).size(), 3);

  launcher_.terminate_all();
  EXPECT_TRUE(launcher_.tool_windows().isEmpty());
  for (const auto& w : watched) EXPECT_TRUE(gone(w));
}

TEST_F(LauncherTest, TerminateAllClosesEveryKindOfTrackedWindow) {
  launcher_.launch_tilepacker();
  launcher_.launch_coord_batch_tool();
  launcher_.launch_zone_calc();
  launcher_.launch_single_coord_tool();
  // WA_DeleteOnClose is not set here, yet the dialog has to be gone after terminate_all, so
  // tracking a window must take care of its deletion too.
  auto* probe = new QDialog;  // the proxy test window, opened by the window helpers
  probe->show();
  launcher_.track_window(probe);
  // Four launched tools and the dialog.
  ASSERT_EQ(launcher_.tool_windows().size(), 5);

  QList<QPointer<QWidget>> watched;
  for (QWidget* w : launcher_.tool_windows()) watched << w;
  launcher_.terminate_all();
  EXPECT_TRUE(launcher_.tool_windows().isEmpty());
  // The title is read only when the check fails, and only if the window still exists.
  for (const auto& w : watched) EXPECT_TRUE(gone(w)) << (w ? w->windowTitle().toStdString() : "");
  EXPECT_EQ(TilePackerWindow::existing_instance(), nullptr);
  EXPECT_EQ(CoordBatchWindow::existing_instance(), nullptr);
  EXPECT_EQ(launcher_.single_coord_window(), nullptr);
  EXPECT_TRUE(prompter_.records.isEmpty());  // idle tools ask nothing
}

TEST_F(LauncherTest, AWindowClosedByTheUserLeavesTheList) {
  launcher_.launch_zone_calc();
  launcher_.launch_tile_stitch();
  // The list keeps the order of opening, so entry 0 is the calculator. value() gives null for a
  // missing entry, where indexing would abort the test.
  QPointer<QWidget> gauss = launcher_.tool_windows().value(0);
  ASSERT_TRUE(gauss);
  gauss->close();
  // The deletion has to run before the list is looked at, as an entry leaves only when its window
  // is destroyed.
  ASSERT_TRUE(gone(gauss));
  EXPECT_EQ(launcher_.tool_windows().size(), 1);
  EXPECT_EQ(launcher_.tool_windows().value(0), TileMosaicWindow::existing_instance());

  // After closing, the next request makes a fresh window.
  QPointer<QWidget> mosaic = TileMosaicWindow::existing_instance();
  mosaic->close();
  // The tool's class has to forget the deleted window as well, or the next request would try to
  // raise it instead of making a new one.
  ASSERT_TRUE(gone(mosaic));
  EXPECT_TRUE(launcher_.tool_windows().isEmpty());
  launcher_.launch_tile_stitch();
  EXPECT_NE(TileMosaicWindow::existing_instance(), nullptr);
  EXPECT_EQ(launcher_.tool_windows().size(), 1);
}

TEST_F(LauncherTest, AWindowThatRefusesToCloseStaysOpenButIsNoLongerTracked) {
  auto* stubborn = new StubbornWindow;
  stubborn->show();
  launcher_.track_window(stubborn);
  launcher_.launch_zone_calc();
  // Entry 1, as the stubborn window was tracked first. That order matters: the refusal comes
  // before the calculator's turn and must not end the round.
  QPointer<QWidget> gauss = launcher_.tool_windows().value(1);

  launcher_.terminate_all();
  EXPECT_TRUE(launcher_.tool_windows().isEmpty());
  EXPECT_TRUE(gone(gauss));  // the one after it was still closed
  EXPECT_TRUE(stubborn->isVisible());
  // Deleted by hand because it would refuse the close in TearDown too.
  delete stubborn;  // its destruction after the list was emptied is harmless
  EXPECT_TRUE(launcher_.tool_windows().isEmpty());
}

TEST_F(LauncherTest, TheSinglePointConverterLivesOnce) {
  launcher_.launch_single_coord_tool();
  QPointer<CoordinateConverterWindow> first = launcher_.single_coord_window();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowTitle(), "坐标投影转换");
  launcher_.launch_single_coord_tool();
  // The same window is raised, and the list compared next still holds a single entry.
  EXPECT_EQ(launcher_.single_coord_window(), first.data());
  EXPECT_EQ(launcher_.tool_windows(), QList<QWidget*>({first.data()}));

  first->close();
  ASSERT_TRUE(gone(QPointer<QWidget>(first.data())));
  EXPECT_TRUE(launcher_.tool_windows().isEmpty());
  launcher_.launch_single_coord_tool();
  // Only checked for existence: a new window may get the address of the deleted one, so comparing
  // the two would prove nothing.
  EXPECT_NE(launcher_.single_coord_window(), nullptr);
  EXPECT_EQ(launcher_.tool_windows().size(), 1);
}

TEST_F(LauncherTest, TheLauncherMayGoBeforeItsWindows) {
  QPointer<QWidget> gauss;
  {
    ToolLauncher short_lived;
    short_lived.launch_zone_calc();
    gauss = short_lived.tool_windows().value(0);
  }
  // The launcher's destructor leaves its windows open; it neither closes nor deletes them.
  ASSERT_TRUE(gauss);
  gauss->close();  // its destroyed notice finds no launcher to call
  EXPECT_TRUE(gone(gauss));
}

}  // namespace
