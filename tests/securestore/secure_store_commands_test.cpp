/*
 * Exercises SecureStoreCommands, which sends get, set and remove either to the credential store or
 * to a JSON file, depending on what the shared StorageModeCell holds. The fixture builds the
 * commands over a fake credential store, the POSIX file system and a fresh mode cell, so each test
 * begins in the unwritten mode. A test switches to the file by writing FileStorage into the cell
 * before it issues any command.
 */
#include "securestore/secure_store_commands.hpp"

#include <gtest/gtest.h>

#include "fake_credential_store.hpp"
#include "platform/posix_files/posix_store_file_system.hpp"
#include "scratch_directory.hpp"

namespace tessaryn::securestore {
namespace {

class SecureStoreCommandsTest : public testing::Test {
 protected:
  std::filesystem::path store_path() const { return scratch_.path() / "secure-store.json"; }

  ScratchDirectory scratch_;
  FakeCredentialStore credentials_;
  platform::PosixStoreFileSystem files_;
  StorageModeCell mode_;
  // Declared last because members are initialised in declaration order, so the three objects it is
  // built from already exist when it is constructed.
  SecureStoreCommands commands_{credentials_, files_, mode_};
};

TEST_F(SecureStoreCommandsTest, unwritten_mode_uses_the_credential_store_only) {
  ASSERT_TRUE(commands_.set("tessaryn.device_id", "id-1").has_value());
  EXPECT_EQ(commands_.get("tessaryn.device_id").value(), "id-1");
  EXPECT_EQ(commands_.get("never.stored").value(), std::nullopt);
  ASSERT_TRUE(commands_.remove("tessaryn.device_id").has_value());
  // Removing a key that is already gone must still succeed, so remove is idempotent.
  ASSERT_TRUE(commands_.remove("tessaryn.device_id").has_value());
  EXPECT_EQ(commands_.get("tessaryn.device_id").value(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(store_path()));
}

TEST_F(SecureStoreCommandsTest, file_mode_uses_the_file_only) {
  mode_.set(FileStorage{store_path()});
  ASSERT_TRUE(commands_.set("tessaryn.device_id", "id-1").has_value());
  EXPECT_EQ(commands_.get("tessaryn.device_id").value(), "id-1");
  EXPECT_EQ(read_bytes(store_path()), R"({"tessaryn.device_id":"id-1"})");
  ASSERT_TRUE(commands_.remove("tessaryn.device_id").has_value());
  EXPECT_EQ(commands_.get("tessaryn.device_id").value(), std::nullopt);
  // The fake counts every call it receives; zero proves that file mode never consults the
  // credential store.
  EXPECT_EQ(credentials_.calls, 0);
}

TEST_F(SecureStoreCommandsTest, credential_limits_do_not_apply_to_the_file) {
  const std::string long_value(1281, 'v');
  const std::string long_key(514, 'k');
  // In the unwritten mode a 1281-byte value and a 514-byte key are refused, while the same inputs
  // succeed once the file is the backend.
  EXPECT_FALSE(commands_.set("k", long_value).has_value());
  EXPECT_FALSE(commands_.get(long_key).has_value());

  mode_.set(FileStorage{store_path()});
  ASSERT_TRUE(commands_.set("k", long_value).has_value());
  ASSERT_TRUE(commands_.set(long_key, "v").has_value());
  EXPECT_EQ(commands_.get("k").value(), long_value);
  EXPECT_EQ(commands_.get(long_key).value(), "v");
}

}  // namespace
}  // namespace tessaryn::securestore
