#include "platform/self_update/staged_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os_error.hpp"
#include "platform/posix/durable_write.hpp"

namespace tessaryn::platform {
namespace {

std::unexpected<std::string> failure(const std::string& what, int error_number) {
  return std::unexpected(what + ": " + os_error_text(error_number));
}

}  // namespace

std::expected<StagedFile, std::string> StagedFile::create_beside(
    const std::filesystem::path& target) {
  std::filesystem::path directory = target.parent_path();
  std::string name_template =
      (directory / ("." + target.filename().string() + ".update-XXXXXX")).string();
  FileDescriptor fd(mkostemp(name_template.data(), O_CLOEXEC));
  if (!fd.valid()) return failure("cannot write in " + directory.string(), errno);
  return StagedFile(std::filesystem::path(name_template), std::move(fd));
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), placed_(other.placed_) {
  other.placed_ = true;
}

StagedFile::~StagedFile() {
  if (fd_.valid()) fd_.close();
  if (!placed_) std::remove(path_.c_str());
}

std::expected<void, std::string> StagedFile::write_executable(std::string_view content) {
  if (!fd_.valid()) return std::unexpected("the staged file " + path_.string() + " is closed");
  if (auto written = write_all(fd_.get(), content); !written) {
    return std::unexpected("cannot write " + path_.string() + ": " + written.error());
  }
  // The mode is set before the flush so that the file is durable with it.
  if (fchmod(fd_.get(), 0755) != 0)
    return failure("cannot make " + path_.string() + " executable", errno);
  if (fsync(fd_.get()) != 0) return failure("cannot flush " + path_.string(), errno);
  if (fd_.close() != 0) return failure("cannot write " + path_.string(), errno);
  return {};
}

std::expected<void, std::string> StagedFile::replace(const std::filesystem::path& target) {
  if (fd_.valid()) fd_.close();
  if (std::rename(path_.c_str(), target.c_str()) != 0) {
    return failure("cannot replace " + target.string(), errno);
  }
  placed_ = true;
  // Best effort: the new file is in place whatever the flush says, and it cannot be undone.
  (void)sync_directory(target.parent_path());
  return {};
}

}  // namespace tessaryn::platform
