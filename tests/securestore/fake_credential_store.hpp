/*
 * Stands in for the platform credential store. Items live in a map keyed by service and user, and
 * store, lookup and remove can each be armed to fail with a preset error. Tests plant items
 * straight into the map, arm a failure field, and then read calls to see whether the code under
 * test reached the store at all.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace tessaryn::securestore {

// Items in memory, with a failure that can be armed per operation.
class FakeCredentialStore final : public platform::CredentialStore {
 public:
  struct Item {
    std::string label;
    std::string secret;
  };
  using Key = std::pair<std::string, std::string>;  // service, user

  std::expected<void, platform::CredentialError> store(const platform::CredentialName& name,
                                                       const std::string& label,
                                                       const std::string& secret) override {
    // Counted before the armed failure is checked, so a failed call still counts.
    ++calls;
    if (store_failure) return std::unexpected(*store_failure);
    // Storing under an existing service and user replaces the item, so each pair keeps one item.
    items[{name.service, name.user}] = Item{label, secret};
    return {};
  }

  std::expected<std::string, platform::CredentialError> lookup(
      const platform::CredentialName& name) override {
    ++calls;
    if (lookup_failure) return std::unexpected(*lookup_failure);
    auto found = items.find({name.service, name.user});
    if (found == items.end()) return std::unexpected(not_found());
    return found->second.secret;
  }

  std::expected<void, platform::CredentialError> remove(
      const platform::CredentialName& name) override {
    ++calls;
    if (remove_failure) return std::unexpected(*remove_failure);
    // Removing a missing pair reports not_found, the same error that lookup gives.
    if (items.erase({name.service, name.user}) == 0) return std::unexpected(not_found());
    return {};
  }

  static platform::CredentialError not_found() {
    return {platform::CredentialFailure::not_found, "no matching item"};
  }

  std::map<Key, Item> items;
  std::optional<platform::CredentialError> store_failure;
  std::optional<platform::CredentialError> lookup_failure;
  std::optional<platform::CredentialError> remove_failure;
  int calls = 0;
};

}  // namespace tessaryn::securestore
