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
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/scoped_env.hpp"

namespace tessaryn::platform {
namespace {

constexpr const char* kIdentifier = "com.tessaryn.desktop";

// A raw client of the running instance's socket; -1 when nobody takes the connection.
int connect_raw(const std::filesystem::path& socket_path, int extra_flags = 0) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | extra_flags, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Collects the hand-overs that reach the running instance.
struct HandOvers {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<SecondLaunch> received;

  std::function<void(SecondLaunch)> sink() {
    return [this](SecondLaunch launch) {
      const std::lock_guard lock(mutex);
      received.push_back(std::move(launch));
      arrived.notify_all();
    };
  }
  bool wait_for(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, limit, [&] { return received.size() >= count; });
  }
};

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

  // A later launch finds the instance running and hands over to it, as the `count`th hand-over
  // that reached `hand_overs`.
  void expect_later_launch_handed_over(HandOvers& hand_overs, std::size_t count) {
    const auto later = claim_single_instance(directory, directory, kIdentifier);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(*later, nullptr);
    EXPECT_TRUE(hand_overs.wait_for(count, std::chrono::seconds(5)));
  }

  std::filesystem::path directory;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsOverArgumentsAndWorkingDirectory) {
  auto first = claim_single_instance(directory, directory, kIdentifier);
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);

  HandOvers hand_overs;
  (*first)->listen(hand_overs.sink());

  auto second = claim_single_instance(directory, directory, kIdentifier);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, nullptr);

  ASSERT_TRUE(hand_overs.wait_for(1, std::chrono::seconds(5)));
  const std::lock_guard lock(hand_overs.mutex);
  const auto* received = &hand_overs.received.front();
  EXPECT_EQ(received->working_directory, std::filesystem::current_path().string());
  ASSERT_FALSE(received->arguments.empty());
  EXPECT_NE(received->arguments.front().find("shell_tests"), std::string::npos);
}

TEST_F(SingleInstanceTest, LeftoversOfACrashedInstanceDoNotBlock) {
  std::ofstream(directory / (std::string(kIdentifier) + ".lock")) << "stale";
  std::ofstream(directory / (std::string(kIdentifier) + ".socket")) << "stale";
  auto guard = claim_single_instance(directory, directory, kIdentifier);
  ASSERT_TRUE(guard) << guard.error();
  EXPECT_NE(*guard, nullptr);
}

TEST_F(SingleInstanceTest, ReleasedGuardLetsTheNextLaunchRun) {
  {
    auto guard = claim_single_instance(directory, directory, kIdentifier);
    ASSERT_TRUE(guard && *guard);
  }
  auto next = claim_single_instance(directory, directory, kIdentifier);
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(*next, nullptr);
}

// A host without its supervisor gives the instance to the host of a program it started anew,
// and keeps its windows until that host holds it.
TEST_F(SingleInstanceTest, AGivenUpInstanceGoesToTheNextClaimWhichKeepsItsSocket) {
  auto old = claim_single_instance(directory, directory, kIdentifier);
  ASSERT_TRUE(old && *old);
  (*old)->listen([](SecondLaunch) {});
  (*old)->give_up();
  EXPECT_FALSE((*old)->taken_by_another());

  auto next = claim_single_instance(directory, directory, kIdentifier);
  ASSERT_TRUE(next) << next.error();
  ASSERT_NE(*next, nullptr);
  HandOvers hand_overs;
  (*next)->listen(hand_overs.sink());
  EXPECT_TRUE((*old)->taken_by_another());

  // The old guard's end leaves the new instance's socket alone: a later launch reaches it.
  old->reset();
  ASSERT_NO_FATAL_FAILURE(expect_later_launch_handed_over(hand_overs, 1));
}

// A hand-over whose new host never came: the old instance is the instance again, and later
// launches reach its listener as before.
TEST_F(SingleInstanceTest, AGivenUpInstanceTakenBackTakesLaterLaunchesAgain) {
  auto guard = claim_single_instance(directory, directory, kIdentifier);
  ASSERT_TRUE(guard && *guard);
  HandOvers hand_overs;
  (*guard)->listen(hand_overs.sink());
  (*guard)->give_up();

  const auto taken_back = (*guard)->take_back();
  ASSERT_TRUE(taken_back) << taken_back.error();
  EXPECT_TRUE(*taken_back);
  ASSERT_NO_FATAL_FAILURE(expect_later_launch_handed_over(hand_overs, 1));

  // Given up and taken back once more, as a later try does.
  (*guard)->give_up();
  ASSERT_TRUE((*guard)->take_back().value_or(false));
  ASSERT_NO_FATAL_FAILURE(expect_later_launch_handed_over(hand_overs, 2));
}

