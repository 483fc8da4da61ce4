#include "shell/supervisor_loss.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/own_process.hpp"
#include "platform/posix/supervised_child.hpp"
#include "platform/stderr_line.hpp"
#include "shell/hand_over_retry.hpp"

namespace tessaryn::shell {

namespace {

constexpr auto kLookPause = std::chrono::milliseconds(50);
// How long an exit asked of the main thread may take before this thread ends the process.
constexpr auto kExitPatience = std::chrono::seconds(10);
// How long a new program that is given up may take to end its own host, which it does when asked
// to end, before it is killed.
constexpr auto kNewProgramEndPatience = std::chrono::seconds(5);

std::expected<int, std::string> start_program_anew(const std::filesystem::path& program) {
  const auto arguments =
      platform::own_command_line().value_or(std::vector<std::string>{program.string()});
  // This host's environment names a supervisor that is not the new program's parent, so the
  // new program supervises a host of its own.
  return platform::start_program(program, arguments, platform::own_environment());
}

// Becomes the instance again after a try that failed for `reason`; none when another process
// took the instance meanwhile, which ends the hand-over as well as any new host would.
std::optional<std::string> keep_instance(platform::SingleInstanceGuard& guard, std::string reason) {
  const auto taken_back = guard.take_back();
  if (!taken_back) return reason + " (" + taken_back.error() + ")";
  if (!*taken_back) return std::nullopt;
  return reason;
}

// One try: none once a new host holds the instance, else why not, the instance being this
// host's again.
std::optional<std::string> try_hand_over(platform::SingleInstanceGuard& guard) {
  const auto program = platform::own_program_file();
  if (!program) return program.error();
  guard.give_up();
  const auto started = start_program_anew(*program);
  if (!started) return keep_instance(guard, started.error());
  const auto deadline = std::chrono::steady_clock::now() + kNewHostPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (guard.taken_by_another()) return std::nullopt;
    const auto news = platform::wait_for_child_or_sign(*started, -1, kLookPause);
    if (news.end) return keep_instance(guard, new_program_ended(*news.end));
  }
  // Asked to end, a supervisor ends its host too, which would otherwise take the instance late
  // or linger before it.
  (void)platform::end_child(*started, kNewProgramEndPatience);
  return keep_instance(guard, no_new_host());
}

[[noreturn]] void end_this_host(platform::Application& application) {
  application.request_exit(EXIT_SUCCESS);
  // A host whose main thread is stuck never runs that exit, and its frozen windows would stay
  // beside the new host's.
  std::this_thread::sleep_for(kExitPatience);
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}

struct HandOver {
  std::mutex mutex;
  std::condition_variable wake;
  bool started = false;
  bool launch_came = false;
};
HandOver hand_over_state;

[[noreturn]] void hand_over(platform::SingleInstanceGuard& guard,
                            platform::Application& application) {
  platform::write_stderr_line("tessaryn: the host lost its supervisor; a new one takes over");
  std::optional<std::string> last_reason;
  std::optional<std::chrono::seconds> wait;
  for (;;) {
    const auto failed = try_hand_over(guard);
    if (!failed) end_this_host(application);
    if (const auto line = hand_over_failure_line(last_reason, *failed)) {
      platform::write_stderr_line(*line);
    }
    last_reason = failed;
    wait = next_hand_over_wait(wait);
    std::unique_lock lock(hand_over_state.mutex);
    hand_over_state.wake.wait_for(lock, *wait,
                                  [] { return std::exchange(hand_over_state.launch_came, false); });
  }
}

}  // namespace

void hand_over_to_new_supervisor(platform::SingleInstanceGuard& guard,
                                 platform::Application& application, SupervisorLossSeen seen) {
  std::lock_guard lock(hand_over_state.mutex);
  if (hand_over_state.started) {
    if (seen == SupervisorLossSeen::launch) {
      hand_over_state.launch_came = true;
      hand_over_state.wake.notify_one();
    }
    return;
  }
  // Not on the listener thread, which giving the instance up waits for; nor on the main
  // thread, whose windows go on showing the wall meanwhile.
  try {
    std::thread([&guard, &application] { hand_over(guard, application); }).detach();
    hand_over_state.started = true;
  } catch (const std::system_error& error) {
    // The instance and the windows stay; a later beat or launch tries again.
    platform::write_stderr_line(*hand_over_failure_line(std::nullopt, error.what()));
  }
}

}  // namespace tessaryn::shell
