#pragma once
// The `get_monitors` host command: the monitors as the page sees them.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_layer.hpp"

namespace tessaryn::shell {

// The compact JSON array of MonitorInfo records ({"index","resolution","is_primary"}) for
// `monitors` in list order; `primary` is the platform's primary monitor, if known.
std::string monitor_info_json(const std::vector<platform::Monitor>& monitors,
                              const std::optional<platform::Monitor>& primary);

// Worker thread; the window layer answers from the main thread.
std::expected<std::string, std::string> get_monitors(platform::WindowLayer& windows);

}  // namespace tessaryn::shell
