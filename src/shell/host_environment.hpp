#pragma once
// The environment the supervisor gives the host it starts. The supervisor builds it whole and
// hands it to the new program, so nothing changes an environment that threads may be reading:
// libraries start threads of their own before `main`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaryn::shell {

// Names the supervisor's pid in the host's environment. A restart in place by the self-update
// keeps the environment and the parent, so the new program runs as the host again.
inline constexpr std::string_view kSupervisorVariable = "TESSARYN_SUPERVISOR";
// Names the descriptor of the host's end of the line its supervisor watches it by. Kept, like
// the descriptor, across a restart in place, so the new program shows itself on the same line.
inline constexpr std::string_view kSupervisorLineVariable = "TESSARYN_SUPERVISOR_LINE";
// Set ("1") for a host started again after an end it did not choose soon after its start: a
// release that keeps crashing would otherwise never live long enough to be replaced.
inline constexpr std::string_view kRestartAfterCrashVariable = "TESSARYN_RESTART_AFTER_CRASH";

// The supervisor's own environment (`own`, "NAME=value" entries), without what one start of a
// host sets (see start_environment), with the variable that names `supervisor_pid` and,
// unless the user chose one, the web processes' malloc arena limit. The
// host's own process reads it as it starts, as do the web processes that inherit it, and so
// does the program that a self-update puts in place, which keeps the host's environment.
std::vector<std::string> host_environment(std::vector<std::string> own, int supervisor_pid);

// The environment of one start of the host: `host` (from host_environment) with the variable
// that names the descriptor `line` and, when `after_crash`, the crash mark.
std::vector<std::string> start_environment(std::vector<std::string> host, int line,
                                           bool after_crash);

// The descriptor that the line variable's value (none when unset) names; none when it names
// none.
std::optional<int> supervisor_line(std::optional<std::string_view> variable);

// Whether this process is the host that its supervisor started: the supervisor variable
// (none when unset) names this process's parent. A variable that came along from elsewhere
// names some other process, and the program then supervises a host of its own.
bool is_supervised_host(std::optional<std::string_view> supervisor, int parent_pid);

}  // namespace tessaryn::shell
