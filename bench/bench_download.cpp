// Download job throughput beside curl on the same local tile service, and the memory of a
// job of over ten million tiles stopped after 100,000.
//
// The tile service runs in a forked process of its own, so the job's CPU time is measured
// alone: every request waits 20 ms and gets a distinct PNG of about 20 KB.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "core/jobs/download_task.h"
#include "core/store/tile_cache.h"
#include "core/tiles/tile_list.h"
#include "core/tiles/tile_math.h"
#include "core/catalog/tile_service_manager.h"

using namespace velmar;

namespace {

constexpr int kLatencyMs = 20;
constexpr int kZoom = 15;
constexpr int kCols = 160, kRows = 125;  // 20,000 tiles

std::uint32_t crc32(const std::string& data) {
  static std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put_u32(std::string& s, std::uint32_t v) {
  s.push_back(char(v >> 24));
  s.push_back(char(v >> 16));
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}

// A PNG of about 20 KB: part noise, part flat colour.
std::string base_png() {
  std::mt19937 rng(7);
  QImage img(256, 256, QImage::Format_RGB32);
  img.fill(QColor(200, 220, 240));
  QByteArray bytes;
  for (int rows = 1; rows < 256; ++rows) {
    for (int x = 0; x < 256; ++x) img.setPixel(x, rows - 1, rng());
    bytes.clear();
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    if (bytes.size() >= 20000) break;
  }
  return bytes.toStdString();
}

// The base PNG with a text chunk naming the tile before IEND: distinct bytes per tile.
std::string tile_png(const std::string& base, const std::string& name) {
  const size_t iend = base.size() - 12;
  std::string chunk_body = "tEXtComment";
  chunk_body.push_back('\0');
  chunk_body += name;
  std::string chunk;
  put_u32(chunk, std::uint32_t(chunk_body.size() - 4));
  chunk += chunk_body;
  put_u32(chunk, crc32(chunk_body));
  return base.substr(0, iend) + chunk + base.substr(iend);
}

// Runs the tile service in a child process; returns its pid and writes its port.
pid_t start_service(int* port) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string base = base_png();
    httplib::Server svr;
    svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
    svr.set_tcp_nodelay(true);  // headers and body go out in separate writes
    // /png/z/x/y.png: 20 ms, a PNG of about 20 KB; /small/...: at once, 200 bytes.
    svr.Get(R"(/png/(\d+)/(\d+)/(\d+)\.png)", [&](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLatencyMs));
      res.set_content(tile_png(base, req.matches[1].str() + "/" + req.matches[2].str() + "/" + req.matches[3].str()),
                      "image/png");
    });
    svr.Get(R"(/small/(\d+)/(\d+)/(\d+)\.png)", [&](const httplib::Request& req, httplib::Response& res) {
      std::string body = "tile " + req.matches[1].str() + "/" + req.matches[2].str() + "/" + req.matches[3].str();
      body.resize(200, '.');
      res.set_content(body, "image/png");
    });
    const int p = svr.bind_to_any_port("127.0.0.1");
    if (write(fds[1], &p, sizeof p) != sizeof p) _exit(1);
    close(fds[1]);
    svr.listen_after_bind();
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], port, sizeof *port) != sizeof *port) *port = 0;
  close(fds[0]);
  return pid;
}

double cpu_seconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Box {
  double min_lat, max_lat, min_lon, max_lon;
};

// The box of kCols x kRows tiles at kZoom, by the centres of its corner tiles.
Box bench_box() {
  const TileXY origin = lat_lon_to_tile(40.3, 116.0, kZoom);
  const LngLat nw = tile_to_lat_lon(origin.x, origin.y, kZoom);
  const LngLat nw2 = tile_to_lat_lon(origin.x + 1, origin.y + 1, kZoom);
  const LngLat se = tile_to_lat_lon(origin.x + kCols - 1, origin.y + kRows - 1, kZoom);
  const LngLat se2 = tile_to_lat_lon(origin.x + kCols, origin.y + kRows, kZoom);
  return Box{(se.lat + se2.lat) / 2, (nw.lat + nw2.lat) / 2, (nw.lng + nw2.lng) / 2, (se.lng + se2.lng) / 2};
}

ordered_json job_params(const QString& name, const QString& save, const QString& tpl, int zmin, int zmax,
                        const Box& b, int threads) {
  ordered_json p = ordered_json::object();
  p["task_name"] = name.toStdString();
  p["save_path"] = save.toStdString();
  p["map_sources"] = ordered_json::array({{{"name", "bench"}, {"url_template", tpl.toStdString()}, {"crs", "WGS84"}}});
  p["min_zoom"] = zmin;
  p["max_zoom"] = zmax;
  p["min_lat"] = b.min_lat;
  p["max_lat"] = b.max_lat;
  p["min_lon"] = b.min_lon;
  p["max_lon"] = b.max_lon;
  p["polygons"] = nullptr;
  p["enable_crop"] = false;
  p["threads"] = threads;
  return p;
}

bool ended(const BaseTask& t) {
  return t.status() == TaskStatus::COMPLETED || t.status() == TaskStatus::FAILED;
}

void wait_end(DownloadTask& t, std::int64_t stop_after = -1) {
  while (!ended(t)) {
    QCoreApplication::processEvents();
    if (stop_after >= 0 && t.progress_data().get_int("download_current") >= stop_after &&
        t.status() == TaskStatus::RUNNING)
      t.stop();
    QThread::msleep(5);
  }
}

void figure(const char* name, double value) { std::printf("FIGURE %s %.3f\n", name, value); std::fflush(stdout); }

