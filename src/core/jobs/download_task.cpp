/*
 * Runs a tile download job and keeps its tile store in step with its parameters. Setting
 * parameters opens the store and records what is to be fetched; `from_dict` rebuilds a saved job
 * and lets that record override the saved values. `_run` needs an open store and a catalogue,
 * prepares the layer stack and the tile list, then starts the pool. There one feeder thread passes
 * tiles to the fetch threads, which hand results to the job's own thread for batched writing. The
 * stack, crop settings and timeout are set before those threads start and only read by them.
 */
#include "core/jobs/download_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/store/tile_cache.h"
#include "core/tiles/tile_imaging.h"
#include "core/tiles/tile_list.h"
#include "core/tiles/tile_url.h"
#include "core/jobs/tile_request.h"
#include "core/catalog/tile_service_manager.h"
#include "utils/bounded_queue.h"
#include "utils/json_read.h"
#include "utils/logging.h"
#include "utils/settings.h"

namespace velmar {

namespace {

Logger& lg() { return get_logger(QStringLiteral("fetch_job")); }

// Setting: the home page sent as Referer.
constexpr const char* kRefererKey = "download/referer";
constexpr const char* kRefererBuiltin = "https://www.tianditu.gov.cn/";

// An HTTP body shorter than this counts as a failed tile, even with status 200.
constexpr int kMinTileBytes = 100;

}  // namespace

// ---- construction and parameters

DownloadTask::DownloadTask(const QString& task_id, const QString& task_name, QObject* parent)
    : BaseTask(task_id, task_name, TaskType::DOWNLOAD, parent) {}

// The run has to end before members are destroyed, because its threads use the store and the layer
// stack.
DownloadTask::~DownloadTask() {
  halt_and_wait();
  if (cache_) cache_->close();
}

void DownloadTask::set_source_catalog(TileServiceManager* catalog) { catalog_ = catalog; }

QString DownloadTask::cache_file_name(const QString& task_name) {
  QString name = task_name;
  for (QChar c : QStringLiteral("\\/*?:\"<>|")) name.remove(c);
  name = name.trimmed();
  if (name.isEmpty()) name = QStringLiteral("task");
  return name + QStringLiteral(".db");
}

// Empty while no store is held, whereas `store_path` still answers then.
std::optional<QString> DownloadTask::get_cache_path() const {
  if (!cache_) return std::nullopt;
  return cache_->db_path();
}

// An error on closing is only logged and the store is dropped all the same. The path is taken from
// the store before the reset, because `reopen_cache` needs it afterwards.
void DownloadTask::close_cache() {
  if (!cache_) return;
  try {
    cache_->close();
  } catch (const std::exception& e) {
    LOG_WARNING(lg(), QStringLiteral("关闭 cache 失败: %1").arg(QString::fromUtf8(e.what())));
  }
  cache_path_ = cache_->db_path();
  cache_.reset();
}

// Does nothing when a store is held or no path is known. If opening fails the job stays without a
// store, and `_run` then ends it at its first check.
void DownloadTask::reopen_cache() {
  if (cache_ || cache_path_.isEmpty()) return;
  try {
    cache_ = std::make_unique<TileCache>(cache_path_);
  } catch (const std::exception& e) {
    LOG_ERROR(lg(), QStringLiteral("数据库初始化失败: %1").arg(QString::fromUtf8(e.what())));
  }
}

void DownloadTask::set_params(const ordered_json& params) {
  QString error;
  if (auto typed = DownloadParams::from_json(params, &error)) {
    set_download_params(*typed);
    return;
  }
  // A record without its box or zoom range: kept as given, the job fails when run.
  BaseTask::set_params(params);
  // Has to be cleared before `open_store`, which takes the absence of typed parameters as the sign
  // to record the raw sources and then fail with `params_error_`.
  download_params_.reset();
  params_error_ = error;
  open_store(json_read::text_or(params, "save_path"),
             json_read::text_or(params, "task_name", QStringLiteral("未命名任务")));
}

// Both forms of the parameters are set before `open_store`, since it reads the members and not
// just its arguments.
void DownloadTask::set_download_params(const DownloadParams& params) {
  BaseTask::set_params(params.to_json());
  download_params_ = params;
  params_error_.clear();
  open_store(params.save_path, params.task_name);
}

// Replaces the current store with the one for the given folder and name. The path is set before
// the folder is created, so `store_path` answers even when that fails; in that case `cache_` stays
// null.
void DownloadTask::open_store(const QString& save_path, const QString& task_name) {
  if (cache_) close_cache();
  cache_path_.clear();
  const QString path = QDir(save_path).filePath(cache_file_name(task_name));
  cache_path_ = path;
  if (save_path.isEmpty() || !QDir().mkpath(save_path)) {
    set_error_message(QStringLiteral("保存目录创建失败: %1").arg(save_path));
    return;
  }
  try {
    // Held locally until all metadata is written. An exception on the way destroys it and leaves
    // `cache_` null, so a half-described store is not used for a run.
    auto cache = std::make_unique<TileCache>(path);
    const DownloadParams* p = download_params_ ? &*download_params_ : nullptr;
    const ordered_json* raw_sources = json_read::member(params_, "map_sources");
    // Typed sources come first, then the record's own value, then an empty array.
    const ordered_json sources = p ? p->map_sources_json() : raw_sources ? *raw_sources : ordered_json::array();
    cache->set_metadata(QStringLiteral("map_sources"), QString::fromStdString(dump_json(sources)));
    // Thrown only after the sources are written, so the store file still tells which layers were
    // wanted. The handler below turns it into the job's error text.
    if (!p) throw std::runtime_error(params_error_.toStdString());
    cache->set_metadata(QStringLiteral("min_zoom"), QString::number(p->min_zoom));
    cache->set_metadata(QStringLiteral("max_zoom"), QString::number(p->max_zoom));
    cache->set_metadata(QStringLiteral("min_lat"), p->min_lat.text());
    cache->set_metadata(QStringLiteral("max_lat"), p->max_lat.text());
    cache->set_metadata(QStringLiteral("min_lon"), p->min_lon.text());
    cache->set_metadata(QStringLiteral("max_lon"), p->max_lon.text());
    if (p->has_polygons())
      cache->set_metadata(QStringLiteral("polygons"),
                          QString::fromStdString(dump_json(polygon_list_to_json(*p->polygons))));
    // `take_store_description` reads this text back, ignoring case.
    cache->set_metadata(QStringLiteral("enable_crop"),
                        p->enable_crop ? QStringLiteral("True") : QStringLiteral("False"));
    cache_ = std::move(cache);
  } catch (const std::exception& e) {
    const QString msg = QStringLiteral("数据库初始化失败: %1").arg(QString::fromUtf8(e.what()));
    LOG_ERROR(lg(), msg);
    set_error_message(msg);
  }
}

void DownloadTask::update_export_progress(qint64 current, qint64 total) {
  ordered_json patch = ordered_json::object();
  patch["export_current"] = current;
  patch["export_total"] = total;
  // Integer division rounds down: 50 of 200 gives 25, and 199 of 200 gives 99. A total of zero
  // gives 0 and avoids the division.
  patch["export_progress"] = total > 0 ? static_cast<int>(current * 100 / total) : 0;
  progress_.update(patch);
  touch();
}

// Completion forces the percentage to 100 whatever the counts say; withdrawing it leaves the
// percentage as it was.
void DownloadTask::set_export_completed(bool completed) {
  ordered_json patch = ordered_json::object();
  patch["export_completed"] = completed;
  if (completed) patch["export_progress"] = 100;
  progress_.update(patch);
  touch();
}

std::tuple<qint64, qint64, int, bool> DownloadTask::get_export_progress() const {
  return {qint64(progress_.get_int("export_current")), qint64(progress_.get_int("export_total")),
          int(progress_.get_int("export_progress")), progress_.get_bool("export_completed")};
}

// An unknown status, unparsable JSON, or JSON that is not an object gives null. Empty texts count
// as empty objects, and a store that won't open is only logged. The new job has no parent, so the
// caller owns it.
DownloadTask* DownloadTask::from_dict(const TaskRecord& record) {
  TaskStatus status;
  if (!task_status_from_text(record.status, &status)) return nullptr;
  ordered_json params = ordered_json::object();
  ordered_json progress = ordered_json::object();
  try {
    if (!record.params.isEmpty()) params = ordered_json::parse(record.params.toStdString());
    if (!record.progress_data.isEmpty()) progress = ordered_json::parse(record.progress_data.toStdString());
  } catch (const std::exception&) {
    return nullptr;
  }
  if (!params.is_object() || !progress.is_object()) return nullptr;

  auto* task = new DownloadTask(record.task_id, record.task_name);
  task->status_ = status;
  // A record that lacks a required key still gives a job. The reason is kept in `params_error_`,
  // which `_run` reports if the job is started.
  task->download_params_ = DownloadParams::from_json(params, &task->params_error_);
  task->params_ = params;
  task->progress_.replace(progress);
  task->set_error_message(record.error_message);

  const QString save_path = json_read::text_or(params, "save_path");
  if (!save_path.isEmpty()) {
    const QString path = QDir(save_path).filePath(cache_file_name(record.task_name));
    task->cache_path_ = path;
    if (QFileInfo::exists(path)) {
      try {
        task->cache_ = std::make_unique<TileCache>(path);
        // What the store says it was asked to fetch wins over the saved parameters.
        if (task->download_params_) task->take_store_description();
        // Only `close` is called here and the object is kept, so `_run` finds a store. The handler
        // below drops it when opening or reading failed.
        task->cache_->close();
      } catch (const std::exception& e) {
        LOG_WARNING(lg(), QStringLiteral("打开任务缓存失败 %1: %2").arg(path, QString::fromUtf8(e.what())));
        task->cache_.reset();
      }
    }
  }
  // Writes the typed values back, so that the JSON form also shows what the store replaced.
  if (task->download_params_) task->params_ = task->download_params_->to_json();
  task->restore(task_time_from_text(record.created_time), task_time_from_text(record.updated_time));
  return task;
}

// Needs both typed parameters and a store. Parsing is told not to throw: bad text yields a
// discarded value, which is not an array, so the saved value stays. An empty source list doesn't
// replace the saved one either.
void DownloadTask::take_store_description() {
  DownloadParams& p = *download_params_;
  if (auto v = cache_->get_metadata(QStringLiteral("polygons")); v && !v->isEmpty()) {
    const ordered_json polygons = ordered_json::parse(v->toStdString(), nullptr, false);
    if (polygons.is_array()) p.polygons = polygon_list_from_json(polygons);
  }
  if (auto v = cache_->get_metadata(QStringLiteral("enable_crop"))) p.enable_crop = v->toLower() == QLatin1String("true");
  if (auto v = cache_->get_metadata(QStringLiteral("map_sources")); v && !v->isEmpty()) {
    const ordered_json sources = ordered_json::parse(v->toStdString(), nullptr, false);
    if (sources.is_array() && !sources.empty()) p.map_sources = DownloadParams::map_sources_from_json(sources);
  }
}

// ---- fetching

QString DownloadTask::effective_template(const MapSourceEntry& entry) const {
  QString tpl;
  // `catalog_` is a QPointer and turns null when the catalogue is deleted; the entry's own
  // template is then used, as it is when the catalogue gives an empty one.
  if (catalog_) tpl = catalog_->get_map_url_template_with_token(entry.name, true);
  if (tpl.isEmpty()) tpl = entry.url_template;
  return tpl;
}

std::optional<QByteArray> DownloadTask::_fetch_single_tile(const Source& source, int z, int x, int y,
                                                           double timeout_s) {
  const QString url = build_url(source.url_template, z, x, y);
  const auto fail = [&](const QString& why) {
    LOG_DEBUG(lg(), QStringLiteral("下载瓦片失败 %1/%2/%3: %4").arg(z).arg(x).arg(y).arg(why));
    return std::optional<QByteArray>();
  };
  if (url.startsWith(QLatin1String("file://"))) {
    QString path = url.mid(7);
    // "file:///C:/..." and "file://C:/..." name the same file.
    if (path.startsWith(QLatin1Char('/')) && path.size() >= 3 && path[2] == QLatin1Char(':')) path = path.mid(1);
    QFile f(path);
    if (!f.exists()) {
      LOG_WARNING(lg(), QStringLiteral("本地瓦片不存在: %1").arg(redact_url(url)));
      return std::nullopt;
    }
    if (!f.open(QIODevice::ReadOnly)) return fail(f.errorString());
    return f.readAll();
  }
  net::HttpRequest req = tile_request(url, timeout_s, QByteArrayLiteral("Mozilla/5.0"), stop_flag_ptr());
  req.headers.append({QByteArrayLiteral("Referer"),
                      settings::text(QString::fromLatin1(kRefererKey), QString::fromLatin1(kRefererBuiltin)).toUtf8()});
  const net::HttpResponse resp = source.client->request(req);
  // A request that failed is logged with its error. A completed one with another status or too
  // short a body just returns nothing, and `_composite_tile` then logs the layer.
  if (!resp.ok) return fail(resp.error);
  if (resp.status == 200 && resp.body.size() >= kMinTileBytes) return resp.body;
  return std::nullopt;
}

// All or nothing: the first layer that can't be fetched fails the whole tile, so no tile is stored
// with a layer missing. A single layer skips compositing and keeps the bytes as fetched, unless it
// is cropped.
std::optional<QByteArray> DownloadTask::_composite_tile(int z, int x, int y) {
  if (stack_.empty()) return std::nullopt;
  if (stack_.size() == 1) {
    const Source& s = stack_.front();
    auto bytes = _fetch_single_tile(s, z, x, y, timeout_s_);
    if (!bytes) {
      add_log(QStringLiteral("ERROR"), QStringLiteral("图层 %1 下载失败").arg(s.name));
      return std::nullopt;
    }
    if (crop_ && region_) return crop_tile_to_polygon(*bytes, z, x, y, *region_, image_format_);
    return bytes;
  }
  // Filled in the order of `stack_`, bottom layer first.
  QList<QByteArray> layers;
  for (const Source& s : stack_) {
    auto bytes = _fetch_single_tile(s, z, x, y, timeout_s_);
    if (!bytes) {
      add_log(QStringLiteral("ERROR"), QStringLiteral("图层 %1 下载失败").arg(s.name));
      return std::nullopt;
    }
    layers.push_back(std::move(*bytes));
  }
  QString error;
  QByteArray png = composite_layers(layers, &error);
  if (png.isEmpty()) {
    add_log(QStringLiteral("ERROR"), QStringLiteral("合成瓦片失败: %1").arg(error));
    return std::nullopt;
  }
  return png;
}

// `ok` starts as false, so an early return reports a failed tile; a stop seen here takes that way
// too.
DownloadTask::TileResult DownloadTask::_download_single_tile(int z, int x, int y) {
  TileResult r;
  r.z = z;
  r.x = x;
  r.y = y;
  if (check_stopped()) return r;
  // With one layer, a stored tile comes back as ok without data, which the writer counts but
  // doesn't write. With several, its bytes are returned and pass through the writer again; if they
  // are missing or empty, the tile is fetched anew.
  if (cache_->tile_exists(z, x, y)) {
    if (stack_.size() > 1) {
      auto stored = cache_->get_tile(z, x, y);
      if (stored && !stored->isEmpty()) {
        r.ok = true;
        r.data = *stored;
        r.format = QStringLiteral("png");
        return r;
      }
    } else {
      r.ok = true;  // already stored: nothing to fetch or write
      r.format = QStringLiteral("png");
      return r;
    }
  }
  auto bytes = _composite_tile(z, x, y);
  if (!bytes) return r;
  r.ok = true;
  r.data = std::move(*bytes);
  r.format = image_format_;
  return r;
}

// ---- the run

struct DownloadTask::RunState {
  explicit RunState(TileList l) : list(std::move(l)) {}
  TileList list;
  std::int64_t total = 0;
  int threads = DEFAULT_THREADS;
  std::int64_t stored = 0;
  std::int64_t failed = 0;
  // Guards `failure`, which fetch threads set and the job's thread reads. The counters need no
  // lock, as only the writing thread changes them.
  QMutex failure_mutex;
  QString failure;  // set once: a failure that ends the run (not a user stop)
  // The first reason wins. An empty reason gets a placeholder text, because empty means that
  // nothing failed.
  void fail(const QString& why) {
    QMutexLocker l(&failure_mutex);
    if (failure.isEmpty()) failure = why.isEmpty() ? QStringLiteral("未知错误") : why;
  }
  QString failure_text() {
    QMutexLocker l(&failure_mutex);
    return failure;
  }
};

// Works in two passes. The first builds one source per name, the second one layer per entry. If
// two entries are named A, both layers use the client and template of the later one. Returns false
// with `stack_` still empty when a layer code can't be read.
bool DownloadTask::prepare_sources(QString* error) {
  sources_.clear();
  stack_.clear();
  const std::vector<MapSourceEntry>& entries = download_params_->map_sources;
  // One client and template per source name; a later entry of a name replaces an earlier one.
  for (const auto& entry : entries) {
    Source s;
    s.name = entry.name;
    s.url_template = effective_template(entry);
    s.entry = entry;
    s.client = std::make_shared<net::HttpClient>();
    auto same = std::find_if(sources_.begin(), sources_.end(), [&](const Source& o) { return o.name == s.name; });
    if (same != sources_.end()) *same = s; else sources_.push_back(s);
  }
  // The layers of a tile in map_sources order, each with the client and template of its
  // name, stacked by layer priority (highest at the bottom, ties in the given order).
  std::vector<Source> layers;
  std::vector<int> priorities;
  for (const auto& entry : entries) {
    // Finds a match for each entry, because the first pass stored a source under every name.
    auto it = std::find_if(sources_.begin(), sources_.end(), [&](const Source& o) { return o.name == entry.name; });
    Source s = *it;
    // Puts back this entry's own data, since the source found may carry that of a later entry with
    // the same name.
    s.entry = entry;
    const std::optional<int> priority = turn_priority(entry.turn, entry.name, error);
    if (!priority) return false;  // a layer-order code that is not a number ends the job
    priorities.push_back(*priority);
    layers.push_back(std::move(s));
  }
  for (size_t i : layer_order(priorities)) stack_.push_back(layers[i]);
  return true;
}

// Each way out calls `finish` once with the outcome. The first checks come before `begin_running`,
// so a job without store or catalogue ends without being marked as running.
void DownloadTask::_run() {
  if (!cache_) {
    const QString msg = error_message();
    finish(false, msg.isEmpty() ? QStringLiteral("缓存未初始化") : msg);
    return;
  }
  if (!catalog_) {
    finish(false, QStringLiteral("地图服务未初始化，无法下载"));
    return;
  }
  if (!begin_running()) {
    finish(false, QStringLiteral("用户停止"));
    return;
  }

  try {
    // Reached by a job from `from_dict` whose store opened although its record lacks a required
    // key.
    if (!download_params_) throw std::runtime_error(params_error_.toStdString());
    const DownloadParams& p = *download_params_;
    QString error;
    if (!prepare_sources(&error)) {
      cache_->close();
      finish(false, error);
      return;
    }
    timeout_s_ = p.timeout_s();
    image_format_ = p.image_format;
    const bool enable_crop = p.enable_crop;
    // Left empty unless cropping is on, so polygons of a job without cropping don't reach the tile
    // list.
    const PolygonList polygons = enable_crop && p.has_polygons() ? *p.polygons : PolygonList();
    TileList list =
        get_tile_list(p.min_zoom, p.max_zoom, p.min_lat, p.max_lat, p.min_lon, p.max_lon, polygons, enable_crop);
    // Read before the list is moved into the run state below.
    region_ = list.region();
    // Tiles are cut only in PNG jobs that have polygons and a region; other formats keep whole
    // tiles.
    crop_ = enable_crop && image_format_ == QLatin1String("png") && !polygons.empty() && region_;

    RunState st(std::move(list));
    st.total = st.list.total();
    if (st.total == 0) {
      cache_->close();
      finish(false, QStringLiteral("没有需要下载的瓦片"));
      return;
    }
    // A saved value of 0 gives one thread, and 40 gives 16.
    st.threads = std::clamp(p.threads, 1, MAX_THREADS);
    run_fetch_pool(st);

    cache_->close();
    // Checked before the stop flag, because a failure in the pool raises that flag too and would
    // otherwise be reported as a user stop.
    const QString failure = st.failure_text();
    if (!failure.isEmpty()) {
      LOG_ERROR(lg(), QStringLiteral("下载异常: %1").arg(failure));
      finish(false, failure);
    } else if (check_stopped()) {
      finish(false, QStringLiteral("用户停止"));
    } else {
      // Failed tiles alone don't fail the job; they only show in the count of the message.
      finish(true, QStringLiteral("下载完成，成功 %1，失败 %2").arg(st.stored).arg(st.failed));
    }
  } catch (const std::exception& e) {
    const QString msg = QString::fromUtf8(e.what());
    LOG_EXCEPTION(lg(), QStringLiteral("下载异常: %1").arg(msg), e);
    if (cache_) cache_->close();
    finish(false, msg);
  }
}

// The calling thread is the writer. A normal end travels down the queues: the feeder closes
// `tiles`, the last fetcher closes `results`, and the writing loop runs dry. A stop or failure
// ends it through the stop flag, which the queue waits are given as their condition. `st` and the
// locals are captured by reference, so both joins must happen before this returns.
void DownloadTask::run_fetch_pool(RunState& st) {
  const std::atomic<bool>& stop = *stop_flag_ptr();
  // Bounded hand-over both ways: the list is read lazily and fetched tiles wait for the
  // writer in a short queue, so memory does not grow with the size of the job.
  BoundedQueue<Tile> tiles(size_t(st.threads) * 4);
  // With 8 threads up to 32 tiles and 64 results can wait.
  BoundedQueue<TileResult> results(size_t(st.threads) * 8);
  std::atomic<int> live{st.threads};
  const auto stopped = [&stop] { return stop.load(); };

  std::thread feeder([&] {
    TileList::Cursor cur = st.list.begin();
    Tile t;
    while (!stop && cur.next(&t))
      if (!tiles.push_until(Tile(t), stopped)) break;
    // Reached on a stop as well as at the end of the list, so fetchers waiting for a tile are
    // released.
    tiles.close();
  });

  std::vector<std::thread> fetchers;
  for (int i = 0; i < st.threads; ++i) {
    fetchers.emplace_back([&] {
      for (;;) {
        // A paused job takes no new tiles, so pausing also stops its network traffic.
        wait_while_paused();
        // Tested after the pause, since a job may be stopped while it is paused.
        if (stop) break;
        const std::optional<Tile> next = tiles.pop_until(stopped);
        if (!next) break;
        const Tile& t = *next;
        TileResult r;
        try {
          r = _download_single_tile(t.z, t.x, t.y);
        } catch (const std::exception& e) {
          // An exception leaving a thread function would terminate the program, so it is recorded
          // as the failure of the run and the other threads are told to stop.
          st.fail(QString::fromUtf8(e.what()));
          raise_stop_flag();
          break;
        }
        if (!results.push_until(std::move(r), stopped)) break;
      }
      // Errors are swallowed so that the countdown below is reached; without it `results` would
      // stay open.
      try {
        cache_->close();  // this thread's connection
      } catch (...) {
      }
      // The atomic decrement returns the new count, so exactly one fetcher sees 0. Closing earlier
      // would cut off results of fetchers still working.
      if (--live == 0) results.close();
    });
  }

  std::vector<TileRecord> batch;
  batch.reserve(BATCH_SIZE);
  // Returns true for an empty batch. `download_completed` moves only after a successful write, and
  // its count includes tiles that were already in the store.
  const auto write_batch = [&]() -> bool {
    if (batch.empty()) return true;
    QString err;
    const int n = cache_->put_tiles_batch(batch, &err);
    if (n != int(batch.size())) {
      // Nothing of the batch is in the store: the job fails, and a resumed run fetches
      // these tiles again because the store does not hold them.
      st.fail(err.isEmpty() ? QStringLiteral("批量存储瓦片失败") : err);
      return false;
    }
    batch.clear();
    progress_.set("download_completed", st.stored);
    return true;
  };

  while (!stop) {
    std::optional<TileResult> next = results.pop_until(stopped);
    if (!next) break;
    TileResult& r = *next;
    // The writer pauses as well; the bounded `results` queue then holds back fetchers that still
    // finish a tile.
    check_pause();
    if (r.ok) {
      if (!r.data.isEmpty()) batch.push_back(TileRecord{r.z, r.x, r.y, std::move(r.data), r.format});
      ++st.stored;
    } else {
      ++st.failed;
    }
    // Failed tiles count as done, so progress reaches the total even with failures. 150 of 400
    // gives 37 percent, rounded down.
    const std::int64_t current = st.stored + st.failed;
    ordered_json patch = ordered_json::object();
    patch["download_progress"] = current * 100 / st.total;
    patch["download_current"] = current;
    patch["download_total"] = st.total;
    progress_.update(patch);
    update_progress(current, st.total);
    if (int(batch.size()) >= BATCH_SIZE && !write_batch()) break;
  }

  // Every way out ends the fetch threads before the last batch is written.
  if (!st.failure_text().isEmpty()) raise_stop_flag();
  // The joins rely on the flag raised above. After a failed write nobody takes from `results`, so
  // fetchers could wait forever on a full queue.
  feeder.join();
  for (auto& f : fetchers) f.join();
  // Also runs after a user stop, so tiles already batched are kept for a later run. After a
  // failure the rest is not written.
  if (st.failure_text().isEmpty()) write_batch();
}

}  // namespace velmar
