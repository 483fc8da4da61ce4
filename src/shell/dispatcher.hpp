#pragma once
// The command dispatcher: matches a page's call against the five host commands and runs the
// command as a task on the task pool, which replies once.

#include <expected>
#include <functional>
#include <string>

#include "platform/web_host.hpp"
#include "shell/app_handle.hpp"

namespace tessaryn::shell {

using SpawnTask = std::function<void(std::function<void()>)>;

class CommandDispatcher {
 public:
  CommandDispatcher(AppHandle app, SpawnTask spawn_task)
      : app_(std::move(app)), spawn_task_(std::move(spawn_task)) {}

  // Main thread; never blocks. False when the name is no host command: the call is dropped
  // unanswered and the channel answers it as not found.
  bool dispatch_command(platform::CommandCall call) const;

 private:
  AppHandle app_;
  SpawnTask spawn_task_;
};

}  // namespace tessaryn::shell
