/*
 * Wraps the GDAL calls for opening vector files and reading error texts, and moves finished files
 * from a work folder to their final one. Opening a file registers the drivers first, so its
 * callers need not do so themselves.
 */
#include "ui/map/ogr_support.h"

#include <QDir>
#include <QFile>
#include <cpl_error.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace velmar::ui::ogr {

void ensure_gdal() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

QString error_text(const QString& what) {
  const char* msg = CPLGetLastErrorMsg();
  return (msg && *msg) ? what + QStringLiteral(": ") + QString::fromUtf8(msg) : what;
}

DatasetPtr open_vector(const QString& path, const QStringList& open_options) {
  ensure_gdal();
  std::vector<QByteArray> held;
  std::vector<const char*> options;
  for (const QString& o : open_options) held.push_back(o.toUtf8());
  // These pointers borrow from `held`, so it must outlive the open call; the null added last ends
  // the list for GDAL.
  for (const QByteArray& o : held) options.push_back(o.constData());
  options.push_back(nullptr);
  return DatasetPtr(static_cast<GDALDataset*>(GDALOpenEx(
      QFile::encodeName(path).constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, options.data(), nullptr)));
}

bool publish(const QString& work_dir, const QString& out_dir, const QStringList& names, const QStringList& stale,
             QString* error) {
  // Files move one by one: after a failure the earlier ones are already in place and no stale file
  // has been removed.
  for (const QString& name : names) {
    const QString from = QDir(work_dir).filePath(name);
    const QString to = QDir(out_dir).filePath(name);
    // rename(2) replaces the old file in one step.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
      if (error) *error = QStringLiteral("无法写入 %1: %2").arg(to, QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
  }
  for (const QString& name : stale)
    if (!names.contains(name)) QFile::remove(QDir(out_dir).filePath(name));
  return true;
}

}  // namespace velmar::ui::ogr
