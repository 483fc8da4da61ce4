#include "platform/posix_files/posix_store_file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessaryn::platform {
namespace {

constexpr mode_t kPrivateDirectoryMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::unexpected<std::string> last_os_error() { return std::unexpected(os_error_text(errno)); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // A failing close can report a lost write, so the write path closes explicitly.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Creates `directory` and its missing ancestors, each private to the user.
std::expected<void, std::string> create_private_directories(
    const std::filesystem::path& directory) {
  if (directory.empty()) return {};
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(os_error_text(EEXIST));
  }
  if (errno != ENOENT) return last_os_error();
  if (directory.has_parent_path() && directory.parent_path() != directory) {
    if (auto parent = create_private_directories(directory.parent_path()); !parent) return parent;
  }
  if (::mkdir(directory.c_str(), kPrivateDirectoryMode) != 0 && errno != EEXIST) {
    return last_os_error();
  }
  return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (written == 0) return std::unexpected("failed to write whole buffer");
    contents.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

std::expected<void, std::string> sync_directory(const std::filesystem::path& directory) {
  FileDescriptor fd(
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return last_os_error();
  if (::fsync(fd.get()) != 0) return last_os_error();
  return {};
}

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
