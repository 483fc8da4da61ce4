/*
 * Declares the POSIX store file system. Reads refuse anything that is not a regular file of this
 * user or that is longer than a limit. Replacements go through a private temporary file that is
 * flushed and then renamed over the target. Renames can refuse to overwrite an existing file.
 */
#pragma once

#include <functional>

#include "platform/store_file_system.hpp"

namespace tessaryn::platform {

class PosixStoreFileSystem final : public StoreFileSystem {
 public:
  using DirectoryFlush =
      std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
  // `flush_directory` makes a rename durable; the default is the system's.
  PosixStoreFileSystem();
  // The flush runs only after a successful rename, and replace_file reports success whatever the
  // flush returns.
  explicit PosixStoreFileSystem(DirectoryFlush flush_directory);

  std::expected<std::optional<std::string>, std::string> read_file(
      const std::filesystem::path& path, std::size_t max_bytes) override;
  std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                                const std::filesystem::path& temporary,
                                                std::string_view contents) override;
  std::expected<bool, std::string> rename_if_free(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) override;

 private:
  DirectoryFlush flush_directory_;
};

}  // namespace tessaryn::platform
