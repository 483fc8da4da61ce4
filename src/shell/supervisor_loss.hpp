#pragma once
// A host whose supervisor is gone (killed on its own, say) hands the wall to a newly started
// program, which becomes a supervisor with a host of its own, so that a later crash is still
// followed by a restart. The windows stay until the new host holds the instance.

#include "platform/application.hpp"
#include "platform/posix/single_instance.hpp"

namespace tessaryn::shell {

// Starts the hand-over once, on a thread of its own: gives the instance up, starts the program
// anew and ends this host through `application` once another process holds the instance, or
// after a minute. Any thread.
void hand_over_to_new_supervisor(platform::SingleInstanceGuard& guard,
                                 platform::Application& application);

}  // namespace tessaryn::shell
