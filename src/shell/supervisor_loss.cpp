#include "shell/supervisor_loss.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/own_process.hpp"
#include "platform/posix/supervised_child.hpp"
#include "platform/stderr_line.hpp"

namespace tessaryn::shell {

namespace {

// How long this host keeps its windows for a new host that has not taken the instance: longer
// than a new program takes to build its context on a busy machine.
constexpr auto kNewHostPatience = std::chrono::seconds(60);
constexpr auto kLookPause = std::chrono::milliseconds(50);

std::expected<int, std::string> start_program_anew() {
  const auto program = platform::own_executable_path();
  if (!program) return std::unexpected("the program's own path cannot be read: " + program.error());
  const auto arguments =
      platform::own_command_line().value_or(std::vector<std::string>{program->string()});
  // This host's environment names a supervisor that is not the new program's parent, so the
  // new program supervises a host of its own.
  return platform::start_program(*program, arguments, platform::own_environment());
}

void hand_over(platform::SingleInstanceGuard& guard, platform::Application& application) {
  platform::write_stderr_line("tessaryn: the host lost its supervisor; a new one takes over");
  guard.give_up();
  if (const auto started = start_program_anew(); !started) {
    // The windows stay, unsupervised, rather than leave the wall dark.
    platform::write_stderr_line("tessaryn: a new supervisor cannot be started: " + started.error());
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kNewHostPatience;
  while (!guard.taken_by_another() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kLookPause);
  }
  application.request_exit(EXIT_SUCCESS);
}

}  // namespace

void hand_over_to_new_supervisor(platform::SingleInstanceGuard& guard,
                                 platform::Application& application) {
  static std::atomic<bool> begun{false};
  if (begun.exchange(true)) return;
  // Not on the listener thread, which giving the instance up waits for; nor on the main
  // thread, whose windows go on showing the wall meanwhile.
  std::thread([&guard, &application] { hand_over(guard, application); }).detach();
}

}  // namespace tessaryn::shell
