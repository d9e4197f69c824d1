/*
 * Opens the tool windows and keeps a list of them so that they can be closed together. Each launch
 * method obtains a window, shows it and registers it through _add_window; the window's destroyed
 * signal later takes it off the list. Some tools reuse one window, while the zone calculator gets
 * a new one per launch.
 */
#include "ui/shell/tool_launcher.h"

#include <exception>

#include "tools/ui/coord_batch_window.h"
#include "tools/ui/coordinate_converter_window.h"
#include "tools/ui/gaussian_projection_calculator.h"
#include "tools/ui/tile_converter_window.h"
#include "tools/ui/tile_mosaic_window.h"
#include "tools/ui/tile_packer_window.h"
#include "tools/ui/vector_converter.h"
#include "tools/ui/tool_window_frame.h"
#include "utils/logging.h"

namespace velmar::ui {

namespace {

Logger& lg() { return get_logger(QStringLiteral("main_window")); }

}  // namespace

ToolLauncher::ToolLauncher() : guard_(std::make_unique<QObject>()) {}

ToolLauncher::~ToolLauncher() = default;

CoordinateConverterWindow* ToolLauncher::single_coord_window() const { return single_coord_window_.data(); }

// Repeated launches may pass the same window again; _add_window ignores one already listed, so its
// destroyed signal is not connected twice.
template <class T>
void ToolLauncher::open_single() {
  T* window = T::get_instance();
  _activate_window(window);
  _add_window(window);
}

void ToolLauncher::launch_vector_recast() { open_single<VectorConverter>(); }
void ToolLauncher::launch_tilepacker() { open_single<TilePackerWindow>(); }
void ToolLauncher::launch_tile_recode() { open_single<TileConverterWindow>(); }
void ToolLauncher::launch_tile_stitch() { open_single<TileMosaicWindow>(); }
void ToolLauncher::launch_coord_batch_tool() { open_single<CoordBatchWindow>(); }

void ToolLauncher::launch_zone_calc() {
  // No pointer is kept here: the delete-on-close attribute set by _add_window frees the window.
  auto* window = new GaussianProjectionCalculator();
  _add_window(window);
  window->show();
}

void ToolLauncher::launch_single_coord_tool() {
  if (!single_coord_window_) {
    single_coord_window_ = new CoordinateConverterWindow();
    _add_window(single_coord_window_);
  }
  _activate_window(single_coord_window_);
}

void ToolLauncher::_add_window(QWidget* window) {
  if (!window || tool_windows_.contains(window)) return;
  tool_windows_.append(window);
  // Closing must destroy the window, because its destroyed signal is what removes it from the
  // list. With guard_ as context, the connection ends when the guard is deleted, so the captured
  // this is not used after that.
  window->setAttribute(Qt::WA_DeleteOnClose);
  // The pointer is only compared, never used, once the window is going away.
  QObject::connect(window, &QObject::destroyed, guard_.get(), [this, window] { _remove_window(window); });
}

void ToolLauncher::_remove_window(QWidget* window) { tool_windows_.removeAll(window); }

void ToolLauncher::_activate_window(QWidget* window) { show_tool_window(window); }

void ToolLauncher::terminate_all() {
  // Iterates over a copy, since closing a window can lead to _remove_window changing the member
  // list during the loop.
  const QList<QWidget*> windows = tool_windows_;
  for (QWidget* window : windows) {
    // A window may already be gone through an earlier one's close (a child of it).
    if (!tool_windows_.contains(window)) continue;
    // A failure is caught per window, so the remaining ones are still closed.
    try {
      window->close();
    } catch (const std::exception& e) {
      LOG_EXCEPTION(lg(), QStringLiteral("关闭工具窗口失败: %1").arg(window->windowTitle()), e);
    } catch (...) {
      LOG_ERROR(lg(), QStringLiteral("关闭工具窗口失败: %1").arg(window->windowTitle()));
    }
  }
  // Windows whose deletion is still to come are dropped too; their later destroyed signal then
  // finds nothing to remove.
  tool_windows_.clear();
}

}  // namespace velmar::ui
