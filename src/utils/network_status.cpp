#include "utils/network_status.h"

#include <mutex>

namespace velmar {
namespace {
std::mutex g_status_mutex;
int g_status = NETWORK_STATUS_UNKNOWN;
}  // namespace

void set_network_status(int status) {
  std::lock_guard<std::mutex> lock(g_status_mutex);
  g_status = status;
}

int get_network_status() {
  std::lock_guard<std::mutex> lock(g_status_mutex);
  return g_status;
}

bool is_network_offline() { return get_network_status() == NETWORK_STATUS_OFFLINE; }
bool is_network_unknown() { return get_network_status() == NETWORK_STATUS_UNKNOWN; }

}  // namespace velmar
