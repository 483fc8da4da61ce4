/*
 * Lets a supervised child show its supervisor that it starts and runs, and check that the
 * supervisor is still there. take_supervisor_line stores the pid and line in atomics the other
 * calls read; a parent counts as supervisor only while getppid matches that pid.
 */
#include "platform/posix/supervisor_line.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/posix/supervised_child.hpp"

namespace tessaryn::platform {

namespace {

std::atomic<int> line_fd{-1};
std::atomic<int> supervisor{0};

bool parent_is_supervisor() { return static_cast<int>(::getppid()) == supervisor.load(); }

// A full line (a supervisor that is stopped itself) drops the sign: it is not gone.
bool show(ChildSign sign) {
  const int fd = line_fd.load();
  if (fd < 0) return parent_is_supervisor();
  const char byte = static_cast<char>(sign);
  ssize_t sent = 0;
  while ((sent = ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  // A full buffer is not an error; any other failure, such as EPIPE, means the supervisor's end is
  // gone.
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
  return parent_is_supervisor();
}

}  // namespace

void take_supervisor_line(std::optional<int> fd, int supervisor_pid) {
  supervisor.store(supervisor_pid);
  // A descriptor whose close-on-exec flag cannot be set is not kept, so later signs rest on the
  // parent check alone.
  if (!fd || ::fcntl(*fd, F_SETFD, FD_CLOEXEC) != 0) return;
  line_fd.store(*fd);
  (void)show(ChildSign::starting);
}

bool show_supervisor_running() { return show(ChildSign::running); }

bool supervisor_present() {
  if (!parent_is_supervisor()) return false;
  const int fd = line_fd.load();
  if (fd < 0) return true;
  pollfd line{.fd = fd, .events = 0, .revents = 0};
  // With no events asked, poll reports only a hang-up or error, so zero ready means the
  // supervisor's end is still open.
  return ::poll(&line, 1, 0) == 0;
}

void keep_supervisor_line_on_exec(bool keep) {
  // Clearing close-on-exec lets a program that replaces this one through exec keep the line.
  if (const int fd = line_fd.load(); fd >= 0) ::fcntl(fd, F_SETFD, keep ? 0 : FD_CLOEXEC);
}

}  // namespace tessaryn::platform
