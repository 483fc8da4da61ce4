#pragma once
// Runs the real update loop for its first check only and returns the lines it wrote.

#include <string>
#include <vector>

#include "update/update_loop.hpp"

namespace tessaryn::update::testing {

struct StopLoop {};

// Lets the first wait pass and stops the loop at the wait after the first check.
class OneCheckClock final : public SleepingClock {
 public:
  void sleep_for(std::chrono::seconds duration) override {
    if (duration == kCheckInterval) throw StopLoop{};
  }
};

inline std::vector<std::string> lines_of_one_check(const UpdateConfig& config,
                                                   platform::HttpClient& http,
                                                   platform::RunningProgram& program) {
  std::vector<std::string> lines;
  OneCheckClock clock;
  UpdateServices services{http, program, clock,
                          [&lines](const std::string& line) { lines.push_back(line); }};
  try {
    update_loop(config, services, kFirstCheckDelay);
  } catch (const StopLoop&) {
  }
  return lines;
}

}  // namespace tessaryn::update::testing
