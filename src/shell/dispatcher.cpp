/*
 * Routes a page's command call to one of five host commands through a fixed name table. On the
 * main thread the dispatcher only looks up the name and hands a closure to the spawn function. The
 * closure parses the arguments, runs the command's body and replies exactly once. Success replies
 * are JSON text, with "null" for commands that return nothing. Errors are plain messages.
 */
#include "shell/dispatcher.hpp"

#include <array>
#include <string_view>

#include "securestore/secure_store.hpp"
#include "shell/command_arguments.hpp"
#include "shell/monitors.hpp"
#include "shell/player_windows.hpp"

namespace tessaryn::shell {

namespace {

using Reply = std::expected<std::string, std::string>;
using Task = Reply (*)(const AppHandle&, const ArgumentRecord& record);

// Commands without a result answer with the JSON literal "null".
Reply null_or_error(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return "null";
}

Reply get_monitors_task(const AppHandle& app, const ArgumentRecord&) {
  // The monitor reply comes already encoded as JSON text from get_monitors.
  return get_monitors(*app.windows);
}

Reply relaunch_windows_task(const AppHandle& app, const ArgumentRecord&) {
  return null_or_error(rebuild_player_windows(app));
}

Reply secure_get_task(const AppHandle&, const ArgumentRecord& record) {
  const auto key = read_string_argument(record, "secure_get", "key");
  if (!key) return std::unexpected(key.error());
  const auto value = securestore::secure_get(*key);
  if (!value) return std::unexpected(value.error());
  // A missing value replies "null". A present one is encoded as a JSON string, e.g. abc becomes
  // "\"abc\"". Store failures pass their text through.
  return *value ? encode_reply(**value) : "null";
}

Reply secure_set_task(const AppHandle&, const ArgumentRecord& record) {
  const auto key = read_string_argument(record, "secure_set", "key");
  if (!key) return std::unexpected(key.error());
  // The key is read before the value, so a call missing both reports only the key.
  const auto value = read_string_argument(record, "secure_set", "value");
  if (!value) return std::unexpected(value.error());
  return null_or_error(securestore::secure_set(*key, *value));
}

Reply secure_delete_task(const AppHandle&, const ArgumentRecord& record) {
  const auto key = read_string_argument(record, "secure_delete", "key");
  if (!key) return std::unexpected(key.error());
  return null_or_error(securestore::secure_delete(*key));
}

struct HostCommand {
  std::string_view name;
  Task task;
};

constexpr std::array<HostCommand, 5> kHostCommands = {{
    {"get_monitors", get_monitors_task},
    {"relaunch_windows", relaunch_windows_task},
    {"secure_get", secure_get_task},
    {"secure_set", secure_set_task},
    {"secure_delete", secure_delete_task},
}};

// A linear search over the table; null when the name is unknown.
const HostCommand* find_command(std::string_view name) {
  for (const auto& command : kHostCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// A command's task: reads the arguments, runs the body, and gives the reply. Worker thread.
Reply run_task(Task task, const AppHandle& app, const platform::CommandCall& call) {
  try {
    // Parsing happens here, on the worker, not in dispatch. Any std::exception from parsing or the
    // body becomes an error reply, so the call is still answered.
    return task(app, parse_argument_record(call.args_json));
  } catch (const std::exception& error) {
    return std::unexpected(error.what());
  }
}

}  // namespace

bool CommandDispatcher::dispatch_command(platform::CommandCall call) const {
  const HostCommand* command = find_command(call.name);
  if (command == nullptr) return false;
  // The handle and the task pointer are copied and the call is moved into the closure. Dispatch
  // returns without waiting for the task.
  spawn_task_([app = app_, task = command->task, call = std::move(call)] {
    // run_task always yields a reply, so each dispatched call is answered once.
    call.reply(run_task(task, app, call));
  });
  return true;
}

}  // namespace tessaryn::shell
