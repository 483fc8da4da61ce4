#include "platform/posix/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tessaryn::platform {
namespace {

constexpr const char* kIdentifier = "com.tessaryn.desktop";

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory = std::filesystem::temp_directory_path() /
                ("tessaryn-guard-test-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(directory);
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  std::filesystem::path directory;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsOverArgumentsAndWorkingDirectory) {
  auto first = claim_single_instance(directory, kIdentifier);
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);

  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<SecondLaunch> received;
  (*first)->listen([&](SecondLaunch launch) {
    const std::lock_guard lock(mutex);
    received = std::move(launch);
    arrived.notify_one();
  });

  auto second = claim_single_instance(directory, kIdentifier);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, nullptr);

  std::unique_lock lock(mutex);
  ASSERT_TRUE(
      arrived.wait_for(lock, std::chrono::seconds(5), [&] { return received.has_value(); }));
  EXPECT_EQ(received->working_directory, std::filesystem::current_path().string());
  ASSERT_FALSE(received->arguments.empty());
  EXPECT_NE(received->arguments.front().find("shell_tests"), std::string::npos);
}

TEST_F(SingleInstanceTest, LeftoversOfACrashedInstanceDoNotBlock) {
  std::ofstream(directory / (std::string(kIdentifier) + ".lock")) << "stale";
  std::ofstream(directory / (std::string(kIdentifier) + ".socket")) << "stale";
  auto guard = claim_single_instance(directory, kIdentifier);
  ASSERT_TRUE(guard) << guard.error();
  EXPECT_NE(*guard, nullptr);
}

TEST_F(SingleInstanceTest, ReleasedGuardLetsTheNextLaunchRun) {
  {
    auto guard = claim_single_instance(directory, kIdentifier);
    ASSERT_TRUE(guard && *guard);
  }
  auto next = claim_single_instance(directory, kIdentifier);
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(*next, nullptr);
}

// The self-update starts the new program in place of this one: the guard's descriptors must
// not reach it, or it would find its own guard taken by itself.
TEST_F(SingleInstanceTest, GuardDescriptorsCloseOnExec) {
  // The listing's own descriptor is closed again when the listing ends, so it is left out.
  const auto open_descriptors = [] {
    std::vector<int> listed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      listed.push_back(std::stoi(entry.path().filename().string()));
    }
    std::vector<int> open;
    std::ranges::copy_if(listed, std::back_inserter(open),
                         [](int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; });
    std::ranges::sort(open);
    return open;
  };
  const auto before = open_descriptors();
  auto guard = claim_single_instance(directory, kIdentifier);
  ASSERT_TRUE(guard && *guard);
  (*guard)->listen([](SecondLaunch) {});
  std::vector<int> added;
  std::ranges::set_difference(open_descriptors(), before, std::back_inserter(added));
  EXPECT_FALSE(added.empty());
  for (const int descriptor : added) {
    EXPECT_TRUE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC) << "descriptor " << descriptor;
  }
}

TEST_F(SingleInstanceTest, SimultaneousLaunchesLeaveExactlyOneInstance) {
  constexpr int kLaunches = 8;
  std::atomic<int> instances = 0;
  std::atomic<int> handed_over = 0;
  std::vector<std::unique_ptr<SingleInstanceGuard>> guards(kLaunches);
  std::atomic<int> handovers_received = 0;
  std::vector<std::thread> launches;
  for (int i = 0; i < kLaunches; ++i) {
    launches.emplace_back([&, i] {
      auto claimed = claim_single_instance(directory, kIdentifier);
      ASSERT_TRUE(claimed) << claimed.error();
      if (*claimed) {
        ++instances;
        (*claimed)->listen([&](SecondLaunch) { ++handovers_received; });
        guards[i] = std::move(*claimed);
      } else {
        ++handed_over;
      }
    });
  }
  for (auto& launch : launches) launch.join();
  EXPECT_EQ(instances, 1);
  EXPECT_EQ(handed_over, kLaunches - 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (handovers_received < kLaunches - 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(handovers_received, kLaunches - 1);
}

TEST_F(SingleInstanceTest, LaunchGivesUpOnAnInstanceThatStoppedAccepting) {
  auto first = claim_single_instance(directory, kIdentifier);
  ASSERT_TRUE(first && *first);
  // Nobody accepts on the first guard's socket: fill its queue as stuck launches would.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto socket_path = (directory / (std::string(kIdentifier) + ".socket")).string();
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  std::vector<int> queued;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    queued.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) break;
  }

  // On a thread of its own, so that a launch that hangs fails the test instead of the run.
  auto outcome = std::make_shared<std::promise<bool>>();
  auto answered = outcome->get_future();
  std::thread([outcome, directory = directory] {
    const auto second = claim_single_instance(directory, kIdentifier);
    outcome->set_value(second.has_value());
  }).detach();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(answered.get());
  for (const int fd : queued) ::close(fd);
}

TEST_F(SingleInstanceTest, GuardDirectoryIsTheRuntimeDirectoryOrAPrivateOneOfThisUser) {
  // Without a runtime directory the guard makes its own in the temporary folder: the scratch
  // folder here, so that the run leaves nothing behind.
  const char* outer = std::getenv("TMPDIR");
  const std::optional<std::string> saved = outer ? std::optional<std::string>(outer) : std::nullopt;
  ::setenv("TMPDIR", directory.c_str(), 1);
  const auto guard = guard_directory();
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(guard) << guard.error();
  EXPECT_TRUE(std::filesystem::is_directory(*guard));
  const auto permissions = std::filesystem::status(*guard).permissions();
  using std::filesystem::perms;
  EXPECT_EQ(permissions & (perms::group_all | perms::others_all), perms::none);
}

}  // namespace
}  // namespace tessaryn::platform
