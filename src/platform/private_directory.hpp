#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tessaryn::platform {

// Makes `directory` a directory that only this user can enter: created with its missing
// ancestors (each 0700) when absent; when it exists it must be a real directory (not a link)
// of this user, and its mode is narrowed to 0700. A directory of another user is refused, since
// whoever owns it can swap the files in it. Existing ancestors are left as they are.
std::expected<void, std::string> create_private_directories(const std::filesystem::path& directory);

}  // namespace tessaryn::platform
