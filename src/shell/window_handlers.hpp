#pragma once
// The small handlers that keep the kiosk a kiosk: one instance brought forward, player
// windows that refuse to close, and a loop that outlives its windows. Main thread.

#include <optional>
#include <string>
#include <vector>

#include "platform/application.hpp"
#include "shell/app_handle.hpp"

namespace tessaryn::shell {

// A later launch of the program: bring "player-0" forward. Its arguments are not used.
void focus_first_player_window(const AppHandle& app, const std::vector<std::string>& arguments,
                               const std::string& working_directory);

platform::CloseDecision guard_player_window_close(const std::string& label);

// Only an exit request with a code ends the loop; losing the last window does not.
platform::ExitDecision keep_alive_on_exit_request(std::optional<int> code);

}  // namespace tessaryn::shell
