#include "shell/monitors.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tessaryn::shell {

std::string monitor_info_json(const std::vector<platform::Monitor>& monitors,
                              const std::optional<platform::Monitor>& primary) {
  std::vector<bool> is_primary(monitors.size(), false);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    is_primary[i] = primary ? monitors[i] == *primary : i == 0;
  }
  if (!monitors.empty() && std::ranges::find(is_primary, true) == is_primary.end()) {
    is_primary[0] = true;
  }
  // ordered_json keeps the members in the order the page and the service expect.
  auto reply = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    reply.push_back({
        {"index", i},
        {"resolution",
         std::to_string(monitors[i].width) + "x" + std::to_string(monitors[i].height)},
        {"is_primary", static_cast<bool>(is_primary[i])},
    });
  }
  return reply.dump();
}

std::expected<std::string, std::string> get_monitors(platform::WindowLayer& windows) {
  const auto monitors = windows.list_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  // An unknown primary is no failure: the first monitor stands in for it.
  const auto primary = windows.primary_monitor();
  return monitor_info_json(*monitors, primary ? *primary : std::nullopt);
}

}  // namespace tessaryn::shell
