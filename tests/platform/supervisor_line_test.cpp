// The host's end of its supervisor's line, with a real socket pair and real child programs.

#include "platform/posix/supervisor_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/posix/supervised_child.hpp"

namespace tessaryn::platform {
namespace {

// Whether a program started now (and not given the descriptor) finds `fd` open.
bool open_in_a_new_program(int fd) {
  const auto pid =
      start_child("/bin/sh", {"sh", "-c", "test -e /proc/self/fd/" + std::to_string(fd)}, {});
  return pid && wait_for_child(*pid) == ProcessEnd{.kind = ProcessEnd::Kind::exited, .value = 0};
}

std::string signs_on(int fd) {
  char bytes[16];
  const auto got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
  return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : std::string();
}

// One test: the line is the whole process's.
TEST(SupervisorLine, ShowsTheSupervisorTheHostRunsAndFindsItGone) {
  auto line = make_child_line();
  ASSERT_TRUE(line) << line.error();
  const int theirs = line->theirs.release();
  // Inherited open, as a supervisor's host has it.
  ::fcntl(theirs, F_SETFD, 0);

  take_supervisor_line(theirs, static_cast<int>(::getppid()));
  EXPECT_EQ(signs_on(line->ours.get()), "s");
  // No web process or other program started from here holds it...
  EXPECT_FALSE(open_in_a_new_program(theirs));
  // ...but the program a self-update puts in this process's place does.
  keep_supervisor_line_on_exec(true);
  EXPECT_TRUE(open_in_a_new_program(theirs));
  keep_supervisor_line_on_exec(false);
  EXPECT_FALSE(open_in_a_new_program(theirs));

  EXPECT_TRUE(show_supervisor_running());
  EXPECT_EQ(signs_on(line->ours.get()), "r");
  EXPECT_TRUE(supervisor_present());

  // The supervisor's end goes with the supervisor.
  (void)line->ours.close();
  EXPECT_FALSE(supervisor_present());
  EXPECT_FALSE(show_supervisor_running());
}

}  // namespace
}  // namespace tessaryn::platform
