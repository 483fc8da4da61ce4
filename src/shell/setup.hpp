#pragma once
// The start-up step: storage mode, start at login, the first player windows, the monitor
// watch and the update thread, in that order. Main thread, once, when the loop is ready.

#include <expected>
#include <string>

#include "context/application_context.hpp"
#include "shell/app_handle.hpp"

namespace tessaryn::shell {

// Fails only when the first player windows cannot be created; a thread that cannot be
// started ends the process. `update_thread_started`: the host started it before its loop.
std::expected<void, std::string> setup_application(const AppHandle& app,
                                                   const context::ApplicationContext& context,
                                                   bool update_thread_started = false);

// Whether this host was started again after an early crash: it then checks for an update at
// once, before it builds what may be what crashes it (the display connection, the engine, the
// windows), so that a fixed release can still replace it.
bool restarted_after_early_crash();

// Starts the update thread, unless updates are switched off; ends the process when the thread
// cannot be started.
void start_update_thread(const context::ApplicationContext& context);

}  // namespace tessaryn::shell
