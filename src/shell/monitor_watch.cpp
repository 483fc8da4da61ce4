#include "shell/monitor_watch.hpp"

#include <chrono>

#include "platform/stderr_line.hpp"
#include "shell/player_windows.hpp"

namespace tessaryn::shell {

namespace {

constexpr auto kWatchPeriod = std::chrono::seconds(5);
constexpr const char* kRelaunchFailedLine = "tessaryn: relaunch after monitor change failed: ";

// A window that is on screen somewhere other than exactly over its monitor. A window that is
// missing or not shown yet is no placement fault: a rebuild is making it, or a failed one
// left it out, which only a change or a page's request repairs.
bool any_window_off_its_monitor(const AppHandle& app, const MonitorLayout& layout) {
  for (std::size_t index = 0; index < layout.size(); ++index) {
    const auto area = app.windows->window_area(player_window_label(index));
    if (area && *area && **area != layout[index]) return true;
  }
  return false;
}

}  // namespace

MonitorLayout monitor_layout(const AppHandle& app) {
  auto monitors = app.windows->list_monitors();
  return monitors ? std::move(*monitors) : MonitorLayout{};
}

WatchState watch_start(const AppHandle& app) {
  // The count first: a change that falls between the two readings shows in the next turn.
  const auto changes = app.windows->monitor_changes();
  return WatchState{.layout = monitor_layout(app), .monitor_changes = changes};
}

bool watch_turn(const AppHandle& app, WatchState& state) {
  const auto changes = app.windows->monitor_changes();
  auto current = monitor_layout(app);
  // An empty list is an outage, not a layout; the count is kept for the turn that sees
  // monitors again.
  if (current.empty()) return false;
  const bool changed = current != state.layout || changes != state.monitor_changes;
  bool misplaced = false;
  if (!changed) {
    misplaced = any_window_off_its_monitor(app, current);
    if (!misplaced) state.placement_repaired = false;
    if (!misplaced || state.placement_repaired) return false;
  }
  state = WatchState{
      .layout = std::move(current), .monitor_changes = changes, .placement_repaired = misplaced};
  (void)app.windows->run_on_main_thread([app] { relaunch_after_monitor_change(app); });
  return true;
}

void watch_monitors(AppHandle app) {
  auto state = watch_start(app);
  for (;;) {
    app.sleep(kWatchPeriod);
    watch_turn(app, state);
  }
}

void relaunch_after_monitor_change(const AppHandle& app) {
  if (const auto rebuilt = rebuild_player_windows(app); !rebuilt) {
    platform::write_stderr_line(kRelaunchFailedLine + rebuilt.error());
  }
}

}  // namespace tessaryn::shell
