#pragma once
// The host's end of the line its supervisor watches it by (see ChildLine): the host shows on it
// that a program starts and that its event loop turns, and finds on it that the supervisor is
// gone. One per process; the functions may run on any thread.

#include <optional>

namespace tessaryn::platform {

// Takes the line `fd` (none: the supervisor watches no line) from the supervisor
// `supervisor_pid`, this process's parent: closes it on exec from now on, so that no web
// process or other child holds it, and shows the supervisor that a program starts. Once, first
// thing in the host.
void take_supervisor_line(std::optional<int> fd, int supervisor_pid);

// Shows the supervisor that the event loop turns. False once the supervisor is gone.
bool show_supervisor_running();

// Whether the supervisor is still there: this process's parent, and its end of the line open.
bool supervisor_present();

// Keeps the line open across the exec that replaces this program by a new one (which takes it
// again), or, with `keep` false after a failed exec, closes it on exec again.
void keep_supervisor_line_on_exec(bool keep);

}  // namespace tessaryn::platform
