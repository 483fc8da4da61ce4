#include "shell/stop.hpp"

#include <cstdio>
#include <cstdlib>

namespace tessaryn::shell {

void stop_with_message(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace tessaryn::shell
