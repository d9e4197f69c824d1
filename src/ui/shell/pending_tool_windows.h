#pragma once
// Stand-ins for the four tile tool windows that are still being built (the tile tools issue
// replaces each by the real window and deletes this file): single-instance windows with the
// real title and size that say the tool is not ready, so the ribbon and the tool launcher work
// meanwhile. The launcher opens them through the same `get_instance` the real ones will have.
//
// GUI thread only.
#include "tools/ui/tool_window_frame.h"

namespace velmar::ui::stand_in {

// Texts of the notice (tests look for them).
QString pending_tool_notice();

class PendingToolWindow : public ToolWindowFrame {
 public:
  explicit PendingToolWindow(const FrameSpec& spec);
};

// 矢量转换
class VectorConverter : public PendingToolWindow, public SingleInstance<VectorConverter> {
 public:
  VectorConverter();
};

// 瓦片转MBTiles
class TilePackerWindow : public PendingToolWindow, public SingleInstance<TilePackerWindow> {
 public:
  TilePackerWindow();
};

// XYZ瓦片转ArcGIS Server缓存
class TileConverterWindow : public PendingToolWindow, public SingleInstance<TileConverterWindow> {
 public:
  TileConverterWindow();
};

// 大图拼接
class TileMosaicWindow : public PendingToolWindow, public SingleInstance<TileMosaicWindow> {
 public:
  TileMosaicWindow();
};

}  // namespace velmar::ui::stand_in
