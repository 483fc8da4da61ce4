#pragma once

#include <expected>
#include <functional>
#include <string>

#include "context/application_context.hpp"
#include "update/update_loop.hpp"

namespace tessaryn::update {

// Reads TESSARYN_DISABLE_UPDATER and, unless it is exactly "1", starts the detached update
// thread, whose first check waits `first_check_delay(restart_after_crash)`. Fails only when the
// thread cannot be started. Main thread, once.
std::expected<void, std::string> start_update_thread_unless_disabled(
    const context::ApplicationContext& context, const char* restart_after_crash);

// The same decision over a given switch value (nullptr: unset) and thread body.
std::expected<void, std::string> start_update_thread_unless_disabled(
    const char* switch_value, std::function<void()> thread_body, const LineWriter& write_line);

}  // namespace tessaryn::update
