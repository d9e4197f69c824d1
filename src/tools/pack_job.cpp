/*
 * Runs the packer against a uniquely named part file and moves the result onto the requested path.
 * The packer's own finished signal is caught here rather than passed on, because the outcome also
 * depends on the rename; progress goes straight through.
 */
#include "tools/pack_job.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmar::packer {

namespace {

// The random number is padded to 16 hex digits: 255 gives "map.mbtiles.00000000000000ff.part".
// Staying in the output's folder keeps the later rename within one directory.
QString part_path_for(const QString& output_path) {
  return QStringLiteral("%1.%2.part")
      .arg(output_path)
      .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// The empty suffix is the database itself, the others SQLite's side files; a missing one is simply
// passed over.
void remove_database(const QString& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(path + QLatin1String(suffix));
}

}  // namespace

PackJob::PackJob(QString input_dir, QString output_path, std::optional<LonLatBox> user_bounds,
                 std::optional<MapCenter> user_center, QObject* parent)
    : QObject(parent),
      output_path_(std::move(output_path)),
      part_path_(part_path_for(output_path_)),
      worker_(std::move(input_dir), part_path_, user_bounds, user_center) {
  // Direct, so progress is emitted on the packing thread without waiting for an event loop.
  connect(&worker_, &ConvertWorker::progress_signal, this, &PackJob::progress_signal, Qt::DirectConnection);
}

bool PackJob::check_writable(const QString& output_path, QString* error) {
  const QFileInfo info(output_path);
  if (info.isDir()) {
    *error = QStringLiteral("%1 是一个目录").arg(output_path);
    return false;
  }
  // The probe gets a unique name and is deleted when it goes out of scope. The folder must already
  // exist here, whereas run() creates it.
  QTemporaryFile probe(info.absoluteDir().filePath(info.fileName() + QStringLiteral(".XXXXXX.probe")));
  if (!probe.open()) {
    *error = probe.errorString();
    return false;
  }
  return true;
}

void PackJob::run() {
  {
    // Created exclusively: the packer then only adds its tables to our own empty file.
    QFile part(part_path_);
    // The enclosing block closes this handle before the packer opens the file by path.
    if (!QDir().mkpath(QFileInfo(part_path_).absolutePath()) || !part.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      emit finished_signal(false, QStringLiteral("无法创建输出文件: %1").arg(part.errorString()));
      return;
    }
  }
  bool success = false;
  QString message;
  // Direct, so both locals are set by the time worker_.run() returns.
  connect(
      &worker_, &ConvertWorker::finished_signal, this,
      [&](bool ok, const QString& text) {
        success = ok;
        message = text;
      },
      Qt::DirectConnection);
  worker_.run();
  if (success) {
    // rename() replaces the old file in one step; it is never seen half written.
    if (std::rename(QFile::encodeName(part_path_).constData(), QFile::encodeName(output_path_).constData()) != 0) {
      success = false;
      message =
          QStringLiteral("无法写入输出文件 %1: %2").arg(output_path_, QString::fromLocal8Bit(std::strerror(errno)));
    }
  }
  if (!success) remove_database(part_path_);
  emit finished_signal(success, message);
}

}  // namespace velmar::packer
