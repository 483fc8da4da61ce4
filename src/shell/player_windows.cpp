/*
 * Names, creates and rebuilds the player windows, one per listed monitor. Each window's label,
 * title and URL come from its index. create_player_window creates the window hidden, then moves
 * and sizes it onto its monitor, makes it fullscreen and only then shows it. create_player_windows
 * walks the monitor list in order. rebuild_player_windows destroys every window with the player
 * prefix, waits for them to leave the window list, and then builds the set again.
 */
#include "shell/player_windows.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

namespace tessaryn::shell {

namespace {

// With 25 ms between polls, a rebuild waits at most about 2.5 s for destroyed windows to leave the
// list.
constexpr int kMaxListPolls = 100;
constexpr auto kPollPause = std::chrono::milliseconds(25);
// The page's own background, so that a start, a rebuild or a reload never flashes a light
// frame before the page paints.
constexpr std::uint32_t kPageBackground = 0x0f0f12;

// The window starts hidden so it is shown only once it is placed and fullscreen. It has no
// borders, stays on top and stays out of the taskbar.
platform::WindowSpec player_window_spec(std::size_t index) {
  return platform::WindowSpec{
      .label = player_window_label(index),
      .url = player_window_url(index),
      .title = player_window_title(index),
      .options = platform::WindowOptions{.visible = false,
                                         .decorations = false,
                                         .always_on_top = true,
                                         .always_on_bottom = false,
                                         .skip_taskbar = true,
                                         .background = kPageBackground},
  };
}

bool any_player_window(const std::vector<std::string>& labels) {
  return std::ranges::any_of(
      labels, [](const std::string& label) { return is_player_window_label(label); });
}

}  // namespace

// Any label with the prefix counts, whatever follows it, so a rebuild destroys every such window.
bool is_player_window_label(std::string_view label) {
  return label.starts_with(kPlayerLabelPrefix);
}

std::string player_window_label(std::size_t index) {
  return std::string(kPlayerLabelPrefix) + std::to_string(index);
}

std::string player_window_title(std::size_t index) {
  return "Tessaryn \u2014 Monitor " + std::to_string(index);
}

// For index 2 this gives "index.html?monitor=2&platform=desktop".
std::string player_window_url(std::size_t index) {
  return "index.html?monitor=" + std::to_string(index) +
         "&platform=" + std::string(kDesktopPlatform);
}

platform::Result create_player_window(const AppHandle& app, std::size_t index,
                                      const std::optional<platform::Monitor>& monitor) {
  auto& windows = *app.windows;
  const auto spec = player_window_spec(index);
  // Each step returns the first failure as it came; a window created before a failing step stays
  // in the window list.
  if (auto created = windows.create_window(spec); !created) return created;
  // Without a monitor the window is not moved or sized, only made fullscreen. This is the case of
  // an empty monitor list.
  if (monitor) {
    if (auto placed = windows.set_position(spec.label, monitor->x, monitor->y); !placed) {
      return placed;
    }
    if (auto sized = windows.set_size(spec.label, monitor->width, monitor->height); !sized) {
      return sized;
    }
  }
  if (auto full = windows.set_fullscreen(spec.label); !full) return full;
  if (auto shown = windows.show(spec.label); !shown) return shown;
  if (index == 0) {
    // Focus is a nicety; the window is up either way.
    (void)windows.focus(spec.label);
  }
  return {};
}

platform::Result create_player_windows(const AppHandle& app) {
  const auto monitors = app.windows->list_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  // A successful but empty list still gets one window, index 0.
  if (monitors->empty()) return create_player_window(app, 0, std::nullopt);
  for (std::size_t index = 0; index < monitors->size(); ++index) {
    // The loop stops at the first window that cannot be created; the windows before it stay up.
    if (auto created = create_player_window(app, index, (*monitors)[index]); !created) {
      return created;
    }
  }
  return {};
}

platform::Result rebuild_player_windows(const AppHandle& app) {
  auto& windows = *app.windows;
  for (const auto& label : windows.list_windows()) {
    if (!is_player_window_label(label)) continue;
    // A failed destroy ends the rebuild before any new window is made.
    if (auto destroyed = windows.destroy(label); !destroyed) return destroyed;
  }
  // If player windows are still listed after the last poll, creation goes ahead anyway.
  for (int poll = 1; poll <= kMaxListPolls; ++poll) {
    if (!any_player_window(windows.list_windows())) break;
    app.sleep(kPollPause);
  }
  return create_player_windows(app);
}

}  // namespace tessaryn::shell
