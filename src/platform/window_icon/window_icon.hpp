#pragma once
// The icon that every window of the program shows unless it sets its own.

#include <expected>
#include <span>
#include <string>

namespace tessaryn::platform {

// `pngs` holds the same picture at several sizes; the window manager picks one. On failure
// nothing is set and the windows keep the toolkit's default. Main thread, after GTK is up.
std::expected<void, std::string> set_default_window_icon(
    std::span<const std::span<const unsigned char>> pngs);

}  // namespace tessaryn::platform
