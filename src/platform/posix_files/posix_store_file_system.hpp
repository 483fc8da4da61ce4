#pragma once

#include "platform/store_file_system.hpp"

namespace tessaryn::platform {

class PosixStoreFileSystem final : public StoreFileSystem {
 public:
  std::expected<std::optional<std::string>, std::string> read_file(
      const std::filesystem::path& path) override;
  std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                                const std::filesystem::path& temporary,
                                                std::string_view contents) override;
  std::expected<bool, std::string> rename_if_free(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) override;
};

}  // namespace tessaryn::platform
