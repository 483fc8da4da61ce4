// Finding, ending and holding on to child processes as /proc shows them, with real children.

#include "platform/posix/child_processes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaryn::platform {
namespace {

// A child that runs `program` (a copy of `sleep`) with `keep` open (and nothing else of this
// process's sockets).
class SleepingChild {
 public:
  // In the child, clearing close-on-exec keeps only `keep` open across exec; descriptors created
  // with CLOEXEC, such as the other end of a socket pair, close. If exec fails, the child exits
  // with 127.
  explicit SleepingChild(int keep = -1, const char* program = "/bin/sleep") {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (keep >= 0) {
        ::fcntl(keep, F_SETFD, 0);
      }
      ::execl(program, "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Kills and reaps unless reap() already did; SIGKILL also ends a child stopped by SIGSTOP.
  ~SleepingChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int pid() const { return pid_; }
  // Until the child runs `sleep`, it still runs this test program.
  void wait_until_started() const {
    // Polls for up to 500 × 10 ms = 5 s and returns silently on timeout, which lets the checks
    // that follow fail on their own.
    for (int i = 0; i < 500; ++i) {
      const auto arguments = ProcChildProcesses().command_line_of(pid_);
      if (arguments && !arguments->empty() && arguments->front() == "sleep") return;
      ::usleep(10'000);
    }
  }
  // Blocks until the child ends; the raw status is returned for WIFSIGNALED and WTERMSIG checks.
  int reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

 private:
  int pid_ = -1;
  bool reaped_ = false;
};

bool listed(const std::vector<int>& pids, int pid) {
  return std::ranges::find(pids, pid) != pids.end();
}

TEST(ChildProcesses, ListsAChildWithTheExecutableItRunsAndEndsItAlsoWhenStopped) {
  // The same checks run once with a running child and once with a child stopped by SIGSTOP before
  // it is killed.
  for (const bool stopped : {false, true}) {
    ProcChildProcesses children;
    SleepingChild child;
    child.wait_until_started();
    EXPECT_TRUE(listed(children.list(), child.pid())) << stopped;
    EXPECT_EQ(children.executable_of(child.pid()), "sleep") << stopped;
    if (stopped) ::kill(child.pid(), SIGSTOP);

    ASSERT_TRUE(children.kill(child.pid())) << stopped;
    const int status = child.reap();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << stopped;
    // After reaping, the pid is gone from /proc, so it is neither listed nor named.
    EXPECT_FALSE(listed(children.list(), child.pid())) << stopped;
    EXPECT_EQ(children.executable_of(child.pid()), std::nullopt) << stopped;
  }
}

TEST(ChildProcesses, NamesTheExecutableOfAChildAlsoOnceItsFileWasReplaced) {
  const std::filesystem::path program =
      std::filesystem::temp_directory_path() / ("sleep-" + std::to_string(::getpid()));
  // The file name includes this process's pid, so parallel runs do not collide on the copy.
  std::filesystem::copy_file("/bin/sleep", program);
  SleepingChild child(-1, program.c_str());
  child.wait_until_started();
  // The executable file is removed while the child runs it, and the expected name is still the
  // copy's file name.
  std::filesystem::remove(program);
  EXPECT_EQ(ProcChildProcesses().executable_of(child.pid()), program.filename().string());
}

TEST(ChildProcesses, AHeldCopyOfAChildsSocketKeepsItsPeerFromSeeingTheChildEnd) {
  for (const bool held : {false, true}) {
    int pair[2];
    // SOCK_CLOEXEC means that, after pair[1] is closed here, only the child holds that end.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    SleepingChild child(pair[1]);
    ::close(pair[1]);
    child.wait_until_started();

    ProcChildProcesses children;
    const auto names = children.descriptor_of(child.pid(), pair[1]).value_or("");
    ASSERT_TRUE(names.starts_with("socket:[")) << names;
    // When no copy is wanted, an empty error stands in for the result, so the has_value check
    // compares against held.
    auto copy = held ? children.copy_socket(child.pid(), pair[1]) : std::unexpected(std::string());
    ASSERT_EQ(copy.has_value(), held) << (held ? copy.error() : "");
    // The copy names the child's socket.
    if (held) {
      EXPECT_EQ(copy->names, names);
    }
    ASSERT_TRUE(children.kill(child.pid()));
    child.reap();

    pollfd peer{.fd = pair[0], .events = POLLIN, .revents = 0};
    // With no copy held, the peer sees the end close and poll returns 1 within 100 ms; a held copy
    // keeps the end open, so poll times out with 0.
    EXPECT_EQ(::poll(&peer, 1, 100), held ? 0 : 1) << held;
    ::close(pair[0]);
  }
}

TEST(ChildProcesses, CopiesOnlyASocket) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  SleepingChild child(pipe_ends[0]);
  child.wait_until_started();
  ProcChildProcesses children;
  EXPECT_TRUE(children.descriptor_of(child.pid(), pipe_ends[0]).value_or("").starts_with("pipe:"));
  // The descriptor is open but names a pipe, so no copy is made.
  EXPECT_FALSE(children.copy_socket(child.pid(), pipe_ends[0]));
  // A number past the child's open descriptors, and a process that is not there.
  EXPECT_FALSE(children.descriptor_of(child.pid(), 999));
  EXPECT_FALSE(children.copy_socket(child.pid(), 999));
  // A pid this far past our own is taken to name no process.
  EXPECT_FALSE(children.copy_socket(::getpid() + 1000000, pipe_ends[0]));
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace tessaryn::platform
