#pragma once
// The back-off shared by what the program starts again by itself (the host after its process
// ended, a page after its web process ended): a second, then twice as long each time the
// restarted thing ends again soon, up to a minute.

#include <algorithm>
#include <chrono>

namespace tessaryn::shell {

inline constexpr std::chrono::seconds kFirstRetryWait{1};
inline constexpr std::chrono::seconds kLongestRetryWait{60};
// A thing that ran this long since its last start ended for a reason of its own, not because it
// cannot start: its next start does not wait longer than the first.
inline constexpr std::chrono::seconds kSteadyRun{60};

// The wait after `previous` (zero: there was none).
constexpr std::chrono::milliseconds doubled_retry_wait(std::chrono::milliseconds previous) {
  return previous == std::chrono::milliseconds{0}
             ? std::chrono::milliseconds{kFirstRetryWait}
             : std::min<std::chrono::milliseconds>(previous * 2, kLongestRetryWait);
}

}  // namespace tessaryn::shell
