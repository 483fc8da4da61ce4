#include "shell/supervisor.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/broken_pipes.hpp"
#include "platform/posix/own_process.hpp"
#include "platform/posix/supervised_child.hpp"
#include "platform/stderr_line.hpp"
#include "shell/host_environment.hpp"
#include "shell/restart_policy.hpp"
#include "shell/stop.hpp"

namespace tessaryn::shell {

namespace {

using Clock = std::chrono::steady_clock;

HostEnd run_host_once(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment) {
  const auto pid = platform::start_child(program, arguments, environment);
  if (!pid) return std::unexpected(pid.error());
  return platform::wait_for_child(*pid);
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
  std::optional<Clock::time_point> no_display_since;
  while (true) {
    const auto started = Clock::now();
    const HostEnd end = run_host_once(*program, arguments, environment);
    const auto asked = platform::end_signal_received();
    const auto ended = Clock::now();
    no_display_since = display_missing_since(end, no_display_since, ended);
    const auto wait = decide_restart(
        end, asked.has_value(), previous_wait, ended - started,
        {.named = display_named, .lasted = ended - no_display_since.value_or(ended)});
    if (!wait) {
      if (const auto line = end_line(end, asked.has_value())) platform::write_stderr_line(*line);
      if (!end) platform::end_by_signal(*asked);
      platform::end_as(*end);
    }
    platform::write_stderr_line(restart_line(end, *wait));
    previous_wait = wait;
    if (!platform::sleep_unless_asked_to_end(*wait)) {
      platform::end_by_signal(*platform::end_signal_received());
    }
  }
}

}  // namespace

void supervise_unless_supervised() {
  const char* supervisor = std::getenv(std::string(kSupervisorVariable).c_str());
  if (is_supervised_host(
          supervisor != nullptr ? std::optional<std::string_view>(supervisor) : std::nullopt,
          platform::parent_pid())) {
    return;
  }
  supervise();
}

}  // namespace tessaryn::shell
