/*
 * Creates a directory and its missing ancestors with mode 0700. It then checks, without following
 * links, that the final path is a directory owned by the effective user, and narrows its mode to
 * 0700.
 */
#include "platform/private_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace tessaryn::platform {
namespace {

constexpr mode_t kPrivateDirectoryMode = 0700;

// Recurses up to the first existing ancestor, then makes each missing level on the way back down.
// An existing non-directory gives the EEXIST text, and EEXIST from mkdir is accepted in case
// another process made that level in between.
std::expected<void, std::string> create_missing(const std::filesystem::path& directory) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(os_error_text(EEXIST));
  }
  if (errno != ENOENT) return std::unexpected(os_error_text(errno));
  if (directory.has_parent_path() && directory.parent_path() != directory) {
    if (auto parent = create_missing(directory.parent_path()); !parent) return parent;
  }
  if (::mkdir(directory.c_str(), kPrivateDirectoryMode) != 0 && errno != EEXIST) {
    return std::unexpected(os_error_text(errno));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> create_private_directories(
    const std::filesystem::path& directory) {
  if (directory.empty()) return {};
  if (auto created = create_missing(directory); !created) return created;
  // Not followed: in a shared folder such as /tmp a link could lead anywhere.
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(directory.string() + " belongs to another user");
  }
  // The mask keeps setuid, setgid and sticky bits, so for example 02700 is also narrowed to 0700.
  if ((info.st_mode & 07777) != kPrivateDirectoryMode &&
      ::chmod(directory.c_str(), kPrivateDirectoryMode) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return {};
}

}  // namespace tessaryn::platform
