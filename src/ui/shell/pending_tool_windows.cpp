/*
 * Gives each unfinished tool a window that differs only in its frame settings and shows one shared
 * notice. The concrete classes pass a frame_spec result to the common base, which builds the
 * centred label.
 */
#include "ui/shell/pending_tool_windows.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velmar::ui::stand_in {

namespace {

// The title must be a UTF-8 literal; fields not set here keep the defaults of FrameSpec.
FrameSpec frame_spec(const char* title, int width, int height, bool maximize_button = true) {
  FrameSpec s;
  s.title = QString::fromUtf8(title);
  s.size = QSize(width, height);
  s.maximize_button = maximize_button;
  s.timing_name = QStringLiteral("pending_tool");
  return s;
}

}  // namespace

QString pending_tool_notice() { return QStringLiteral("该工具正在开发中，暂不可用。"); }

PendingToolWindow::PendingToolWindow(const FrameSpec& frame) : ToolWindowFrame(frame) {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* notice = new QLabel(pending_tool_notice(), central);
  notice->setObjectName(QStringLiteral("pending_notice"));
  notice->setAlignment(Qt::AlignCenter);
  // Wrapping lets the notice break onto more lines when the window is narrow.
  notice->setWordWrap(true);
  layout->addWidget(notice);
  setCentralWidget(central);
}

VectorConverter::VectorConverter() : PendingToolWindow(frame_spec("矢量转换", 400, 500)) {}
TilePackerWindow::TilePackerWindow() : PendingToolWindow(frame_spec("瓦片转MBTiles", 400, 480)) {}
TileConverterWindow::TileConverterWindow() : PendingToolWindow(frame_spec("XYZ瓦片转ArcGIS Server缓存", 400, 470)) {}
// The final false drops the maximize button, which the other three windows keep by default.
TileMosaicWindow::TileMosaicWindow() : PendingToolWindow(frame_spec("大图拼接", 520, 700, false)) {}

}  // namespace velmar::ui::stand_in
