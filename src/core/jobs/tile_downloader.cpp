/*
 * Worker threads take tiles by a shared index and queue one outcome for each, while the QThread
 * itself counts the outcomes and emits progress, so the counters need no lock. is_running makes
 * workers skip tiles not yet begun; cancel_ is passed to the requests and is raised by the
 * reporting loop after a stop, or by the destructor.
 */
#include "core/jobs/tile_downloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/jobs/tile_request.h"
#include "utils/http_client.h"

namespace velmar {

TileDownloader::TileDownloader(QObject* parent) : QThread(parent) {}

TileDownloader::~TileDownloader() {
  is_running = false;
  cancel_ = true;
  wait();
}

void TileDownloader::run() {
  const QString empty = QStringLiteral("没有需要下载的瓦片");
  if (tiles_.isEmpty()) {
    emit message_signal(empty);
    emit finished_signal(false, empty);
    return;
  }
  is_running = true;
  cancel_ = false;
  net::HttpClient client;
  const int total = tiles_.size();
  std::atomic<int> next{0};
  std::mutex m;
  std::condition_variable cv;
  std::deque<bool> outcomes;  // results waiting to be reported
  int finished_workers = 0;
  // At least one worker is needed, or the loop below would end at once with nothing fetched; 0
  // gives 1 and 100 gives 64.
  const int workers = std::clamp(max_workers, 1, 64);

  std::vector<std::thread> pool;
  for (int w = 0; w < workers; ++w) {
    // Captures the locals of run() by reference, so run() must join every worker before it
    // returns.
    pool.emplace_back([&] {
      for (;;) {
        // The atomic step gives each index to one worker only; a worker that draws total or more
        // leaves.
        const int i = next++;
        if (i >= total) break;
        const TileInfo& t = tiles_.at(i);
        bool ok = false;
        if (is_running) {
          QDir().mkpath(QFileInfo(t.filepath).absolutePath());
          if (QFileInfo::exists(t.filepath)) {
            ok = true;
          } else {
            net::HttpRequest req = tile_request(
                t.url, timeout, QByteArrayLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"),
                &cancel_);
            const net::HttpResponse resp = client.request(req);
            if (resp.success()) {
              QFile f(t.filepath);
              ok = f.open(QIODevice::WriteOnly) && f.write(resp.body) == resp.body.size();
            }
          }
        }
        std::lock_guard<std::mutex> l(m);
        outcomes.push_back(ok);
        cv.notify_one();
      }
      // Counted after the worker's last outcome is queued, so a full count with an empty queue
      // means nothing is still to come.
      std::lock_guard<std::mutex> l(m);
      ++finished_workers;
      cv.notify_one();
    });
  }

  int done = 0, succeeded = 0, failed = 0;
  for (;;) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return !outcomes.empty() || finished_workers == workers; });
    if (outcomes.empty()) break;
    const bool ok = outcomes.front();
    outcomes.pop_front();
    // Unlocked before emitting, so a directly connected receiver does not hold up the workers.
    l.unlock();
    ++done;
    ok ? ++succeeded : ++failed;
    emit progress_signal(done, total, succeeded, failed);
    // Outcomes still queued at this point are not counted: stopped after 12 of 100 results, the
    // two numbers in the final message add up to 12.
    if (!is_running) {
      cancel_ = true;  // the workers count what is left as failed without requests
      break;
    }
  }
  for (auto& t : pool) t.join();
  // Cleared here only by stop(): a stopped fetch did not do its work and says so.
  const bool stopped = !is_running.exchange(false);
  if (stopped)
    emit finished_signal(false, QStringLiteral("下载已停止！成功: %1, 失败: %2").arg(succeeded).arg(failed));
  else
    emit finished_signal(true, QStringLiteral("下载完成！成功: %1, 失败: %2").arg(succeeded).arg(failed));
}

}  // namespace velmar
