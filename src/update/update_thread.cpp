/*
 * Decides at startup whether to run the self-updater and, if so, starts it on a detached thread.
 * The public overload reads the environment on the calling thread. It then passes the switch value
 * and a thread body to the testable overload. The body builds the HTTP client, the program handle
 * and the clock on the new thread and never returns.
 */
#include "update/update_thread.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/stderr_line.hpp"

namespace tessaryn::update {
namespace {

constexpr char kSwitchVariable[] = "TESSARYN_DISABLE_UPDATER";
constexpr std::string_view kSwitchOffValue = "1";
constexpr char kDisabledLine[] = "tessaryn: self-update disabled by TESSARYN_DISABLE_UPDATER";

// On the update thread; never returns.
void run_update_thread(const UpdateConfig& config, std::chrono::seconds first_delay,
                       const std::string& unset_on_restart) {
  auto http = platform::make_curl_http_client();
  auto program = platform::make_running_program({unset_on_restart});
  SystemSleepingClock clock;
  UpdateServices services{*http, *program, clock, platform::write_stderr_line};
  update_loop(config, services, first_delay);
}

}  // namespace

std::expected<void, std::string> start_update_thread_unless_disabled(
    const char* switch_value, std::function<void()> thread_body, const LineWriter& write_line) {
  // The values are compared as text, so only exactly "1" disables the updater; "0", "true" or an
  // empty value leave it on.
  if (switch_value != nullptr && switch_value == kSwitchOffValue) {
    write_line(kDisabledLine);
    return {};
  }
  try {
    // std::thread reports a failure to start by throwing std::system_error, which becomes the
    // returned error.
    std::thread(std::move(thread_body)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("the update thread cannot be started: ") + error.what());
  }
  return {};
}

std::expected<void, std::string> start_update_thread_unless_disabled(
    const context::ApplicationContext& context, std::string_view restart_after_crash_variable) {
  UpdateConfig config{context.config.version, context.config.updater};
  std::string variable(restart_after_crash_variable);
  const std::chrono::seconds first_delay = first_check_delay(std::getenv(variable.c_str()));
  // The lambda captures copies, so the detached thread does not depend on this stack frame or on
  // the caller's context.
  return start_update_thread_unless_disabled(
      std::getenv(kSwitchVariable),
      [config, first_delay, variable] { run_update_thread(config, first_delay, variable); },
      platform::write_stderr_line);
}

}  // namespace tessaryn::update
