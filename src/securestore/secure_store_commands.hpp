#pragma once
// The bodies of the secure-store commands over either storage mode.

#include <expected>
#include <optional>
#include <string>

#include "platform/credential_store.hpp"
#include "platform/store_file_system.hpp"
#include "securestore/storage_mode.hpp"

namespace tessaryn::securestore {

// Every call runs to its end on the calling task worker.
class SecureStoreCommands {
 public:
  SecureStoreCommands(platform::CredentialStore& credentials, platform::StoreFileSystem& files,
                      const StorageModeCell& mode);

  // No value when the key is absent.
  std::expected<std::optional<std::string>, std::string> get(const std::string& key);
  std::expected<void, std::string> set(const std::string& key, const std::string& value);
  // Succeeds also when the key is absent.
  std::expected<void, std::string> remove(const std::string& key);

 private:
  platform::CredentialStore& credentials_;
  platform::StoreFileSystem& files_;
  const StorageModeCell& mode_;
};

}  // namespace tessaryn::securestore
