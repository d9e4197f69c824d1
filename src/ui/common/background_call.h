#pragma once
// Blocking engine calls (state map service, catalogue refresh, file imports, estimates) run
// off the GUI thread through this one helper, which hands the result back on the GUI thread to
// a guarded receiver: when the receiver is gone by then, the result is dropped.
//
// Each call runs on a thread of its own. The work gets a stop token; `request_stop_all` (quit)
// raises it, `wait_all_background_calls` waits for every call with a bound. An exception thrown
// by the work is logged (logger "ui.background") and nothing is delivered.
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmar::ui {

using StopToken = std::shared_ptr<const std::atomic_bool>;

namespace detail {
// Runs `work` on a new thread; the closure it returns runs on the GUI thread while `receiver`
// lives.
void start_background(QObject* receiver, std::function<std::function<void()>(const StopToken&)> work);
}  // namespace detail

// Runs `work(stop)` off the GUI thread, then `done(result)` on the GUI thread if `receiver` still
// exists. `receiver` must live on the GUI thread.
template <class R>
void run_in_background(QObject* receiver, std::function<R(const StopToken&)> work, std::function<void(R)> done) {
  detail::start_background(receiver, [work = std::move(work), done = std::move(done)](const StopToken& stop) {
    auto result = std::make_shared<R>(work(stop));
    return std::function<void()>([done, result]() { done(std::move(*result)); });
  });
}

// Raises every running call's stop token (quit).
void request_stop_all_background_calls();
// Waits up to `ms` for every running call to end; true when none is left.
bool wait_all_background_calls(int ms);
int running_background_calls();

}  // namespace velmar::ui
