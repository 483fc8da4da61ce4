/*
 * Holds the pure pieces of the hand-over retry: a doubling, capped wait schedule, the texts that
 * describe a failed try, and a filter that reports a lasting cause only once.
 */
#include "shell/hand_over_retry.hpp"

#include <algorithm>

#include "shell/restart_policy.hpp"

namespace tessaryn::shell {

std::chrono::seconds next_hand_over_wait(std::optional<std::chrono::seconds> previous) {
  if (!previous) return kFirstHandOverRetry;
  // Waits run 5, 10, 20, 40, 80, 160, then 300 s, and stay at 300 s from then on.
  return std::min(*previous * 2, kLongestHandOverRetry);
}

std::string new_program_ended(const platform::ProcessEnd& end) {
  return "the new program " + how_it_ended(end) + " before its host took the instance";
}

std::string no_new_host() {
  return "no new host took the instance within " + std::to_string(kNewHostPatience.count()) + " s";
}

std::optional<std::string> hand_over_failure_line(const std::optional<std::string>& last_reason,
                                                  const std::string& reason) {
  // A repeat of the last reason gives no line. A new reason, or the first one, does.
  if (last_reason == reason) return std::nullopt;
  return "tessaryn: a new supervisor cannot be started: " + reason;
}

}  // namespace tessaryn::shell
