#include "platform/private_directory.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace tessaryn::platform {

std::expected<void, std::string> create_private_directories(
    const std::filesystem::path& directory) {
  constexpr mode_t kPrivateDirectoryMode = 0700;
  if (directory.empty()) return {};
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(os_error_text(EEXIST));
  }
  if (errno != ENOENT) return std::unexpected(os_error_text(errno));
  if (directory.has_parent_path() && directory.parent_path() != directory) {
    if (auto parent = create_private_directories(directory.parent_path()); !parent) return parent;
  }
  if (::mkdir(directory.c_str(), kPrivateDirectoryMode) != 0 && errno != EEXIST) {
    return std::unexpected(os_error_text(errno));
  }
  return {};
}

}  // namespace tessaryn::platform
