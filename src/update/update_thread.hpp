#pragma once

#include <expected>
#include <string>

#include "context/application_context.hpp"

namespace tessaryn::update {

// Reads TESSARYN_DISABLE_UPDATER and, unless it is exactly "1", starts the detached update
// thread. Fails only when the thread cannot be started. Main thread, once.
std::expected<void, std::string> start_update_thread_unless_disabled(
    const context::ApplicationContext& context);

}  // namespace tessaryn::update