TEST_F(SingleInstanceTest, AGivenUpInstanceThatAnotherHoldsIsNotTakenBack) {
  auto old = claim_single_instance(directory, directory, kIdentifier);
  ASSERT_TRUE(old && *old);
  (*old)->listen([](SecondLaunch) {});
  (*old)->give_up();
  auto next = claim_single_instance(directory, directory, kIdentifier);
  ASSERT_TRUE(next && *next);
  HandOvers hand_overs;
  (*next)->listen(hand_overs.sink());

  const auto taken_back = (*old)->take_back();
  ASSERT_TRUE(taken_back) << taken_back.error();
  EXPECT_FALSE(*taken_back);
  // The new instance keeps its socket: a later launch reaches it.
  ASSERT_NO_FATAL_FAILURE(expect_later_launch_handed_over(hand_overs, 1));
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
  auto guard = claim_single_instance(directory, directory, kIdentifier);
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
      auto claimed = claim_single_instance(directory, directory, kIdentifier);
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
  auto first = claim_single_instance(directory, directory, kIdentifier);
  ASSERT_TRUE(first && *first);
  // Nobody accepts on the first guard's socket: fill its queue as stuck launches would.
  const auto socket_path = directory / (std::string(kIdentifier) + ".socket");
  std::vector<int> queued;
  for (int fd; (fd = connect_raw(socket_path, SOCK_NONBLOCK)) >= 0;) queued.push_back(fd);

  // On a thread of its own, so that a launch that hangs fails the test instead of the run.
  auto outcome = std::make_shared<std::promise<bool>>();
  auto answered = outcome->get_future();
  std::thread([outcome, directory = directory] {
    const auto second = claim_single_instance(directory, directory, kIdentifier);
    outcome->set_value(second.has_value());
  }).detach();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(answered.get());
  for (const int fd : queued) ::close(fd);
}

// One started with XDG_RUNTIME_DIR and one without listen in different places, yet share one
// store file: the lock alone decides, and the later launch finds the socket through it.
TEST_F(SingleInstanceTest, LaunchesThatWouldListenInDifferentPlacesLeaveOneInstance) {
  const auto runtime = directory / "runtime";
  const auto temporary = directory / "tmp";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(temporary);
  auto first = claim_single_instance(directory, runtime, kIdentifier);
  ASSERT_TRUE(first && *first);
  HandOvers hand_overs;
  (*first)->listen(hand_overs.sink());

  auto second = claim_single_instance(directory, temporary, kIdentifier);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, nullptr);
  EXPECT_TRUE(hand_overs.wait_for(1, std::chrono::seconds(5)));
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

TEST_F(SingleInstanceTest, AClientThatTricklesItsHandOverDoesNotHoldUpTheNextLaunch) {
  auto first = claim_single_instance(directory, directory, kIdentifier);
  ASSERT_TRUE(first && *first);
  HandOvers hand_overs;
  (*first)->listen(hand_overs.sink());

  // One byte every 100 ms, each well inside any per-read time-out, for as long as the test runs.
  std::atomic<bool> done = false;
  std::thread trickler([&, socket_path = directory / (std::string(kIdentifier) + ".socket")] {
    const int fd = connect_raw(socket_path);
    while (fd >= 0 && !done && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (fd >= 0) ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  ASSERT_NO_FATAL_FAILURE(expect_later_launch_handed_over(hand_overs, 1));
  done = true;
  trickler.join();
  const std::lock_guard lock(hand_overs.mutex);
  ASSERT_EQ(hand_overs.received.size(), 1u) << "the cut-off trickle is dropped";
  EXPECT_EQ(hand_overs.received.front().working_directory,
            std::filesystem::current_path().string());
}

// Without a runtime directory the socket goes to a folder of the user's own in the shared
// temporary folder, where another user may have put one first.
TEST_F(SingleInstanceTest, WithoutARuntimeDirectoryTheTemporaryFolderIsMadePrivateOrRefused) {
  const testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
  const testing::ScopedEnv temporary("TMPDIR", directory.c_str());
  const auto own = directory / ("tessaryn-" + std::to_string(::getuid()));
  std::filesystem::create_directory(own);
  std::filesystem::permissions(own, std::filesystem::perms(0755));

  const auto made = guard_directory();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, own);
  EXPECT_EQ(std::filesystem::status(own).permissions(), std::filesystem::perms(0700));

  if (::chown(own.c_str(), 65534, 65534) == 0) {
    const auto refused = guard_directory();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "cannot use " + own.string() + ": " + own.string() + " belongs to another user");
  }
}

}  // namespace
}  // namespace tessaryn::platform
