#include "platform/posix_files/posix_store_file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/posix/durable_write.hpp"
#include "platform/posix/file_descriptor.hpp"
#include "platform/private_directory.hpp"

namespace tessaryn::platform {
namespace {

constexpr mode_t kPrivateFileMode = 0600;

std::unexpected<std::string> last_os_error() { return std::unexpected(os_error_text(errno)); }

}  // namespace

PosixStoreFileSystem::PosixStoreFileSystem() : flush_directory_(sync_directory) {}

PosixStoreFileSystem::PosixStoreFileSystem(DirectoryFlush flush_directory)
    : flush_directory_(std::move(flush_directory)) {}

std::expected<std::optional<std::string>, std::string> PosixStoreFileSystem::read_file(
    const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO waits for a writer otherwise. What was opened is checked on the
  // descriptor itself, so nothing can be swapped in between the check and the read.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    return last_os_error();
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return last_os_error();
  if (!S_ISREG(info.st_mode)) return std::unexpected(path.string() + " is not a regular file");
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(path.string() + " belongs to another user");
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
    if (contents.size() > max_bytes) {
      return std::unexpected(path.string() + " is larger than " + std::to_string(max_bytes) +
                             " bytes");
    }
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
  // The new content is in place and the caller is told so; a failed flush only means that a
  // power cut right now could bring back the previous file.
  (void)flush_directory_(path.parent_path());
  return {};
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
