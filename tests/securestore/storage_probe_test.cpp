/*
 * decide_storage_mode probes the credential store by storing an item and then removing it. When
 * both steps work it picks Keychain and writes nothing; when either fails it picks FileStorage and
 * writes one diagnostic line with the failure and the directory. The directory comes from a
 * function the caller passes in, and the file sits under it as secure-store.json. The tests also
 * check how file_fallback_directory chooses a directory and that StorageModeCell keeps only its
 * first write.
 */
#include "securestore/storage_probe.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "fake_credential_store.hpp"

namespace tessaryn::securestore {
namespace {

using platform::CredentialFailure;

TEST(StorageProbe, working_credential_store_selects_keychain_silently) {
  FakeCredentialStore store;
  std::ostringstream diagnostics;
  bool asked_for_directory = false;
  const StorageMode mode = decide_storage_mode(
      store,
      [&] {
        asked_for_directory = true;
        return std::filesystem::path("/unused");
      },
      diagnostics);
  EXPECT_EQ(mode, StorageMode(Keychain{}));
  EXPECT_EQ(diagnostics.str(), "");
  EXPECT_FALSE(asked_for_directory);
  EXPECT_TRUE(store.items.empty()) << "the probe item must be gone";
  // Two calls: storing the probe item and removing it.
  EXPECT_EQ(store.calls, 2);
}

TEST(StorageProbe, unusable_credential_store_selects_the_file_with_one_line) {
  FakeCredentialStore store;
  // A no_access failure is printed as "Couldn't access platform secure storage:" followed by the
  // fake's detail text.
  store.store_failure = {CredentialFailure::no_access, "no session bus"};
  std::ostringstream diagnostics;
  const StorageMode mode = decide_storage_mode(
      store, [] { return std::filesystem::path("/home/kiosk/.local/share/com.tessaryn.desktop"); },
      diagnostics);
  EXPECT_EQ(
      mode,
      StorageMode(FileStorage{"/home/kiosk/.local/share/com.tessaryn.desktop/secure-store.json"}));
  EXPECT_EQ(diagnostics.str(),
            "tessaryn: keychain unavailable (Couldn't access platform secure storage: no session "
            "bus); using file storage in /home/kiosk/.local/share/com.tessaryn.desktop\n");
}

TEST(StorageProbe, probe_that_cannot_delete_selects_the_file_and_leaves_the_item) {
  FakeCredentialStore store;
  // When removal fails the file is still chosen, and the probe item is left in the store rather
  // than removed again.
  store.remove_failure = {CredentialFailure::platform, "denied"};
  std::ostringstream diagnostics;
  const StorageMode mode = decide_storage_mode(
      store, [] { return std::filesystem::path("/d"); }, diagnostics);
  EXPECT_EQ(mode, StorageMode(FileStorage{"/d/secure-store.json"}));
  EXPECT_EQ(diagnostics.str(),
            "tessaryn: keychain unavailable (Platform secure storage failure: denied); using file "
            "storage in /d\n");
  ASSERT_EQ(store.items.size(), 1u);
  const auto& [name, item] = *store.items.begin();
  // The item name is a pair whose second member holds the probe key.
  EXPECT_EQ(name.second, "tessaryn.probe");
  EXPECT_EQ(item.label, "tessaryn.probe.tessaryn");
  EXPECT_EQ(item.secret, "ok");
}

TEST(StorageProbe, fallback_directory_is_the_data_home_else_the_temporary_folder) {
  EXPECT_EQ(file_fallback_directory(std::filesystem::path("/home/k/.local/share"), "/tmp",
                                    "com.tessaryn.desktop"),
            "/home/k/.local/share/com.tessaryn.desktop");
  // When the data home is an error, the temporary folder plus "tessaryn" is used, and the app id
  // is not part of that path.
  EXPECT_EQ(file_fallback_directory(std::unexpected("no home"), "/var/tmp", "com.tessaryn.desktop"),
            "/var/tmp/tessaryn");
}

TEST(StorageModeCell, reads_keychain_until_written_and_keeps_the_first_write) {
  StorageModeCell cell;
  EXPECT_EQ(cell.get(), StorageMode(Keychain{}));
  cell.set(FileStorage{"/a/secure-store.json"});
  // This second write is ignored: the cell keeps FileStorage from the first set.
  cell.set(Keychain{});
  EXPECT_EQ(cell.get(), StorageMode(FileStorage{"/a/secure-store.json"}));
}

}  // namespace
}  // namespace tessaryn::securestore
