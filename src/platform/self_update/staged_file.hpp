#pragma once
// A new file written beside the file it is to replace, and renamed over it only once complete.
// Until then it is removed again when it goes out of scope, so a failed step leaves nothing behind.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/posix/file_descriptor.hpp"

namespace tessaryn::platform {

class StagedFile {
 public:
  // Creates an empty, private file in the directory of `target`. Fails when that directory is not
  // writable.
  static std::expected<StagedFile, std::string> create_beside(const std::filesystem::path& target);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  const std::filesystem::path& path() const { return path_; }

  // Writes `content`, flushes it to the disk and makes the file executable (mode 0755).
  std::expected<void, std::string> write_executable(std::string_view content);

  // Renames the file over `target` in one step (a running program there keeps its old image), then
  // flushes the directory so the new name survives a power cut.
  std::expected<void, std::string> replace(const std::filesystem::path& target);

 private:
  StagedFile(std::filesystem::path path, FileDescriptor descriptor)
      : path_(std::move(path)), fd_(std::move(descriptor)) {}

  std::filesystem::path path_;
  FileDescriptor fd_;
  bool placed_ = false;
};

}  // namespace tessaryn::platform
