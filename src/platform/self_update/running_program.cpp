/*
 * Implements RunningProgram from the process's own records. The executable path is read once at
 * construction, while the arguments are read on each call. restart execs the new executable with
 * the current environment minus the named variables. It keeps the supervisor line open across the
 * exec and sets it back to close on exec if the exec fails.
 */
#include "platform/self_update/running_program.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/posix/own_process.hpp"
#include "platform/posix/supervisor_line.hpp"

namespace tessaryn::platform {
namespace {

std::expected<std::filesystem::path, std::string> read_executable_path() {
  auto path = own_executable_path();
  if (!path) return std::unexpected("the program's own path cannot be read: " + path.error());
  return path;
}

std::vector<std::string> environment_without(const std::vector<std::string>& names) {
  std::vector<std::string> entries = own_environment();
  std::erase_if(entries, [&names](const std::string& entry) {
    return std::ranges::any_of(names, [&entry](const std::string& name) {
      // Matches only NAME=value entries: with the name HOME, the entry HOME=/x is removed, but
      // HOMEDIR=/y and a bare HOME are kept.
      return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
  });
  return entries;
}

class ProcSelfProgram final : public RunningProgram {
 public:
  // Once an installed update has replaced the file, the system names the running image
  // "PATH (deleted)", and a later install would land beside it under that name.
  explicit ProcSelfProgram(std::vector<std::string> unset_on_restart)
      : executable_path_(read_executable_path()), unset_on_restart_(std::move(unset_on_restart)) {}

  std::expected<std::filesystem::path, std::string> executable_path() const override {
    return executable_path_;
  }

  std::expected<std::vector<std::string>, std::string> arguments() const override {
    auto arguments = own_command_line();
    if (!arguments) return std::unexpected("the program's own command line cannot be read");
    return arguments;
  }

  std::expected<void, std::string> restart(const std::filesystem::path& executable,
                                           const std::vector<std::string>& arguments) override {
    const std::vector<std::string> environment = environment_without(unset_on_restart_);
    // The new program goes on showing the supervisor that it runs, on the same line.
    keep_supervisor_line_on_exec(true);
    execve(executable.c_str(), null_terminated(arguments).data(),
           null_terminated(environment).data());
    // Saved at once, because the next call may change errno; execve returns only when it failed.
    const int failed = errno;
    keep_supervisor_line_on_exec(false);
    return std::unexpected("the new program cannot be started: " + os_error_text(failed));
  }

 private:
  // Holds the error as well, so a path that could not be read is reported on every call.
  std::expected<std::filesystem::path, std::string> executable_path_;
  std::vector<std::string> unset_on_restart_;
};

}  // namespace

std::unique_ptr<RunningProgram> make_running_program(std::vector<std::string> unset_on_restart) {
  return std::make_unique<ProcSelfProgram>(std::move(unset_on_restart));
}

}  // namespace tessaryn::platform
