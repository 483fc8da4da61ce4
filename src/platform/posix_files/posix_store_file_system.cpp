#include "platform/posix_files/posix_store_file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/posix/durable_write.hpp"
#include "platform/posix/file_descriptor.hpp"
#include "platform/private_directory.hpp"

namespace tessaryn::platform {
namespace {

constexpr mode_t kPrivateFileMode = 0600;

std::unexpected<std::string> last_os_error() { return std::unexpected(os_error_text(errno)); }

}  // namespace

std::expected<std::optional<std::string>, std::string> PosixStoreFileSystem::read_file(
    const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    return last_os_error();
  }
  std::string contents;
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (count == 0) break;
    contents.append(buffer, static_cast<size_t>(count));
  }
  return contents;
}

std::expected<void, std::string> PosixStoreFileSystem::replace_file(
    const std::filesystem::path& path, const std::filesystem::path& temporary,
    std::string_view contents) {
  if (auto created = create_private_directories(path.parent_path()); !created) return created;

  // O_NOFOLLOW: a planted link must not redirect the secrets into another file.
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                           kPrivateFileMode));
  if (!fd.valid()) return last_os_error();
  // A temporary file left behind by an older write keeps its mode; make it private again.
  if (::fchmod(fd.get(), kPrivateFileMode) != 0) return last_os_error();
  if (auto written = write_all(fd.get(), contents); !written) return written;
  if (::fsync(fd.get()) != 0) return last_os_error();
  if (fd.close() != 0) return last_os_error();

  if (::rename(temporary.c_str(), path.c_str()) != 0) return last_os_error();
  return sync_directory(path.parent_path());
}

std::expected<bool, std::string> PosixStoreFileSystem::rename_if_free(
    const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  return last_os_error();
}

}  // namespace tessaryn::platform
