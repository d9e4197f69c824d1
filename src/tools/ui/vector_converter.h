#pragma once
// The vector file converter window: source and target systems, output folder and format, a
// list of input files, and one vector::ConvertWorker run at a time on the tool window frame.
// A projection check (vector::ProjectionChecker) runs 300 ms after the last change of the file
// list or the source system and warns when the files do not look like the chosen system.
//
// Each run and each check has a runner of its own. A stop does not wait: the run is dropped at
// once (told to stop, it ends on its own; its runner goes when its thread has ended) and the
// signals of a run or a check that is no longer the current one are ignored, so a stopped run
// never resets or reports over a newer one. One progress bar covers the whole run, file by file.
//
// Widgets (object names): src_combo, dst_combo, src_param_btn, dst_param_btn, save_edit,
// browse_btn, format_combo, format_btn, file_list, progress_bar, add_btn, del_btn, clear_btn,
// convert_btn. GUI thread only.
#include <QPointer>
#include <QStringList>

#include <memory>

#include "tools/ui/tool_window_frame.h"

class QTimer;

namespace velmar::ui {

class VectorConverter : public ToolWindowFrame, public SingleInstance<VectorConverter> {
  Q_OBJECT
 public:
  VectorConverter();
  ~VectorConverter() override;

  bool job_running() const override;
  bool is_converting() const { return converting_; }
  bool check_running() const;
  // Checks started so far (tests count the debounce by it).
  int checks_started() const { return checks_started_; }

 public slots:
  void browse_save_dir();
  void add_files();
  void del_files();
  void clear_files();
  void on_src_crs_changed();
  void debounce_check();
  void on_convert_click();
  void start_conversion();
  void stop_conversion();

 signals:
  // The current run ended (its completion notices shown).
  void conversion_done();
  // The current projection check reported.
  void check_done();
  // A run that was stopped and dropped has ended; everything it sent has been ignored.
  void retired_run_ended();

 protected:
  bool stop_job_and_wait(int ms) override;

 private:
  void init_ui();
  void connect_signals();
  void _start_projection_check();
  void on_projection_check_finished(const QStringList& mismatched, const QString& detected);
  void handle_status_message(const QString& text);
  void on_file_started(int index, int count_so_far);
  void on_total_ready(int total);
  void update_progress(int value);
  void conversion_finished(int succeeded, int total);
  void forget_run(bool stopped);
  void set_idle();

  struct Widgets;
  std::unique_ptr<Widgets> w_;
  QTimer* debounce_ = nullptr;
  QPointer<WorkerRunner> run_runner_;
  QPointer<WorkerRunner> check_runner_;
  int run_generation_ = 0;
  int check_generation_ = 0;
  int checks_started_ = 0;
  bool converting_ = false;
  bool stopped_by_user_ = false;
  int files_ = 0;
  int file_index_ = 0;
  int file_base_ = 0;
  int file_total_ = 1;
};

}  // namespace velmar::ui
