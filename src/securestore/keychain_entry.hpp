#pragma once
// One key of the secure store as an item of the credential store, with the limits and error
// texts that a page sees whatever the platform.

#include <expected>
#include <optional>
#include <string>

#include "platform/credential_store.hpp"

namespace tessaryn::securestore {

inline constexpr char kCredentialService[] = "tessaryn";

// The text a page or log line shows for a failure of the credential store.
std::string credential_error_text(const platform::CredentialError& error);

class KeychainEntry {
 public:
  // Calls block the calling worker thread on the credential store.
  std::expected<void, std::string> set_password(const std::string& value);
  // No value when no item exists for the key.
  std::expected<std::optional<std::string>, std::string> get_password();
  // Succeeds also when no item exists for the key.
  std::expected<void, std::string> delete_credential();

  const platform::CredentialName& name() const { return name_; }
  // The key, ".", then the service name.
  const std::string& target() const { return target_; }

 private:
  friend std::expected<KeychainEntry, std::string> new_keychain_entry(platform::CredentialStore&,
                                                                      const std::string&);
  KeychainEntry(platform::CredentialStore& store, const std::string& user);

  platform::CredentialStore* store_;
  platform::CredentialName name_;
  std::string target_;
};

// The entry of the service "tessaryn" for `user`; fails when the name is too long.
std::expected<KeychainEntry, std::string> new_keychain_entry(platform::CredentialStore& store,
                                                             const std::string& user);

}  // namespace tessaryn::securestore
