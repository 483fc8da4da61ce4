#pragma once
// What the kernel says of this process. Errors are the system's text.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaryn::platform {

// The path of the running executable; "PATH (deleted)" once the file there was replaced.
std::expected<std::filesystem::path, std::string> own_executable_path();

// The command line the process was started with, program name first.
std::expected<std::vector<std::string>, std::string> own_command_line();

}  // namespace tessaryn::platform
