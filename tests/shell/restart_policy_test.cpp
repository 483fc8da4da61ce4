#include "shell/restart_policy.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <vector>

namespace tessaryn::shell {
namespace {

using platform::ProcessEnd;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using Kind = ProcessEnd::Kind;

HostEnd exited(int code) { return ProcessEnd{.kind = Kind::exited, .value = code}; }
HostEnd signalled(int signal_number) {
  return ProcessEnd{.kind = Kind::signalled, .value = signal_number};
}

struct DecisionCase {
  const char* name;
  HostEnd end;
  bool asked_to_end;
  std::optional<seconds> previous_wait;
  std::chrono::steady_clock::duration ran;
  std::optional<seconds> wait;  // none: the supervisor ends
};

TEST(RestartPolicy, StartsTheHostAgainAfterEveryEndItDidNotChoose) {
  const DecisionCase cases[] = {
      {"crash by a signal after a long run", signalled(SIGSEGV), false, seconds(8), minutes(90),
       seconds(1)},
      {"the engine's fatal error at the first start", signalled(SIGTRAP), false, std::nullopt,
       milliseconds(300), seconds(1)},
      {"abort soon after a start", signalled(SIGABRT), false, seconds(1), seconds(5), seconds(2)},
      {"out-of-memory kill", signalled(SIGKILL), false, std::nullopt, minutes(600), seconds(1)},
      {"failure code soon after a start", exited(1), false, seconds(2), seconds(3), seconds(4)},
      {"SIGTERM to the host alone is not the user's end", signalled(SIGTERM), false, std::nullopt,
       minutes(5), seconds(1)},
      {"crash soon after a self-update restarted the host in place: the run counts from the "
       "host's start",
       signalled(SIGSEGV), false, seconds(4), minutes(360), seconds(1)},
      {"the host cannot be started", HostEnd(std::unexpect, "No such file or directory"), false,
       seconds(8), seconds(0), seconds(16)},
      {"clean exit", exited(0), false, std::nullopt, minutes(30), std::nullopt},
      {"hand-over to the running instance", exited(0), false, std::nullopt, milliseconds(200),
       std::nullopt},
      {"no display: the session is over", exited(kNoDisplayExitCode), false, seconds(1),
       milliseconds(400), std::nullopt},
      {"the user's SIGTERM passed on", signalled(SIGTERM), true, std::nullopt, minutes(5),
       std::nullopt},
      {"the user's Ctrl+C while the host ended with a failure", exited(1), true, std::nullopt,
       minutes(5), std::nullopt},
      {"the user's SIGHUP while the host crashed", signalled(SIGSEGV), true, std::nullopt,
       minutes(5), std::nullopt},
      {"an end asked for before the host could start",
       HostEnd(std::unexpect, "Resource temporarily unavailable"), true, std::nullopt, seconds(0),
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_restart(c.end, c.asked_to_end, c.previous_wait, c.ran), c.wait) << c.name;
  }
}

struct BackoffCase {
  const char* name;
  std::vector<std::chrono::steady_clock::duration> runs;  // how long each start ran
  std::vector<seconds> waits;                             // the wait after each
};

TEST(RestartPolicy, WaitsLongerAfterEachEndSoonAfterAStartUpToAMinute) {
  const seconds soon{2};
  const BackoffCase cases[] = {
      {"ends soon after each start double the wait",
       std::vector(9, std::chrono::steady_clock::duration(soon)),
       {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(32), seconds(60),
        seconds(60), seconds(60)}},
      {"a run of a minute starts over",
       {soon, soon, soon, minutes(1), soon},
       {seconds(1), seconds(2), seconds(4), seconds(1), seconds(2)}},
      {"a run just short of a minute counts as soon",
       {soon, seconds(59), seconds(59)},
       {seconds(1), seconds(2), seconds(4)}},
      {"the first end waits a second however long the run", {minutes(600)}, {seconds(1)}},
  };
  for (const auto& c : cases) {
    std::optional<seconds> previous;
    std::vector<seconds> waits;
    for (const auto ran : c.runs) {
      waits.push_back(restart_wait(previous, ran));
      previous = waits.back();
    }
    EXPECT_EQ(waits, c.waits) << c.name;
  }
}

TEST(RestartPolicy, SaysWhatEndedTheHostAndWhenItStartsAgain) {
  const struct {
    HostEnd end;
    seconds wait;
    const char* line;
  } cases[] = {
      {signalled(SIGSEGV), seconds(1),
       "tessaryn: the host ended by signal SIGSEGV (11); it starts again in 1 s"},
      {signalled(SIGTRAP), seconds(4),
       "tessaryn: the host ended by signal SIGTRAP (5); it starts again in 4 s"},
      {exited(1), seconds(60),
       "tessaryn: the host ended with exit code 1; it starts again in 60 s"},
      {HostEnd(std::unexpect, "No such file or directory (os error 2)"), seconds(2),
       "tessaryn: the host cannot be started: No such file or directory (os error 2); it starts "
       "again in 2 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(restart_line(c.end, c.wait), c.line);
}

TEST(RestartPolicy, EndsAHostThatShowsNothingForLongerThanItsBound) {
  const struct {
    const char* name;
    bool loop_turned;
    std::chrono::steady_clock::duration silent;
    std::chrono::steady_clock::duration left;  // zero or less: the host counts as stopped
  } cases[] = {
      {"a beat just came", true, seconds(0), seconds(45)},
      {"beats missed under load", true, seconds(30), seconds(15)},
      {"just short of the bound", true, milliseconds(44'999), milliseconds(1)},
      {"stopped or deadlocked", true, seconds(45), seconds(0)},
      {"still silent after the kill was due", true, seconds(50), seconds(-5)},
      // A program building its context and windows, also after a restart in place, or a
      // later launch waiting to hand over: no beat yet.
      {"a start past the loop's bound", false, seconds(90), seconds(30)},
      {"a start that never reaches its loop", false, seconds(120), seconds(0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_silence_left(c.loop_turned, c.silent), c.left) << c.name;
  }
  EXPECT_EQ(stopped_answering_line(seconds(4)),
            "tessaryn: the host stopped answering and was ended; it starts again in 4 s");
}

TEST(RestartPolicy, MarksAStartAfterAnEndTheHostDidNotChooseSoonAfterItsStart) {
  const struct {
    const char* name;
    HostEnd end;
    std::chrono::steady_clock::duration ran;
    bool marked;
  } cases[] = {
      {"a crash seconds after the start", signalled(SIGSEGV), seconds(4), true},
      {"a failure code at the start", exited(1), milliseconds(300), true},
      {"ended for its silence", signalled(SIGKILL), seconds(59), true},
      {"a crash after a steady run", signalled(SIGSEGV), minutes(1), false},
      // The run counts from the host's start, as for the back-off.
      {"a crash soon after a restart in place", signalled(SIGABRT), minutes(360), false},
      {"a host that could not be started",
       HostEnd(std::unexpect, "Resource temporarily unavailable"), seconds(0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(restarts_after_crash(c.end, c.ran), c.marked) << c.name;
}

TEST(RestartPolicy, SaysWhyItEndsOnlyWhenTheHostFoundNoDisplay) {
  EXPECT_EQ(end_line(exited(kNoDisplayExitCode), false),
            "tessaryn: the host found no display; it is not started again");
  EXPECT_EQ(end_line(exited(kNoDisplayExitCode), true), std::nullopt);
  EXPECT_EQ(end_line(exited(0), false), std::nullopt);
  EXPECT_EQ(end_line(signalled(SIGTERM), true), std::nullopt);
}

}  // namespace
}  // namespace tessaryn::shell
