#pragma once
// A window whose web process ended keeps its last frame for good unless its page is loaded
// again: the monitor would look alive and show nothing new. Main thread.

#include <string>

#include "platform/application.hpp"
#include "shell/app_handle.hpp"

namespace tessaryn::shell {

// Says on standard error why the page of window `label` is loaded again, and loads it.
void reload_after_web_process_end(const AppHandle& app, const std::string& label,
                                  platform::WebProcessEnd why);

}  // namespace tessaryn::shell
