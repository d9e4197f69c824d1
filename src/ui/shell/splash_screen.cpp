/*
 * Keeps one message with its colour and position, and repaints on each change so that drawContents
 * draws the current state.
 */
#include "ui/shell/splash_screen.h"

#include <QFont>
#include <QPainter>

#include "ui/common/style_sheets.h"

namespace velmar::ui {

SplashScreen::SplashScreen(const QPixmap& image) : QSplashScreen(image) {}

void SplashScreen::set_message_pos(int x, int y) {
  message_x_ = x;
  message_y_ = y;
  repaint();
}

void SplashScreen::showMessage(const QString& message, int, const QColor& color) {
  message_ = message;
  message_color_ = color;
  repaint();
}

void SplashScreen::drawContents(QPainter* painter) {
  if (message_.isEmpty()) return;
  // The pen and font are put back afterwards, so the caller gets its painter unchanged.
  painter->save();
  painter->setPen(message_color_);
  painter->setFont(QFont(style::ui_font_family(), 10));
  painter->drawText(QPoint(message_x_, message_y_), message_);
  painter->restore();
}

}  // namespace velmar::ui
