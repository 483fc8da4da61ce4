#pragma once
// Interim access check of the command channel, until the application context carries the
// compiled one: a player window ("player-*", exact case), a page of the host's own origin,
// and one of the five host commands. Main thread.

#include <expected>
#include <string>

#include "platform/web_host.hpp"

namespace tessaryn::shell {

// The refusal text names the command.
std::expected<void, std::string> check_command_access(const platform::CommandCall& call);

}  // namespace tessaryn::shell
