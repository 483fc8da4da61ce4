#pragma once
// The platform's store of secrets, one item per (service, user) pair. Every call blocks the
// calling worker thread until the store has answered; none may ever wait for a person.

#include <expected>
#include <string>

namespace tessaryn::platform {

enum class CredentialFailure {
  // No item carries the service and user.
  not_found,
  // No store can be reached or used without asking a person (no session bus, no provider,
  // a locked keyring).
  no_access,
  // The store answered with any other failure.
  platform,
};

struct CredentialError {
  CredentialFailure kind;
  std::string message;
};

struct CredentialName {
  std::string service;
  std::string user;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Creates the item, or replaces the secret and label of the item with the same name.
  virtual std::expected<void, CredentialError> store(const CredentialName& name,
                                                     const std::string& label,
                                                     const std::string& secret) = 0;
  // The secret's bytes as they were stored.
  virtual std::expected<std::string, CredentialError> lookup(const CredentialName& name) = 0;
  virtual std::expected<void, CredentialError> remove(const CredentialName& name) = 0;
};

}  // namespace tessaryn::platform
