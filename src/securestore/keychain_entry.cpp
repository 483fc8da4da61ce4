/*
 * Wraps one credential-store item per secure-store key. The item's name pairs the service with the
 * key, and its target is the key, ".", then the service. Length limits are checked before any call
 * reaches the store, and every store failure becomes a fixed error text. The "not found" failure
 * counts as absence for get and as success for delete.
 */
#include "securestore/keychain_entry.hpp"

#include <cstddef>

#include "text/utf8.hpp"

namespace tessaryn::securestore {
namespace {

// The limits of the most restrictive credential store the player runs on, checked everywhere so
// that a key or value that works on one desktop works on all of them.
constexpr std::size_t kMaxUserBytes = 513;
constexpr std::size_t kMaxTargetBytes = 32767;
// The secret is measured in UTF-16 code units of two bytes each.
constexpr std::size_t kMaxSecretUtf16Bytes = 2560;

constexpr char kNotFoundText[] = "No matching entry found in secure storage";
constexpr char kBadEncodingText[] = "Data is not UTF-8 encoded";
constexpr char kNoAccessPrefix[] = "Couldn't access platform secure storage: ";
constexpr char kFailurePrefix[] = "Platform secure storage failure: ";

std::string too_long_text(const std::string& attribute, std::size_t limit) {
  return "Attribute '" + attribute + "' is longer than platform limit of " + std::to_string(limit) +
         " chars";
}

}  // namespace

std::string credential_error_text(const platform::CredentialError& error) {
  switch (error.kind) {
    case platform::CredentialFailure::not_found:
      return kNotFoundText;
    case platform::CredentialFailure::no_access:
      return kNoAccessPrefix + error.message;
    case platform::CredentialFailure::platform:
      // This kind falls through to the generic prefix below the switch, as does any value the
      // switch does not name.
      break;
  }
  return kFailurePrefix + error.message;
}

KeychainEntry::KeychainEntry(platform::CredentialStore& store, const std::string& user)
    : store_(&store), name_{kCredentialService, user}, target_(user + "." + kCredentialService) {}

std::expected<KeychainEntry, std::string> new_keychain_entry(platform::CredentialStore& store,
                                                             const std::string& user) {
  KeychainEntry entry(store, user);
  // The entry is built first because its target string is the one measured. Example: a 513-byte
  // user passes; a 514-byte user fails with "Attribute 'user' is longer than platform limit of 513
  // chars".
  if (user.size() > kMaxUserBytes) return std::unexpected(too_long_text("user", kMaxUserBytes));
  if (entry.target().size() > kMaxTargetBytes) {
    return std::unexpected(too_long_text("target", kMaxTargetBytes));
  }
  return entry;
}

std::expected<void, std::string> KeychainEntry::set_password(const std::string& value) {
  // Example: 1280 UTF-16 units make 2560 bytes and pass; 1281 units make 2562 bytes and fail.
  if (text::utf16_length(value) * 2 > kMaxSecretUtf16Bytes) {
    return std::unexpected(too_long_text("password encoded as UTF-16", kMaxSecretUtf16Bytes));
  }
  auto stored = store_->store(name_, target_, value);
  if (!stored) return std::unexpected(credential_error_text(stored.error()));
  return {};
}

std::expected<std::optional<std::string>, std::string> KeychainEntry::get_password() {
  auto secret = store_->lookup(name_);
  if (!secret) {
    // A missing item is absence, not an error.
    if (secret.error().kind == platform::CredentialFailure::not_found) return std::nullopt;
    return std::unexpected(credential_error_text(secret.error()));
  }
  // A secret that is not valid UTF-8 is refused rather than handed on.
  if (!text::is_valid_utf8(*secret)) return std::unexpected(kBadEncodingText);
  return std::move(*secret);
}

std::expected<void, std::string> KeychainEntry::delete_credential() {
  auto removed = store_->remove(name_);
  // A missing item counts as already deleted.
  if (!removed && removed.error().kind != platform::CredentialFailure::not_found) {
    return std::unexpected(credential_error_text(removed.error()));
  }
  return {};
}

}  // namespace tessaryn::securestore
