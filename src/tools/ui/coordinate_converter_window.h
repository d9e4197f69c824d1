#pragma once
// The single-point coordinate converter: converts one typed X/Y pair between the ten coordinate
// systems with the single-point engine (the program's own GCJ-02 shift) and shows the result in
// a label that copies it to the clipboard when clicked. Not a single-instance frame window: the
// main window keeps at most one, sets delete-on-close and forgets it when destroyed. Building it
// sets the whole application's font, as the tool windows do.
//
// Widgets (object names): x_input, y_input, src_combo, dst_combo, utm_label, utm_spin,
// meridian_label, meridian_spin, convert_btn, result_label. GUI thread only.
#include <QMainWindow>

#include <memory>

namespace velmar::ui {

class CoordinateConverterWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit CoordinateConverterWindow(QWidget* parent = nullptr);
  ~CoordinateConverterWindow() override;

  // The label's first text; never copied.
  static QString initial_hint();

 public slots:
  void on_format_changed();
  void convert();
  void copy_result();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void init_ui();
  void connect_signals();

  struct Widgets;
  std::unique_ptr<Widgets> w_;
};

}  // namespace velmar::ui
