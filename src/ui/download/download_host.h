#pragma once
// What the download launcher asks of the main window: the small interface it sees instead of
// the window itself, so it tests against a fake host. The names match MapHost's where both
// have the same operation, so the main window overrides each once. GUI thread only.
#include <QString>
#include <QStringList>

class QWidget;

namespace velmar::ui {

class DownloadHost {
 public:
  virtual ~DownloadHost() = default;

  // Parent of the settings dialog and of the boxes.
  virtual QWidget* host_widget() { return nullptr; }
  // Names ticked together on the 2-D page (may be empty) and the map shown.
  virtual QStringList selected_map_sources() const { return {}; }
  virtual QString current_map_name() const { return {}; }
  // Shows the task list window (created on first use).
  virtual void show_job_hub() {}
};

}  // namespace velmar::ui
