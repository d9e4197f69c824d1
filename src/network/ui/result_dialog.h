#pragma once
// The proxy test's result: whether the foreign and the domestic site were reached, and the
// probes' messages. Modal, "测试结果", 300 x 200. GUI thread only.
#include <QDialog>

namespace velmar::ui {

class ResultDialog : public QDialog {
  Q_OBJECT
 public:
  ResultDialog(QWidget* parent, bool foreign_ok, bool domestic_ok, const QString& errors);

 private:
  void init_ui(bool foreign_ok, bool domestic_ok, const QString& errors);
};

}  // namespace velmar::ui
