#pragma once
// The program's own supervisor. The executable that the start-up entry runs becomes a small
// parent that runs the host as its child and starts it again after an end the host did not
// choose (a crash, the out-of-memory killer, a fatal error in a library), which nothing in
// the host's own process can survive, or after ending a host that stopped showing it that its
// event loop turns. The supervisor holds no display, lock or thread of its
// own, and no state that a restart of the host would need.

namespace tessaryn::shell {

// Returns at once in the host that a supervisor started, with the line its supervisor watches
// it by taken (see supervisor_line.hpp). In any other process, becomes that
// supervisor and never returns: it ends as the host ends, or by the end signal it passed on.
// First thing in the program, before anything opens a display, takes a lock or starts a
// thread.
void supervise_unless_supervised();

}  // namespace tessaryn::shell
