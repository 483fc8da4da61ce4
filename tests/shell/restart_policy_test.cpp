/*
 * Pins the supervisor's restart policy with table-driven cases. decide_restart takes how the host
 * ended, whether the user asked to end, the previous wait, how long the host ran and, optionally,
 * how long a display has been missing, and returns either the next wait or none, meaning the
 * supervisor ends. restart_wait is checked as the back-off on its own. display_missing_since
 * carries the start of a run of no-display ends from one decision to the next, so each result must
 * be fed back in the order the ends happened. The message builders and restarts_after_crash are
 * checked against the same kinds of ends.
 */
#include "shell/restart_policy.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace tessaryn::shell {
namespace {

using platform::ProcessEnd;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using Kind = ProcessEnd::Kind;

// Both helpers wrap a ProcessEnd as the value side of HostEnd; a host that could not be started is
// built instead with std::unexpect and its error text.
HostEnd exited(int code) { return ProcessEnd{.kind = Kind::exited, .value = code}; }
HostEnd signalled(int signal_number) {
  return ProcessEnd{.kind = Kind::signalled, .value = signal_number};
}

// One row of the table: the inputs to the four-argument decide_restart and the wait it must
// return.
struct DecisionCase {
  const char* name;
  HostEnd end;
  // True when the user's own signal or Ctrl+C asked the supervisor to end; every such row expects
  // no restart, whatever the host did.
  bool asked_to_end;
  // The wait chosen after the last end, or none before the first restart.
  std::optional<seconds> previous_wait;
  // How long the host ran before this end, counted from the host's own start.
  std::chrono::steady_clock::duration ran;
  std::optional<seconds> wait;  // none: the supervisor ends
};

// Every row that is not the user's end and not exit code 0 expects a wait that follows the
// back-off. No previous wait, or a run of a minute or more, gives 1 s. A shorter run doubles the
// previous wait: 1 s after a 5 s run becomes 2 s, and 8 s after a failed start becomes 16 s.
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
      {"no display for the first time: it may come back", exited(kNoDisplayExitCode), false,
       seconds(1), milliseconds(400), seconds(2)},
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
    // A mismatch prints the row's name, since all rows share one assertion.
    EXPECT_EQ(decide_restart(c.end, c.asked_to_end, c.previous_wait, c.ran), c.wait) << c.name;
  }
}

