#pragma once
// Rebuilds the player windows by itself when the monitor layout changes.

#include <cstdint>
#include <vector>

#include "platform/window_layer.hpp"
#include "shell/app_handle.hpp"

namespace tessaryn::shell {

// Position and size of each listed monitor, in list order.
using MonitorLayout = std::vector<platform::Monitor>;

// What the watch acted on last; private to the monitor-watch thread.
struct WatchState {
  MonitorLayout layout;
  // The window layer's count of monitors that came or went, when `layout` was taken.
  std::uint64_t monitor_changes = 0;
  // A rebuild was asked for because a window had left its monitor, and no look since found
  // every window on its monitor: the next misplacement waits for the windows to be seen in
  // place once, so a window manager that keeps a window elsewhere cannot make the pages
  // reload every few seconds.
  bool placement_repaired = false;
};

// The empty layout when the monitors cannot be listed; never fails.
MonitorLayout monitor_layout(const AppHandle& app);

// The layout and the change count of this moment.
WatchState watch_start(const AppHandle& app);

// One turn of the watch after its sleep. A rebuild is posted to the main thread when the
// non-empty layout differs from the last one, when monitors came or went since the last
// rebuild (also if the list looks the same again), or when a player window no longer covers
// its monitor. Returns whether a rebuild was posted.
bool watch_turn(const AppHandle& app, WatchState& state);

// Body of the monitor-watch thread; never returns.
[[noreturn]] void watch_monitors(AppHandle app);

// Main thread.
void relaunch_after_monitor_change(const AppHandle& app);

}  // namespace tessaryn::shell
