#pragma once
// When a host without its supervisor tries its hand-over again, and what it says about a try
// that failed. Pure.

#include <chrono>
#include <optional>
#include <string>

#include "platform/posix/supervised_child.hpp"

namespace tessaryn::shell {

// How long a host waits for the host of the program it started to hold the instance: longer
// than a new program takes to build its context on a busy machine.
inline constexpr std::chrono::seconds kNewHostPatience{60};
// The waits between tries: a beat at first, then twice as long each time, up to five minutes.
// A failed try costs the wall nothing (it keeps its windows), but each one starts a program.
inline constexpr std::chrono::seconds kFirstHandOverRetry{5};
inline constexpr std::chrono::seconds kLongestHandOverRetry{300};

// The wait before the next try, `previous` being the wait before the last one (none after the
// first try).
std::chrono::seconds next_hand_over_wait(std::optional<std::chrono::seconds> previous);

// Why a try failed whose new program ended as `end` before its host held the instance.
std::string new_program_ended(const platform::ProcessEnd& end);
// Why a try failed whose new host did not hold the instance within kNewHostPatience.
std::string no_new_host();

// The line for a try that failed for `reason`, `last_reason` being that of the last failed try
// (none before the first): none when the reason is the same, so that a cause that lasts says so
// once rather than at every try.
std::optional<std::string> hand_over_failure_line(const std::optional<std::string>& last_reason,
                                                  const std::string& reason);

}  // namespace tessaryn::shell
