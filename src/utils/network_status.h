#pragma once

namespace velmar {

inline constexpr int NETWORK_STATUS_UNKNOWN = 0;
inline constexpr int NETWORK_STATUS_ONLINE = 1;
inline constexpr int NETWORK_STATUS_OFFLINE = 3;

// One process-wide connectivity value behind its own mutex.
void set_network_status(int status);
int get_network_status();
bool is_network_offline();
bool is_network_unknown();

}  // namespace velmar
