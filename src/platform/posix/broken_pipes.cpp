/*
 * Sets SIGPIPE to ignored; the previous disposition is not kept.
 */
#include "platform/posix/broken_pipes.hpp"

#include <csignal>

namespace tessaryn::platform {

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace tessaryn::platform
