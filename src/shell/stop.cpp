/*
 * Ends the process after one line on standard error, with a given or the general failure status.
 */
#include "shell/stop.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/stderr_line.hpp"

namespace tessaryn::shell {

void stop_with_message(const std::string& line) { stop_with_message(line, EXIT_FAILURE); }

void stop_with_message(const std::string& line, int code) {
  platform::write_stderr_line(line);
  // _Exit flushes nothing itself, so buffered C streams are flushed here first.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tessaryn::shell
