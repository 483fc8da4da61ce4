#pragma once
// Writes whose reader has gone (a standard error that is a pipe to a session log or a logger
// that ended) fail with EPIPE instead of ending the process by SIGPIPE.

namespace tessaryn::platform {

// For the whole process, and for the programs it starts afterwards, which keep an ignored
// signal ignored. Before anything writes.
void ignore_broken_pipes();

}  // namespace tessaryn::platform
