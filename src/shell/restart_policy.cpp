/*
 * Makes the supervisor's restart decisions and builds the lines it writes about them.
 * decide_restart chooses between ending and a wait from restart_wait. display_missing_since tracks
 * how long in a row the host found no display. names_a_display says whether a display could come
 * back. The line builders share what_ended, so each kind of end is worded the same way everywhere.
 */
#include "shell/restart_policy.hpp"

#include <algorithm>
#include <string_view>

#include "shell/retry_wait.hpp"

namespace tessaryn::shell {

namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using Kind = platform::ProcessEnd::Kind;

bool exited_with(const HostEnd& end, int code) {
  // This is false for a start failure, and for an end by signal whatever its value.
  return end && end->kind == Kind::exited && end->value == code;
}

std::string what_ended(const HostEnd& end) {
  if (!end) return "the host cannot be started: " + end.error();
  if (exited_with(end, kNoDisplayExitCode)) return "the host found no display";
  return "the host " + how_it_ended(*end);
}

std::string starts_again_line(const std::string& what, seconds wait) {
  return "tessaryn: " + what + "; it starts again in " + std::to_string(wait.count()) + " s";
}

}  // namespace

std::string how_it_ended(const platform::ProcessEnd& end) {
  if (end.kind == Kind::signalled) {
    return "ended by signal " + platform::signal_name(end.value) + " (" +
           std::to_string(end.value) + ")";
  }
  return "ended with exit code " + std::to_string(end.value);
}

seconds restart_wait(std::optional<seconds> previous, std::chrono::steady_clock::duration ran) {
  // For example, previous 4 s and ran 10 s gives 8 s, while previous 32 s gives the 60 s cap. No
  // previous wait, or a run of 60 s or more, gives 1 s. The doubling is done in milliseconds and
  // cut to whole seconds.
  if (!previous || ran >= kSteadyRun) return kFirstRetryWait;
  return std::chrono::duration_cast<seconds>(doubled_retry_wait(*previous));
}

std::optional<Clock::time_point> display_missing_since(const HostEnd& end,
                                                       std::optional<Clock::time_point> before,
                                                       Clock::time_point now) {
  // Any other end breaks the run, so the next no-display end starts counting again from its own
  // time.
  if (!exited_with(end, kNoDisplayExitCode)) return std::nullopt;
  return before.value_or(now);
}

bool names_a_display(const std::vector<std::string>& environment) {
  return std::ranges::any_of(environment, [](std::string_view entry) {
    for (const std::string_view name : {"DISPLAY=", "WAYLAND_DISPLAY="}) {
      // An empty value such as "DISPLAY=" does not count as naming a display.
      if (entry.starts_with(name) && entry.size() > name.size()) return true;
    }
    return false;
  });
}

std::optional<seconds> decide_restart(const HostEnd& end, bool asked_to_end,
                                      std::optional<seconds> previous, Clock::duration ran,
                                      DisplayAbsence display) {
  // This is checked first: a clean exit or a requested end never restarts, whatever the other
  // inputs.
  if (asked_to_end || exited_with(end, 0)) return std::nullopt;
  // A no-display end restarts only while a display is named and it has been missing for under two
  // minutes. Every other failure, start failures included, restarts with the back-off.
  if (exited_with(end, kNoDisplayExitCode) &&
      (!display.named || display.lasted >= kDisplayReturnBound)) {
    return std::nullopt;
  }
  return restart_wait(previous, ran);
}

std::string restart_line(const HostEnd& end, seconds wait) {
  return starts_again_line(what_ended(end), wait);
}

std::string stopped_answering_line(seconds wait) {
  return starts_again_line("the host stopped answering and was ended", wait);
}

bool restarts_after_crash(const HostEnd& end, std::chrono::steady_clock::duration ran) {
  // A start failure never carries the mark, nor does a no-display end, however soon it came.
  return end.has_value() && !exited_with(end, kNoDisplayExitCode) && ran < kSteadyRun;
}

std::optional<std::string> end_line(const HostEnd& end, bool asked_to_end) {
  // Only a no-display end that was not asked for gets a line; a clean exit or a requested end gets
  // none here.
  if (!asked_to_end && exited_with(end, kNoDisplayExitCode)) {
    return "tessaryn: " + what_ended(end) + "; it is not started again";
  }
  return std::nullopt;
}

}  // namespace tessaryn::shell
