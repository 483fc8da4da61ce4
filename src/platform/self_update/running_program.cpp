#include "platform/self_update/running_program.hpp"

#include <unistd.h>

#include <cerrno>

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

class ProcSelfProgram final : public RunningProgram {
 public:
  // Once an installed update has replaced the file, the system names the running image
  // "PATH (deleted)", and a later install would land beside it under that name.
  ProcSelfProgram() : executable_path_(read_executable_path()) {}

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
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The new program goes on showing the supervisor that it runs, on the same line.
    keep_supervisor_line_on_exec(true);
    execv(executable.c_str(), argv.data());
    const int failed = errno;
    keep_supervisor_line_on_exec(false);
    return std::unexpected("the new program cannot be started: " + os_error_text(failed));
  }

 private:
  std::expected<std::filesystem::path, std::string> executable_path_;
};

}  // namespace

std::unique_ptr<RunningProgram> make_running_program() {
  return std::make_unique<ProcSelfProgram>();
}

}  // namespace tessaryn::platform
