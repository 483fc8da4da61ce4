#include "shell/window_handlers.hpp"

#include "shell/player_windows.hpp"

namespace tessaryn::shell {

void focus_first_player_window(const AppHandle& app, const std::vector<std::string>&,
                               const std::string&) {
  const auto label = player_window_label(0);
  // Absent while a rebuild has removed the old set and not made the new one yet.
  if (app.windows->find_window(label)) {
    (void)app.windows->focus(label);
  }
}

platform::CloseDecision guard_player_window_close(const std::string& label) {
  return is_player_window_label(label) ? platform::CloseDecision::prevent
                                       : platform::CloseDecision::allow;
}

platform::ExitDecision keep_alive_on_exit_request(std::optional<int> code) {
  return code ? platform::ExitDecision::allow : platform::ExitDecision::prevent;
}

}  // namespace tessaryn::shell
