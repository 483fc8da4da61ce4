#pragma once
// The start-up step: storage mode, start at login, the first player windows, the monitor
// watch and the update thread, in that order. Main thread, once, when the loop is ready.

#include <expected>
#include <string>

#include "context/application_context.hpp"
#include "shell/app_handle.hpp"

namespace tessaryn::shell {

// Fails only when the first player windows cannot be created; a thread that cannot be
// started ends the process.
std::expected<void, std::string> setup_application(const AppHandle& app,
                                                   const context::ApplicationContext& context);

}  // namespace tessaryn::shell
