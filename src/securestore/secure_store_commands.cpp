/*
 * Routes each secure-store command to the file store or to the credential store, by the storage
 * mode read at the start of the call. In file mode, a SecureStoreFile is built afresh over the
 * mode's path and handles the key. Otherwise a keychain entry is built for the key; a key too long
 * for the platform limits fails before the store is asked.
 */
#include "securestore/secure_store_commands.hpp"

#include "securestore/keychain_entry.hpp"
#include "securestore/secure_store_file.hpp"

namespace tessaryn::securestore {

SecureStoreCommands::SecureStoreCommands(platform::CredentialStore& credentials,
                                         platform::StoreFileSystem& files,
                                         const StorageModeCell& mode)
    : credentials_(credentials), files_(files), mode_(mode) {}

std::expected<std::optional<std::string>, std::string> SecureStoreCommands::get(
    const std::string& key) {
  // A copy, so the FileStorage path stays alive for the file object built below.
  const StorageMode mode = mode_.get();
  if (const auto* file = std::get_if<FileStorage>(&mode)) {
    return SecureStoreFile(files_, file->path).get(key);
  }
  // An over-long key returns the length error text without touching the credential store.
  auto entry = new_keychain_entry(credentials_, key);
  if (!entry) return std::unexpected(entry.error());
  return entry->get_password();
}

std::expected<void, std::string> SecureStoreCommands::set(const std::string& key,
                                                          const std::string& value) {
  const StorageMode mode = mode_.get();
  if (const auto* file = std::get_if<FileStorage>(&mode)) {
    return SecureStoreFile(files_, file->path).set(key, value);
  }
  auto entry = new_keychain_entry(credentials_, key);
  if (!entry) return std::unexpected(entry.error());
  return entry->set_password(value);
}

std::expected<void, std::string> SecureStoreCommands::remove(const std::string& key) {
  const StorageMode mode = mode_.get();
  if (const auto* file = std::get_if<FileStorage>(&mode)) {
    return SecureStoreFile(files_, file->path).remove(key);
  }
  auto entry = new_keychain_entry(credentials_, key);
  if (!entry) return std::unexpected(entry.error());
  // A missing item is success here too.
  return entry->delete_credential();
}

}  // namespace tessaryn::securestore
