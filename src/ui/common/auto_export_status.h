#pragma once
// What the main window's job texts read of the download launcher: the automatic exports it
// runs and the jobs whose automatic export succeeded. The launcher implements it; the window
// hands it to TaskProgress. Kept here, below the dialog areas and the shell, so both see it.
//
// GUI thread only: the launcher updates what it reports from its workers' queued signals.
#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

namespace velmar::ui {

// The (current, total) pair of one running automatic export, as its last progress step left it
// ((0, 1) right after the start).
struct ExportProgressPair {
  qint64 current = 0;
  qint64 total = 1;
};

class AutoExportStatus {
 public:
  virtual ~AutoExportStatus() = default;
  // The running automatic exports in the order the launcher started them.
  virtual QList<ExportProgressPair> running_export_progress() const = 0;
  // Identifiers of the jobs whose automatic export ended successfully.
  virtual QSet<QString> get_export_completed() const = 0;
};

}  // namespace velmar::ui