// One job over the 20,000 tiles: tiles per second and CPU seconds per 1,000 tiles.
std::pair<double, double> run_job(TileServiceManager& catalog, const QString& base, const QString& work, int threads) {
  const QString save = QDir(work).filePath(QStringLiteral("job%1").arg(threads));
  DownloadTask task(QString(), QStringLiteral("bench%1").arg(threads));
  task.set_source_catalog(&catalog);
  task.set_params(job_params(task.task_name(), save, base + "/png/{z}/{x}/{y}.png", kZoom, kZoom, bench_box(), threads));
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  QElapsedTimer timer;
  timer.start();
  task.start();
  wait_end(task);
  const double wall = timer.nsecsElapsed() / 1e9;
  const double cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
  const qint64 stored = task.cache()->get_tile_count();
  if (task.status() != TaskStatus::COMPLETED || stored != kCols * kRows)
    std::fprintf(stderr, "job with %d threads: %s, %lld tiles\n", threads, qPrintable(task.error_message()),
                 static_cast<long long>(stored));
  task.close_cache();
  QDir(save).removeRecursively();
  return {stored / wall, cpu / (stored / 1000.0)};
}

// curl over the same 20,000 tiles: tiles per second and CPU seconds per 1,000 tiles, its user and
// system time read the way the job's are (rusage), here of the reaped child.
std::pair<double, double> run_curl(const QString& base, const QString& work) {
  const QString out = QDir(work).filePath("curl");
  QDir().mkpath(out);
  const QString cfg = QDir(work).filePath("curl.cfg");
  QFile f(cfg);
  f.open(QIODevice::WriteOnly);
  const TileXY origin = lat_lon_to_tile(bench_box().max_lat, bench_box().min_lon, kZoom);
  for (int x = origin.x; x < origin.x + kCols; ++x) {
    for (int y = origin.y; y < origin.y + kRows; ++y) {
      f.write(QStringLiteral("url = \"%1/png/%2/%3/%4.png\"\noutput = \"%5/%2_%3_%4.png\"\n")
                  .arg(base).arg(kZoom).arg(x).arg(y).arg(out).toUtf8());
    }
  }
  f.close();
  const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
  QElapsedTimer timer;
  timer.start();
  QProcess curl;
  curl.start("curl", {"--parallel", "--parallel-max", "8", "-s", "-K", cfg});
  curl.waitForFinished(-1);
  const double wall = timer.nsecsElapsed() / 1e9;
  const double cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu0;  // curl is the only child reaped meanwhile
  const int files = QDir(out).entryList(QDir::Files).size();
  if (files != kCols * kRows) std::fprintf(stderr, "curl fetched %d files\n", files);
  QDir(out).removeRecursively();
  return {files / wall, files > 0 ? cpu / (files / 1000.0) : 0.0};
}

// A job whose box holds over ten million tiles, stopped after 100,000; run in a process of its
// own so its peak resident memory is its own.
int big_job(const QString& base) {
  QTemporaryDir work;
  TileServiceManager catalog;
  const Box china{18.0, 45.0, 100.0, 130.0};
  DownloadTask task(QString(), "big");
  task.set_source_catalog(&catalog);
  task.set_params(job_params("big", work.path(), base + "/small/{z}/{x}/{y}.png", 10, 15, china, 16));
  const qint64 total = get_tile_list_rect(10, 15, china.min_lat, china.max_lat, china.min_lon, china.max_lon).total();
  task.start();
  wait_end(task, 100000);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("FIGURE big_job_tiles_in_box %lld\n", static_cast<long long>(total));
  std::printf("FIGURE big_job_tiles_handled %lld\n", static_cast<long long>(task.progress_data().get_int("download_current")));
  std::printf("FIGURE big_job_peak_rss_mb %.1f\n", ru.ru_maxrss / 1024.0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  // Never the real per-user folder.
  static QTemporaryDir appdata;
  qputenv("APPDATA", QFile::encodeName(appdata.path()));

  if (argc == 3 && std::strcmp(argv[1], "--big-job") == 0) {
    QCoreApplication app(argc, argv);
    return big_job(QString::fromLocal8Bit(argv[2]));
  }

  int port = 0;
  const pid_t server = start_service(&port);
  if (server <= 0 || port <= 0) {
    std::fprintf(stderr, "tile service did not start\n");
    return 1;
  }
  QCoreApplication app(argc, argv);
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
  QTemporaryDir work;
  TileServiceManager catalog;

  const auto [curl_tps, curl_cpu] = run_curl(base, work.path());
  const auto [tps8, cpu8] = run_job(catalog, base, work.path(), 8);
  const auto [tps16, cpu16] = run_job(catalog, base, work.path(), 16);
  figure("tiles", kCols * kRows);
  figure("tile_latency_ms", kLatencyMs);
  figure("curl_parallel8_tiles_per_s", curl_tps);
  figure("job_threads8_tiles_per_s", tps8);
  figure("job_threads16_tiles_per_s", tps16);
  figure("ratio_vs_curl", tps8 / curl_tps);
  figure("job_threads8_cpu_s_per_1000_tiles", cpu8);
  figure("job_threads16_cpu_s_per_1000_tiles", cpu16);
  figure("curl_parallel8_cpu_s_per_1000_tiles", curl_cpu);
  figure("cpu_ratio_vs_curl", cpu8 > 0 ? curl_cpu / cpu8 : 0.0);

  QProcess big;
  big.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  big.start(QCoreApplication::applicationFilePath(), {"--big-job", base});
  big.waitForFinished(-1);
  std::fputs(big.readAllStandardOutput().constData(), stdout);

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return 0;
}