// The five-argument decide_restart is called with a fixed previous wait of 4 s and a 1 s run, so
// any restart here is the doubled 8 s; only the display state varies.
TEST(RestartPolicy, StartsAHostThatFoundNoDisplayAgainUntilTheDisplayWasMissingTwoMinutes) {
  const struct {
    const char* name;
    HostEnd end;
    bool asked_to_end;
    // Whether the environment names a display, and for how long no display has been found.
    DisplayAbsence display;
    std::optional<seconds> wait;
  } cases[] = {
      {"the first end without a display",
       exited(kNoDisplayExitCode),
       false,
       {true, seconds(0)},
       seconds(8)},
      {"just within the bound",
       exited(kNoDisplayExitCode),
       false,
       {true, milliseconds(119'999)},
       seconds(8)},
      {"at the bound", exited(kNoDisplayExitCode), false, {true, minutes(2)}, std::nullopt},
      {"long past the bound", exited(kNoDisplayExitCode), false, {true, minutes(30)}, std::nullopt},
      {"no display named: none can come back",
       exited(kNoDisplayExitCode),
       false,
       {false, seconds(0)},
       std::nullopt},
      {"the user's end within the bound",
       exited(kNoDisplayExitCode),
       true,
       {true, seconds(5)},
       std::nullopt},
      {"a failure code is no sign of a missing display",
       exited(1),
       false,
       {true, minutes(30)},
       seconds(8)},
      {"a crash is no sign of a missing display",
       signalled(SIGSEGV),
       false,
       {false, minutes(30)},
       seconds(8)},
  };
  // A no-display end restarts only while a display is named and has been missing under two
  // minutes: 119 999 ms still gives 8 s, and exactly 2 min ends the supervisor. A failure code or
  // a crash ignores the display state.
  for (const auto& c : cases) {
    EXPECT_EQ(decide_restart(c.end, c.asked_to_end, seconds(4), seconds(1), c.display), c.wait)
        << c.name;
  }
}

// names_a_display reads NAME=value strings and counts only DISPLAY or WAYLAND_DISPLAY with a
// non-empty value; look-alike names such as XDISPLAY do not match.
TEST(RestartPolicy, ADisplayIsNamedByANonEmptyDisplayVariable) {
  const struct {
    std::vector<std::string> environment;
    bool named;
  } cases[] = {
      {{"HOME=/home/wall", "DISPLAY=:0"}, true},
      {{"WAYLAND_DISPLAY=wayland-0"}, true},
      {{"HOME=/home/wall"}, false},
      {{"DISPLAY=", "WAYLAND_DISPLAY="}, false},
      {{"XDISPLAY=:0", "TESSARYN_DISPLAY=:1"}, false},
  };
  for (const auto& c : cases) {
    // The rows have no names, so a failure prints the whole environment instead.
    EXPECT_EQ(names_a_display(c.environment), c.named) << ::testing::PrintToString(c.environment);
  }
}

// One end of the host and the run before it, as waits_after replays them.
struct DisplayStep {
  HostEnd end;
  std::chrono::steady_clock::duration ran;
};

// A named sequence of ends and the wait expected after each; the expected list stops at the first
// none.
struct DisplayCase {
  const char* name;
  std::vector<DisplayStep> steps;
  std::vector<std::optional<seconds>> waits;  // after each step; none: the supervisor ends
};

// Runs the steps as the supervisor's loop would, the clock moving on by each run and wait.
std::vector<std::optional<seconds>> waits_after(const std::vector<DisplayStep>& steps) {
  // The clock starts at steady_clock's epoch; only differences between its readings matter.
  std::chrono::steady_clock::time_point now{};
  // Handed back to display_missing_since on each step, which decides whether the run of ends
  // without a display goes on.
  std::optional<std::chrono::steady_clock::time_point> missing_since;
  std::optional<seconds> previous;
  std::vector<std::optional<seconds>> waits;
  for (const auto& step : steps) {
    // The end comes after the run, so the clock moves first and the missing-since time is the
    // moment of that end.
    now += step.ran;
    missing_since = display_missing_since(step.end, missing_since, now);
    const auto wait = decide_restart(step.end, false, previous, step.ran,
                                     {.named = true, .lasted = now - missing_since.value_or(now)});
    waits.push_back(wait);
    // The supervisor would end here, so later steps are never replayed.
    if (!wait) break;
    previous = wait;
    // The next start comes only after the wait, so waits count toward the display's absence.
    now += *wait;
  }
  return waits;
}

// The count starts at the first no-display end. Each later end adds its wait and a 300 ms run, so
// in the logout row the seventh such end comes 2+4+8+16+32+60 s plus 6 × 0.3 s = 123.8 s later and
// ends the supervisor. The sixth came at 63.5 s and still waited 60 s.
TEST(RestartPolicy, CountsTheMissingDisplayFromTheFirstOfTheEndsInARowThatFoundNone) {
  // A start that finds no display ends at once with the dedicated exit code.
  const auto no_display = DisplayStep{exited(kNoDisplayExitCode), milliseconds(300)};
  // A long run ended by a failure, as when the display goes away under a running host; its 180
  // minutes bring the back-off back to 1 s.
  const auto lost_display = DisplayStep{exited(1), minutes(180)};
  // In the row with a crash between runs of no-display ends, the crash's 30 s run keeps the
  // back-off at its 60 s cap but restarts the display count. The bound is then met only at the
  // third no-display end after it, 60.3 s + 60.3 s = 120.6 s after the first.
  const DisplayCase cases[] = {
      {"the X server restarts: its host ends, two starts find no display, the third finds it and "
       "later crashes",
       {lost_display, no_display, no_display, {signalled(SIGSEGV), minutes(30)}},
       {seconds(1), seconds(2), seconds(4), seconds(1)}},
      {"a logout: the display never comes back, and the start two minutes after the first that "
       "found none ends the supervisor",
       {lost_display, no_display, no_display, no_display, no_display, no_display, no_display,
        no_display},
       {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(32), seconds(60),
        std::nullopt}},
      {"the connection breaks by a signal, and the display is missing from the start after it",
       {{signalled(SIGABRT), minutes(5)},
        no_display,
        no_display,
        no_display,
        no_display,
        no_display,
        no_display,
        no_display},
       {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(32), seconds(60),
        std::nullopt}},
      {"a host that ran with the display in between starts the count again",
       {no_display,
        no_display,
        no_display,
        no_display,
        no_display,
        no_display,
        {signalled(SIGSEGV), seconds(30)},
        no_display,
        no_display,
        no_display},
       {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(32), seconds(60),
        seconds(60), seconds(60), std::nullopt}},
      {"a later launch that holds the instance ends the supervisor while the display is missing",
       {lost_display, no_display, no_display, {exited(0), milliseconds(200)}},
       {seconds(1), seconds(2), seconds(4), std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(waits_after(c.steps), c.waits) << c.name;
}

// Runs fed one by one to restart_wait, each wait becoming the next call's previous one.
struct BackoffCase {
  const char* name;
  std::vector<std::chrono::steady_clock::duration> runs;  // how long each start ran
  std::vector<seconds> waits;                             // the wait after each
};

// restart_wait begins at 1 s, doubles after a run shorter than one minute and caps at 60 s, so 32
// s doubles to 64 s and is cut to 60 s. A run of a minute or more goes back to 1 s whatever came
// before.
TEST(RestartPolicy, WaitsLongerAfterEachEndSoonAfterAStartUpToAMinute) {
  // Two seconds stands for any run well under the one-minute mark.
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
    // No previous wait before the first end, as for a first restart.
    std::optional<seconds> previous;
    std::vector<seconds> waits;
    for (const auto ran : c.runs) {
      waits.push_back(restart_wait(previous, ran));
      // Each wait is fed back as the previous one, as the supervisor's loop does.
      previous = waits.back();
    }
    EXPECT_EQ(waits, c.waits) << c.name;
  }
}

// restart_line prefixes "tessaryn:" and names a signal by its name and number, an exit by its
// code, a no-display exit by its own wording and a failed start by its error text, then gives the
// wait in seconds.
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
      {exited(kNoDisplayExitCode), seconds(4),
       "tessaryn: the host found no display; it starts again in 4 s"},
      {HostEnd(std::unexpect, "No such file or directory (os error 2)"), seconds(2),
       "tessaryn: the host cannot be started: No such file or directory (os error 2); it starts "
       "again in 2 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(restart_line(c.end, c.wait), c.line);
}

// When the host was ended for not answering, the line carries only the wait.
TEST(RestartPolicy, SaysThatAHostWasEndedForItsSilence) {
  EXPECT_EQ(stopped_answering_line(seconds(4)),
            "tessaryn: the host stopped answering and was ended; it starts again in 4 s");
}

// A signal or a failure code ending the host under a minute after its start marks the start:
// SIGKILL at 59 s marks it, SIGSEGV at exactly one minute does not. A failed start and the
// no-display code leave it unmarked.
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
      // Not a fault of the release: the display went away.
      {"no display at a start", exited(kNoDisplayExitCode), seconds(1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(restarts_after_crash(c.end, c.ran), c.marked) << c.name;
}

// end_line speaks only for a no-display end the user did not ask for; the user's end, a clean exit
// and a SIGTERM the user asked for give no line.
TEST(RestartPolicy, SaysWhyItEndsOnlyWhenTheHostStillFoundNoDisplay) {
  EXPECT_EQ(end_line(exited(kNoDisplayExitCode), false),
            "tessaryn: the host found no display; it is not started again");
  EXPECT_EQ(end_line(exited(kNoDisplayExitCode), true), std::nullopt);
  EXPECT_EQ(end_line(exited(0), false), std::nullopt);
  EXPECT_EQ(end_line(signalled(SIGTERM), true), std::nullopt);
}

}  // namespace
}  // namespace tessaryn::shell
