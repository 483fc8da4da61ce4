/*
 * Runs the periodic self-update. update_loop sleeps for the first delay, then keeps calling
 * update_once and sleeping the fixed interval, writing each failure as a line. update_once builds
 * a fresh Updater on every pass, so the settings are checked again at each check. It goes on to
 * download, install and restart only when an update is offered.
 */
#include "update/update_loop.hpp"

#include <string_view>
#include <thread>

#include "platform/self_update/staged_file.hpp"

namespace tessaryn::update {
namespace {

std::string installing_line(const AvailableUpdate& update) {
  return "tessaryn: installing update " + update.version + " (current " + update.current_version +
         ")";
}

std::string check_failed_line(const std::string& error) {
  return "tessaryn: update check failed: " + error;
}

}  // namespace

std::chrono::seconds first_check_delay(const char* restart_after_crash) {
  // Any other value, such as "true" or "01", keeps the usual 60-second wait.
  const bool after_crash =
      restart_after_crash != nullptr && std::string_view(restart_after_crash) == "1";
  return after_crash ? std::chrono::seconds(0) : kFirstCheckDelay;
}

void SystemSleepingClock::sleep_for(std::chrono::seconds duration) {
  std::this_thread::sleep_for(duration);
}

std::expected<void, std::string> update_once(const UpdateConfig& config, UpdateServices& services) {
  // A run killed during a download left its staged package behind.
  if (const auto executable = services.program.executable_path()) {
    platform::remove_leftover_staged_files(*executable);
  }
  auto updater = Updater::create(config, services.http);
  if (!updater) return std::unexpected(updater.error());
  auto update = updater->check_for_update();
  if (!update) return std::unexpected(update.error());
  // A successful check that finds nothing newer ends the pass without writing anything.
  if (!*update) return {};

  services.write_line(installing_line(**update));
  auto installed = updater->download_and_install(**update, services.program);
  if (!installed) return std::unexpected(installed.error());
  return updater->restart(services.program, *installed);
}

void update_loop(const UpdateConfig& config, UpdateServices& services,
                 std::chrono::seconds first_delay) {
  services.clock.sleep_for(first_delay);
  for (;;) {
    if (auto checked = update_once(config, services); !checked) {
      services.write_line(check_failed_line(checked.error()));
    }
    services.clock.sleep_for(kCheckInterval);
  }
}

}  // namespace tessaryn::update
