#pragma once
// What this process sees of its own children and does to them. The engine's helper processes
// are among them, and the engine tells no one their process ids.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/file_descriptor.hpp"

namespace tessaryn::platform {

// A copy of a child's socket, and what the copy names, as the kernel writes it
// ("socket:[INODE]"): the descriptor number may have named another socket by the time it was
// copied.
struct CopiedSocket {
  FileDescriptor descriptor;
  std::string names;
};

class ChildProcesses {
 public:
  virtual ~ChildProcesses() = default;

  // The children of this process, in no particular order; a child that ended meanwhile may be
  // listed.
  virtual std::vector<int> list() = 0;
  // The file name of the executable that child `pid` runs, without its directory; none once
  // it has ended.
  virtual std::optional<std::string> executable_of(int pid) = 0;
  // The command line child `pid` was started with, program first.
  virtual std::expected<std::vector<std::string>, std::string> command_line_of(int pid) = 0;
  // What descriptor `fd` of child `pid` names, as the kernel writes it ("socket:[INODE]", a
  // path); an error when it is closed.
  virtual std::expected<std::string, std::string> descriptor_of(int pid, int fd) = 0;
  // A copy of the socket open as descriptor `fd` in child `pid`. Held, it keeps the child's
  // end of the connection open once the child has ended. Fails when that descriptor is closed
  // or is no socket.
  virtual std::expected<CopiedSocket, std::string> copy_socket(int pid, int fd) = 0;
  // Ends child `pid` with SIGKILL, the one signal that a stopped or deadlocked process cannot
  // hold off. Errors are the system's text.
  virtual std::expected<void, std::string> kill(int pid) = 0;
};

}  // namespace tessaryn::platform
