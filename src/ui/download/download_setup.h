#pragma once
// The download launcher's request side: turns a download request (an area, and the sources
// of the globe or nothing) into the settings dialog. It assembles the sources from the host's
// ticked or current map, refuses sources of different datums, makes sure a user token exists
// before a state-map download, and runs the settings dialog modally through the prompter; the
// parameters it returns go to DownloadHandlers, then the task list window is shown.
//
// GUI thread only.
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

#include "core/jobs/download_params.h"
#include "core/tiles/area_info.h"

namespace velmar {
class TileServiceManager;
}

namespace velmar::ui {

class DownloadHandlers;
class DownloadHost;
class DownloadSettingsWindow;

class DownloadSetup {
 public:
  DownloadSetup(DownloadHost& host, DownloadHandlers& handlers, TileServiceManager& source_catalog);

  // Opens the settings for `area`; without `sources`, the host's ticked maps or its current
  // map. Returns when the dialog has closed (or was never opened).
  void open_download_settings(const AreaInfo& area, std::optional<std::vector<MapSourceEntry>> sources = std::nullopt);

  // The entries of the named sources as the catalogue describes them.
  std::vector<MapSourceEntry> entries_for(const QStringList& names) const;

  // The dialog's confirmation: the job is created, then the task list shown.
  void _on_download_settings_accepted(const DownloadParams& params);
  void create_fetch_job(const DownloadParams& params) { _on_download_settings_accepted(params); }

  // The settings dialog while it is open.
  DownloadSettingsWindow* download_settings_window() const { return download_settings_window_; }

 private:
  DownloadHost& host_;
  DownloadHandlers& handlers_;
  TileServiceManager& catalog_;
  QPointer<DownloadSettingsWindow> download_settings_window_;
};

}  // namespace velmar::ui
