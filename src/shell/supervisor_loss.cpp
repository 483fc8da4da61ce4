#include "shell/supervisor_loss.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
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
// How long an exit asked of the main thread may take before this thread ends the process.
constexpr auto kExitPatience = std::chrono::seconds(10);

std::expected<int, std::string> start_program_anew(const std::filesystem::path& program) {
  const auto arguments =
      platform::own_command_line().value_or(std::vector<std::string>{program.string()});
  // This host's environment names a supervisor that is not the new program's parent, so the
  // new program supervises a host of its own.
  return platform::start_program(program, arguments, platform::own_environment());
}

std::atomic<bool> handing_over{false};

// Keeps the instance, and so the wall, when no new program can take it; a later beat or launch
// tries again.
void keep_the_wall(const std::string& why) {
  platform::write_stderr_line("tessaryn: a new supervisor cannot be started: " + why);
  handing_over.store(false);
}

void hand_over(platform::SingleInstanceGuard& guard, platform::Application& application) {
  const auto program = platform::own_program_file();
  if (!program) return keep_the_wall(program.error());
  platform::write_stderr_line("tessaryn: the host lost its supervisor; a new one takes over");
  guard.give_up();
  if (const auto started = start_program_anew(*program); !started) {
    // The windows stay, unsupervised, rather than leave the wall dark.
    platform::write_stderr_line("tessaryn: a new supervisor cannot be started: " + started.error());
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kNewHostPatience;
  while (!guard.taken_by_another() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kLookPause);
  }
  application.request_exit(EXIT_SUCCESS);
  // A host whose main thread is stuck never runs that exit, and its frozen windows would stay
  // beside the new host's.
  std::this_thread::sleep_for(kExitPatience);
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace

void hand_over_to_new_supervisor(platform::SingleInstanceGuard& guard,
                                 platform::Application& application) {
  if (handing_over.exchange(true)) return;
  // Not on the listener thread, which giving the instance up waits for; nor on the main
  // thread, whose windows go on showing the wall meanwhile.
  try {
    std::thread([&guard, &application] { hand_over(guard, application); }).detach();
  } catch (const std::system_error& error) {
    keep_the_wall(error.what());
  }
}

}  // namespace tessaryn::shell
