#pragma once
// The download settings dialog: job name, save folder, export layout, image format, cropping,
// zoom range and threads for one area and a list of map sources, with the area's extent and
// size and a tile-count estimate. On confirmation it emits the job's parameters once and closes
// as accepted; it never starts a job itself (the launcher does).
//
// The estimate runs on a worker thread (TileEstimateWorker through a WorkerRunner); closing
// the dialog stops it and waits for its thread (bounded by ui/estimate_stop_wait_ms).
// Boxes and the folder chooser go through the prompter. GUI thread only.
#include <QDialog>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "core/jobs/download_params.h"
#include "core/tiles/area_info.h"
#include "ui/download/download_form.h"

namespace velmar {
class TileServiceManager;
}

namespace velmar::ui {

class WorkerRunner;

class DownloadSettingsWindow : public QDialog {
  Q_OBJECT
 public:
  // Without a catalogue the dialog makes its own. The zoom range of the sources is checked here
  // (a warning box when they share no level; the dialog still opens with 0 to 22).
  DownloadSettingsWindow(QWidget* parent, std::optional<AreaInfo> range_info, std::vector<MapSourceEntry> map_sources,
                         TileServiceManager* catalog = nullptr);
  ~DownloadSettingsWindow() override;

  const std::optional<AreaInfo>& range_info() const { return range_info_; }
  const std::vector<MapSourceEntry>& map_sources() const { return map_sources_; }
  ZoomRange zoom_range() const { return zoom_range_; }
  // The parameters emitted, once the user confirmed.
  const std::optional<DownloadParams>& params() const { return params_; }
  // The form as it stands.
  DownloadForm form() const;
  // True while an estimate runs.
  bool estimate_running() const;

  // Button "瓦片计算".
  void calculate_tiles_count();
  // Button "确认": checks, the confirmation question, then the signal.
  void create_task();

  void done(int result) override;

 signals:
  void create_fetch_job(const velmar::DownloadParams& params);

 private:
  struct Widgets;
  void init_ui();
  void connect_signals();
  void update_crop_warning();
  void on_estimate_result(qint64 tiles);
  void on_estimate_error(const QString& message);
  void on_estimate_progress(int done, int total);
  void restore_estimate_button();
  void browse_save_path();

  std::optional<AreaInfo> range_info_;
  std::vector<MapSourceEntry> map_sources_;
  std::unique_ptr<TileServiceManager> own_catalog_;
  TileServiceManager* catalog_;
  ZoomRange zoom_range_;
  std::optional<DownloadParams> params_;
  WorkerRunner* runner_ = nullptr;
  std::unique_ptr<Widgets> w_;
};

}  // namespace velmar::ui
