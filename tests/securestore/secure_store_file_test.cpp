/*
 * Tests SecureStoreFile, a key-value store kept as a JSON file and written through
 * PosixStoreFileSystem. Every store() call builds a fresh SecureStoreFile over the same path, so
 * the tests show that all state lives in the file and none in the object. The cases cover first
 * creation with owner-only permissions, escaping, setting aside unparsable files, refusing paths
 * that are not a regular, owned and size-capped file, replacement through a temporary file and a
 * rename, and concurrent writers.
 */
#include "securestore/secure_store_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform/posix_files/posix_store_file_system.hpp"
#include "scratch_directory.hpp"

namespace tessaryn::securestore {
namespace {

namespace fs = std::filesystem;

class SecureStoreFileTest : public testing::Test {
 protected:
  // The data directory sits two levels below the scratch directory, so the first set has to create
  // both levels.
  fs::path directory() const { return scratch_.path() / "data" / "com.tessaryn.desktop"; }
  fs::path store_path() const { return directory() / "secure-store.json"; }
  SecureStoreFile store() { return SecureStoreFile(files_, store_path()); }
  void put_file(const std::string& bytes) {
    fs::create_directories(directory());
    write_bytes(store_path(), bytes);
  }
  // Sorted so that comparisons with an expected list do not depend on the order of directory
  // iteration.
  std::vector<std::string> names_in_directory() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDirectory scratch_;
  platform::PosixStoreFileSystem files_;
};

TEST_F(SecureStoreFileTest, first_set_creates_private_directory_and_file) {
  ASSERT_TRUE(store().set("a", "1").has_value());
  EXPECT_EQ(read_bytes(store_path()), R"({"a":"1"})");
  EXPECT_EQ(names_in_directory(), std::vector<std::string>{"secure-store.json"});
  // Both directory levels that set created must end up owner-only (0700), and the file itself
  // owner read and write (0600).
  for (const fs::path& created : {directory().parent_path(), directory()}) {
    EXPECT_EQ(fs::status(created).permissions() & fs::perms::all, fs::perms::owner_all) << created;
  }
  EXPECT_EQ(fs::status(store_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SecureStoreFileTest, values_round_trip_with_escapes_and_raw_unicode) {
  const std::string tricky = "q\"b\\n\nc\x01 ğ😀 /";
  ASSERT_TRUE(store().set("k", tricky).has_value());
  ASSERT_TRUE(store().set("empty", "").has_value());
  EXPECT_EQ(store().get("k").value(), tricky);
  EXPECT_EQ(store().get("empty").value(), "");
  EXPECT_EQ(read_bytes(store_path()), R"({"empty":"","k":"q\"b\\n\nc\u0001 ğ😀 /"})");
}

TEST_F(SecureStoreFileTest, missing_file_reads_empty_and_delete_creates_nothing) {
  EXPECT_EQ(store().get("a").value(), std::nullopt);
  EXPECT_TRUE(store().remove("a").has_value());
  EXPECT_FALSE(fs::exists(directory()));
}

TEST_F(SecureStoreFileTest, delete_rewrites_only_when_the_key_was_present) {
  // Padded with whitespace so that an untouched file can be told apart from one rewritten in
  // compact form.
  put_file(R"( { "a" : "1" } )");
  ASSERT_TRUE(store().remove("absent").has_value());
  EXPECT_EQ(read_bytes(store_path()), R"( { "a" : "1" } )") << "an absent key writes nothing";
  ASSERT_TRUE(store().remove("a").has_value());
  EXPECT_EQ(read_bytes(store_path()), "{}");
}

TEST_F(SecureStoreFileTest, unparsable_file_is_kept_aside_before_a_change) {
  // Non-JSON, an array, a number value, invalid UTF-8, trailing text and an empty file are each
  // unparsable and read as absent.
  const std::string damaged[] = {"not json",       "[]", R"({"a":1})", "\xff\xfe{}",
                                 R"({"a":"1"} x)", ""};
  int kept = 0;
  for (const std::string& bytes : damaged) {
    put_file(bytes);
    EXPECT_EQ(store().get("a").value(), std::nullopt) << bytes;
    ASSERT_TRUE(store().set("b", "2").has_value()) << bytes;
    EXPECT_EQ(read_bytes(store_path()), R"({"b":"2"})");
    ++kept;
    // The directory is not cleared between passes, so the k-th damaged file is expected at
    // corrupt-k, and earlier aside copies must survive later ones.
    const fs::path aside = directory() / ("secure-store.json.corrupt-" + std::to_string(kept));
    EXPECT_EQ(read_bytes(aside), bytes) << "kept under its own name";
  }
}

// Removing from an unparsable file leaves its bytes alone and creates no aside copy, because
// nothing changes.
TEST_F(SecureStoreFileTest, delete_on_an_unparsable_file_writes_nothing) {
  put_file("garbage");
  ASSERT_TRUE(store().remove("b").has_value());
  EXPECT_EQ(read_bytes(store_path()), "garbage");
  EXPECT_EQ(names_in_directory(), std::vector<std::string>{"secure-store.json"});
}

// Whatever sits at the store's path, each command answers at once: never a hang on a FIFO, never
// an endless read of a device, never "absent" for a store that could not be read.
TEST_F(SecureStoreFileTest, a_path_that_is_not_a_readable_store_file_is_an_error) {
  const std::string path = store_path().string();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  // Each case arranges one kind of entry at the store path; get, set and remove must then all
  // return exactly the case's error text.
  const Case cases[] = {
      {"directory", [&] { fs::create_directories(store_path()); }, path + " is not a regular file"},
      {"FIFO without a writer",
       [&] {
         fs::create_directories(directory());
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       path + " is not a regular file"},
      {"endless device",
       [&] {
         fs::create_directories(directory());
         // A symlink to an endless device must be refused as not a regular file; the check at the
         // end of the loop confirms the link itself is left in place.
         fs::create_symlink("/dev/zero", store_path());
       },
       path + " is not a regular file"},
      {"file beyond the size cap",
       [&] { put_file(R"({"a":")" + std::string(kMaxStoreFileBytes, 'x') + R"("})"); },
       path + " is larger than " + std::to_string(kMaxStoreFileBytes) + " bytes"},
      // Last: without root it cannot be arranged and the test ends there.
      {"file of another user",
       [&] {
         put_file(R"({"a":"1"})");
         // GTEST_SKIP here only returns from the lambda, which is why the loop checks IsSkipped
         // after arranging.
         if (::chown(path.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to chown";
       },
       path + " belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty data directory, so leftovers from the previous case cannot
    // influence it.
    fs::remove_all(directory());
    c.arrange();
    if (::testing::Test::IsSkipped()) continue;
    // symlink_status reports the entry itself rather than its target, so the final check proves no
    // command replaced the directory, FIFO or link.
    const auto before = fs::symlink_status(store_path()).type();
    EXPECT_EQ(store().get("a"), std::unexpected(c.error));
    EXPECT_EQ(store().set("a", "1"), std::unexpected(c.error));
    EXPECT_EQ(store().remove("a"), std::unexpected(c.error));
    // No temporary or aside file may be left behind by a refused command.
    EXPECT_EQ(names_in_directory(), std::vector<std::string>{"secure-store.json"});
    EXPECT_EQ(fs::symlink_status(store_path()).type(), before);
  }
}

TEST_F(SecureStoreFileTest, a_set_that_would_outgrow_the_cap_fails_and_writes_nothing) {
  put_file(R"({"a":"1"})");
  const std::string too_big(kMaxStoreFileBytes, 'x');
  EXPECT_EQ(store().set("b", too_big),
            std::unexpected("the secure store cannot hold this value: its file may not grow "
                            "beyond " +
                            std::to_string(kMaxStoreFileBytes) + " bytes"));
  EXPECT_EQ(read_bytes(store_path()), R"({"a":"1"})");
  EXPECT_EQ(names_in_directory(), std::vector<std::string>{"secure-store.json"});
  // The largest value that fits is written, and read back.
  const std::string fits(kMaxStoreFileBytes - std::string(R"({"a":"1","b":""})").size(), 'x');
  ASSERT_TRUE(store().set("b", fits).has_value());
  EXPECT_EQ(store().get("b").value(), fits);
}

TEST_F(SecureStoreFileTest, an_existing_data_directory_is_made_private_or_refused) {
  fs::create_directories(directory());
  // An existing 0755 directory is tightened to 0700 by set, not refused.
  fs::permissions(directory(), fs::perms(0755));
  ASSERT_TRUE(store().set("a", "1").has_value());
  EXPECT_EQ(fs::status(directory()).permissions() & fs::perms::all, fs::perms::owner_all);

  // Once the directory belongs to another id, set refuses, and the file keeps the content written
  // before.
  if (::chown(directory().c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to chown";
  EXPECT_EQ(store().set("a", "2"),
            std::unexpected(directory().string() + " belongs to another user"));
  EXPECT_EQ(read_bytes(store_path()), R"({"a":"1"})");
}

// Once the rename is done the new content is in place; a failing flush of the directory must
// not make the page believe its value was lost.
TEST_F(SecureStoreFileTest, a_failing_directory_flush_after_the_rename_still_succeeds) {
  // The file system is given a directory-flush function that always fails; set still reports
  // success, and the value can be read back.
  platform::PosixStoreFileSystem files([](const fs::path&) -> std::expected<void, std::string> {
    return std::unexpected("Input/output error (os error 5)");
  });
  SecureStoreFile flaky(files, store_path());
  ASSERT_TRUE(flaky.set("a", "1").has_value());
  EXPECT_EQ(read_bytes(store_path()), R"({"a":"1"})");
  EXPECT_EQ(flaky.get("a").value(), "1");
}

TEST_F(SecureStoreFileTest, failed_write_leaves_the_previous_file) {
  put_file(R"({"a":"1"})");
  // A directory at the temporary path makes the write fail with EISDIR text, and the untouched
  // store file shows new content goes to the temporary first.
  fs::create_directories(directory() / "secure-store.json.tmp");
  EXPECT_EQ(store().set("b", "2").error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_bytes(store_path()), R"({"a":"1"})");
}

TEST_F(SecureStoreFileTest, leftover_temporary_file_is_reused_and_made_private) {
  put_file(R"({"a":"1"})");
  // The leftover temporary is larger than the new content and world-writable; afterwards the store
  // holds only the new bytes, is 0600, and the temporary name is gone through the rename.
  write_bytes(directory() / "secure-store.json.tmp", std::string(5000, 'x'));
  fs::permissions(directory() / "secure-store.json.tmp", fs::perms::all);
  ASSERT_TRUE(store().set("b", "2").has_value());
  EXPECT_EQ(read_bytes(store_path()), R"({"a":"1","b":"2"})");
  EXPECT_EQ(fs::status(store_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in_directory(), std::vector<std::string>{"secure-store.json"});
}

// Eight threads each set 40 keys through their own SecureStoreFile objects and remove the
// odd-indexed ones, so read-modify-write cycles from separate objects must not overwrite each
// other's changes.
TEST_F(SecureStoreFileTest, concurrent_sets_and_deletes_lose_nothing) {
  constexpr int kThreads = 8;
  constexpr int kKeysPerThread = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kKeysPerThread; ++i) {
        const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        // A failing ASSERT inside a thread only returns from that thread's lambda; the failure is
        // still recorded.
        ASSERT_TRUE(store().set(key, key + "-value").has_value());
        if (i % 2 == 1) {
          ASSERT_TRUE(store().remove(key).has_value());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  StoreMap expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeysPerThread; i += 2) {
      const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
      expected[key] = key + "-value";
    }
  }
  // Exactly the 160 even-indexed keys must remain: eight threads times 20 kept keys each.
  EXPECT_EQ(decode_store(read_bytes(store_path())), expected);
}

}  // namespace
}  // namespace tessaryn::securestore
