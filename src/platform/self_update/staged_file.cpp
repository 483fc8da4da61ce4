#include "platform/self_update/staged_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/self_update/os_error.hpp"

namespace tessaryn::platform {
namespace {

std::unexpected<std::string> failure(const std::string& what, int error_number) {
  return std::unexpected(what + ": " + os_error_text(error_number));
}

void sync_directory(const std::filesystem::path& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::expected<StagedFile, std::string> StagedFile::create_beside(
    const std::filesystem::path& target) {
  std::filesystem::path directory = target.parent_path();
  std::string name_template =
      (directory / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = mkostemp(name_template.data(), O_CLOEXEC);
  if (fd < 0) return failure("cannot write in " + directory.string(), errno);
  return StagedFile(std::filesystem::path(name_template), fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), placed_(other.placed_) {
  other.fd_ = -1;
  other.placed_ = true;
}

StagedFile::~StagedFile() {
  close_descriptor();
  if (!placed_) std::remove(path_.c_str());
}

void StagedFile::close_descriptor() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::expected<void, std::string> StagedFile::write_executable(std::string_view content) {
  if (fd_ < 0) return std::unexpected("the staged file " + path_.string() + " is closed");
  while (!content.empty()) {
    ssize_t written = write(fd_, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure("cannot write " + path_.string(), errno);
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  if (fsync(fd_) != 0) return failure("cannot flush " + path_.string(), errno);
  if (fchmod(fd_, 0755) != 0)
    return failure("cannot make " + path_.string() + " executable", errno);
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return failure("cannot write " + path_.string(), errno);
  return {};
}

std::expected<void, std::string> StagedFile::replace(const std::filesystem::path& target) {
  close_descriptor();
  if (std::rename(path_.c_str(), target.c_str()) != 0) {
    return failure("cannot replace " + target.string(), errno);
  }
  placed_ = true;
  // Best effort: the new file is in place whatever the flush says, and it cannot be undone.
  sync_directory(target.parent_path());
  return {};
}

}  // namespace tessaryn::platform
