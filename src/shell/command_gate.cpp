/*
 * A call is granted only when all three checks pass: a player window label, a page URL of the
 * host's own origin, and a name in the fixed five-command list.
 */
#include "shell/command_gate.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "shell/player_windows.hpp"

namespace tessaryn::shell {

namespace {

constexpr std::array<std::string_view, 5> kGrantedCommands = {
    "get_monitors", "relaunch_windows", "secure_delete", "secure_get", "secure_set"};

bool is_own_origin(std::string_view url) {
  if (!url.starts_with(platform::kPageOrigin)) return false;
  const auto rest = url.substr(platform::kPageOrigin.size());
  // After the origin only the end, a path, a query or a fragment may follow. A URL whose host or
  // port merely begins with the origin's text is refused.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

std::expected<void, std::string> check_command_access(const platform::CommandCall& call) {
  const bool granted = is_player_window_label(call.window_label) && is_own_origin(call.page_url) &&
                       std::ranges::find(kGrantedCommands, call.name) != kGrantedCommands.end();
  // Every refusal has the same text whichever check failed.
  if (!granted) return std::unexpected("command " + call.name + " not allowed");
  return {};
}

}  // namespace tessaryn::shell
