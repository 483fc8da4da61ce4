#pragma once
// A host whose supervisor is gone (killed on its own, say) hands the wall to a newly started
// program, which becomes a supervisor with a host of its own, so that a later crash is still
// followed by a restart. The windows stay until the new host holds the instance; a try that
// fails leaves the instance and the windows with this host, which tries again later.

#include "platform/application.hpp"
#include "platform/posix/single_instance.hpp"

namespace tessaryn::shell {

// Why the host looks for a new supervisor now.
enum class SupervisorLossSeen {
  beat,    // its beat found the supervisor gone: tries wait their turn
  launch,  // a later launch came to it: a try waiting its turn is made at once
};

// Starts the hand-over once, on a thread of its own: gives the instance up, starts the program
// anew and ends this host through `application` once another process holds the instance; takes
// the instance back when the new program ends or fails to start, or its host does not take the
// instance within kNewHostPatience, and tries again with a back-off. Any thread.
void hand_over_to_new_supervisor(platform::SingleInstanceGuard& guard,
                                 platform::Application& application, SupervisorLossSeen seen);

}  // namespace tessaryn::shell
