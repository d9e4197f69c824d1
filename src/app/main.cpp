// VelmarMap start-up. Until the main window lands this shows a placeholder window.
#include <QApplication>
#include <QLabel>

#include "platform/platform.h"
#include "utils/logging.h"

int main(int argc, char** argv) {
  velmar::setup_logging(velmar::LogLevel::Warning, true);
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  velmar::platform::install_font_substitutions();
  QLabel label(QStringLiteral("VelmarMap：主窗口尚未完成，核心引擎正在建设中。"));
  label.setTextFormat(Qt::PlainText);
  label.setAlignment(Qt::AlignCenter);
  label.resize(480, 160);
  label.setWindowTitle(QStringLiteral("VelmarMap"));
  label.show();
  return app.exec();
}
