#include "platform/posix/supervised_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/os_error.hpp"
#include "platform/posix/own_process.hpp"

namespace tessaryn::platform {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Shared with the signal handler, which may run on any thread: lock-free atomics only.
std::atomic<pid_t> current_child{0};
std::atomic<int> received_end_signal{0};
// The handler writes a byte here so that a sleep between two children ends at once.
std::atomic<int> wake_fd{-1};
int wake_read_fd = -1;

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void on_end_signal(int signal_number) {
  const int saved_errno = errno;
  int none = 0;
  received_end_signal.compare_exchange_strong(none, signal_number);
  if (const pid_t child = current_child.load(); child > 0) {
    ::kill(child, signal_number);
    // A stopped host would hold the signal until the silence bound ends it.
    ::kill(child, SIGCONT);
  }
  if (const int fd = wake_fd.load(); fd >= 0) {
    const char byte = 0;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

struct FileActionsDestroy {
  void operator()(posix_spawn_file_actions_t* actions) const {
    ::posix_spawn_file_actions_destroy(actions);
  }
};

// Whether the child `pid` has ended, without collecting it.
bool has_ended(int pid) {
  siginfo_t info{};
  int waited = 0;
  while ((waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) !=
             0 &&
         errno == EINTR) {
  }
  return waited == 0 && info.si_pid != 0;
}

// Reads what the child wrote on its line so far; the last sign counts.
void read_signs(int line, ChildNews& news) {
  char bytes[64];
  for (;;) {
    const auto got = ::recv(line, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {
      news.line_closed = true;
      return;
    }
    for (const char byte : std::string_view(bytes, static_cast<std::size_t>(got))) {
      if (byte == static_cast<char>(ChildSign::starting)) news.sign = ChildSign::starting;
      if (byte == static_cast<char>(ChildSign::running)) news.sign = ChildSign::running;
    }
  }
}

// Starts `program` with the file actions that `add_actions` adds (0, or the error number).
template <class AddActions>
std::expected<int, std::string> spawn(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment,
                                      AddActions add_actions) {
  const auto argv = null_terminated(arguments);
  const auto envp = null_terminated(environment);
  posix_spawn_file_actions_t actions;
  if (const int failed = ::posix_spawn_file_actions_init(&actions); failed != 0) {
    return std::unexpected(os_error_text(failed));
  }
  const std::unique_ptr<posix_spawn_file_actions_t, FileActionsDestroy> owned(&actions);
  if (const int failed = add_actions(&actions); failed != 0) {
    return std::unexpected(os_error_text(failed));
  }
  pid_t pid = 0;
  // glibc's posix_spawn runs nothing of this process in the child and puts caught signals
  // back to their defaults there before the program starts.
  if (const int failed =
          ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
      failed != 0) {
    return std::unexpected(os_error_text(failed));
  }
  return pid;
}

}  // namespace

std::expected<ChildLine, std::string> make_child_line() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return std::unexpected("cannot make the host's line: " + os_error_text(errno));
  }
  return ChildLine{.ours = FileDescriptor(fds[0]), .theirs = FileDescriptor(fds[1])};
}

std::expected<void, std::string> pass_end_signals_to_child() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return std::unexpected("cannot make the wake-up pipe: " + os_error_text(errno));
  }
  wake_read_fd = fds[0];
  wake_fd.store(fds[1]);

  // A parent that was started with SIGCHLD ignored would never see its children end.
  struct sigaction child_ends {};
  child_ends.sa_handler = SIG_DFL;
  ::sigemptyset(&child_ends.sa_mask);
  if (::sigaction(SIGCHLD, &child_ends, nullptr) != 0) {
    return std::unexpected("cannot watch the child's end: " + os_error_text(errno));
  }

  struct sigaction pass_on {};
  pass_on.sa_handler = on_end_signal;
  ::sigfillset(&pass_on.sa_mask);
  pass_on.sa_flags = SA_RESTART;
  for (const int signal_number : kEndSignals) {
    struct sigaction before {};
    if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;
    }
    if (::sigaction(signal_number, &pass_on, nullptr) != 0) {
      return std::unexpected("cannot pass " + signal_name(signal_number) +
                             " on: " + os_error_text(errno));
    }
  }
  return {};
}

