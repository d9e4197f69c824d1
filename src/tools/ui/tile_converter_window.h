#pragma once
// The ArcGIS Server cache converter window: source and output folders, the source's row
// scheme, zoom limits, thread count and conf.txt, and one arcgis::ConversionThread job at a
// time (start, pause/resume, stop with a question) on the tool window frame.
//
// Widgets (object names): source_edit, source_btn, dest_edit, dest_btn, format_combo,
// min_zoom_spin, max_zoom_spin, threads_spin, conf_check, progress_bar, start_btn, pause_btn,
// stop_btn. The fields stay usable during a job; the job keeps the values it started with, and
// its end offers the folder it wrote to. GUI thread only.
#include <QPointer>
#include <QString>

#include <memory>

#include "tools/arcgis_cache_convert.h"
#include "tools/ui/tool_window_frame.h"

namespace velmar::ui {

class TileConverterWindow : public ToolWindowFrame, public SingleInstance<TileConverterWindow> {
  Q_OBJECT
 public:
  TileConverterWindow();
  ~TileConverterWindow() override;

  // The running job, or null.
  arcgis::ConversionThread* conversion_thread() const { return conversion_thread_.data(); }

 public slots:
  void browse_source_path();
  void browse_dest_path();
  void start_conversion();
  void pause_conversion();
  void stop_conversion();
  void update_progress(int current, int total);
  void conversion_finished(bool success, const QString& message);

 private:
  void init_ui();
  void connect_signals();

  struct Widgets;
  std::unique_ptr<Widgets> w_;
  QPointer<arcgis::ConversionThread> conversion_thread_;
  QString job_dest_;  // the folder the running job writes to
  int job_failed_ = 0;
};

}  // namespace velmar::ui
