#include "platform/self_update/staged_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/posix/durable_write.hpp"

namespace tessaryn::platform {
namespace {

std::unexpected<std::string> failure(const std::string& what, int error_number) {
  return std::unexpected(what + ": " + os_error_text(error_number));
}

// Hidden, and named after the file it replaces, so the staging of one target finds its own.
std::string staged_name_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".update-";
}

}  // namespace

StagedContents::~StagedContents() {
  if (data_ != nullptr) ::munmap(const_cast<void*>(data_), size_);
}

std::expected<StagedFile, std::string> StagedFile::create_beside(
    const std::filesystem::path& target) {
  std::filesystem::path directory = target.parent_path();
  std::string name_template = (directory / (staged_name_prefix(target) + "XXXXXX")).string();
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

std::expected<void, std::string> StagedFile::append(std::string_view piece) {
  if (!fd_.valid()) return std::unexpected("the staged file " + path_.string() + " is closed");
  if (auto written = write_all(fd_.get(), piece); !written) {
    return std::unexpected("cannot write " + path_.string() + ": " + written.error());
  }
  return {};
}

std::expected<StagedContents, std::string> StagedFile::contents() const {
  if (!fd_.valid()) return std::unexpected("the staged file " + path_.string() + " is closed");
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return failure("cannot read " + path_.string(), errno);
  const auto size = static_cast<std::size_t>(info.st_size);
  // An empty mapping is not allowed; an empty file has nothing to map.
  if (size == 0) return StagedContents(nullptr, 0);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
  if (data == MAP_FAILED) return failure("cannot read " + path_.string(), errno);
  return StagedContents(data, size);
}

std::expected<void, std::string> StagedFile::finish_executable() {
  if (!fd_.valid()) return std::unexpected("the staged file " + path_.string() + " is closed");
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

void remove_leftover_staged_files(const std::filesystem::path& target) {
  const std::string prefix = staged_name_prefix(target);
  std::error_code error;
  for (std::filesystem::directory_iterator entry(target.parent_path(), error), end;
       !error && entry != end; entry.increment(error)) {
    if (!entry->path().filename().string().starts_with(prefix)) continue;
    // Only regular files of this user: staging never makes anything else.
    struct stat info {};
    if (::lstat(entry->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    ::unlink(entry->path().c_str());
  }
}

}  // namespace tessaryn::platform
