#pragma once

#include "platform/credential_store.hpp"

namespace tessaryn::platform {

// Items of the freedesktop Secret Service on the session bus, found by the attributes "service"
// and "user" under a schema of this program, kept in the default collection. Each call opens its
// own connection to the service, so calls from several workers at once share nothing; an operation
// that would need a prompt (unlocking, confirming) fails instead of waiting for a person.
class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<void, CredentialError> store(const CredentialName& name, const std::string& label,
                                             const std::string& secret) override;
  std::expected<std::string, CredentialError> lookup(const CredentialName& name) override;
  std::expected<void, CredentialError> remove(const CredentialName& name) override;
};

}  // namespace tessaryn::platform
