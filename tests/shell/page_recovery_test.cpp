/*
 * Tests what happens when the web process behind a player window ends: its page is loaded again,
 * possibly after a wait, and one line on standard error says why and when. ReloadBackoff keeps a
 * separate wait for each window label, based on how soon after its last reload the next end comes.
 * reload_after_web_process_end asks it for the wait, asks the window layer to reload with that
 * delay, and writes the line, including the error when the reload fails.
 */
#include "shell/page_recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>

#include "fake_window_layer.hpp"

namespace tessaryn::shell {
namespace {

using platform::WebProcessEnd;
using std::chrono::milliseconds;

// One scenario: the end reason, how many quick ends come before it, an optional reload error to
// inject, and the exact standard error line expected.
struct Case {
  const char* name;
  WebProcessEnd why;
  int quick_ends_before;  // ends of the same page's web process just before this one
  const char* failure;    // the reload's error, or none
  const char* line;
};

TEST(PageRecovery, LoadsThePageAgainAndSaysWhyAndWhenInOneLine) {
  const Case cases[] = {
      {"crash", WebProcessEnd::crashed, 0, nullptr,
       "tessaryn: the web process of player-1 ended unexpectedly; its page is loaded again\n"},
      {"memory limit", WebProcessEnd::exceeded_memory_limit, 0, nullptr,
       "tessaryn: the web process of player-1 passed its memory limit; its page is loaded "
       "again\n"},
      {"stuck", WebProcessEnd::stopped_answering, 0, nullptr,
       "tessaryn: the web process of player-1 stopped answering and was ended; its page is "
       "loaded again\n"},
      {"crash after a wait", WebProcessEnd::crashed, 3, nullptr,
       "tessaryn: the web process of player-1 ended unexpectedly; its page is loaded again in "
       "4 s\n"},
      {"memory limit after a wait", WebProcessEnd::exceeded_memory_limit, 1, nullptr,
       "tessaryn: the web process of player-1 passed its memory limit; its page is loaded "
       "again in 1 s\n"},
      {"network process stuck", WebProcessEnd::network_process_stopped_answering, 0, nullptr,
       "tessaryn: the network process stopped answering and was ended; the page of player-1 is "
       "loaded again\n"},
      {"network process stuck after a wait", WebProcessEnd::network_process_stopped_answering, 2,
       nullptr,
       "tessaryn: the network process stopped answering and was ended; the page of player-1 is "
       "loaded again in 2 s\n"},
      {"reload after a stuck network process fails",
       WebProcessEnd::network_process_stopped_answering, 0, "window player-1 not found",
       "tessaryn: the network process stopped answering and was ended; the page of player-1 "
       "cannot be loaded again: window player-1 not found\n"},
      {"reload fails", WebProcessEnd::crashed, 0, "window player-1 not found",
       "tessaryn: the web process of player-1 ended unexpectedly; its page cannot be loaded "
       "again: window player-1 not found\n"},
      {"reload after a wait fails", WebProcessEnd::crashed, 1, "window player-1 not found",
       "tessaryn: the web process of player-1 ended unexpectedly; its page cannot be loaded "
       "again: window player-1 not found\n"},
  };
  for (const auto& c : cases) {
    testing::FakeWindowLayer layer;
    layer.windows = {"player-0", "player-1"};
    // A fresh backoff per case keeps earlier cases' ends from lengthening this case's wait.
    ReloadBackoff backoff;
    const AppHandle app{.windows = &layer, .sleep = {}};
    ReloadBackoff::Clock::time_point now{};
    // Earlier ends 100 ms apart, each soon after the last reload, build up the backoff. Their
    // lines are captured and thrown away.
    for (int i = 0; i < c.quick_ends_before; ++i) {
      ::testing::internal::CaptureStderr();
      reload_after_web_process_end(app, backoff, now, "player-1", c.why);
      ::testing::internal::GetCapturedStderr();
      now += milliseconds(100);
    }
    // The fake logs each reload with its delay. n earlier quick ends give 1000 << (n - 1) ms, so 3
    // ends give 4000 ms, shown in the line as "in 4 s". No earlier end gives 0 ms, and the line
    // then has no "in".
    const std::string expected_reload =
        "reload player-1 after " +
        std::to_string(c.quick_ends_before == 0 ? 0 : 1000 << (c.quick_ends_before - 1)) + "ms";
    // The failure is keyed on the exact reload entry, so only the final reload fails. Its line
    // leaves out the wait and states the error instead.
    if (c.failure != nullptr) layer.failures[expected_reload] = c.failure;
    // Clearing the log leaves only the final reload to compare.
    layer.log.clear();
    ::testing::internal::CaptureStderr();
    reload_after_web_process_end(app, backoff, now, "player-1", c.why);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.name;
    EXPECT_EQ(layer.log, std::vector<std::string>{expected_reload}) << c.name;
  }
}

// Two crashes 100 ms apart: the first reloads at once, and the second waits 1000 ms, which its
// line reports as "in 1 s".
TEST(PageRecovery, AnEndSoonAfterTheLastReloadLoadsThePageAfterTheWaitAndSaysTheWait) {
  testing::FakeWindowLayer layer;
  layer.windows = {"player-1"};
  ReloadBackoff backoff;
  const ReloadBackoff::Clock::time_point start{};
  ::testing::internal::CaptureStderr();
  for (const auto at : {start, start + milliseconds(100)}) {
    reload_after_web_process_end(AppHandle{.windows = &layer, .sleep = {}}, backoff, at, "player-1",
                                 WebProcessEnd::crashed);
  }
  const std::string line =
      "tessaryn: the web process of player-1 ended unexpectedly; its page is loaded again";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + "\n" + line + " in 1 s\n");
  EXPECT_EQ(layer.log, (std::vector<std::string>{"reload player-1 after 0ms",
                                                 "reload player-1 after 1000ms"}));
}

// One web-process end for a window, timed from that window's last reload.
struct End {
  const char* label;
  milliseconds after;  // since the window's page was last loaded again, or since the start
};

struct BackoffCase {
  const char* name;
  std::vector<End> ends;
  std::vector<milliseconds> waits;  // one per end
};

// The wait is 0 at first, then 1 s, doubling with each quick end up to 60 s: 32 s doubled would be
// 64 s and is clamped. An end a full minute after the reload starts over at 0, and each label
// keeps its own count.
TEST(PageRecovery, WaitsLongerBeforeEachReloadOfAPageWhoseWebProcessKeepsEnding) {
  const milliseconds soon{100};
  const milliseconds minute{60'000};
  const BackoffCase cases[] = {
      {"first end loads at once", {{"player-1", milliseconds(5)}}, {milliseconds(0)}},
      {"an end within a minute of the reload waits a second",
       {{"player-1", soon}, {"player-1", minute - milliseconds(1)}},
       {milliseconds(0), milliseconds(1000)}},
      {"quick ends double the wait up to a minute",
       std::vector<End>(9, End{"player-1", soon}),
       {milliseconds(0), milliseconds(1000), milliseconds(2000), milliseconds(4000),
        milliseconds(8000), milliseconds(16'000), milliseconds(32'000), minute, minute}},
      {"a page up for a minute starts over at once",
       {{"player-1", soon},
        {"player-1", soon},
        {"player-1", soon},
        {"player-1", minute},
        {"player-1", soon}},
       {milliseconds(0), milliseconds(1000), milliseconds(2000), milliseconds(0),
        milliseconds(1000)}},
      {"windows back off apart",
       {{"player-1", soon},
        {"player-1", soon},
        {"player-0", soon},
        {"player-1", soon},
        {"player-0", soon}},
       {milliseconds(0), milliseconds(1000), milliseconds(0), milliseconds(2000),
        milliseconds(1000)}},
  };
  for (const auto& c : cases) {
    ReloadBackoff backoff;
    std::map<std::string, ReloadBackoff::Clock::time_point> loaded;
    std::vector<milliseconds> waits;
    for (const auto& end : c.ends) {
      // A window without a reload yet counts from the start.
      const auto now = loaded[end.label] + end.after;
      waits.push_back(backoff.wait_before_reload(end.label, now));
      // The reload happens only after the wait, so the window's next end is timed from now plus
      // that wait. For example, a 2000 ms wait followed by 100 ms puts the next end 2100 ms after
      // this one.
      loaded[end.label] = now + waits.back();
    }
    EXPECT_EQ(waits, c.waits) << c.name;
  }
}

}  // namespace
}  // namespace tessaryn::shell
