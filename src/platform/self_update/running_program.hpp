#pragma once
// The running program as a self-updater sees it: where its executable is, how it was started,
// and how it hands over to a new executable.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessaryn::platform {

class RunningProgram {
 public:
  virtual ~RunningProgram() = default;
  // The path the running executable was started from, also after an update has replaced the
  // file there.
  virtual std::expected<std::filesystem::path, std::string> executable_path() const = 0;
  // The program's own command line, first element included.
  virtual std::expected<std::vector<std::string>, std::string> arguments() const = 0;
  // Replaces this process by `executable`, started with `arguments`. Returns only on failure.
  virtual std::expected<void, std::string> restart(const std::filesystem::path& executable,
                                                   const std::vector<std::string>& arguments) = 0;
};

// Takes the executable's path at once, so make it before anything can replace the file. The
// program that `restart` starts has this one's environment without the variables named in
// `unset_on_restart`.
std::unique_ptr<RunningProgram> make_running_program(
    std::vector<std::string> unset_on_restart = {});

}  // namespace tessaryn::platform
