// Lines to a standard error that cannot take them, in processes of their own, since the signal
// dispositions and standard error are the whole process's.

#include "platform/stderr_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/posix/broken_pipes.hpp"

namespace tessaryn::platform {
namespace {

int pipe_without_reader() {
  int fds[2];
  if (::pipe(fds) != 0) std::_Exit(10);
  ::close(fds[0]);
  return fds[1];
}

int full_disk() { return ::open("/dev/full", O_WRONLY); }

// Writes a line where `failing` leads, then one to a working pipe: exit code 0 when the process
// lived through the first and the second arrived whole.
[[noreturn]] void write_where_it_fails_then_where_it_works(int failing) {
  ignore_broken_pipes();
  if (failing < 0 || ::dup2(failing, STDERR_FILENO) < 0) std::_Exit(11);
  write_stderr_line("tessaryn: lost");
  int working[2];
  if (::pipe(working) != 0 || ::dup2(working[1], STDERR_FILENO) < 0) std::_Exit(12);
  write_stderr_line("tessaryn: kept");
  std::string read(64, '\0');
  const auto got = ::read(working[0], read.data(), read.size());
  std::_Exit(got > 0 && read.substr(0, static_cast<std::size_t>(got)) == "tessaryn: kept\n" ? 0
                                                                                            : 13);
}

TEST(StderrLine, ALineThatCannotBeWrittenIsDroppedAndTheProcessGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    int (*open_failing)();
  } cases[] = {
      {"a pipe whose reader has gone", pipe_without_reader},
      {"a full disk", full_disk},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(write_where_it_fails_then_where_it_works(c.open_failing()),
                ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

}  // namespace
}  // namespace tessaryn::platform
