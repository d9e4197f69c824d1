#pragma once
// The two workers that talk to the update service: the manifest check and the archive download.
// Both run on their own QThread and report only through signals.
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <climits>
#include <utility>

namespace velmar::update {

// Base addresses of the update service, tried in order (setting "update/servers").
QStringList update_servers();

class UpdateChecker : public QThread {
  Q_OBJECT
 public:
  explicit UpdateChecker(QString current_version, QObject* parent = nullptr);

  // Blocking fetch and signature check of the first server that gives a verified manifest,
  // without a version comparison. (manifest with _server_base, "") or ({}, error text).
  static std::pair<QVariantMap, QString> fetch_version_info_sync();

  const QString current_version;

 signals:
  void update_available(const QVariantMap& manifest);
  void no_update();
  void error(const QString& message);

 protected:
  void run() override;
};

class UpdateDownloader : public QThread {
  Q_OBJECT
 public:
  UpdateDownloader(QString update_url, QString expected_sha256, QObject* parent = nullptr);
  // `expected_size`: the signed manifest's `size` in bytes; a body longer than that fails as it
  // streams in. 0 when the manifest gives none: the body may then reach MAX_ARCHIVE_BYTES.
  UpdateDownloader(QString update_url, QString expected_sha256, qint64 expected_size, QObject* parent = nullptr);

  // Asks the running download to stop before its next block (and before the hand-off).
  void cancel() { _is_cancelled = true; }

  // The file to download into: velmar_update.zip in the private temporary folder, created
  // exclusively; another random name when that one cannot be freed. Empty on failure.
  QString _get_temp_zip_path(QString* error = nullptr) const;

  const QString update_url;
  const QString expected_sha256;
  const qint64 expected_size = 0;
  // Progress is reported in Qt ints, so no archive may be larger.
  static constexpr qint64 MAX_ARCHIVE_BYTES = INT_MAX;
  static constexpr qint64 _progress_emit_interval = 524288;

 signals:
  void progress(int received, int total);
  void finished(bool ok, const QString& result);
  void cancelled();

 protected:
  void run() override;

 private:
  std::atomic<bool> _is_cancelled{false};
  qint64 _last_progress_emit = 0;
};

}  // namespace velmar::update
