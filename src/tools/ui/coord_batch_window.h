#pragma once
// The batch coordinate converter: converts the X and Y columns of a CSV or XLSX table between
// the ten coordinate systems with ConvertThread, on the tool window frame (single instance,
// minimise hides, close asks while a job runs, completion dialog).
//
// Widgets (object names): input_edit, input_btn, output_edit, output_btn, x_combo, y_combo,
// src_combo, dst_combo, utm_label, utm_spin, meridian_label, meridian_spin, progress_bar,
// start_btn, pause_btn, stop_btn. The column names of a chosen file are read off the GUI thread.
// GUI thread only.
#include <QPointer>
#include <QStringList>

#include <memory>

#include "tools/convert_thread.h"
#include "tools/ui/tool_window_frame.h"

namespace velmar::ui {

class CoordBatchWindow : public ToolWindowFrame, public SingleInstance<CoordBatchWindow> {
  Q_OBJECT
 public:
  CoordBatchWindow();
  ~CoordBatchWindow() override;

  // The running job, or null.
  ConvertThread* convert_thread() const { return convert_thread_.data(); }
  QString input_path() const { return input_path_; }

  // Which columns the auto-detection picks from a header: X and Y (empty when none matches).
  static std::pair<QString, QString> identify_xy(const QStringList& headers);

 public slots:
  void select_input_file();
  // The chosen path (with ".xlsx" or ".csv" added when it has neither), or empty.
  QString select_output_file();
  void on_format_changed();
  void start_conversion();
  void toggle_pause();
  void stop_conversion();
  void on_conversion_finished(bool success, const QString& info);

 signals:
  // The column names of a new input file are in the lists (or loading failed).
  void data_loaded(bool ok);

 private:
  void init_ui();
  void connect_signals();
  void load_input(const QString& path);
  void reset_after_file_change();
  void auto_load_data();
  void auto_identify_xy(const QStringList& headers);

  struct Widgets;
  std::unique_ptr<Widgets> w_;
  QString input_path_;
  QString output_path_;  // last chosen in the save dialog
  QPointer<ConvertThread> convert_thread_;
  int load_generation_ = 0;
};

}  // namespace velmar::ui
