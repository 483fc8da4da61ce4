#pragma once
// What the kernel says of this process. Errors are the system's text.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaryn::platform {

// The path of the running executable; "PATH (deleted)" once the file there was replaced.
std::expected<std::filesystem::path, std::string> own_executable_path();

// The file a new start of this program runs: the one at the running executable's path, also
// once an update has replaced it there. Fails when there is none that can be run.
std::expected<std::filesystem::path, std::string> own_program_file();

// The command line the process was started with, program name first.
std::expected<std::vector<std::string>, std::string> own_command_line();

// The process's environment as "NAME=value" entries, in their order. Reading only: safe beside
// other threads as long as nothing changes the environment.
std::vector<std::string> own_environment();

// The C array form of `texts` that exec and spawn take for arguments and environments; the
// pointers live as long as `texts` does.
std::vector<char*> null_terminated(const std::vector<std::string>& texts);

int own_pid();
int parent_pid();

}  // namespace tessaryn::platform
