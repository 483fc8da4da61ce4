#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/posix_files/posix_store_file_system.hpp"
#include "scratch_directory.hpp"
#include "securestore/secure_store_file.hpp"

namespace tessaryn::securestore {
namespace {

// Every finished rewrite renames a new file over the store.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(StoreFileCrash, killed_writer_leaves_the_old_or_the_new_map) {
  ScratchDirectory scratch;
  const std::filesystem::path path = scratch.path() / "secure-store.json";
  platform::PosixStoreFileSystem files;
  SecureStoreFile store(files, path);
  // Large enough that writing the file takes a good part of each rewrite, small enough that
  // reading it back does not take all of it: the kills must land inside rewrites.
  const std::string padding(64 * 1024, 'p');
  ASSERT_TRUE(store.set("pad", padding).has_value());
  ASSERT_TRUE(store.set("k", "A").has_value());
  const StoreMap old_map{{"pad", padding}, {"k", "A"}};
  const StoreMap new_map{{"pad", padding}, {"k", "B"}};

  std::mt19937 random(std::random_device{}());
  // Across several of the writer's rewrites.
  std::uniform_int_distribution<int> delay_us(0, 20000);
  // A fixed number of rounds, not a time budget, so a slow machine tests as much as a fast one.
  constexpr int kRounds = 100;
  int cut_mid_write = 0;
  for (int round = 0; round < kRounds; ++round) {
    char* argv[] = {const_cast<char*>(STORE_FILE_WRITER), const_cast<char*>(path.c_str()), nullptr};
    pid_t writer = 0;
    const ino_t before = inode_of(path);
    ASSERT_EQ(posix_spawn(&writer, STORE_FILE_WRITER, nullptr, nullptr, argv, environ), 0);
    // From the writer's first finished rewrite on, however long it took to start.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Judged on the one look that ended the wait: the file system hands a freed inode number
    // to the next temporary file, so a later look can find the first number back.
    bool rewrote = false;
    while (!(rewrote = inode_of(path) != before) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (rewrote) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
    ASSERT_TRUE(rewrote) << "the writer never rewrote the store";

    if (std::filesystem::exists(scratch.path() / "secure-store.json.tmp")) ++cut_mid_write;
    const auto map = decode_store(read_bytes(path));
    ASSERT_TRUE(map.has_value()) << "round " << round;
    ASSERT_TRUE(*map == old_map || *map == new_map) << "round " << round;
  }
  RecordProperty("cut_mid_write", cut_mid_write);
  // Kills that all landed between rewrites would prove nothing.
  EXPECT_GT(cut_mid_write, 0) << "no kill landed while the temporary file was being written";
}

}  // namespace
}  // namespace tessaryn::securestore
