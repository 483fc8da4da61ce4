#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tessaryn::platform {

// Creates `directory` and its missing ancestors, each private to the user (0700). An existing
// directory is kept as it is.
std::expected<void, std::string> create_private_directories(const std::filesystem::path& directory);

}  // namespace tessaryn::platform
