#include "shell/monitor_watch.hpp"

#include <chrono>

#include "platform/stderr_line.hpp"
#include "shell/player_windows.hpp"

namespace tessaryn::shell {

namespace {

constexpr auto kWatchPeriod = std::chrono::seconds(5);
constexpr const char* kRelaunchFailedLine = "tessaryn: relaunch after monitor change failed: ";

}  // namespace

MonitorLayout monitor_layout(const AppHandle& app) {
  auto monitors = app.windows->list_monitors();
  return monitors ? std::move(*monitors) : MonitorLayout{};
}

bool watch_turn(const AppHandle& app, MonitorLayout& last) {
  auto current = monitor_layout(app);
  // An empty list is an outage, not a layout: monitors coming back as they were rebuild nothing.
  if (current == last || current.empty()) return false;
  last = std::move(current);
  (void)app.windows->run_on_main_thread([app] { relaunch_after_monitor_change(app); });
  return true;
}

void watch_monitors(AppHandle app) {
  auto last = monitor_layout(app);
  for (;;) {
    app.sleep(kWatchPeriod);
    watch_turn(app, last);
  }
}

void relaunch_after_monitor_change(const AppHandle& app) {
  if (const auto rebuilt = rebuild_player_windows(app); !rebuilt) {
    platform::write_stderr_line(kRelaunchFailedLine + rebuilt.error());
  }
}

}  // namespace tessaryn::shell
