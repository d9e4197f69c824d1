/*
 * Runs each call's work on a detached thread of its own and posts the closure it returns to the
 * GUI thread's event loop. start_background counts the call and keeps a weak reference to its stop
 * flag in one mutex-guarded registry; request_stop_all_background_calls raises those flags and
 * wait_all_background_calls sleeps until the count is zero. Raising a flag only asks: work that
 * does not read its token runs to its end.
 */
#include "ui/common/background_call.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/logging.h"

namespace velmar::ui {

namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  std::vector<std::weak_ptr<std::atomic_bool>> tokens;
};

Registry& registry() {
  static auto* r = new Registry;  // outlives threads still ending at exit
  return *r;
}

}  // namespace

namespace detail {

void start_background(QObject* receiver, std::function<std::function<void()>(const StopToken&)> work) {
  auto stop = std::make_shared<std::atomic_bool>(false);
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Counted before the thread starts, so a wait that begins right after this call already
    // includes it.
    ++r.running;
    // Drops the tokens of ended calls, so the list does not grow with each call.
    r.tokens.erase(std::remove_if(r.tokens.begin(), r.tokens.end(), [](const auto& w) { return w.expired(); }),
                   r.tokens.end());
    r.tokens.push_back(stop);
  }
  QPointer<QObject> guard(receiver);
  std::thread([guard, stop, work = std::move(work)]() {
    std::function<void()> deliver;
    try {
      deliver = work(stop);
    } catch (const std::exception& e) {
      get_logger(QStringLiteral("ui.background")).exception(__FILE__, __LINE__, QStringLiteral("后台任务失败"), e);
    } catch (...) {
      LOG_ERROR(get_logger(QStringLiteral("ui.background")), QStringLiteral("后台任务失败: 未知异常"));
    }
    if (deliver && QCoreApplication::instance()) {
      // qApp always lives on the GUI thread; the receiver is checked there, where it lives.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [guard, deliver]() {
            if (guard) deliver();
          },
          Qt::QueuedConnection);
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The result is posted by now but may not have run: a count of zero says nothing about pending
    // deliveries.
    --r.running;
    r.idle.notify_all();
  }).detach();
}

}  // namespace detail

void request_stop_all_background_calls() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto& w : r.tokens)
    if (auto t = w.lock()) t->store(true);
  r.tokens.clear();
}

bool wait_all_background_calls(int ms) {
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  return r.idle.wait_for(lock, std::chrono::milliseconds(ms), [&r] { return r.running == 0; });
}

int running_background_calls() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.running;
}

}  // namespace velmar::ui
