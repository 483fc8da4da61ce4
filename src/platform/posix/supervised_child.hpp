#pragma once
// The POSIX side of a parent that keeps one child program running: starting the child, waiting
// for its end or for the signs on a line of its own that it still runs, ending it when it shows
// none, passing the end signals the parent receives (SIGTERM, SIGINT, SIGHUP) on to it, and
// ending the parent the way the child ended. Everything here runs on the parent's main
// thread and takes no lock; the signal handler may run on any thread of the parent, including
// threads that libraries started before `main`.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/file_descriptor.hpp"

namespace tessaryn::platform {

// How a child process ended.
struct ProcessEnd {
  enum class Kind { exited, signalled };
  Kind kind = Kind::exited;
  int value = 0;  // the exit code, or the number of the signal that ended it
  bool operator==(const ProcessEnd&) const = default;
};

// What a child shows its parent on their line, one byte each.
enum class ChildSign : char {
  starting = 's',  // a program starts in the child's process, anew or in place of the last one
  running = 'r',   // the child's event loop turns
};

// A Unix stream socket pair: the parent keeps `ours`, the child gets `theirs` (see
// start_child). Both close on exec; writes to a line whose other end is gone fail with EPIPE
// and raise no SIGPIPE when sent with MSG_NOSIGNAL.
struct ChildLine {
  FileDescriptor ours;
  FileDescriptor theirs;
};
std::expected<ChildLine, std::string> make_child_line();

// Makes SIGTERM, SIGINT and SIGHUP pass on to the current child (see start_child) and mark
// the parent as asked to end, and makes sure the parent sees its children's ends. A signal
// that the parent was started with ignored (nohup, say) stays ignored, for the child too.
// Once, before the first child starts.
std::expected<void, std::string> pass_end_signals_to_child();

// Starts `program` as a child with exactly `arguments` (program name first) and
// `environment` ("NAME=value" entries); safe beside threads of libraries, since nothing of
// this process runs in the child before the program does. The child keeps `keep_fd` (none:
// -1) open under its number, though it closes on exec here. The error is the system's text.
std::expected<int, std::string> start_child(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& environment,
                                            int keep_fd = -1);

// Starts `program` as a program of its own rather than as the child that this process
// supervises, with standard input, output and error and no other descriptor of this process.
// Any thread.
std::expected<int, std::string> start_program(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& environment);

// Waits until the child `pid` from start_child ends, and collects it.
ProcessEnd wait_for_child(int pid);

// What came while the parent waited for its child.
struct ChildNews {
  std::optional<ProcessEnd> end;  // the child ended and was collected
  std::optional<ChildSign> sign;  // the last sign the child showed meanwhile
  bool line_closed = false;       // no writer is left on the line: it shows nothing more
};

// Waits at most `at_most` until the child `pid` ends or shows a sign on `line` (the parent's
// end of its ChildLine; -1: none to watch).
ChildNews wait_for_child_or_sign(int pid, int line, std::chrono::milliseconds at_most);

// Asks the child `pid` to end with SIGTERM (and SIGCONT, should it be stopped), ends it with
// SIGKILL when it has not ended after `patience`, and collects it.
ProcessEnd end_child(int pid, std::chrono::milliseconds patience);

// Ends the child `pid` with SIGKILL, which a stopped or deadlocked process takes too, and
// collects it.
ProcessEnd kill_child(int pid);

// The end signal the parent received, if any has come since it started.
std::optional<int> end_signal_received();

// Sleeps for `pause`, or less when an end signal comes; false when one came.
bool sleep_unless_asked_to_end(std::chrono::milliseconds pause);

// Ends this process with the child's exit code; or, for a child that an end signal this
// process passed on ended, by that same signal; for any other signal, with 128 plus its
// number, as shells report it (raising it here would leave a core of the parent).
[[noreturn]] void end_as(ProcessEnd end);

// Ends this process by the end signal `signal_number`, as if it had never been caught.
[[noreturn]] void end_by_signal(int signal_number);

// A signal's short name ("SIGSEGV"); its number as text when it has none.
std::string signal_name(int signal_number);

}  // namespace tessaryn::platform
