#pragma once
// The start-up splash: the splash image with one status message drawn at a fixed point of it
// (the left end of the text's base line, in image pixels), in "Microsoft YaHei" 10 pt.
//
// The message is drawn in `drawContents`, which the base class calls on its own copy of the
// image while painting: drawing it in `paintEvent` before the base class paints would leave it
// under the image. The base class's message is never used.
//
// GUI thread only.
#include <QColor>
#include <QPixmap>
#include <QSplashScreen>
#include <QString>

namespace velmar::ui {

class SplashScreen : public QSplashScreen {
  Q_OBJECT
 public:
  explicit SplashScreen(const QPixmap& image);

  void set_message_pos(int x, int y);
  // Stores the message and its colour and repaints at once (start-up keeps the GUI thread busy,
  // so a later paint would come too late). The alignment is accepted and not used.
  void showMessage(const QString& message, int alignment = Qt::AlignBottom | Qt::AlignHCenter,
                   const QColor& color = Qt::white);

  QString message_text() const { return message_; }
  QPoint message_pos() const { return QPoint(message_x_, message_y_); }

 protected:
  void drawContents(QPainter* painter) override;

 private:
  QString message_;
  QColor message_color_ = Qt::white;
  int message_x_ = 10;
  int message_y_ = -20;
};

}  // namespace velmar::ui
