#pragma once
// The few file operations behind a store that is kept in one small file and replaced whole.
// Error texts are the operating system's message followed by " (os error N)".

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaryn::platform {

class StoreFileSystem {
 public:
  virtual ~StoreFileSystem() = default;

  // The file's bytes; no value when the file does not exist. Never blocks and never reads
  // without bound: a path that is not a regular file of this user (a FIFO, a device, a
  // directory) or a file longer than `max_bytes` is an error.
  virtual std::expected<std::optional<std::string>, std::string> read_file(
      const std::filesystem::path& path, std::size_t max_bytes) = 0;

  // Makes the directory private (see create_private_directories), writes `contents` into
  // `temporary` (readable by the user only), flushes it to the disk and renames it over `path`,
  // so that after a crash `path` holds either its old or its new content. The directory is then
  // flushed as well, best effort: once the rename is done the new content is in place.
  virtual std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                                        const std::filesystem::path& temporary,
                                                        std::string_view contents) = 0;

  // Renames `from` to `to` unless `to` exists; false when it does.
  virtual std::expected<bool, std::string> rename_if_free(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) = 0;
};

}  // namespace tessaryn::platform
