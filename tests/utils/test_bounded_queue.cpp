#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "utils/bounded_queue.h"

using namespace velmar;
using namespace std::chrono_literals;

TEST(BoundedQueue, CapacityOrderAndClose) {
  BoundedQueue<int> q(2);
  EXPECT_TRUE(q.push(1, 0ms));
  EXPECT_TRUE(q.push(2, 0ms));
  EXPECT_FALSE(q.push(3, 10ms));  // full: the wait ends without room
  EXPECT_EQ(q.pop(0ms), 1);
  EXPECT_TRUE(q.push(3, 0ms));
  q.close();
  EXPECT_FALSE(q.push(4, 0ms));
  // A closed queue still hands out what it holds, then answers at once.
  EXPECT_EQ(q.pop(0ms), 2);
  EXPECT_EQ(q.pop(0ms), 3);
  EXPECT_TRUE(q.closed());
  EXPECT_EQ(q.pop(10s), std::nullopt);
}

// Readers retry a push after each time-out: a failed push must leave the item with the caller.
TEST(BoundedQueue, FailedPushKeepsTheItem) {
  BoundedQueue<std::string> q(1);
  ASSERT_TRUE(q.push(std::string("first"), 0ms));
  std::string item(40, 'x');
  EXPECT_FALSE(q.push(std::move(item), 10ms));  // full
  EXPECT_EQ(item, std::string(40, 'x'));
  EXPECT_EQ(q.pop(0ms), "first");
  EXPECT_TRUE(q.push(std::move(item), 0ms));
  EXPECT_EQ(q.pop(0ms), std::string(40, 'x'));
  std::string late = "late";
  q.close();
  EXPECT_FALSE(q.push(std::move(late), 0ms));
  EXPECT_EQ(late, "late");
}

TEST(BoundedQueue, CloseWakesBlockedThreads) {
  BoundedQueue<int> q(1);
  std::optional<int> got = 7;
  std::thread popper([&] { got = q.pop(60s); });
  q.close();
  popper.join();
  EXPECT_EQ(got, std::nullopt);

  BoundedQueue<int> full(1);
  full.push(1, 0ms);
  bool pushed = true;
  std::thread pusher([&] { pushed = full.push(2, 60s); });
  full.close();
  pusher.join();
  EXPECT_FALSE(pushed);
}

// The download job's hand-over: waits end on room, on close, or when the stop flag rises; an
// item refused by a stop stays with the caller.
TEST(BoundedQueue, WaitsUntilStopOrClose) {
  BoundedQueue<std::string> q(1);
  std::atomic<bool> stop{false};
  const auto stopped = [&] { return stop.load(); };
  ASSERT_TRUE(q.push_until(std::string("a"), stopped, 1ms));
  std::string held(40, 'h');
  bool pushed = true;
  std::thread pusher([&] { pushed = q.push_until(std::move(held), stopped, 1ms); });
  stop = true;
  pusher.join();
  EXPECT_FALSE(pushed);
  EXPECT_EQ(held, std::string(40, 'h'));
  EXPECT_EQ(q.pop_until(stopped, 1ms), std::nullopt);  // stop wins over a waiting item
  stop = false;
  EXPECT_EQ(q.pop_until(stopped, 1ms), "a");

  std::optional<std::string> got = std::string("x");
  std::thread popper([&] { got = q.pop_until(stopped, 1ms); });
  ASSERT_TRUE(q.push_until(std::string("b"), stopped, 1ms));
  popper.join();
  EXPECT_EQ(got, "b");

  q.push(std::string("c"), 0ms);
  q.close();
  EXPECT_FALSE(q.push_until(std::string("d"), stopped, 1ms));
  EXPECT_EQ(q.pop_until(stopped, 1ms), "c");  // a closed queue is drained first
  EXPECT_EQ(q.pop_until(stopped, 1ms), std::nullopt);
}

TEST(PauseStop, StopReleasesAPause) {
  PauseStop f;
  f.pause();
  EXPECT_TRUE(f.paused());
  bool stopped = false;
  std::thread waiter([&] { stopped = f.wait_while_paused(); });
  f.stop();
  waiter.join();
  EXPECT_TRUE(stopped);
  f.pause();  // stop is final
  EXPECT_FALSE(f.paused());
}
