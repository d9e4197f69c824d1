// Each coordinate tool window laid out at its fixed size: every visible widget lies inside the
// window and gets at least the height it asks for. The renderings are kept in
// build/test-artifacts/ to be looked at.
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/ui/recording_prompter.h"
#include "tools/coord_systems.h"
#include "tools/ui/completion_dialog.h"
#include "tools/ui/coord_batch_window.h"
#include "tools/ui/coordinate_converter_window.h"
#include "tools/ui/coordinate_picker.h"
#include "tools/ui/gaussian_projection_calculator.h"
#include "tools/ui/tile_converter_window.h"
#include "tools/ui/tile_mosaic_window.h"
#include "tools/ui/tile_packer_window.h"
#include "tools/ui/vector_converter.h"
#include "ui/map/map_host.h"

using namespace velmar;
using namespace velmar::ui;

namespace {

// The folder is found relative to VELMAR_BIN_DIR: with /b/bin the picture goes to
// /b/bin/../test-artifacts. mkpath makes missing parents and also succeeds when the folder is
// already there, so each rendering can call this again.
QString artifact(const QString& name) {
  const QString dir = QDir(QString::fromLocal8Bit(qgetenv("VELMAR_BIN_DIR"))).filePath("../test-artifacts");
  QDir().mkpath(dir);
  return QDir(dir).filePath(name);
}

// Shows the window, checks its visible widgets and saves its rendering.
void check_layout(QWidget& window, const QString& name) {
  // Comes before show, because the minimum heights compared below are worked out from font
  // metrics.
  platform::install_font_substitutions();
  window.show();
  // Forces a pending layout to run now, and processEvents then delivers the resize events it
  // caused; without both, the geometry read below could be stale. A window without a top-level
  // layout is allowed, hence the null test.
  if (window.layout()) window.layout()->activate();
  QCoreApplication::processEvents();
  const QRect frame = window.rect();
  for (QWidget* child : window.findChildren<QWidget*>()) {
    // Qt's own inner widgets (a spin box's edit) are sized by their owner.
    if (!child->isVisibleTo(&window) || child->isWindow() || child->objectName().startsWith("qt_")) continue;
    // geometry() is relative to the direct parent, so the origin is mapped up: a label at 10,20 in
    // a group box at 5,30 gets an r starting at 15,50.
    const QRect r(child->mapTo(&window, QPoint(0, 0)), child->size());
    // A parent clips its children, so a widget can lie inside the window and still be cut by its
    // group box.
    EXPECT_TRUE(child->parentWidget()->rect().contains(child->geometry()))
        << name.toStdString() << ": " << child->objectName().toStdString() << " cut by its "
        << child->parentWidget()->metaObject()->className();
    EXPECT_TRUE(frame.contains(r)) << name.toStdString() << ": " << child->metaObject()->className() << " "
                                   << child->objectName().toStdString() << " at " << r.x() << "," << r.y() << " "
                                   << r.width() << "x" << r.height();
    // Text is never cut: labels, edits and boxes get at least their minimum height.
    const bool text = qobject_cast<QLabel*>(child) || qobject_cast<QLineEdit*>(child) ||
                      qobject_cast<QComboBox*>(child) || qobject_cast<QAbstractSpinBox*>(child);
    // Other widgets get 0, which no height falls below, so only text widgets can fail here.
    const int need = text ? child->minimumSizeHint().height() : 0;
    EXPECT_GE(child->height(), need) << name.toStdString() << ": " << child->objectName().toStdString() << " squeezed";
  }
  // Nothing a user types into or presses lies over another.
  QList<QPair<QWidget*, QRect>> controls;
  for (QWidget* child : window.findChildren<QWidget*>()) {
    // Without the qt_ test a spin box's inner edit would count as lying over its own spin box.
    if (!child->isVisibleTo(&window) || child->objectName().startsWith("qt_")) continue;
    if (qobject_cast<QLineEdit*>(child) || qobject_cast<QComboBox*>(child) || qobject_cast<QAbstractSpinBox*>(child) ||
        qobject_cast<QAbstractButton*>(child))
      controls.append({child, QRect(child->mapTo(&window, QPoint(0, 0)), child->size())});
  }
  // Each pair is compared once, since j starts after i. Neighbours that only touch pass: a QRect
  // at x 0 of width 10 covers 0 to 9 and does not intersect one starting at 10.
  for (int i = 0; i < controls.size(); ++i)
    for (int j = i + 1; j < controls.size(); ++j)
      EXPECT_FALSE(controls[i].second.intersects(controls[j].second))
          << name.toStdString() << ": " << controls[i].first->objectName().toStdString() << " overlaps "
          << controls[j].first->objectName().toStdString();
  // EXPECT failures do not end the function, so a window with a broken layout still gets its
  // picture.
  EXPECT_TRUE(window.grab().save(artifact(name + ".png")));
}

// Overrides nothing, which works because MapHost leaves no pure virtual function; it only gives
// the dialog a host to point at.
struct NoHost : MapHost {};

}  // namespace

TEST(ToolWindowsLook, EveryWindowFitsItsFixedSize) {
  test::RecordingPrompter prompter;
  test::ScopedPrompter scope(prompter);
  {
    CoordBatchWindow* batch = CoordBatchWindow::get_instance();
    check_layout(*batch, "coord_batch_window");
    // With both parameter rows shown.
    batch->findChild<QComboBox*>("src_combo")->setCurrentText(coord_names::XIAN80_GAUSS);
    batch->findChild<QComboBox*>("dst_combo")->setCurrentText(coord_names::WGS84_UTM);
    // Same window, new state: the changed rows need a second measurement, and the other name keeps
    // the first picture from being overwritten.
    check_layout(*batch, "coord_batch_window_parameters");
    delete batch;
  }
  {
    CoordinateConverterWindow single;
    single.findChild<QComboBox*>("src_combo")->setCurrentText(coord_names::BEIJING54_GAUSS);
    single.findChild<QComboBox*>("dst_combo")->setCurrentText(coord_names::WGS84_UTM);
    check_layout(single, "coordinate_converter_window");
  }
  {
    GaussianProjectionCalculator gauss;
    check_layout(gauss, "gaussian_projection_calculator");
  }
  {
    // Declared before the dialog, so it is destroyed after the dialog that was given its address.
    NoHost host;
    CoordinateResultDialog dialog(116.397428, 39.909187, 116.40366, 39.91059, 116.41012, 39.91699, "GCJ02", &host);
    check_layout(dialog, "coordinate_result_dialog");
  }
  {
    TilePackerWindow* packer = TilePackerWindow::get_instance();
    check_layout(*packer, "tile_packer_window");
    delete packer;
  }
  {
    TileConverterWindow* converter = TileConverterWindow::get_instance();
    check_layout(*converter, "tile_converter_window");
    delete converter;
  }
  {
    TileMosaicWindow* mosaic = TileMosaicWindow::get_instance();
    check_layout(*mosaic, "tile_mosaic_window");
    delete mosaic;
  }
  {
    VectorConverter* vector = VectorConverter::get_instance();
    check_layout(*vector, "vector_converter");
    delete vector;
  }
  {
    // The unique_ptr takes over the dialog from the factory. The path mixes Latin and Chinese
    // text, so both are laid out.
    std::unique_ptr<CompletionDialog> done(CompletionDialog::for_batch_converter("/home/用户/数据/输出"));
    check_layout(*done, "completion_dialog");
  }
}
