/*
 * Two POSIX steps of a durable write: a loop that writes a whole buffer, and an fsync of a
 * directory.
 */
#include "platform/posix/durable_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/posix/file_descriptor.hpp"

namespace tessaryn::platform {

std::expected<void, std::string> write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      // An interrupted write wrote nothing and is retried; a short write goes on from where it
      // stopped, so 10 of 100 bytes leaves 90.
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    // A write that makes no progress would otherwise be retried for ever.
    if (written == 0) return std::unexpected("failed to write whole buffer");
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> sync_directory(const std::filesystem::path& directory) {
  FileDescriptor fd(
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace tessaryn::platform
