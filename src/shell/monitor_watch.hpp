#pragma once
// Rebuilds the player windows by itself when the monitor layout changes.

#include <vector>

#include "platform/window_layer.hpp"
#include "shell/app_handle.hpp"

namespace tessaryn::shell {

// Position and size of each listed monitor, in list order.
using MonitorLayout = std::vector<platform::Monitor>;

// The empty layout when the monitors cannot be listed; never fails.
MonitorLayout monitor_layout(const AppHandle& app);

// One turn of the watch after its sleep: a non-empty layout that differs from `last` becomes
// `last` and a rebuild is posted to the main thread. Returns whether the layout was taken.
bool watch_turn(const AppHandle& app, MonitorLayout& last);

// Body of the monitor-watch thread; never returns.
[[noreturn]] void watch_monitors(AppHandle app);

// Main thread.
void relaunch_after_monitor_change(const AppHandle& app);

}  // namespace tessaryn::shell
