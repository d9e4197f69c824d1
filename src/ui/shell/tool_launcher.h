#pragma once
// Opens the tool windows for the main window's handlers and remembers every one it opened, so
// the close sequence can close them all (`terminate_all`).
//
// - The single-instance tools (vector converter, MBTiles packer, ArcGIS cache converter, tile
//   mosaic, batch coordinate converter) come from their class's `get_instance`: asking again
//   restores a minimised window (they hide when minimised), raises and activates it.
// - Each Gauss zone calculator request opens a new window; all are tracked.
// - The single-point converter lives at most once; it is tracked like the tools.
// - Windows opened elsewhere (the proxy test) join the list through `track_window`.
// Tracked windows are top-level without a parent and delete themselves when closed; a destroyed
// window leaves the list. `terminate_all` asks each to close (a tool whose job runs may ask and
// stay open when the user says "取消") and empties the list either way.
//
// GUI thread only. The launcher does not own the windows; it may be destroyed before them.
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace velmar::ui {

class CoordinateConverterWindow;

class ToolLauncher {
 public:
  ToolLauncher();
  ~ToolLauncher();
  ToolLauncher(const ToolLauncher&) = delete;
  ToolLauncher& operator=(const ToolLauncher&) = delete;

  void launch_vector_recast();
  void launch_tilepacker();
  void launch_tile_recode();
  void launch_tile_stitch();
  void launch_coord_batch_tool();
  void launch_zone_calc();
  // The single-point converter: created when none is open, then shown, raised and activated.
  void launch_single_coord_tool();

  // Tracks a window opened outside the launcher so that `terminate_all` closes it too.
  void track_window(QWidget* window) { _add_window(window); }
  void terminate_all();

  // The tracked windows still alive, in opening order.
  QList<QWidget*> tool_windows() const { return tool_windows_; }
  CoordinateConverterWindow* single_coord_window() const;

  void _add_window(QWidget* window);
  void _remove_window(QWidget* window);
  void _activate_window(QWidget* window);

 private:
  template <class T>
  void open_single();

  QList<QWidget*> tool_windows_;
  QPointer<CoordinateConverterWindow> single_coord_window_;
  // Context of the windows' destroyed connections: they end with the launcher.
  std::unique_ptr<QObject> guard_;
};

}  // namespace velmar::ui
