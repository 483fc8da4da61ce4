/*
 * Holds the start-up steps that run once the application is ready: storage mode, start at login,
 * the player windows, the monitor watch and, unless it already runs, the update thread. A failure
 * to create the windows is returned to the caller. A failure to spawn a thread ends the process. A
 * failure to enable start at login is only reported.
 */
#include "shell/setup.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "platform/posix/autostart.hpp"
#include "platform/stderr_line.hpp"
#include "securestore/secure_store.hpp"
#include "shell/host_environment.hpp"
#include "shell/monitor_watch.hpp"
#include "shell/player_windows.hpp"
#include "shell/stop.hpp"
#include "update/update_thread.hpp"

namespace tessaryn::shell {

namespace {

constexpr const char* kStartAtLoginFailedLine = "tessaryn: could not enable start at login: ";

void start_monitor_watch(const AppHandle& app) {
  // std::thread reports a failed spawn by throwing std::system_error, which is caught below.
  try {
    // The thread gets its own copy of the handle and is detached, so nothing joins it.
    std::thread(watch_monitors, app).detach();
  } catch (const std::exception& error) {
    stop_with_message(std::string("tessaryn: failed to spawn the monitor-watch thread: ") +
                      error.what());
  }
}

}  // namespace

bool restarted_after_early_crash() {
  const std::string variable(kRestartAfterCrashVariable);
  // The crash-mark variable decides: when update::first_check_delay gives zero for its value, the
  // host counts as restarted after an early crash. An unset variable is passed on as a null
  // pointer.
  return update::first_check_delay(std::getenv(variable.c_str())) == std::chrono::seconds(0);
}

void start_update_thread(const context::ApplicationContext& context) {
  if (const auto started =
          update::start_update_thread_unless_disabled(context, kRestartAfterCrashVariable);
      !started) {
    stop_with_message("tessaryn: failed to spawn the update thread: " + started.error());
  }
}

std::expected<void, std::string> setup_application(const AppHandle& app,
                                                   const context::ApplicationContext& context,
                                                   bool update_thread_started) {
  // Before any window exists, so no secure-store command can run ahead of it.
  securestore::fix_storage_mode(context.config.identifier);

  // Failing to enable start at login is only written to standard error; setup goes on.
  if (const auto enabled = platform::enable_start_at_login(context.config.product_name); !enabled) {
    platform::write_stderr_line(kStartAtLoginFailedLine + enabled.error());
  }

  if (auto created = create_player_windows(app); !created) {
    return std::unexpected(created.error());
  }

  // The watch takes its first layout after the windows exist.
  start_monitor_watch(app);

  // This avoids a second update thread when run() already started one early.
  if (!update_thread_started) start_update_thread(context);
  return {};
}

}  // namespace tessaryn::shell
