#pragma once
// A label that shows the pointing hand and reports a press of the left mouse button as
// `clicked`; the press then goes on to the label's normal handling. The status bar's two
// labels open the task list this way. GUI thread only.
#include <QLabel>

namespace velmar::ui {

class ClickableLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ClickableLabel(const QString& text, QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace velmar::ui
