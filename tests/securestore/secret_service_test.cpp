// The secure store's entry points against a real Secret Service (GNOME Keyring in a private
// session, started by with_keyring.sh) and without any session bus.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "scratch_directory.hpp"
#include "securestore/secure_store.hpp"
#include "securestore/storage_mode.hpp"

namespace tessaryn::securestore {
namespace {

// The identifier handed to fix_storage_mode; the file fallback goes in a directory of this name
// under XDG_DATA_HOME.
constexpr char kIdentifier[] = "com.tessaryn.desktop";
// The prefix of every no_access error text.
constexpr char kNoAccess[] = "Couldn't access platform secure storage: ";

// Output of a shell command; fails the test when it cannot be run.
std::string run(const std::string& command) {
  // pclose is the deleter, so the command is waited for and its pipe is closed on every return.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string output;
  char buffer[4096];
  while (size_t count = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, count);
  return output;
}

std::string search_items(const std::string& user) {
  // Lists every item with service tessaryn and the given user; stderr is merged in, so an empty
  // result means there are no items and no complaint.
  return run("secret-tool search --all service tessaryn user '" + user + "' 2>&1");
}

int count_of(const std::string& text, const std::string& piece) {
  int count = 0;
  // The search restarts one byte after each match, so overlapping matches count too.
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

class WithKeyring : public testing::Test {
 protected:
  void SetUp() override {
    // Runs only when TESSARYN_TEST_KEYRING is set; otherwise each test here is skipped, not
    // failed.
    if (std::getenv("TESSARYN_TEST_KEYRING") == nullptr) {
      GTEST_SKIP() << "needs the private keyring session of with_keyring.sh";
    }
  }
};

TEST_F(WithKeyring, probe_selects_the_keychain_and_leaves_no_item) {
  testing::internal::CaptureStderr();
  fix_storage_mode(kIdentifier);
  // A probe that reaches the keychain prints nothing, and its test item must be gone afterwards.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(STORAGE_MODE.get(), StorageMode(Keychain{}));
  EXPECT_EQ(search_items("tessaryn.probe"), "");
}

TEST_F(WithKeyring, one_item_per_key_with_attributes_and_label) {
  ASSERT_TRUE(secure_set("tessaryn.device_id", "first").has_value());
  // Writing the same key a second time must replace the secret and keep a single item; the new
  // value mixes non-ASCII letters and an emoji.
  ASSERT_TRUE(secure_set("tessaryn.device_id", "ikinci-ğ-😀").has_value());
  EXPECT_EQ(secure_get("tessaryn.device_id").value(), "ikinci-ğ-😀");

  const std::string items = search_items("tessaryn.device_id");
  // Each item has one 'label = ' line, so a count of 1 means no duplicate was left.
  EXPECT_EQ(count_of(items, "label = "), 1) << items;
  EXPECT_NE(items.find("label = tessaryn.device_id.tessaryn\n"), std::string::npos) << items;
  EXPECT_NE(items.find("secret = ikinci-ğ-😀\n"), std::string::npos) << items;
  EXPECT_NE(items.find("attribute.service = tessaryn\n"), std::string::npos) << items;
  EXPECT_NE(items.find("attribute.user = tessaryn.device_id\n"), std::string::npos) << items;

  ASSERT_TRUE(secure_delete("tessaryn.device_id").has_value());
  EXPECT_EQ(secure_get("tessaryn.device_id").value(), std::nullopt);
  // Deleting an item that is already gone still succeeds, and no item remains for the key.
  EXPECT_TRUE(secure_delete("tessaryn.device_id").has_value());
  EXPECT_EQ(search_items("tessaryn.device_id"), "");
}

TEST_F(WithKeyring, empty_and_limit_sized_values_are_kept) {
  // An empty value is kept as empty; it is not read back as absent.
  ASSERT_TRUE(secure_set("tessaryn.server_url", "").has_value());
  EXPECT_EQ(secure_get("tessaryn.server_url").value(), "");
  const std::string longest(1280, 'v');
  ASSERT_TRUE(secure_set("tessaryn.server_url", longest).has_value());
  EXPECT_EQ(secure_get("tessaryn.server_url").value(), longest);
  EXPECT_EQ(secure_set("tessaryn.server_url", longest + "v").error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  // The refused write leaves the previous value untouched.
  EXPECT_EQ(secure_get("tessaryn.server_url").value(), longest);
  // The key limit applies to reads as well, here at 514 bytes.
  EXPECT_EQ(secure_get(std::string(514, 'k')).error(),
            "Attribute 'user' is longer than platform limit of 513 chars");
}

TEST_F(WithKeyring, concurrent_commands_on_distinct_keys_keep_every_value) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns its key, so the last value it writes, from round 4, must survive whatever
    // the other threads do; a failed ASSERT here only leaves the lambda.
    threads.emplace_back([t] {
      const std::string key = "concurrent." + std::to_string(t);
      for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(secure_set(key, key + "-" + std::to_string(round)).has_value());
        ASSERT_EQ(secure_get(key).value(), key + "-" + std::to_string(round));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    const std::string key = "concurrent." + std::to_string(t);
    EXPECT_EQ(secure_get(key).value(), key + "-4");
  }
}

// The open sessions of the service, one node each under its session path.
int open_sessions() {
  const std::string nodes = run(
      "gdbus introspect --session --dest org.freedesktop.secrets "
      "--object-path /org/freedesktop/secrets/session 2>&1");
  return count_of(nodes, "node ");
}

// A window that waits for its first window's pairing reads the store every 2 s for as long as
// it waits; a session left open per command would pile up in the keyring daemon for months.
TEST_F(WithKeyring, commands_leave_no_session_behind) {
  // Counted before the loop: 60 commands may leave at most one more session than this, so a
  // session left by each command would show.
  const int before = open_sessions();
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(secure_set("tessaryn.device_id", "id").has_value());
    ASSERT_TRUE(secure_get("tessaryn.device_id").has_value());
    ASSERT_TRUE(secure_delete("tessaryn.device_id").has_value());
  }
  EXPECT_LE(open_sessions(), before + 1);
}

TEST_F(WithKeyring, items_of_other_programs_are_neither_read_nor_deleted) {
  // Stored with the same service and user but without the xdg:schema attribute the next test sets.
  // It must read as absent, its deletion must succeed, and it must still be there afterwards.
  run("printf foreign | secret-tool store --label=other service tessaryn user shared.key");
  EXPECT_EQ(secure_get("shared.key").value(), std::nullopt);
  EXPECT_TRUE(secure_delete("shared.key").has_value());
  EXPECT_EQ(count_of(search_items("shared.key"), "label = other"), 1);
}

TEST_F(WithKeyring, stored_secret_that_is_not_utf8_is_refused) {
  // Stores a secret that is not valid UTF-8 under the store's schema; reading it must fail with
  // the UTF-8 error instead of returning the bytes.
  run("printf 'ok\\377' | secret-tool store --label=bad xdg:schema com.tessaryn.desktop.Credential "
      "service tessaryn user bad.key");
  EXPECT_EQ(secure_get("bad.key").error(), "Data is not UTF-8 encoded");
}

// A locked keyring must fail at once: unlocking would need a prompt nobody answers.
TEST_F(WithKeyring, locked_keyring_falls_back_without_prompting) {
  // Written while the keyring is unlocked, so the later failures come from the lock and not from a
  // missing item.
  ASSERT_TRUE(secure_set("tessaryn.mqtt_url", "wss://broker").has_value());
  // secret-tool may crash after locking; only the lock matters here.
  run("(secret-tool lock --collection=login) 2>/dev/null");

  EXPECT_EQ(secure_get("tessaryn.mqtt_url").error(),
            std::string(kNoAccess) + "the keyring is locked");
  EXPECT_EQ(secure_set("tessaryn.mqtt_url", "x").error(),
            std::string(kNoAccess) + "the keyring is locked");
  EXPECT_EQ(secure_delete("tessaryn.mqtt_url").error(),
            std::string(kNoAccess) + "the keyring is locked");

  testing::internal::CaptureStderr();
  // Probing again with the keyring locked must switch to file storage and give the reason in one
  // stderr line.
  fix_storage_mode(kIdentifier);
  // The fallback path is built from XDG_DATA_HOME, the identifier and secure-store.json.
  const std::string directory = std::string(std::getenv("XDG_DATA_HOME")) + "/" + kIdentifier;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tessaryn: keychain unavailable (" + std::string(kNoAccess) +
                "the keyring is locked); using file storage in " + directory + "\n");
  EXPECT_EQ(STORAGE_MODE.get(), StorageMode(FileStorage{directory + "/secure-store.json"}));
}

TEST(WithoutSessionBus, probe_line_and_file_storage) {
  // Whoever runs this has a session bus, and on it a keyring that must stay untouched.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ScratchDirectory scratch;
  // File storage then goes inside the scratch directory, which is removed when the test ends.
  setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
  const std::filesystem::path directory = scratch.path() / kIdentifier;

  testing::internal::CaptureStderr();
  fix_storage_mode(kIdentifier);
  const std::string line = testing::internal::GetCapturedStderr();
  const std::string tail = "); using file storage in " + directory.string() + "\n";
  // Only the start and the end of the line are fixed; the reason between them is not checked.
  EXPECT_TRUE(line.starts_with(std::string("tessaryn: keychain unavailable (") + kNoAccess))
      << line;
  EXPECT_TRUE(line.ends_with(tail)) << line;
  EXPECT_EQ(count_of(line, "\n"), 1) << line;
  EXPECT_EQ(STORAGE_MODE.get(), StorageMode(FileStorage{directory / "secure-store.json"}));
  EXPECT_FALSE(std::filesystem::exists(directory)) << "nothing is created before a write";

  ASSERT_TRUE(secure_set("tessaryn.device_token", "token-1").has_value());
  EXPECT_EQ(secure_get("tessaryn.device_token").value(), "token-1");
  // The file holds the map as compact JSON, each key with its value.
  EXPECT_EQ(read_bytes(directory / "secure-store.json"), R"({"tessaryn.device_token":"token-1"})");
  ASSERT_TRUE(secure_delete("tessaryn.device_token").has_value());
  // Deleting the last key leaves an empty object in the file, and the file stays in place.
  EXPECT_EQ(read_bytes(directory / "secure-store.json"), "{}");
}

}  // namespace
}  // namespace tessaryn::securestore
