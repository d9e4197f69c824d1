#pragma once
// A bounded queue between threads. Waits are timed so that callers can look at their stop flags;
// close() wakes every waiter for good.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace velmar {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

  // Waits up to `timeout` for room; false on time-out or when the queue is closed. The item is
  // taken only on success, so a caller may retry with the same item after a time-out.
  bool push(const T& item, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!wait_for_room(lock, timeout)) return false;
    items_.push_back(item);
    not_empty_.notify_one();
    return true;
  }
  bool push(T&& item, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!wait_for_room(lock, timeout)) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  // Waits up to `timeout` for an item; nullopt on time-out, or when closed and drained.
  std::optional<T> pop(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!not_empty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); })) return std::nullopt;
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

  // Waits in steps of `poll` until there is room, the queue is closed or `stop()` is true; the
  // item is taken only on success, as with push.
  template <class Stop>
  bool push_until(T&& item, Stop&& stop, std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
    for (;;) {
      if (stop()) return false;
      if (push(std::move(item), poll)) return true;
      if (closed()) return false;
    }
  }

  // Waits in steps of `poll` for an item; nullopt once `stop()` is true or the queue is closed
  // and drained.
  template <class Stop>
  std::optional<T> pop_until(Stop&& stop, std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
    for (;;) {
      if (stop()) return std::nullopt;
      if (std::optional<T> item = pop(poll)) return item;
      if (closed() && size() == 0) return std::nullopt;
    }
  }

  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  bool closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

  std::size_t capacity() const { return capacity_; }

 private:
  bool wait_for_room(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout) {
    return not_full_.wait_for(lock, timeout, [&] { return closed_ || items_.size() < capacity_; }) && !closed_;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> items_;
  bool closed_ = false;
};

// Pause and stop flags shared by the threads of one tool job: stop is final and also releases
// a pause.
class PauseStop {
 public:
  void pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopped_) paused_ = true;
  }
  void resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
    cv_.notify_all();
  }
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    paused_ = false;
    cv_.notify_all();
  }
  bool stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }
  bool paused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_;
  }
  // Blocks while paused; true when the job was stopped.
  bool wait_while_paused() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return !paused_ || stopped_; });
    return stopped_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool paused_ = false;
  bool stopped_ = false;
};

}  // namespace velmar
