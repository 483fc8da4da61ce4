#include "shell/stop.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/stderr_line.hpp"

namespace tessaryn::shell {

void stop_with_message(const std::string& line) {
  platform::write_stderr_line(line);
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace tessaryn::shell
