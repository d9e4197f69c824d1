#pragma once
// The tile mosaic window: a tile root whose zoom levels are scanned off the GUI thread into the
// level table, the levels to stitch, output folder, format, threads and background, and one
// mosaic::TileMosaicWorker job at a time (start, pause/resume, stop) on the tool window frame.
//
// Errors of a job are gathered and reported once, with their count, when the job ends. A stop
// may delete the outputs of the levels that did not finish (never those that did), once the job
// has ended. A job still running when the window goes is left to end on its own (it deletes
// itself when its thread ends); no thread is ever terminated.
//
// Widgets (object names): input_edit, input_btn, output_edit, output_btn, level_table,
// format_combo, threads_spin, color_preview_btn, color_btn, alpha_slider, alpha_label,
// progress_bar, start_btn, pause_btn, stop_btn. GUI thread only.
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <memory>
#include <vector>

#include "tools/tile_mosaic.h"
#include "tools/ui/tool_window_frame.h"

class QColorDialog;

namespace velmar::ui {

class TileMosaicWindow : public ToolWindowFrame, public SingleInstance<TileMosaicWindow> {
  Q_OBJECT
 public:
  TileMosaicWindow();
  ~TileMosaicWindow() override;

  bool job_running() const override;

  mosaic::TileMosaicWorker* worker() const { return worker_.data(); }
  mosaic::Background background() const { return bg_rgba_; }
  QStringList current_output_files() const { return current_output_files_; }
  // The errors of the running (or last) job, in order.
  QStringList job_errors() const { return job_errors_; }

  // 8 x 8 squares, light grey where (column + row) is even, white elsewhere.
  static QPixmap create_checker_preview(int width = 40, int height = 24, int square = 8);
  // Labels black and the buttons "确定" / "取消".
  static void localize_color_dialog(QColorDialog* dialog);

 public slots:
  void browse_input();
  void browse_output();
  // Scans `root` in the background; `levels_scanned` follows.
  void scan_levels(const QString& root);
  void on_alpha_changed(int value);
  void choose_bg_color();
  void on_format_changed();
  void start_convert();
  void toggle_pause();
  void stop_convert();

 signals:
  void levels_scanned(int levels);
  // A job's worker is made and about to start (its signals are connected).
  void job_created(mosaic::TileMosaicWorker* worker);

 protected:
  bool stop_job_and_wait(int ms) override;

 private slots:
  void update_progress(int current, int total);
  void update_level_info(int level, int index, int levels, int count);
  void on_level_finished(int level, bool success);
  void on_all_finished();
  void collect_error(const QString& text);

 private:
  struct LevelRow;
  void init_ui();
  void connect_signals();
  void show_empty_rows();
  void fill_levels(const std::vector<LevelRow>& rows);
  void update_color_display();
  void set_running(bool running);
  void finish_step();
  void report_errors();
  void delete_unfinished_outputs();
  QString format_extension() const;

  struct Widgets;
  std::unique_ptr<Widgets> w_;
  QPointer<mosaic::TileMosaicWorker> worker_;
  mosaic::Background bg_rgba_{0, 0, 0, 0};
  QStringList current_output_files_;
  QSet<int> finished_levels_;
  std::vector<int> job_levels_;
  QStringList job_errors_;
  bool stopped_by_user_ = false;
  bool delete_after_stop_ = false;
  int scan_generation_ = 0;
};

}  // namespace velmar::ui
