/*
 * Emits on the left press itself, not the release, before QLabel handles it; other buttons just
 * pass through.
 */
#include "ui/shell/clickable_label.h"

#include <QMouseEvent>

namespace velmar::ui {

ClickableLabel::ClickableLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
}

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
  QLabel::mousePressEvent(event);
}

}  // namespace velmar::ui
