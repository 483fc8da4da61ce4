#pragma once
// Whether the supervisor starts the host again after its process ended, and after how long.
// Pure: the supervisor's loop hands in what it saw.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/supervised_child.hpp"

namespace tessaryn::shell {

// The host's exit code when it finds no display to open: the X server is restarting, or the
// user's session is over (the display went with it) or there never was one.
inline constexpr int kNoDisplayExitCode = 69;

// How long the host's starts may keep finding no display before the supervisor ends: long
// enough for a restart of the X server (seconds) or of the display manager with its greeter or
// automatic login (tens of seconds on a slow machine) to bring the display back, short enough
// that a program whose session was logged out does not linger. Counted from the first end in a
// row that found no display; with the back-off, starts then come about 0, 2, 6, 14, 30, 62 and
// 122 s after it, so a display back within the bound is used at the next of them.
inline constexpr std::chrono::minutes kDisplayReturnBound{2};

// How one start of the host came out: how its process ended, or why it could not be started.
using HostEnd = std::expected<platform::ProcessEnd, std::string>;

// The wait before the next start of a host whose process ended after running for `ran`, the
// wait before its start having been `previous` (none for the first start). A host that ran
// for a while waits the shortest time; one that ends again soon after each start waits twice
// as long each time, up to a minute, so that a host that cannot start does not spin.
std::chrono::seconds restart_wait(std::optional<std::chrono::seconds> previous,
                                  std::chrono::steady_clock::duration ran);

// When the host's starts began to find no display, after `end` at `now`, `before` being the
// same as of the end before it: the first of the ends in a row that found no display; none
// after any other end (the display was there, or the host ended before it looked).
std::optional<std::chrono::steady_clock::time_point> display_missing_since(
    const HostEnd& end, std::optional<std::chrono::steady_clock::time_point> before,
    std::chrono::steady_clock::time_point now);

// Whether the host's environment (`environment`, "NAME=value" entries) names a display it
// looks for; a display that is not named cannot come back.
bool names_a_display(const std::vector<std::string>& environment);

// What the supervisor saw of the display that a host which found none looks for.
struct DisplayAbsence {
  bool named = true;  // see names_a_display
  // Since display_missing_since: zero at the first end in a row that found no display.
  std::chrono::steady_clock::duration lasted{};
};

// The wait before the host starts again, or none when the supervisor ends with it: after a
// clean end (exit code 0, also a later launch that handed over to a running instance), after
// the user asked the supervisor to end, and when the host found no display and none is named
// or it has been missing for kDisplayReturnBound.
std::optional<std::chrono::seconds> decide_restart(const HostEnd& end, bool asked_to_end,
                                                   std::optional<std::chrono::seconds> previous,
                                                   std::chrono::steady_clock::duration ran,
                                                   DisplayAbsence display = {});

// How a process ended, as the lines say it: "ended by signal SIGSEGV (11)", "ended with exit
// code 1".
std::string how_it_ended(const platform::ProcessEnd& end);

// The line for standard error that says what ended the host and when it starts again.
std::string restart_line(const HostEnd& end, std::chrono::seconds wait);

// The line for a host that stopped answering and was ended.
std::string stopped_answering_line(std::chrono::seconds wait);

// Whether the host that the supervisor starts again after `end` carries the crash mark (see
// kRestartAfterCrashVariable): its process ended by itself or was ended for its silence, less
// than kSteadyRun after its start. Only for an end that decide_restart starts the host after.
bool restarts_after_crash(const HostEnd& end, std::chrono::steady_clock::duration ran);

// The line that says why the supervisor ends without a new start, when that needs saying.
std::optional<std::string> end_line(const HostEnd& end, bool asked_to_end);

}  // namespace tessaryn::shell
