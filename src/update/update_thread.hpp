#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "context/application_context.hpp"
#include "update/update_loop.hpp"

namespace tessaryn::update {

// Reads TESSARYN_DISABLE_UPDATER and, unless it is exactly "1", starts the detached update
// thread. `restart_after_crash_variable` names the variable by which the supervisor tells a host
// that it starts again after an early crash: its value sets the wait before the first check
// (`first_check_delay`), and the program that an update starts in place goes without it, for
// that start follows no crash. Fails only when the thread cannot be started. Main thread, once.
std::expected<void, std::string> start_update_thread_unless_disabled(
    const context::ApplicationContext& context, std::string_view restart_after_crash_variable);

// The same decision over a given switch value (nullptr: unset) and thread body.
std::expected<void, std::string> start_update_thread_unless_disabled(
    const char* switch_value, std::function<void()> thread_body, const LineWriter& write_line);

}  // namespace tessaryn::update
