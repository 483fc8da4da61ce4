#include "platform/self_update/running_program.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/self_update/os_error.hpp"

namespace tessaryn::platform {
namespace {

class ProcSelfProgram final : public RunningProgram {
 public:
  std::expected<std::filesystem::path, std::string> executable_path() const override {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("the program's own path cannot be read: " + error.message());
    return path;
  }

  std::expected<std::vector<std::string>, std::string> arguments() const override {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.is_open() || raw.empty()) {
      return std::unexpected("the program's own command line cannot be read");
    }
    std::vector<std::string> arguments;
    for (size_t start = 0; start < raw.size();) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      arguments.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    return arguments;
  }

  std::expected<void, std::string> restart(const std::filesystem::path& executable,
                                           const std::vector<std::string>& arguments) override {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(executable.c_str(), argv.data());
    return std::unexpected("the new program cannot be started: " + os_error_text(errno));
  }
};

}  // namespace

std::unique_ptr<RunningProgram> make_running_program() {
  return std::make_unique<ProcSelfProgram>();
}

}  // namespace tessaryn::platform