std::expected<int, std::string> start_child(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& environment,
                                            int keep_fd) {
  // A descriptor duplicated onto itself loses its close-on-exec flag in the child only.
  const auto pid = spawn(program, arguments, environment, [keep_fd](auto* actions) {
    return keep_fd >= 0 ? ::posix_spawn_file_actions_adddup2(actions, keep_fd, keep_fd) : 0;
  });
  if (!pid) return pid;
  current_child.store(*pid);
  // An end signal that came while the child was being started found no child to pass to.
  if (const int asked = received_end_signal.load(); asked != 0) ::kill(*pid, asked);
  return pid;
}

std::expected<int, std::string> start_program(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& environment) {
  // Libraries leave descriptors open on exec (the engine's /proc and cgroup files, say).
  return spawn(program, arguments, environment, [](auto* actions) {
    return ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
  });
}

ProcessEnd wait_for_child(int pid) {
  // Waits without collecting first: until the child is collected its pid cannot be taken by
  // another process, so the handler never passes a signal on to a stranger.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  current_child.store(0);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return {.kind = ProcessEnd::Kind::signalled, .value = WTERMSIG(status)};
  return {.kind = ProcessEnd::Kind::exited, .value = WEXITSTATUS(status)};
}

ChildNews wait_for_child_or_sign(int pid, int line, std::chrono::milliseconds at_most) {
  ChildNews news;
  // Readable once the child has ended. Without one (a kernel before 5.3) the child's end is
  // looked for at least once a second.
  // (Through syscall: the C library's header declares pidfd_open without C linkage.)
  const FileDescriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const auto wait = ended.valid() ? at_most : std::min(at_most, std::chrono::milliseconds(1000));
  pollfd watched[] = {{.fd = ended.get(), .events = POLLIN, .revents = 0},
                      {.fd = line, .events = POLLIN, .revents = 0}};
  const int ready = ::poll(watched, 2, static_cast<int>(std::max<long>(wait.count(), 0)));
  if (ready > 0 && watched[1].revents != 0) read_signs(line, news);
  if (has_ended(pid)) news.end = wait_for_child(pid);
  return news;
}

ProcessEnd end_child(int pid, std::chrono::milliseconds patience) {
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto news = wait_for_child_or_sign(
        pid, -1,
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (news.end) return *news.end;
  }
  return kill_child(pid);
}

ProcessEnd kill_child(int pid) {
  ::kill(pid, SIGKILL);
  return wait_for_child(pid);
}

std::optional<int> end_signal_received() {
  const int asked = received_end_signal.load();
  return asked != 0 ? std::optional<int>(asked) : std::nullopt;
}

bool sleep_unless_asked_to_end(std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + pause;
  while (!end_signal_received()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd wake{.fd = wake_read_fd, .events = POLLIN, .revents = 0};
    ::poll(&wake, 1, static_cast<int>(left.count()));
  }
  return false;
}

void end_as(ProcessEnd end) {
  std::fflush(nullptr);
  if (end.kind == ProcessEnd::Kind::exited) std::_Exit(end.value);
  if (end_signal_received() == end.value) end_by_signal(end.value);
  std::_Exit(128 + end.value);
}

void end_by_signal(int signal_number) {
  std::fflush(nullptr);
  ::signal(signal_number, SIG_DFL);
  sigset_t only{};
  ::sigemptyset(&only);
  ::sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  std::_Exit(128 + signal_number);
}

std::string signal_name(int signal_number) {
  if (const char* abbreviation = ::sigabbrev_np(signal_number); abbreviation != nullptr) {
    return std::string("SIG") + abbreviation;
  }
  return std::to_string(signal_number);
}

}  // namespace tessaryn::platform
