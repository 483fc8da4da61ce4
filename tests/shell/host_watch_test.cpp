#include "shell/host_watch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tessaryn::shell {
namespace {

using platform::ChildSign;
using std::chrono::milliseconds;
using std::chrono::seconds;

const WatchClock::time_point kStart{};

// What the supervisor sees, at a time counted from the host's start.
struct Event {
  WatchClock::duration at;
  std::optional<ChildSign> sign;  // none: a wait ends here
  WatchClock::duration asked_end{};
};

Event sign(ChildSign shown, WatchClock::duration at) { return {.at = at, .sign = shown}; }
Event wait_ended(WatchClock::duration asked_end, WatchClock::duration at) {
  return {.at = at, .sign = std::nullopt, .asked_end = asked_end};
}

TEST(HostWatch, JudgesOnlyAnAnnouncedHostAndOnlyOnTimeTheSupervisorWatched) {
  constexpr auto kStarting = ChildSign::starting;
  constexpr auto kRunning = ChildSign::running;
  const struct {
    const char* name;
    std::vector<Event> seen;
    WatchClock::duration now;
    std::optional<WatchClock::duration> left;  // zero or less: stopped; none: not judged
  } cases[] = {
      {"a beat just came",
       {sign(kStarting, seconds(0)), sign(kRunning, seconds(10))},
       seconds(10),
       seconds(45)},
      {"beats missed under load",
       {sign(kStarting, seconds(0)), sign(kRunning, seconds(10))},
       seconds(40),
       seconds(15)},
      {"stopped or deadlocked",
       {sign(kStarting, seconds(0)), sign(kRunning, seconds(10))},
       seconds(55),
       seconds(0)},
      {"still silent after the kill was due",
       {sign(kStarting, seconds(0)), sign(kRunning, seconds(10))},
       seconds(60),
       seconds(-5)},
      // Building the context and windows, a restart in place, a launch waiting to hand over.
      {"a start before its loop turns", {sign(kStarting, seconds(0))}, seconds(90), seconds(30)},
      {"a start that never reaches its loop",
       {sign(kStarting, seconds(0))},
       seconds(120),
       seconds(0)},
      {"a restart in place starts the bound anew",
       {sign(kStarting, seconds(0)), sign(kRunning, seconds(10)), sign(kStarting, seconds(20))},
       seconds(80),
       seconds(60)},
      // A release from before the line, or one that speaks it otherwise.
      {"a program that never announced itself", {}, seconds(600), std::nullopt},
      {"a wait that ended on time",
       {sign(kRunning, seconds(0)), wait_ended(seconds(45), seconds(45))},
       seconds(45),
       seconds(0)},
      {"a wait late by a busy moment",
       {sign(kRunning, seconds(0)), wait_ended(seconds(45), milliseconds(45'900))},
       milliseconds(45'900),
       milliseconds(-900)},
      // The whole tree was frozen and the supervisor thawed first: one more beat to show itself.
      {"a wait that the supervisor did not watch",
       {sign(kRunning, seconds(0)), wait_ended(seconds(45), seconds(95))},
       seconds(95),
       seconds(5)},
      {"a host still silent a beat after that",
       {sign(kRunning, seconds(0)), wait_ended(seconds(45), seconds(95))},
       seconds(100),
       seconds(0)},
      {"a host that shows itself after that",
       {sign(kRunning, seconds(0)), wait_ended(seconds(45), seconds(95)),
        sign(kRunning, seconds(96))},
       seconds(100),
       seconds(41)},
  };
  for (const auto& c : cases) {
    auto watch = start_watch(kStart);
    for (const auto& event : c.seen) {
      if (event.sign) {
        note_sign(watch, *event.sign, kStart + event.at);
      } else {
        note_wait_end(watch, kStart + event.asked_end, kStart + event.at);
      }
    }
    EXPECT_EQ(host_silence_left(watch, kStart + c.now), c.left) << c.name;
  }
}

}  // namespace
}  // namespace tessaryn::shell
