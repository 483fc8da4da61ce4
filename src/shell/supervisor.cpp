#include "shell/supervisor.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/broken_pipes.hpp"
#include "platform/posix/own_process.hpp"
#include "platform/posix/supervised_child.hpp"
#include "platform/posix/supervisor_line.hpp"
#include "platform/stderr_line.hpp"
#include "shell/host_environment.hpp"
#include "shell/host_watch.hpp"
#include "shell/restart_policy.hpp"
#include "shell/stop.hpp"

namespace tessaryn::shell {

namespace {

using Clock = std::chrono::steady_clock;

// How one start of the host came out, and whether the supervisor ended it for its silence.
struct HostRun {
  HostEnd end;
  bool stopped_answering = false;
};

// Waits for the end of the host `pid`, reading its signs on `line`; ends it once it has shown
// none for too long.
HostRun watch_host(int pid, int line) {
  auto watch = start_watch(Clock::now());
  for (;;) {
    const auto now = Clock::now();
    const auto left = host_silence_left(watch, now);
    if (left && *left <= Clock::duration::zero())
      return {.end = platform::kill_child(pid), .stopped_answering = true};
    // A host that is not judged is still waited for, a while at a time.
    const auto wait = left.value_or(kHostStartSilenceLimit);
    const auto news = platform::wait_for_child_or_sign(
        pid, line, std::chrono::ceil<std::chrono::milliseconds>(wait));
    if (news.end) return {.end = *news.end};
    note_wait_end(watch, now + wait, Clock::now());
    if (news.sign) note_sign(watch, *news.sign, Clock::now());
    // Nothing more comes on a line without a writer; the silence goes on counting.
    if (news.line_closed) line = -1;
  }
}

HostRun run_host_once(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, bool after_crash) {
  auto line = platform::make_child_line();
  if (!line) return {.end = std::unexpected(line.error())};
  const auto pid = platform::start_child(
      program, arguments, start_environment(environment, line->theirs.get(), after_crash),
      line->theirs.get());
  // Only the host may hold its end: the line closes when the host is gone.
  (void)line->theirs.close();
  if (!pid) return {.end = std::unexpected(pid.error())};
  return watch_host(*pid, line->ours.get());
}

[[noreturn]] void supervise() {
  // A line to a standard error nobody reads any more must not end the program instead of
  // restarting its host; the host it starts keeps this too, from its first instruction.
  platform::ignore_broken_pipes();
  // Taken now, while the file there is the one running: a host started after a self-update
  // has replaced it runs the new program.
  const auto program = platform::own_executable_path();
  if (!program)
    stop_with_message("tessaryn: the program's own path cannot be read: " + program.error());
  const auto arguments =
      platform::own_command_line().value_or(std::vector<std::string>{program->string()});
  const auto environment = host_environment(platform::own_environment(), platform::own_pid());
  const bool display_named = names_a_display(environment);
  if (const auto passing = platform::pass_end_signals_to_child(); !passing) {
    stop_with_message("tessaryn: the host cannot be supervised: " + passing.error());
  }

  std::optional<std::chrono::seconds> previous_wait;
  bool after_crash = false;
  std::optional<Clock::time_point> no_display_since;
  while (true) {
    const auto started = Clock::now();
    const auto [end, stopped_answering] =
        run_host_once(*program, arguments, environment, after_crash);
    const auto ran = Clock::now() - started;
    const auto asked = platform::end_signal_received();
    const auto ended = Clock::now();
    no_display_since = display_missing_since(end, no_display_since, ended);
    const auto wait = decide_restart(
        end, asked.has_value(), previous_wait, ran,
        {.named = display_named, .lasted = ended - no_display_since.value_or(ended)});
    if (!wait) {
      if (const auto line = end_line(end, asked.has_value())) platform::write_stderr_line(*line);
      if (!end) platform::end_by_signal(*asked);
      platform::end_as(*end);
    }
    platform::write_stderr_line(stopped_answering ? stopped_answering_line(*wait)
                                                  : restart_line(end, *wait));
    after_crash = restarts_after_crash(end, ran);
    previous_wait = wait;
    if (!platform::sleep_unless_asked_to_end(*wait)) {
      platform::end_by_signal(*platform::end_signal_received());
    }
  }
}

std::optional<std::string_view> variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? std::optional<std::string_view>(value) : std::nullopt;
}

}  // namespace

void supervise_unless_supervised() {
  if (is_supervised_host(variable(kSupervisorVariable), platform::parent_pid())) {
    platform::take_supervisor_line(supervisor_line(variable(kSupervisorLineVariable)),
                                   platform::parent_pid());
    return;
  }
  supervise();
}

}  // namespace tessaryn::shell
