#pragma once
// A window whose web process ended keeps its last frame for good unless its page is loaded
// again: the monitor would look alive and show nothing new. Main thread.

#include <chrono>
#include <map>
#include <string>

#include "platform/application.hpp"
#include "shell/app_handle.hpp"

namespace tessaryn::shell {

// Spaces out the loads of a window's page whose web process ends again soon after each load
// (a page or a medium that brings its web process down every time), which would otherwise
// start one web process after another at full speed. The first load after a calm minute is
// at once; each quick end after it doubles the wait, from a second up to a minute.
class ReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  // How long the page of window `label` waits before it is loaded again, its web process
  // having ended at `now`; the page counts as loaded again when that wait is over.
  std::chrono::milliseconds wait_before_reload(const std::string& label, Clock::time_point now);

 private:
  struct Reload {
    Clock::time_point at;
    std::chrono::milliseconds wait;
  };
  std::map<std::string, Reload> last_reloads_;  // by window label
};

// Says on standard error why the page of window `label` is loaded again and after what wait,
// and has it loaded after the wait `backoff` gives for an end at `now`.
void reload_after_web_process_end(const AppHandle& app, ReloadBackoff& backoff,
                                  ReloadBackoff::Clock::time_point now, const std::string& label,
                                  platform::WebProcessEnd why);

}  // namespace tessaryn::shell
