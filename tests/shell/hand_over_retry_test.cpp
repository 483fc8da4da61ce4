/*
 * Tests the helpers a supervisor uses when handing its instance over to a new program fails: the
 * growing wait between tries, the report line that comes back only when the failure reason
 * changes, and the texts describing how a started program failed. Each test passes plain values
 * and compares the durations or strings returned.
 */
#include "shell/hand_over_retry.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace tessaryn::shell {
namespace {

using std::chrono::seconds;

// Starting from no wait, each call doubles the previous wait from 5 s and clamps it at 300 s. 160
// s doubled would be 320 s, so the seventh value becomes 300 s and stays there.
TEST(HandOverRetry, WaitsABeatAndThenTwiceAsLongUpToFiveMinutes) {
  std::vector<long> waits;
  std::optional<seconds> wait;
  for (int round = 0; round < 9; ++round) {
    wait = next_hand_over_wait(wait);
    waits.push_back(wait->count());
  }
  EXPECT_EQ(waits, (std::vector<long>{5, 10, 20, 40, 80, 160, 300, 300, 300}));
}

// A line comes back only when the reason differs from the one passed as `last`. The caller updates
// `last` after every try, so three "gone" reasons give one line, and "gone" after "busy" gives a
// new one.
TEST(HandOverRetry, SaysALastingCauseOnceAndAgainWhenItChanges) {
  const std::string gone =
      "/opt/tessaryn/tessaryn cannot be run: No such file or directory (os error 2)";
  const std::string busy = "Text file busy (os error 26)";
  std::optional<std::string> last;
  std::vector<std::string> written;
  for (const auto& reason : {gone, gone, gone, busy, busy, gone}) {
    if (const auto line = hand_over_failure_line(last, reason)) written.push_back(*line);
    last = reason;
  }
  EXPECT_EQ(written, (std::vector<std::string>{
                         "tessaryn: a new supervisor cannot be started: " + gone,
                         "tessaryn: a new supervisor cannot be started: " + busy,
                         "tessaryn: a new supervisor cannot be started: " + gone,
                     }));
}

TEST(HandOverRetry, SaysHowATryFailedAfterItsProgramStarted) {
  using Kind = platform::ProcessEnd::Kind;
  EXPECT_EQ(new_program_ended({.kind = Kind::signalled, .value = SIGKILL}),
            "the new program ended by signal SIGKILL (9) before its host took the instance");
  EXPECT_EQ(new_program_ended({.kind = Kind::exited, .value = 1}),
            "the new program ended with exit code 1 before its host took the instance");
  EXPECT_EQ(no_new_host(), "no new host took the instance within 60 s");
}

}  // namespace
}  // namespace tessaryn::shell
