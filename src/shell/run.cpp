#include "shell/run.hpp"

#include <cstdlib>

namespace tessaryn::shell {

void run() { std::exit(0); }

}  // namespace tessaryn::shell
