/*
 * Tests the keychain entry over FakeCredentialStore: how it names an item, the length limits it
 * checks before reaching the store, how store errors become message text, and the UTF-8 check on
 * values read back. A final test covers the UTF-8 helpers the value limit depends on: validity and
 * UTF-16 unit counts.
 */
#include "securestore/keychain_entry.hpp"

#include <gtest/gtest.h>

#include "fake_credential_store.hpp"
#include "text/utf8.hpp"

namespace tessaryn::securestore {
namespace {

using platform::CredentialError;
using platform::CredentialFailure;

// The exact texts the entry returns when a value or a key is over its limit.
constexpr char kValueTooLong[] =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
constexpr char kKeyTooLong[] = "Attribute 'user' is longer than platform limit of 513 chars";

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The service is fixed, the key becomes the user, and the label joins the key and the service with
// a dot.
TEST(KeychainEntry, names_the_item_by_service_and_key_with_target_label) {
  FakeCredentialStore store;
  auto entry = new_keychain_entry(store, "tessaryn.device_token");
  ASSERT_TRUE(entry.has_value());
  ASSERT_TRUE(entry->set_password("secret-ğ").has_value());
  ASSERT_EQ(store.items.size(), 1u);
  const auto& [name, item] = *store.items.begin();
  EXPECT_EQ(name.first, "tessaryn");
  EXPECT_EQ(name.second, "tessaryn.device_token");
  EXPECT_EQ(item.label, "tessaryn.device_token.tessaryn");
  EXPECT_EQ(item.secret, "secret-ğ");
  EXPECT_EQ(entry->get_password().value(), "secret-ğ");
}

TEST(KeychainEntry, limits_the_value_to_1280_utf16_units) {
  struct Case {
    std::string value;
    bool fits;
  };
  // The limit counts UTF-16 units, not bytes: 1280 'ğ' take 2560 bytes yet fit, and 640 emoji make
  // 1280 units, so one more 'a' makes 1281 and is refused.
  const Case cases[] = {
      {std::string(1280, 'a'), true},  {std::string(1281, 'a'), false},
      {repeat("ğ", 1280), true},  // two UTF-8 bytes, one UTF-16 unit each
      {repeat("ğ", 1281), false},      {repeat("😀", 640), true},  // a surrogate pair each
      {repeat("😀", 640) + "a", false}, {"", true},
  };
  for (const Case& c : cases) {
    FakeCredentialStore store;
    auto set = new_keychain_entry(store, "k")->set_password(c.value);
    EXPECT_EQ(set.has_value(), c.fits) << text::utf16_length(c.value);
    if (!c.fits) {
      EXPECT_EQ(set.error(), kValueTooLong);
      EXPECT_EQ(store.calls, 0) << "the store must not be touched";
    }
  }
}

// The key limit counts bytes: 256 'ğ' plus 'k' is 513 bytes and fits, while 257 'ğ' is 514 bytes
// and is refused.
TEST(KeychainEntry, limits_the_key_to_513_bytes) {
  FakeCredentialStore store;
  EXPECT_TRUE(new_keychain_entry(store, std::string(513, 'k')).has_value());
  EXPECT_TRUE(new_keychain_entry(store, repeat("ğ", 256) + "k").has_value());
  for (const std::string& key : {std::string(514, 'k'), repeat("ğ", 257)}) {
    auto entry = new_keychain_entry(store, key);
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error(), kKeyTooLong);
  }
}

// A missing item reads as an empty optional, not an error, and deleting it still succeeds.
TEST(KeychainEntry, tells_a_missing_item_apart_from_a_failure) {
  FakeCredentialStore store;
  auto entry = new_keychain_entry(store, "absent");
  EXPECT_EQ(entry->get_password().value(), std::nullopt);
  EXPECT_TRUE(entry->delete_credential().has_value());
}

TEST(KeychainEntry, reports_failures_with_their_kind) {
  struct Case {
    CredentialError error;
    const char* text;
  };
  const Case cases[] = {
      {{CredentialFailure::no_access, "the keyring is locked"},
       "Couldn't access platform secure storage: the keyring is locked"},
      {{CredentialFailure::platform, "Timeout was reached"},
       "Platform secure storage failure: Timeout was reached"},
  };
  for (const Case& c : cases) {
    FakeCredentialStore store;
    // The same error is armed on all three operations, so each one must prefix it according to its
    // kind; no_access and platform get different openings.
    store.store_failure = store.lookup_failure = store.remove_failure = c.error;
    auto entry = new_keychain_entry(store, "k");
    EXPECT_EQ(entry->set_password("v").error(), c.text);
    EXPECT_EQ(entry->get_password().error(), c.text);
    EXPECT_EQ(entry->delete_credential().error(), c.text);
  }
}

TEST(KeychainEntry, refuses_a_stored_secret_that_is_not_utf8) {
  FakeCredentialStore store;
  // Planted straight into the map under service tessaryn and user k, so it skips the checks
  // set_password makes on write.
  store.items[{"tessaryn", "k"}] = {"k.tessaryn", "ok\xff"};
  EXPECT_EQ(new_keychain_entry(store, "k")->get_password().error(), "Data is not UTF-8 encoded");
}

// For valid text the unit count is checked as well: a code point above U+FFFF takes two units, and
// any lower one, NUL included, takes one.
TEST(Utf8, validates_and_counts_utf16_units) {
  struct Case {
    std::string text;
    bool valid;
    std::size_t units;
  };
  const Case cases[] = {
      {"", true, 0},
      {"abc", true, 3},
      {"é", true, 1},
      {"€", true, 1},
      {"😀", true, 2},
      {std::string(1, '\0'), true, 1},
      {"\xc0\xaf", false, 0},          // overlong "/"
      {"\xe0\x80\xaf", false, 0},      // overlong "/"
      {"\xed\xa0\x80", false, 0},      // surrogate
      {"\xf4\x90\x80\x80", false, 0},  // above U+10FFFF
      {"\xe2\x82", false, 0},          // cut short
      {"\x80", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::is_valid_utf8(c.text), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(text::utf16_length(c.text), c.units) << c.text;
    }
  }
}

}  // namespace
}  // namespace tessaryn::securestore
