#pragma once
// The MBTiles packer window: a tile folder and an output file, optional bounds and centre for
// the metadata, and one packing job at a time (start, pause/resume, stop) on the tool window
// frame. The job writes a new file beside the output and renames it over the output only when
// complete (packer::PackJob); the job object is deleted after each run.
//
// Widgets (object names): input_edit, input_btn, output_edit, output_btn, bounds_lon_edit,
// bounds_lat_edit, center_lonlat_edit, center_zoom_edit, progress_bar, start_btn, pause_btn,
// stop_btn. GUI thread only.
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include "core/store/mbtiles_writer.h"
#include "tools/pack_job.h"
#include "tools/ui/tool_window_frame.h"

namespace velmar::ui {

class TilePackerWindow : public ToolWindowFrame, public SingleInstance<TilePackerWindow> {
  Q_OBJECT
 public:
  TilePackerWindow();
  ~TilePackerWindow() override;

  // The metadata fields as typed: values only when complete and sensible, else nothing (the
  // job then computes them from the tiles).
  static std::optional<LonLatBox> parse_user_bounds(const QString& lon_range, const QString& lat_range);
  static std::optional<MapCenter> parse_user_center(const QString& lonlat, const QString& zoom);
  std::optional<LonLatBox> get_user_bounds() const;
  std::optional<MapCenter> get_user_center() const;

  // The running job object, or null.
  packer::PackJob* worker() const { return worker_.data(); }
  bool is_paused() const { return is_paused_; }

 public slots:
  void browse_input();
  void browse_output();
  void start_convert();
  void toggle_pause();
  void stop_convert();
  void convert_finished(bool success, const QString& message);
  void update_progress(int current, int total);

 private:
  void init_ui();
  void connect_signals();
  void set_idle();

  struct Widgets;
  std::unique_ptr<Widgets> w_;
  QPointer<packer::PackJob> worker_;
  bool is_paused_ = false;
};

}  // namespace velmar::ui
