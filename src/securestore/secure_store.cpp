/*
 * Binds the three secure-store commands to process-wide instances: the Secret Service credential
 * store and a POSIX file system, both behind one SecureStoreCommands that reads the shared
 * STORAGE_MODE cell. fix_storage_mode probes the credential store and writes the cell. Until then,
 * the commands use the keychain mode.
 */
#include "securestore/secure_store.hpp"

#include <iostream>

#include "platform/posix_files/posix_store_file_system.hpp"
#include "platform/secret/secret_service_store.hpp"
#include "platform/xdg_dirs.hpp"
#include "securestore/secure_store_commands.hpp"
#include "securestore/storage_probe.hpp"

namespace tessaryn::securestore {
namespace {

// Both backends are stateless, so one instance serves every thread.
platform::SecretServiceStore& credential_store() {
  static platform::SecretServiceStore store;
  return store;
}

SecureStoreCommands& commands() {
  static platform::PosixStoreFileSystem files;
  // Function-local statics are built once, thread-safely, on first use; the store and file system
  // they reference are statics too and outlive it.
  static SecureStoreCommands commands(credential_store(), files, STORAGE_MODE);
  return commands;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> secure_get(const std::string& key) {
  return commands().get(key);
}

std::expected<void, std::string> secure_set(const std::string& key, const std::string& value) {
  return commands().set(key, value);
}

std::expected<void, std::string> secure_delete(const std::string& key) {
  return commands().remove(key);
}

void fix_storage_mode(const std::string& identifier) {
  STORAGE_MODE.set(decide_storage_mode(
      credential_store(),
      [&] {
        // The data home is passed as its result, error included, beside the temporary directory.
        return file_fallback_directory(platform::data_home(), platform::temporary_directory(),
                                       identifier);
      },
      std::cerr));
}

}  // namespace tessaryn::securestore
