#pragma once
// The updater program's start: arguments, raised rights, the archive check, then the install
// sequence, all on the GUI thread with the progress window kept up to date.
#include <QStringList>

#include "install_steps.h"

namespace velmar::updater {

class UpdateProgressDialog;

// Observer that drives the progress window and processes its events while waiting.
class DialogObserver : public InstallObserver {
 public:
  explicit DialogObserver(UpdateProgressDialog& dialog) : dialog_(dialog) {}
  void set_text(const QString& text) override;
  void set_progress_range(int maximum) override;
  void set_progress_value(int value) override;
  void file_count(int done, int total) override;
  void pump() override;
  void wait(int ms) override;

 private:
  UpdateProgressDialog& dialog_;
};

// Runs the whole updater with `arguments` (the program path first, as in
// QCoreApplication::arguments()). `own_program` is the path relaunched with raised rights.
// Returns the process exit status (always 0, like a run that ended on its own).
int run_updater(const QStringList& arguments, const QString& own_program, platform::ProcessControl& processes,
                FileOps& files);

}  // namespace velmar::updater
