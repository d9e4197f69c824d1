/*
 * Carries one download request from area to job. open_download_settings settles the sources, stops
 * on mixed coordinate systems or a failed token check, and runs the settings window; its
 * create_fetch_job signal comes back to _on_download_settings_accepted, which passes the
 * parameters on. The host, handlers and catalogue are held by reference and must outlive this
 * object.
 */
#include "ui/download/download_setup.h"

#include <memory>

#include "core/catalog/tile_service_manager.h"
#include "ui/common/prompter.h"
#include "ui/download/download_handlers.h"
#include "ui/download/download_host.h"
#include "ui/download/download_settings_window.h"

namespace velmar::ui {

DownloadSetup::DownloadSetup(DownloadHost& host, DownloadHandlers& handlers, TileServiceManager& source_catalog)
    : host_(host), handlers_(handlers), catalog_(source_catalog) {}

std::vector<MapSourceEntry> DownloadSetup::entries_for(const QStringList& names) const {
  std::vector<MapSourceEntry> entries;
  for (const QString& name : names) {
    MapSourceEntry e;
    e.name = name;
    e.url_template = catalog_.get_map_download_url_template(name);
    e.crs = catalog_.get_map_coordinate_system(name);
    e.is_tianditu = catalog_.is_tianditu_map(name);
    e.turn = catalog_.get_map_turn(name);
    entries.push_back(e);
  }
  return entries;
}

void DownloadSetup::open_download_settings(const AreaInfo& area, std::optional<std::vector<MapSourceEntry>> sources) {
  // Only an absent list falls back to the host; an empty list from the caller is used as given.
  if (!sources) {
    QStringList names = host_.selected_map_sources();
    if (names.isEmpty()) names << host_.current_map_name();
    sources = entries_for(names);
  }
  // Comparing with the first source is enough, since equality carries over to the rest. Starting
  // at 1 also keeps front() from being reached on an empty list.
  for (size_t i = 1; i < sources->size(); ++i) {
    const MapSourceEntry& first = sources->front();
    const MapSourceEntry& other = (*sources)[i];
    if (other.crs != first.crs) {
      prompter().warning(host_.host_widget(), QStringLiteral("坐标系不匹配"),
                         QStringLiteral("所选地图源坐标系不一致：\n%1 (%2)\n%3 (%4)\n\n无法组合下载。")
                             .arg(first.name, first.crs, other.name, other.crs));
      return;
    }
  }
  // An unset flag counts as false. The stored token is looked up again for each flagged source, so
  // one saved during an earlier check spares the later ones.
  for (const MapSourceEntry& e : *sources)
    if (e.is_tianditu.value_or(false) && !catalog_.has_user_tianditu_token() &&
        !handlers_.check_tianditu_token_before_download(e.name))
      return;

  auto dialog = std::make_unique<DownloadSettingsWindow>(host_.host_widget(), area, *sources, &catalog_);
  // This pointer clears itself when the dialog is destroyed at the end of the function.
  download_settings_window_ = dialog.get();
  QObject::connect(dialog.get(), &DownloadSettingsWindow::create_fetch_job, dialog.get(),
                   [this](const DownloadParams& params) { _on_download_settings_accepted(params); });
  prompter().exec_dialog(*dialog);
}

void DownloadSetup::_on_download_settings_accepted(const DownloadParams& params) {
  handlers_.create_fetch_job(params);
  host_.show_job_hub();
}

}  // namespace velmar::ui
