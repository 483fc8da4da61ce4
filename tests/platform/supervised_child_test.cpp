// The POSIX side of the supervisor, with real child processes.

#include "platform/posix/supervised_child.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaryn::platform {
namespace {

using Kind = ProcessEnd::Kind;

ProcessEnd run_shell(const std::string& script, const std::vector<std::string>& environment = {}) {
  const auto pid = start_child("/bin/sh", {"sh", "-c", script}, environment);
  EXPECT_TRUE(pid) << pid.error();
  return pid ? wait_for_child(*pid) : ProcessEnd{};
}

TEST(SupervisedChild, TellsAnExitCodeFromASignal) {
  const struct {
    const char* script;
    ProcessEnd end;
  } cases[] = {
      {"exit 0", {.kind = Kind::exited, .value = 0}},
      {"exit 69", {.kind = Kind::exited, .value = 69}},
      {"kill -SEGV $$", {.kind = Kind::signalled, .value = SIGSEGV}},
      {"kill -KILL $$", {.kind = Kind::signalled, .value = SIGKILL}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_shell(c.script), c.end) << c.script;
}

TEST(SupervisedChild, StartsWithExactlyTheGivenEnvironment) {
  ::setenv("TESSARYN_PARENT_ONLY", "1", 1);
  EXPECT_EQ(
      run_shell("test \"$ONE\" = 'a b' && test -z \"${TESSARYN_PARENT_ONLY+set}\"", {"ONE=a b"}),
      (ProcessEnd{.kind = Kind::exited, .value = 0}));
  ::unsetenv("TESSARYN_PARENT_ONLY");
}

TEST(SupervisedChild, AProgramOfItsOwnGetsOnlyTheStandardStreams) {
  const int left_open = ::dup(STDERR_FILENO);  // no close-on-exec, as libraries leave some
  const std::string script =
      "test -e /proc/self/fd/2 && test ! -e /proc/self/fd/" + std::to_string(left_open);
  const auto pid = start_program("/bin/sh", {"sh", "-c", script}, {});
  ::close(left_open);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(wait_for_child(*pid), (ProcessEnd{.kind = Kind::exited, .value = 0}));
}

TEST(SupervisedChild, AProgramThatCannotStartIsAnErrorWithTheSystemText) {
  const auto pid = start_child("/nonexistent/tessaryn", {"tessaryn"}, {});
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error(), "No such file or directory (os error 2)");
}

// Starts bash running `script` with the child's end of a new line as $LINE.
struct LinedChild {
  ChildLine line;
  int pid = 0;
};
LinedChild start_lined(const std::string& script) {
  auto line = make_child_line();
  EXPECT_TRUE(line) << line.error();
  const int theirs = line->theirs.get();
  const auto pid =
      start_child("/bin/bash", {"bash", "-c", script}, {"LINE=" + std::to_string(theirs)}, theirs);
  EXPECT_TRUE(pid) << pid.error();
  (void)line->theirs.close();
  return {.line = std::move(*line), .pid = pid.value_or(0)};
}

TEST(SupervisedChild, ReadsTheChildsSignsUntilItEnds) {
  auto child = start_lined("printf s >&$LINE; printf r >&$LINE; sleep 0.5; exit 3");
  std::vector<ChildSign> signs;
  bool closed = false;
  std::optional<ProcessEnd> end;
  // Each wait returns as soon as something came, long before its limit.
  const auto started = std::chrono::steady_clock::now();
  while (!end) {
    const auto news = wait_for_child_or_sign(child.pid, closed ? -1 : child.line.ours.get(),
                                             std::chrono::minutes(1));
    if (news.sign) signs.push_back(*news.sign);
    closed = closed || news.line_closed;
    end = news.end;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
  // Read together or one by one, the last sign counts.
  ASSERT_FALSE(signs.empty());
  EXPECT_EQ(signs.back(), ChildSign::running);
  EXPECT_EQ(*end, (ProcessEnd{.kind = Kind::exited, .value = 3}));
}

TEST(SupervisedChild, EndsAChildThatShowsNothing) {
  for (const char* script : {"exec sleep 30", "kill -STOP $$"}) {
    auto child = start_lined(script);
    const auto news =
        wait_for_child_or_sign(child.pid, child.line.ours.get(), std::chrono::milliseconds(300));
    EXPECT_FALSE(news.end) << script;
    EXPECT_FALSE(news.sign) << script;
    EXPECT_EQ(kill_child(child.pid), (ProcessEnd{.kind = Kind::signalled, .value = SIGKILL}))
        << script;
  }
}

TEST(SupervisedChild, EndsAChildWhenAskedAndKillsOneThatDoesNotEnd) {
  const auto ready =
      std::filesystem::temp_directory_path() / ("end-child-ready-" + std::to_string(::getpid()));
  const struct {
    const char* script;
    ProcessEnd end;
  } cases[] = {
      {"touch \"$READY\"; exec sleep 30", {.kind = Kind::signalled, .value = SIGTERM}},
      // Continued as well: a stopped child would hold the ask until it is killed.
      {"touch \"$READY\"; kill -STOP $$; sleep 30", {.kind = Kind::signalled, .value = SIGTERM}},
      {"trap '' TERM; touch \"$READY\"; exec sleep 30",
       {.kind = Kind::signalled, .value = SIGKILL}},
  };
  for (const auto& c : cases) {
    const auto pid = start_child("/bin/sh", {"sh", "-c", c.script}, {"READY=" + ready.string()});
    ASSERT_TRUE(pid) << pid.error();
    while (!std::filesystem::exists(ready))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::filesystem::remove(ready);
    EXPECT_EQ(end_child(*pid, std::chrono::milliseconds(500)), c.end) << c.script;
  }
}

// Each runs in a process of its own, since the handlers are the whole process's.
class SupervisedChildSignals : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Passes `signal_to_self` to a child running `script`, once the script has made the file
// "$READY" (when `ready` is given).
[[noreturn]] void supervise_once(const std::string& script, int signal_to_self,
                                 const std::filesystem::path& ready = {}) {
  if (!pass_end_signals_to_child()) std::_Exit(100);
  const auto pid = start_child("/bin/sh", {"sh", "-c", script}, {"READY=" + ready.string()});
  if (!pid) std::_Exit(101);
  while (!ready.empty() && !std::filesystem::exists(ready)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A death test runs the whole test again in a process of its own, whose pid names the file:
  // only that process can clean it up.
  if (!ready.empty()) std::filesystem::remove(ready);
  if (signal_to_self != 0) std::raise(signal_to_self);
  end_as(wait_for_child(*pid));
}

TEST_F(SupervisedChildSignals, AnEndSignalPassesToTheChildAndTheParentEndsAsTheChildDid) {
  const auto ready =
      std::filesystem::temp_directory_path() / ("tessaryn-trap-" + std::to_string(::getpid()));
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    std::filesystem::remove(ready);
    const std::string name = signal_name(signal_number).substr(3);
    // Only a child that got the signal ends with 3; the parent would die of it unhandled.
    EXPECT_EXIT(
        supervise_once("trap 'kill $!; exit 3' " + name + "; : > \"$READY\"; sleep 30 & wait",
                       signal_number, ready),
        ::testing::ExitedWithCode(3), "")
        << name;
    // A child that the signal ended: the parent ends by the same signal.
    EXPECT_EXIT(supervise_once("exec sleep 30", signal_number),
                ::testing::KilledBySignal(signal_number), "")
        << name;
  }
}

TEST_F(SupervisedChildSignals, AChildEndedByAnotherSignalGivesTheShellsCode) {
  // Raising SIGSEGV in the parent would leave a core of a process that never faulted.
  EXPECT_EXIT(supervise_once("kill -SEGV $$", 0), ::testing::ExitedWithCode(128 + SIGSEGV), "");
}

TEST_F(SupervisedChildSignals, AnEndSignalCutsTheWaitBeforeTheNextStartShort) {
  EXPECT_EXIT(
      {
        if (!pass_end_signals_to_child()) std::_Exit(100);
        std::raise(SIGTERM);
        if (sleep_unless_asked_to_end(std::chrono::minutes(10))) std::_Exit(102);
        end_by_signal(*end_signal_received());
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(SupervisedChildSignals, ASignalIgnoredAtStartStaysIgnoredForTheChild) {
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        if (!pass_end_signals_to_child()) std::_Exit(100);
        const auto pid = start_child("/bin/sh", {"sh", "-c", "kill -HUP $$; exit 4"}, {});
        if (!pid) std::_Exit(101);
        end_as(wait_for_child(*pid));
      },
      ::testing::ExitedWithCode(4), "");
}

}  // namespace
}  // namespace tessaryn::platform
