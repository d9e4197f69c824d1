/*
 * Checks that the network status is one value for the whole process, unknown until first reported
 * and then read alike from any thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "utils/network_status.h"

using namespace velmar;

TEST(NetworkStatus, UnknownUntilReportedThenSharedByEveryThread) {
  // Holds only while nothing in this process has reported a status, so this test has to run before
  // the one below.
  EXPECT_EQ(get_network_status(), NETWORK_STATUS_UNKNOWN);
  EXPECT_TRUE(is_network_unknown());
  EXPECT_FALSE(is_network_offline());

  set_network_status(NETWORK_STATUS_OFFLINE);
  // The async policy forces a separate thread. The literal 3 pins the number behind
  // NETWORK_STATUS_OFFLINE.
  EXPECT_EQ(std::async(std::launch::async, get_network_status).get(), 3);
  EXPECT_TRUE(std::async(std::launch::async, is_network_offline).get());

  std::thread([] { set_network_status(NETWORK_STATUS_ONLINE); }).join();
  EXPECT_EQ(get_network_status(), NETWORK_STATUS_ONLINE);
  EXPECT_FALSE(is_network_unknown());
  EXPECT_FALSE(is_network_offline());
}

TEST(NetworkStatus, ConcurrentWritersAndReadersSeeOnlyStoredValues) {
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Adding t puts neighbouring writers out of step: at i = 0 writer 0 stores offline and
      // writer 1 online.
      for (int i = 0; i < 20000; ++i) set_network_status((i + t) % 2 ? NETWORK_STATUS_ONLINE : NETWORK_STATUS_OFFLINE);
    });
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&bad] {
      for (int i = 0; i < 20000; ++i) {
        const int s = get_network_status();
        if (s != NETWORK_STATUS_UNKNOWN && s != NETWORK_STATUS_ONLINE && s != NETWORK_STATUS_OFFLINE) bad = true;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad);
  set_network_status(NETWORK_STATUS_OFFLINE);
  EXPECT_EQ(std::async(std::launch::async, get_network_status).get(), NETWORK_STATUS_OFFLINE);
}
