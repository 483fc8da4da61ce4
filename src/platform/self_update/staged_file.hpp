#pragma once
// A new file written beside the file it is to replace, and renamed over it only once complete.
// Until then it is removed again when it goes out of scope, so a failed step leaves nothing behind;
// what a killed process left is removed by remove_leftover_staged_files.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/posix/file_descriptor.hpp"

namespace tessaryn::platform {

// What has been written to a staged file, mapped read-only; valid while this object lives.
class StagedContents {
 public:
  StagedContents(const void* data, std::size_t size) : data_(data), size_(size) {}
  StagedContents(StagedContents&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  StagedContents& operator=(StagedContents&&) = delete;
  ~StagedContents();

  std::span<const unsigned char> bytes() const {
    return {static_cast<const unsigned char*>(data_), size_};
  }

 private:
  const void* data_;
  std::size_t size_;
};

class StagedFile {
 public:
  // Creates an empty, private file in the directory of `target`. Fails when that directory is not
  // writable.
  static std::expected<StagedFile, std::string> create_beside(const std::filesystem::path& target);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  const std::filesystem::path& path() const { return path_; }

  // Adds `piece` at the end of what was written so far.
  std::expected<void, std::string> append(std::string_view piece);

  // Everything appended so far, without reading it into memory.
  std::expected<StagedContents, std::string> contents() const;

  // Makes the file executable (mode 0755), flushes it to the disk and closes it.
  std::expected<void, std::string> finish_executable();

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

// Removes the files that staging for `target` left in its directory when the process was killed
// before it could clean up. Best effort: what cannot be removed stays for the next time.
void remove_leftover_staged_files(const std::filesystem::path& target);

}  // namespace tessaryn::platform
