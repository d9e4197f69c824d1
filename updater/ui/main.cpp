// The updater program: started by VelmarMap with the archive, the install folder and the
// main program's path; installs the archive and starts the program again.
#include <QApplication>

#include "platform/platform.h"
#include "platform/processes.h"
#include "updater_run.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  velmar::platform::install_font_substitutions();
  velmar::updater::FileOps files;
  return velmar::updater::run_updater(QCoreApplication::arguments(), QCoreApplication::applicationFilePath(),
                                      velmar::platform::system_process_control(), files);
}
