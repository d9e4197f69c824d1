#include "update_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>

#include "platform/platform.h"

namespace velmar::updater {

QString get_log_path() {
  const QString dir = QDir(platform::user_data_dir()).filePath(QStringLiteral("logs"));
  QDir().mkpath(dir);
  return QDir(dir).filePath(QStringLiteral("velmar_map.log"));
}

QString format_log_line(const QString& message, bool error, const QString& time_text) {
  return QStringLiteral("%1 %2 - %3\n")
      .arg(error ? QStringLiteral("[ERROR]") : QStringLiteral("[INFO]"), time_text, message);
}

void log(const QString& message, bool error) {
  // The path follows the per-user folder in force at each call, so a test that points it
  // elsewhere is followed.
  const QString path = get_log_path();
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  const QByteArray line = format_log_line(message, error, stamp).toUtf8();
  std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "ae");
  if (!f) return;
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), f);
  std::fclose(f);
}

}  // namespace velmar::updater
