#pragma once
// The download job: fetches the tiles of a region over a zoom range from one or more map
// sources on a pool of fetch threads, composites or crops them, and writes them in batches
// into the job's tile store.
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "core/jobs/download_params.h"
#include "core/jobs/task_model.h"
#include "utils/http_client.h"

namespace velmar {

class TileCache;
class TileServiceManager;
class TileRegion;

class DownloadTask : public BaseTask {
  Q_OBJECT

 public:
  static constexpr int BATCH_SIZE = 500;
  static constexpr int DEFAULT_THREADS = 8;
  static constexpr int MAX_THREADS = 16;

  explicit DownloadTask(const QString& task_id = QString(), const QString& task_name = QString(),
                        QObject* parent = nullptr);
  ~DownloadTask() override;

  void set_source_catalog(TileServiceManager* catalog);
  TileServiceManager* source_catalog() const { return catalog_.data(); }

  // Keeps the parameters, creates the save folder, opens the store and writes its metadata.
  // Failures leave the job without a store and with its error text (it fails when run).
  void set_download_params(const DownloadParams& params);
  // The same from a JSON record; a record without its box or zoom range is kept as given and
  // the job fails with "数据库初始化失败: 缺少参数 <key>".
  void set_params(const ordered_json& params) override;
  // The typed parameters; absent when the record lacks a required key.
  const std::optional<DownloadParams>& download_params() const { return download_params_; }

  void update_export_progress(qint64 current, qint64 total);
  void set_export_completed(bool completed = true);
  // (current, total, percent, completed)
  std::tuple<qint64, qint64, int, bool> get_export_progress() const;

  std::optional<QString> get_cache_path() const;
  TileCache* cache() const { return cache_.get(); }
  // Where the store lives or would live, also when it could not be opened.
  QString store_path() const { return cache_path_; }
  // Closes the calling thread's store connection and drops the store (the job's thread must
  // have ended).
  void close_cache();
  // Opens the store again at its old path (a restart that could not delete it).
  void reopen_cache();

  // Rebuilds a job from its saved record; null when the record cannot be read.
  static DownloadTask* from_dict(const TaskRecord& record);
  // The store's file name for a job name: characters that files cannot carry removed,
  // blanks trimmed, "task" when nothing remains, then ".db".
  static QString cache_file_name(const QString& task_name);

  // One layer of a tile: the catalogue's template with token for its name, else its own.
  struct Source {
    QString name;
    QString url_template;
    MapSourceEntry entry;  // as given in map_sources (turn kept for the layer order)
    std::shared_ptr<net::HttpClient> client;
  };
  // Result of one tile.
  struct TileResult {
    int z = 0, x = 0, y = 0;
    bool ok = false;       // false: the tile failed
    QByteArray data;       // empty with ok: already in the store, nothing to write
    QString format;
  };

  // One layer's bytes: a "file://" path read whole, or an HTTP GET with the retry rules.
  std::optional<QByteArray> _fetch_single_tile(const Source& source, int z, int x, int y, double timeout_s);
  std::optional<QByteArray> _composite_tile(int z, int x, int y);
  TileResult _download_single_tile(int z, int x, int y);

 protected slots:
  void _run() override;

 private:
  struct RunState;
  bool prepare_sources(QString* error);
  QString effective_template(const MapSourceEntry& entry) const;
  void open_store(const QString& save_path, const QString& task_name);
  // Polygons, cropping and sources recorded in the store replace those of the saved record.
  void take_store_description();
  void run_fetch_pool(RunState& st);

  std::optional<DownloadParams> download_params_;
  QString params_error_;  // why the record has no typed parameters
  QPointer<TileServiceManager> catalog_;
  std::unique_ptr<TileCache> cache_;
  QString cache_path_;
  // Sources of the current run, in stacking order for compositing (bottom first) when there
  // are several; set up at the start of each run.
  std::vector<Source> sources_;
  std::vector<Source> stack_;
  double timeout_s_ = 10.0;
  bool crop_ = false;
  std::shared_ptr<const TileRegion> region_;
  QString image_format_ = QStringLiteral("png");
};

}  // namespace velmar
