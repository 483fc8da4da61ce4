/*
 * Joins the line and its line end into one buffer, writes it to standard error and flushes at
 * once.
 */
#include "platform/stderr_line.hpp"

#include <cstdio>

namespace tessaryn::platform {

void write_stderr_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tessaryn::platform
