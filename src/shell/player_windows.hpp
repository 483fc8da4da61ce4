#pragma once
// One player window per monitor: its label, title and URL, the creation of one window and of
// the whole set, and the rebuild of the set.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_layer.hpp"
#include "shell/app_handle.hpp"

namespace tessaryn::shell {

// Marks every window the shell owns.
inline constexpr std::string_view kPlayerLabelPrefix = "player-";
// The platform value that the page reports as its host.
inline constexpr std::string_view kDesktopPlatform = "desktop";

bool is_player_window_label(std::string_view label);
std::string player_window_label(std::size_t index);
std::string player_window_title(std::size_t index);
std::string player_window_url(std::size_t index);

platform::Result create_player_window(const AppHandle& app, std::size_t index,
                                      const std::optional<platform::Monitor>& monitor);
platform::Result create_player_windows(const AppHandle& app);
// Destroys every player window, waits until they have left the window list (at most 100
// polls 25 ms apart) and creates the set again. Main thread or a worker.
platform::Result rebuild_player_windows(const AppHandle& app);

}  // namespace tessaryn::shell
