#pragma once
// This process's children as /proc shows them.

#include "platform/child_processes.hpp"

namespace tessaryn::platform {

class ProcChildProcesses final : public ChildProcesses {
 public:
  std::vector<int> list() override;
  // The executable's file name; a file replaced while the child runs (a package upgrade)
  // still counts under its name.
  std::optional<std::string> executable_of(int pid) override;
  std::expected<std::vector<std::string>, std::string> command_line_of(int pid) override;
  std::expected<std::string, std::string> descriptor_of(int pid, int fd) override;
  std::expected<CopiedSocket, std::string> copy_socket(int pid, int fd) override;
  std::expected<void, std::string> kill(int pid) override;
};

}  // namespace tessaryn::platform
