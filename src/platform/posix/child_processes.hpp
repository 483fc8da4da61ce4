#pragma once
// The processes this process started, found and ended by what they run. For the engine's
// helper processes, whose process ids the engine does not tell.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/file_descriptor.hpp"

namespace tessaryn::platform {

// The children of this process that run the executable file named `name` (its file name,
// without a directory), in no particular order; a child that ended meanwhile may be listed.
std::vector<int> own_children_running(std::string_view name);

// The command line child `pid` was started with, program first.
std::expected<std::vector<std::string>, std::string> command_line_of(int pid);

// A copy of the socket open as descriptor `fd` in child `pid`. Held, it keeps the child's end
// of the connection open once the child has ended. Fails when that descriptor is closed or is
// no socket.
std::expected<FileDescriptor, std::string> copy_child_socket(int pid, int fd);

// Ends process `pid` with SIGKILL, the one signal that a stopped or deadlocked process cannot
// hold off. Errors are the system's text.
std::expected<void, std::string> kill_process(int pid);

}  // namespace tessaryn::platform
