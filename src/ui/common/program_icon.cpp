/*
 * Builds the icon's path from the install folder and leaves the window as it is when the pointer
 * is null or the file missing.
 */
#include "ui/common/program_icon.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QWidget>

#include "utils/folders.h"

namespace velmar::ui {

void set_program_icon(QWidget* window) {
  const QString icon = QDir(get_base_path()).filePath(QStringLiteral("resources/icons/Program_icon/MainIcon.ico"));
  if (window && QFileInfo::exists(icon)) window->setWindowIcon(QIcon(icon));
}

}  // namespace velmar::ui
